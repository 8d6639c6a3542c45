// The "(shadow)" classes ICH8 and ESB2 on a chip the BIOS left in AHCI
// mode: the switch-off at construction, the legacy channels in between and
// the restore of the AHCI state as found, by window and index/data pair;
// what a part with AE clear, an unusable window or pair, or engines that
// never stop make them do.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ich_rig.h"
#include "sata/ctlr_SA_Intel_ICH8.h"

namespace {

using namespace ichrig;

// The shift is done on an unsigned 1, since bit 31 would be the sign bit of an int.
constexpr u32 GHC = 0x04, GHC_AE = 1u << 31;
// For example, PxCMD (18h) of port 2 is at 100h + 100h + 18h = 218h.
u32 port_reg(int p, u32 reg) { return 0x100 + 0x80 * static_cast<u32>(p) + reg; }

// A function in AHCI mode with drives on ports 0 and 1. The extra text follows the "bios" key
// directly, so it has to be empty or start with a comma.
options shadow(const std::string& variant, const std::string& extra = "") {
    options o;
    o.variant = variant;
    o.device = variant == "esb2" ? "0x2681" : "0x2922";
    o.subclass = "0x06";
    o.prog_if = "0x01";
    o.command = "0x0007";
    // 1024 bytes just hold the registers of six ports: 100h + 6 * 80h = 400h.
    o.bar5 = R"({"value": "0xFEB00000", "size": 1024})";
    o.ports = R"([{"drive": )" + disk("P0") + R"(}, {"drive": )" + disk("P1") + "}]";
    // Ports 0 and 2 get different interrupt enables, so a restore that mixed up the ports or wrote
    // one value to all of them would show.
    o.extra = R"(, "bios": {"mode": "ahci", "ports": [{"ie": "0x7D"}, null, {"ie": "0x1"}]})" + extra;
    return o;
}

// GHC, then PxCMD, PxIE and PxSCTL of ports 0-5, as the adapter holds them.
std::vector<u32> ahci_state(sim::ahci_hba& hba) {
    // Asks the adapter model directly and not through the driver. GHC is element 0, which the
    // tests rely on, and three values for each port follow, 19 in all.
    std::vector<u32> v = {hba.mmio_read(GHC, 4)};
    for (int p = 0; p < 6; ++p)
        for (u32 reg : {0x18u, 0x14u, 0x2Cu}) v.push_back(hba.mmio_read(port_reg(p, reg), 4));
    return v;
}

// Adds up both paths, so that a zero means that no register was written by either of them.
size_t writes_to_adapter(const rig<ctlr_SA_Intel_ICH8>& r) {
    return r.events("ahci_write").size() + r.events("ahci_index_write").size();
}

// The state is taken three times: as found, during the controller's life with AE off, and after
// destruction, when it must equal the first.
TEST(IchShadow, ABiosLeftAhciPartIsLegacyForTheControllersLifeAndComesBackAsFound) {
    for (const char* variant : {"ich8", "esb2"}) {
        SCOPED_TRACE(variant);
        rig<ctlr_SA_Intel_ICH8> r(shadow(variant), false);
        sim::ahci_hba& hba = *r.chip->hba();
        const std::vector<u32> before = ahci_state(hba);
        ASSERT_TRUE(before[0] & GHC_AE);
        EXPECT_EQ(platform::inb(0xC007), 0x7F) << "legacy channels off while AE is set";
        r.m->log().clear();
        pci_record rec = record_at(31);
        // The rig's pointer is to the ICH8 class and can hold an ESB2 too, because that class
        // derives from it.
        if (std::string(variant) == "esb2") r.c = std::make_unique<ctlr_SA_Intel_ESB2>(0, "Intel ESB2", &rec);
        else r.c = std::make_unique<ctlr_SA_Intel_ICH8>(0, "Intel ICH9 (shadow)", &rec);
        EXPECT_FALSE(hba.ghc() & GHC_AE);
        // The whole register is kept, AE included, since the restore needs the value from before
        // the switch.
        EXPECT_EQ(r.c->get_saved_ghc(), before[0]);
        EXPECT_TRUE(r.c->pair_usable());
        EXPECT_EQ(r.c->get_index_port(), 0xF010u) << "BAR4 + 10h";
        EXPECT_EQ(r.events("ahci_index_read").size(), 1u) << "construction reads PI through the pair, all else by window";
        EXPECT_TRUE(r.events("ahci_index_write").empty());
        r.c->probe_devices(false, 0, nullptr);
        EXPECT_EQ(r.c->get_device_count(), 2) << "both drives on the legacy channels";
        r.m->log().clear();
        // The log was cleared just before, so the counts below belong to the destructor alone.
        r.c.reset();
        EXPECT_EQ(ahci_state(hba), before) << "GHC and every port's PxCMD, PxIE and PxSCTL as found";
        EXPECT_EQ(r.events("ahci_write").size(), 1u) << "the restore's HBA reset goes by window, the rest by the pair";
        EXPECT_FALSE(r.events("ahci_index_write").empty());
        EXPECT_EQ(platform::inb(0xC007), 0x7F);
    }
}

TEST(IchShadow, APartFoundWithAhciOffIsNotTouched) {
    options o = shadow("ich8");
    // Replaces the whole extra text, and with it the AHCI preset and its port settings.
    o.extra = R"(, "bios": {"mode": "legacy"})";
    // The controller is built at once and the log is not cleared, so the zero below covers
    // construction as well.
    rig<ctlr_SA_Intel_ICH8> r(o);
    EXPECT_EQ(writes_to_adapter(r), 0u);
    r.c->probe_devices(false, 0, nullptr);
    EXPECT_EQ(r.c->get_device_count(), 2);
    r.c.reset();
    EXPECT_EQ(writes_to_adapter(r), 0u);
    EXPECT_TRUE(r.events("ahci_index_read").empty());
}

// The flags say which access paths should be in use after construction. A row without a window
// also has pair false, so it goes through both groups of checks at the end.
struct fault_row {
    const char* name;
    const char* bar5;   // null: the default window
    const char* extra;  // more keys of the function
    bool window;        // the window is used
    bool pair;          // accesses go through the index/data pair
    double min_s, max_s;  // construction's virtual time, the timer's calibration (about 0.11 s) included
};

// The first two rows lack a window, the next two lack the pair, and the last three have a bit that
// never clears. Those three must take at least 1 s, which shows that the limit was waited out, and
// at most 1.5 s, which leaves no room for a second such wait.
TEST(IchShadow, FaultsLeaveTheChipAloneOrCostOnlyTheirLimits) {
    const fault_row rows[] = {
        {"BAR5 zero", "0", "", false, false, 0.0, 0.15},
        {"BAR5 an I/O BAR", R"({"value": "0xE001", "size": 16})", "", false, false, 0.0, 0.15},
        {"0xAC names no BAR", nullptr, R"(, "satacr1": "0x43")", true, false, 0.0, 0.5},
        {"0xAC names the memory BAR", nullptr, R"(, "satacr1": "0x49")", true, false, 0.0, 0.5},
        {"CR never clears", nullptr, R"(, "hba": {"cr_never_drops": true})", true, true, 1.0, 1.5},
        {"FR never clears", nullptr, R"(, "hba": {"fr_never_drops": true})", true, true, 1.0, 1.5},
        {"HR stuck", nullptr, R"(, "hba": {"hr_stuck": true})", true, true, 1.0, 1.5},
    };
    for (const fault_row& row : rows) {
        SCOPED_TRACE(row.name);
        options o = shadow("ich8", row.extra);
        if (row.bar5) o.bar5 = row.bar5;
        rig<ctlr_SA_Intel_ICH8> r(o, false);
        pci_record rec = record_at(31);
        r.m->log().clear();
        // Both times are read from the simulated clock, so the limits do not depend on the speed
        // of the host.
        const double start = r.virtual_s();
        r.c = std::make_unique<ctlr_SA_Intel_ICH8>(0, "Intel ICH9 (shadow)", &rec);
        const double built = r.virtual_s() - start;
        std::printf("%s: construction took %.3f s of virtual time\n", row.name, built);
        EXPECT_GE(built, row.min_s);
        EXPECT_LE(built, row.max_s);
        EXPECT_EQ(r.c->window_mapped(), row.window);
        // The pair is asked about only when there is a window, as without one the part is left
        // alone anyway.
        if (row.window) {
            EXPECT_EQ(r.c->pair_usable(), row.pair);
        }
        // Discovery runs in the fault rows too, so the destructor is timed after normal use.
        r.c->probe_devices(false, 0, nullptr);
        const double destroyed_from = r.virtual_s();
        r.c.reset();
        std::printf("%s: destruction took %.3f s of virtual time\n", row.name, r.virtual_s() - destroyed_from);
        EXPECT_LT(r.virtual_s() - destroyed_from, 3.0);
        if (!row.window) {
            EXPECT_TRUE(r.events("ahci_read").empty()) << "no AHCI access at all";
            EXPECT_EQ(writes_to_adapter(r), 0u);
            EXPECT_TRUE(r.events("ahci_index_read").empty());
            // The BAR is rejected before a mapping is attempted, so there is none to undo.
            EXPECT_TRUE(r.events("dpmi_map").empty());
        }
        // With 0xAC not leading to a usable I/O BAR, the restore still has to work, and all of it
        // goes through the window.
        if (!row.pair) {
            EXPECT_TRUE(r.events("ahci_index_read").empty()) << "the pair's accesses went through the window";
            EXPECT_TRUE(r.events("ahci_index_write").empty());
        }
    }
}

}  // namespace
