// The intel_sata model as a driver sees it through its configuration space
// and ports: the port control bits and their links, AE taking the legacy
// drives off their channels, the index/data pair and the ULi window.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/description.h"
#include "sim/devices/intel_sata.h"
#include "sim/devices/pci_ide.h"
#include "sim/machine.h"

namespace {

using json = nlohmann::json;
using sim::u8;
using sim::u64;

// The text in keys is pasted into the function's JSON object right after its "ports" array. It
// must therefore start with a comma and hold whole members, or the parse fails.
std::unique_ptr<sim::machine> machine_with(const std::string& keys) {
    return sim::build_machine(json::parse(R"({"pci": [
      {"bus": 0, "device": 31, "function": 2, "vendor_id": "0x8086", "device_id": "0x2922",
       "class": "0x01", "subclass": "0x01", "prog_if": "0x8A", "command": "0x0007",
       "bars": [0, 0, 0, 0, {"value": "0xF001", "size": 32}, {"value": "0xFEB00000", "size": 1024}],
       "interrupt_line": 11, "interrupt_pin": 1, "model": "intel_sata",
       "ports": [{"drive": {"model": "ata_disk", "model_text": "P0"}}, {"drive": {"model": "ata_disk"}}])" +
                                          keys + "}]}"));
}

// f and chip point into the machine that m owns and are valid only as long as the rig. chip can be
// null, which the first test checks before using it.
struct rig {
    std::unique_ptr<sim::machine> m;
    sim::pci_function* f;
    sim::intel_sata_chip* chip;
    explicit rig(const std::string& keys) : m(machine_with(keys)) {
        f = m->pci().find(0, 31, 2);
        chip = sim::intel_sata_chip::of(f);
    }
    // The read goes straight to the machine's ports, so no machine has to be installed for
    // platform:: calls.
    u8 status(int ch) { return static_cast<u8>(m->ports().read(ch ? 0x177 : 0x1F7, 1)); }
    void settle(u64 ms) { m->clock().advance_to(m->clock().now() + ms * sim::ns_per_ms); }
};

TEST(IntelSataModel, AnEnableBitTakesItsPortsLinkOfflineAndBackWithASignOn) {
    rig r(R"(, "variant": "ich6", "pcs": "0x0F")");
    ASSERT_NE(r.chip, nullptr);
    EXPECT_EQ(r.f->config_read(0x92, 1), 0x3Fu) << "ports 0 and 1 present";
    // The write is 0xFE and 0x2E comes back: the enable bits become 0xE, bit 4 drops because port
    // 0 went offline, bit 5 stays for port 1, and the two top bits do not stick.
    r.f->config_write(0x92, 1, 0xF0 | 0x0E);  // port 0 off; the present bits are not writable
    EXPECT_EQ(r.f->config_read(0x92, 1), 0x2Eu);
    // DET 4 in SStatus means that the phy is offline.
    EXPECT_EQ(r.chip->link(0).sstatus() & 0xF, 4u);
    EXPECT_EQ(r.status(0), 0x7F) << "a drive off its link";
    r.f->config_write(0x92, 1, 0x0F);
    // The clock has not been advanced since the write, so this catches the drive before its link
    // is up.
    EXPECT_EQ(r.status(0) & 0x80, 0x80) << "in COMRESET the drive is busy";
    r.settle(20);
    EXPECT_EQ(r.f->config_read(0x92, 1), 0x3Fu);
    EXPECT_EQ(r.status(0), 0x50) << "signed on once the link came up";
    EXPECT_EQ(r.m->ports().read(0x1F4, 1), 0x00u) << "ATA signature";
    EXPECT_EQ(r.chip->drive(0)->resets(), 1u);
}

TEST(IntelSataModel, AhciModeTakesTheLegacyDrivesOffAndThePairReachesTheRegisterFile) {
    rig r(R"(, "variant": "ich8", "bios": {"mode": "ahci"})");
    sim::ahci_hba* hba = r.chip->hba();
    ASSERT_NE(hba, nullptr);
    EXPECT_EQ(r.status(0), 0x7F);
    // The pair sits in BAR 4 at 0xF000: the index at offset 10h, the data at 14h.
    r.m->ports().write(0xF010, 4, 0x04);  // index: GHC
    EXPECT_EQ(r.m->ports().read(0xF014, 4), hba->ghc());
    r.m->ports().write(0xF014, 4, 0);  // AE off through the pair
    EXPECT_FALSE(hba->ghc() & sim::ahci::GHC_AE);
    // With AE off the drive is back on its legacy channel and answers there again.
    EXPECT_EQ(r.status(0), 0x50);
    // Two writes went to the pair, but only the one to the data port changes a register, and one
    // entry is expected.
    EXPECT_EQ(r.m->log().of_kind("ahci_index_write").size(), 1u);
    EXPECT_EQ(r.f->config_read(0x93, 1) & 0x3F, 0x03u) << "ICH8 present bits at 93h";
}

TEST(IntelSataModel, TheULiWindowShowsEachPortsSStatusWhileMemorySpaceIsOn) {
    rig r(R"(, "variant": "uli")");
    // The ports' registers are 0x80 apart, with SStatus at 0x128 for port 0. 0x123 reads as DET 3
    // (link established), speed 2 and power state 1 (active).
    EXPECT_EQ(r.m->memory().read_sized(0xFEB00128, 4), 0x123u);
    EXPECT_EQ(r.m->memory().read_sized(0xFEB001A8, 4), 0x123u);
    EXPECT_EQ(r.m->memory().read_sized(0xFEB00228, 4), 0x0u) << "port 2 has nothing";
    // 0x0005 keeps I/O space and bus mastering on and clears bit 1, memory space.
    r.f->config_write(0x04, 2, 0x0005);
    EXPECT_NE(r.m->memory().read_sized(0xFEB00128, 4), 0x123u) << "not decoded without memory space";
}

}  // namespace
