// The AHCI driver gives the adapter back as the BIOS left it: on both BIOS
// presets, after a port lost its link, and when construction fails part-way
// (no register window, no buffer for a port, an HBA reset that never ends).
#include "hw/dma_buffer.h"
#include "tests/sata/ahci_rig.h"

namespace {

using namespace ahcirig;
namespace reg = sim::ahci;

constexpr int ports = 3;

struct found_state {
    u32 ghc = 0;
    u32 clb[ports] = {}, fb[ports] = {}, cmd[ports] = {}, ie[ports] = {}, sctl[ports] = {};
};

found_state snapshot(rig& r) {
    found_state s;
    s.ghc = r.hba->ghc();
    for (int p = 0; p < ports; ++p) {
        s.clb[p] = r.prd(p, reg::PxCLB);
        s.fb[p] = r.prd(p, reg::PxFB);
        s.cmd[p] = r.prd(p, reg::PxCMD);
        s.ie[p] = r.prd(p, reg::PxIE);
        s.sctl[p] = r.prd(p, reg::PxSCTL);
    }
    return s;
}

// A port without a device after the restore is not started again: only its
// areas and SControl come back.
void expect_as_found(rig& r, const found_state& was, int gone = -1) {
    const found_state now = snapshot(r);
    EXPECT_EQ(now.ghc, was.ghc);
    for (int p = 0; p < ports; ++p) {
        SCOPED_TRACE("port " + std::to_string(p));
        EXPECT_EQ(now.clb[p], was.clb[p]);
        EXPECT_EQ(now.fb[p], was.fb[p]);
        EXPECT_EQ(now.sctl[p], was.sctl[p]);
        if (p == gone) {
            EXPECT_EQ(now.cmd[p] & (reg::PxCMD_ST | reg::PxCMD_FRE), 0u);
            continue;
        }
        EXPECT_EQ(now.cmd[p], was.cmd[p]);
        EXPECT_EQ(now.ie[p], was.ie[p]);
    }
}

// Every FIS the adapter stored from `from` on went into an area of the BIOS.
void expect_fises_in_bios_areas(rig& r, u64 from) {
    const std::map<u32, u32>& areas = r.hba->bios_areas();
    for (const json& e : r.events("ahci_rfis")) {
        if (e.at("t_ns").get<u64>() < from) continue;
        const u32 at = e.at("address").get<u32>();
        bool inside = false;
        for (const auto& [base, size] : areas) inside = inside || (at >= base && at < base + size);
        EXPECT_TRUE(inside) << "a FIS at " << std::hex << at;
    }
}

options three_disks(const std::string& bios = R"({"mode": "ahci", "ports": [null, {"ie": "0x0000003F"}]})") {
    options o;
    o.hba = R"({"ports": 3})";
    o.ports = "[{\"drive\": " + disk() + "}, {\"drive\": " + disk() + "}, {\"drive\": " + disk() + "}]";
    o.bios = bios;
    return o;
}

void let_settle(rig& r) { r.m->clock().advance_to(r.now() + 100 * sim::ns_per_ms); }

TEST(AhciShutdown, TheBiosStateComesBackOnBothPresets) {
    struct preset {
        const char* what;
        std::string bios;
        bool lose_port_1;
    } rows[] = {
        {"AHCI mode, ports running", R"({"mode": "ahci", "ports": [null, {"ie": "0x0000003F"}]})", false},
        {"AHCI mode, one port idle", R"({"mode": "ahci", "ports": [null, null, {"cmd": "0x0006"}]})", false},
        {"AHCI mode, a port that lost its link", R"({"mode": "ahci"})", true},
        {"AHCI off", R"({"mode": "legacy"})", false},
    };
    for (const preset& row : rows) {
        SCOPED_TRACE(row.what);
        rig r(three_disks(row.bios), 0, false);
        const found_state was = snapshot(r);
        r.make();
        r.c->probe_devices(false, 0, nullptr);
        ASSERT_EQ(r.c->get_device_count(), 3);
        if (row.lose_port_1) r.hba->port(1).attach(nullptr);  // the drive is gone: no link after any reset
        const u64 destroyed = r.now();
        r.c.reset();
        let_settle(r);
        expect_as_found(r, was, row.lose_port_1 ? 1 : -1);
        expect_fises_in_bios_areas(r, destroyed);
        EXPECT_EQ(r.hba->faults_seen(), 0u);
    }
}

TEST(AhciShutdown, AFailedConstructionGivesBackWhatItTook) {
    struct failure {
        const char* what;
        std::string hba;
        std::function<void(sim::machine&)> arm;
        const char* text;
        bool touched_registers;
    } rows[] = {
        {"no register mapping", R"({"ports": 3})", [](sim::machine& m) { m.faults().mapping = {0, 1}; },
         ahci_text::map_failure, false},
        {"no descriptor", R"({"ports": 3})", [](sim::machine& m) { m.faults().ldt = {0, 1}; }, ahci_text::map_failure,
         false},
        // The register buffer, the scratch buffer and four buffers each for
        // ports 0 and 1 come first.
        {"no buffer for port 2", R"({"ports": 3})", [](sim::machine& m) { m.faults().heap = {10, 1}; },
         dma_error::no_memory, true},
        {"an HBA reset that never ends", R"({"ports": 3, "hr_stuck": true})", [](sim::machine&) {},
         ahci_text::reset_timed_out, true},
    };
    for (const failure& row : rows) {
        SCOPED_TRACE(row.what);
        options o = three_disks();
        o.hba = row.hba;
        o.command = "0x0407";  // Interrupt Disable set by the BIOS
        rig r(o, 0, false);
        const found_state was = snapshot(r);
        row.arm(*r.m);
        const char* thrown = nullptr;
        try {
            r.make();
        } catch (const char* t) {
            thrown = t;
        }
        EXPECT_STREQ(thrown, row.text);
        EXPECT_EQ(r.c, nullptr);
        EXPECT_EQ(r.events("ahci_read").empty(), !row.touched_registers);
        EXPECT_EQ(r.m->pci().find(0, 31, 2)->word(0x04), 0x0407) << "Interrupt Disable is back";
        let_settle(r);
        if (row.touched_registers && row.hba.find("hr_stuck") == std::string::npos) expect_as_found(r, was);
        if (row.touched_registers) {
            for (int p = 0; p < ports; ++p) {
                EXPECT_EQ(r.prd(p, reg::PxCLB), was.clb[p]) << "port " << p << " points at the BIOS's list again";
                EXPECT_EQ(r.prd(p, reg::PxFB), was.fb[p]) << "port " << p;
            }
        }
    }
}

}  // namespace
