// A BIOS may leave the IDE function's bus mastering off (QEMU's does, with
// the command word 0103h): the engine then moves nothing, so the first
// transfer turns bus mastering on, and the controller puts the command word
// back as it found it.
#include "tests/drives/drive_fixture.h"

namespace {

using namespace drive_test;

constexpr u16 bios_command = 0x0103;  // I/O and memory space, SERR; no bus mastering
constexpr u16 bus_master_enable = 0x0004;

TEST(BusMasterEnable, TheFirstTransferTurnsItOnAndTheControllerPutsItBack) {
    json f = ide_function({channel(disk("TEST DISK")), nullptr});
    f["command"] = "0x0103";
    rig r(f);
    sim::pci_function& function = *r.m->pci().find(0, 1, 1);
    r.c->probe_devices(false, 0, nullptr);
    ASSERT_EQ(r.c->get_device_count(), 1);
    EXPECT_EQ(function.word(0x04), bios_command) << "finding the drives needs no bus mastering";

    dev_ATA* d = r.c->get_devices()[0]->as_dev_ATA();
    d->disable_interrupts();
    const std::vector<u8> data = pattern(2 * 512, 3);
    for (unsigned s = 0; s < 2; ++s)
        r.disk_at(0, 0).set_sector(40 + s, std::vector<u8>(data.begin() + s * 512, data.begin() + (s + 1) * 512));
    std::vector<u16> in(512);
    command_block b;
    d->build_read_dma_lba(b, in.data(), 2, 40, false);
    timer& clock = *r.c->get_timer();
    timer_mark mark;
    clock.start(mark);
    while (b.is_pending() && clock.elapsed_s(mark) < 30) d->service(b);
    ASSERT_EQ(b.state, command_state::complete);
    EXPECT_EQ(b.status & 0x01, 0);
    EXPECT_EQ(in, as_words(data));
    EXPECT_EQ(function.word(0x04), bios_command | bus_master_enable);

    r.c.reset();
    EXPECT_EQ(function.word(0x04), bios_command);
}

}  // namespace
