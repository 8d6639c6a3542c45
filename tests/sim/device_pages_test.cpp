/*
 * Checks that device memory can replace pages inside a heap block. The test locks a block, looks
 * up its handle, maps two device pages over its second and third page, and then checks the result
 * twice: by reads and writes through the data selector, and in the page tables. Requests that are
 * misaligned or run past the block must be refused.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "hw/types.h"
#include "platform/platform.h"
#include "sim/builder.h"
#include "sim/run.h"

namespace {

// Each read returns its own offset under a fixed top digit, so the value shows which device
// address was reached.
struct counter_page : sim::mmio_device {
    u32 last_write = 0;
    u32 mmio_read(u32 offset, int) override { return 0xD0000000u | offset; }
    void mmio_write(u32, int, u32 v) override { last_write = v; }
};

// Device memory mapped into a locked heap block (0508h): the block's pages
// reach the device, and the host's page tables show the device's pages.
TEST(SimDpmi, DevicePagesInAHeapBlock) {
    counter_page dev;
    auto m = sim::machine_builder().page_tables("scattered").build();
    m->memory().map_device(0xFEA00000, 0x2000, &dev);
    sim::installed_machine on(*m);
    u8* p = static_cast<u8*>(platform::heap_alloc(3 * 4096));
    u32 linear = static_cast<u32>(reinterpret_cast<std::uintptr_t>(p));
    ASSERT_EQ(platform::lock_linear_region(linear, 3 * 4096), 0);
    platform::memory_block block;
    ASSERT_EQ(platform::find_memory_block(linear, &block), 0);
    platform::mem_info info;
    info.handle = block.handle;
    // An offset into the block, while size counts pages. Block offset 0x1010 therefore reaches
    // device offset 0x10, and 0x2004 reaches 0x1004.
    info.address = 0x1000;
    info.size = 2;
    ASSERT_EQ(platform::map_device_in_memory_block(&info, 0xFEA00000), 0);
    u16 ds = platform::data_selector(), dos = platform::dos_selector();
    EXPECT_EQ(platform::peekl(ds, block.linear + 0x1010), 0xD0000010u);
    EXPECT_EQ(platform::peekl(ds, block.linear + 0x2004), 0xD0001004u);
    platform::pokel(ds, block.linear + 0x1000, 77);
    EXPECT_EQ(dev.last_write, 77u);
    auto pte = [&](u32 a) {
        u32 pde = platform::peekl(dos, m->page_directory() + (a >> 22) * 4);
        return platform::peekl(dos, (pde & ~0xFFFu) + ((a >> 12) & 0x3FF) * 4);
    };
    EXPECT_EQ(pte(block.linear + 0x1000) & ~0xFFFu, 0xFEA00000u);
    EXPECT_EQ(pte(block.linear + 0x2000) & ~0xFFFu, 0xFEA01000u);
    EXPECT_EQ(pte(block.linear) & ~0xFFFu, m->frame_of(block.linear)) << "the first page keeps its frame";
    info.address = 0x800;
    EXPECT_EQ(platform::map_device_in_memory_block(&info, 0xFEA00000), -1) << "not on a page boundary";
    info.address = block.size - 0x1000;  // two pages from the last one
    EXPECT_EQ(platform::map_device_in_memory_block(&info, 0xFEA00000), -1) << "past the block";
}

}  // namespace
