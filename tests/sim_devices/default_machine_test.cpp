// The built-in default machine: its IDE function in compatibility mode with
// one of the maker's drives as primary master and a plain ATA drive as
// secondary master, each alone on its channel.
#include "tests/sim_devices/ide_helpers.h"

#include "sim/devices/maker_disk.h"

namespace {

using namespace idetest;

u16 word(const std::vector<u8>& id, int w) { return static_cast<u16>(id[2 * w] | id[2 * w + 1] << 8); }
// An IDENTIFY text as it reads in the data: characters in pairs, high byte first.
std::string text(const std::vector<u8>& id, int first, int words) {
    std::string s;
    for (int w = first; w < first + words; ++w) {
        s.push_back(static_cast<char>(word(id, w) >> 8));
        s.push_back(static_cast<char>(word(id, w) & 0xFF));
    }
    return s.substr(0, s.find_last_not_of(' ') + 1);
}

TEST(DefaultMachine, TheMakersDriveAndAPlainDriveBehindACompatibilityModeFunction) {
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
        u16 general;    // word 0
        const char* model;
        u8 vendor_byte;  // high byte of word 137
        u16 word243;
    } channels[] = {
        {0x1F0, 0x3F4, 14, "primary master", 0x0C5A, "VK21040A", 'P', 0x4000},
        {0x170, 0x374, 15, "secondary master", 0x0040, "GENERIC ATA DISK 20G", 0, 0},
    };
    for (auto c : channels) {
        SCOPED_TRACE(c.name);
        host x(*m, c.cmd, c.ctl);
        x.select(0);
        std::vector<u8> id = x.pio_in(0xEC, 512, 512);
        ASSERT_EQ(id.size(), 512u);
        EXPECT_EQ(word(id, 0), c.general);
        EXPECT_EQ(text(id, 27, 20), c.model);
        EXPECT_EQ(word(id, 137) >> 8, c.vendor_byte);
        EXPECT_EQ(word(id, 243), c.word243);
        EXPECT_TRUE(m->log().of_kind("ata_command").back()["status"] == 0x50);
        EXPECT_TRUE(f->bus_master(c.irq - 14).status() & sim::bm::ST_INTERRUPT);
        x.select(1);
        EXPECT_EQ(x.status(), 0x00) << "the master answers for the absent slave";
        EXPECT_EQ(m->log().of_kind("ata_command").back()["drive"], c.name);
    }
    EXPECT_NE(dynamic_cast<sim::maker_disk*>(f->channel(0).drive(0)), nullptr);
    EXPECT_EQ(dynamic_cast<sim::maker_disk*>(f->channel(1).drive(0)), nullptr);
}

}  // namespace
