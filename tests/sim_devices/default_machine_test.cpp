// The built-in default machine: its IDE function in compatibility mode with
// a plain ATA drive as primary master and another as secondary master.
#include "tests/sim_devices/ide_helpers.h"

namespace {

using namespace idetest;

TEST(DefaultMachine, TwoDrivesBehindACompatibilityModeFunction) {
    auto m = sim::default_machine();
    sim::installed_machine on(*m);
    sim::pci_ide* f = sim::pci_ide::of(m->pci().find(0, 1, 1));
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(f->native(0));
    EXPECT_FALSE(f->native(1));
    EXPECT_EQ(f->bus_master_base(), 0xF000);
    struct {
        u16 cmd, ctl;
        int irq;  // 14 or 15
        const char* name;
    } channels[] = {{0x1F0, 0x3F4, 14, "primary master"}, {0x170, 0x374, 15, "secondary master"}};
    for (auto c : channels) {
        host x(*m, c.cmd, c.ctl);
        x.select(0);
        std::vector<u8> id = x.pio_in(0xEC, 512, 512);
        ASSERT_EQ(id.size(), 512u) << c.name;
        EXPECT_EQ(id[0] | id[1] << 8, 0x0040) << c.name;
        EXPECT_TRUE(m->log().of_kind("ata_command").back()["status"] == 0x50) << c.name;
        EXPECT_TRUE(f->bus_master(c.irq - 14).status() & sim::bm::ST_INTERRUPT) << c.name;
        x.select(1);
        EXPECT_EQ(x.status(), 0x00) << c.name << ": the master answers for the absent slave";
        EXPECT_EQ(m->log().of_kind("ata_command").back()["drive"], c.name);
    }
}

}  // namespace
