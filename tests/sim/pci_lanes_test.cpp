// PCI configuration mechanism #1 byte lanes: byte and word accesses to the
// data window at 0CFCh-0CFFh reach the byte of the dword the address
// register selects that the lane names, and nothing else.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "sim/builder.h"
#include "sim/run.h"

namespace {

using sim::u16;
using sim::u32;
using sim::u8;

TEST(PciLanes, ByteAndWordAccessesReachTheirLanes) {
    auto m = sim::machine_builder()
                 .pci(R"({"bus": 0, "device": 3, "function": 0, "vendor_id": "0x1234", "device_id": "0x5678",
                          "class": "0x01", "subclass": "0x06", "prog_if": "0x01", "revision": "0x02",
                          "config": {"0x40": "0x44332211", "0x44": "0x88776655"}})"_json)
                 .build();
    sim::installed_machine on(*m);
    const u32 address = 0x80001800u;  // bus 0, device 3, function 0
    struct row {
        u32 offset;  // register offset; the low two bits pick the lane
        int width;
        u32 value;
    } reads[] = {
        {0x00, 2, 0x1234}, {0x02, 2, 0x5678}, {0x08, 1, 0x02}, {0x09, 1, 0x01}, {0x0A, 1, 0x06},
        {0x0B, 1, 0x01},   {0x41, 1, 0x22},   {0x42, 2, 0x4433}, {0x43, 1, 0x44}, {0x45, 1, 0x66},
        {0x46, 2, 0x8877},
    };
    for (const row& r : reads) {
        SCOPED_TRACE(r.offset);
        platform::outl(0xCF8, address | (r.offset & 0xFC));
        const u16 port = static_cast<u16>(0xCFC + (r.offset & 3));
        EXPECT_EQ(r.width == 1 ? platform::inb(port) : platform::inw(port), r.value);
    }
    // Writes change their lane only.
    platform::outl(0xCF8, address | 0x40);
    platform::outb(0xCFD, 0xAA);
    platform::outw(0xCFE, 0xCCBB);
    EXPECT_EQ(platform::inl(0xCFC), 0xCCBBAA11u);
    platform::outl(0xCF8, address | 0x44);
    platform::outb(0xCFF, 0xEE);
    EXPECT_EQ(platform::inl(0xCFC), 0xEE776655u);
    EXPECT_EQ(m->pci().find(0, 3, 0)->dword(0x40), 0xCCBBAA11u);
    // With the enable bit clear nothing answers, on any lane.
    platform::outl(0xCF8, 0x00001800u);
    EXPECT_EQ(platform::inb(0xCFE), 0xFF);
    EXPECT_EQ(platform::inw(0xCFE), 0xFFFF);
}

}  // namespace
