/*
 * Runs DMA buffers on simulated PCs and checks that the addresses given to a bus master reach the
 * same bytes the program sees. Two modes are covered: locked blocks translated through the host's
 * page tables, and near-pointer mode, used when those tables are out of reach and linear addresses
 * serve as physical ones. A test first installs a machine, then builds a buffer on it, resolves
 * its physical address and takes its scatter list, which is proved by writing a pattern through
 * the listed runs. Further tests map device registers under a buffer, inject host failures to see
 * the resulting text, and check the EMM386 install check.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "hw/dma_buffer.h"
#include "hw/emm386.h"
#include "hw/page_tables.h"
#include "sim/builder.h"
#include "sim/run.h"

namespace {

using sim::machine_builder;

// A machine installed for one test; the cached page directory belongs to the
// machine before.
struct simulated_pc {
    // Declared before the installed_machine, which is built from it and, as the later member, is
    // destroyed while the machine still exists.
    std::unique_ptr<sim::machine> m;
    sim::installed_machine on;
    explicit simulated_pc(const machine_builder& b) : m(b.build()), on(*m) { forget_page_directory(); }
};

// The first text chooses whether neighbouring pages get neighbouring frames, the second whether
// the tables can be read. Any of the "_high" values used below puts a needed table out of reach.
machine_builder with_tables(const std::string& frames, const std::string& reach = "reachable") {
    machine_builder b;
    b.page_tables(frames, reach);
    return b;
}

// Keeps the low 32 bits, the width of the simulated linear addresses. The tests also cast such
// values back to pointers, which works only while heap blocks lie below 4 GiB.
u32 near_of(const void* p) { return static_cast<u32>(reinterpret_cast<std::uintptr_t>(p)); }

// What the host's own tables say the physical address of a byte is.
u32 host_physical(sim::machine& m, const void* p) {
    // The frame supplies the upper 20 bits and the linear address the lower 12: frame 0x5000 and
    // offset 0x123 make 0x5123. A page without a frame gives 0.
    u32 linear = near_of(p);
    u32 frame = m.frame_of(linear);
    return frame ? frame | (linear & 0xFFF) : 0;
}

// A bus master writes a pattern through each run; the buffer must read it
// back in order.
void bus_master_fills(sim::machine& m, dma_buffer& b, const scatter_list_t& list) {
    std::vector<u8> pattern(b.size());
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<u8>(i * 7 + 1);
    u32 done = 0;
    // The running total is also the offset into the pattern: runs of 4096 and 904 bytes take it
    // from 0 and from 4096.
    for (const sg_entry& e : list) {
        m.memory().write(e.physical, pattern.data() + done, e.length);
        done += e.length;
    }
    // Checks that the runs cover the buffer exactly before the contents are compared. A failed
    // ASSERT_EQ leaves only this helper; the calling test goes on.
    ASSERT_EQ(done, b.size());
    EXPECT_EQ(std::memcmp(b.address(), pattern.data(), pattern.size()), 0);
    EXPECT_EQ(m.memory().stray_accesses(), 0u);
}

// Returns the thrown text, or an empty string when nothing is thrown, so a missing exception shows
// up as a text mismatch. Exceptions of other types pass through.
const char* thrown_text(const std::function<void()>& f) {
    try {
        f();
    } catch (const char* text) {
        return text;
    }
    return "";
}

TEST(DmaBuffer, LockedBuffersAreAlignedNearAndPhysicalOnBothLayouts) {
    struct row {
        u32 size, alignment;
    };
    // No alignment here exceeds the 4096-byte page. Linear and physical addresses share their low
    // 12 bits, so an aligned linear start is physically aligned whatever the frame. The sizes
    // include three whole pages and some that are no multiple of their alignment.
    const row rows[] = {{4096, 4096}, {1024, 1024}, {512, 16}, {100, 1}, {12288, 4096}, {5000, 2048}, {300, 256}};
    for (std::string frames : {"contiguous", "scattered"}) {
        for (const row& r : rows) {
            SCOPED_TRACE(frames + " size " + std::to_string(r.size) + " alignment " + std::to_string(r.alignment));
            simulated_pc pc(with_tables(frames));
            dma_buffer b(r.size, r.alignment);
            ASSERT_TRUE(b.locked());
            EXPECT_EQ(b.resolve_physical(), 1);
            EXPECT_EQ(b.resolve_physical(), 0) << "resolved once";
            EXPECT_EQ(near_of(b.address()) % r.alignment, 0u);
            EXPECT_EQ(b.physical_address() % r.alignment, 0u);
            // The aligned start may lie on another page than the block's
            // first one; its own frame counts.
            EXPECT_EQ(b.physical_address(), host_physical(*pc.m, b.address()));
            platform::memory_block block;
            ASSERT_EQ(platform::find_memory_block(near_of(b.address()), &block), 0);
            EXPECT_LE(near_of(b.address()) + r.size, block.linear + block.size) << "the buffer lies in its block";
            scatter_list_t list;
            b.scatter_list(list);
            bus_master_fills(*pc.m, b, list);
            EXPECT_FALSE(pc.m->near_pointers);
        }
    }
}

// Above 4096 the frame number decides the alignment, so only the physical address is checked for
// it. The buffer's address is read after resolving, as that step settles which page is used.
TEST(DmaBuffer, LargerAlignmentsPickAPageWhoseFrameIsAligned) {
    for (std::string frames : {"contiguous", "scattered"}) {
        for (u32 alignment : {8192u, 65536u}) {
            SCOPED_TRACE(frames + " alignment " + std::to_string(alignment));
            simulated_pc pc(with_tables(frames));
            dma_buffer b(2048, alignment);
            b.resolve_physical();
            EXPECT_EQ(b.physical_address() % alignment, 0u);
            EXPECT_EQ(b.physical_address(), host_physical(*pc.m, b.address()));
            scatter_list_t list;
            b.scatter_list(list);
            bus_master_fills(*pc.m, b, list);
        }
    }
}

TEST(DmaBuffer, LargerAlignmentWithoutAnAlignedFrameIsRefused) {
    simulated_pc pc(with_tables("contiguous"));
    // Construction succeeds even though no fitting frame will be left: the search happens in
    // resolve_physical, which is why changing the tables after this line still matters.
    dma_buffer b(1024, 8192);
    // Give every page of the block an odd frame number, as a host that hands
    // out frames one apart from another program's would.
    platform::memory_block block;
    ASSERT_EQ(platform::find_memory_block(near_of(b.address()), &block), 0);
    for (u32 page = block.linear; page < block.linear + block.size; page += 4096) {
        const void* at = reinterpret_cast<const void*>(static_cast<std::uintptr_t>(page));
        u32 entry = page_table_entry(at);
        // Sets bit 12 and clears bit 13 of the entry, leaving its flag bits alone. Frame 0x6000
        // becomes 0x5000, which leaves 0x1000 when divided by 8192; with bit 12 set no page can
        // meet the alignment.
        set_page_table_entry(at, (entry | 0x1000) & ~0x2000u);
        EXPECT_EQ(page_table_entry(at) & 0x1000, 0x1000u);
    }
    EXPECT_STREQ(thrown_text([&] { b.resolve_physical(); }), dma_error::no_memory);
}

TEST(DmaBuffer, ScatterListsMergeContiguousPagesAndCutAtTheLength) {
    using lengths = std::vector<u32>;
    struct row {
        const char* frames;
        u32 size, alignment;
        lengths expected;
    };
    // Three contiguous pages merge into one run of 12288 bytes, while scattered ones stay apart.
    // The last run stops at the buffer's length and not at the page end: 5000 bytes split into
    // 4096 and 904.
    const row rows[] = {
        {"contiguous", 12288, 4096, {12288}},
        {"scattered", 12288, 4096, {4096, 4096, 4096}},
        {"scattered", 8192, 4096, {4096, 4096}},
        {"contiguous", 5000, 4096, {5000}},
        {"scattered", 5000, 4096, {4096, 904}},
        {"scattered", 4096, 4096, {4096}},
        // Starts 16 bytes into a page: the first run is the page's rest.
        {"scattered", 4096, 16, {4096 - 32, 32}},
        {"scattered", 100, 4096, {100}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.frames) + " size " + std::to_string(r.size) + " alignment " +
                     std::to_string(r.alignment));
        simulated_pc pc(with_tables(r.frames));
        dma_buffer b(r.size, r.alignment);
        scatter_list_t list;
        // Called without resolve_physical before it; the physical address compared further down
        // must be valid all the same.
        b.scatter_list(list);
        lengths seen;
        for (const sg_entry& e : list) seen.push_back(e.length);
        if (r.alignment == 16) {
            // Where in its page the block starts is the heap's affair; the
            // first run always ends on a page boundary.
            ASSERT_EQ(list.size(), 2u);
            EXPECT_EQ((list[0].physical + list[0].length) % 4096, 0u);
            EXPECT_EQ(list[0].length + list[1].length, r.size);
        } else {
            EXPECT_EQ(seen, r.expected);
        }
        EXPECT_EQ(list.front().physical, b.physical_address());
        bus_master_fills(*pc.m, b, list);
    }
}

TEST(DmaBuffer, ScatterWalkOverAnUntranslatedPageGivesAnEmptyList) {
    simulated_pc pc(with_tables("scattered"));
    dma_buffer b(8192, 4096);
    // Starts with a made-up entry to show that building replaces the list's contents: two
    // scattered pages must give two entries, not three.
    scatter_list_t list{{1, 2}};
    build_scatter_list(list, b.address(), 8192);
    ASSERT_EQ(list.size(), 2u);
    // A zero entry has the present bit clear, so the second page has no translation. The first
    // page is still good, yet the list must come out empty and not half filled.
    set_page_table_entry(static_cast<u8*>(b.address()) + 4096, 0);
    build_scatter_list(list, b.address(), 8192);
    EXPECT_TRUE(list.empty());
    u32 physical = 0, left = 0;
    // Byte 4100 lies 4 bytes into the page without a translation, byte 100 in the one that still
    // has its entry. The last argument receives the bytes left to the page's end, here 3996.
    EXPECT_FALSE(physical_address_of(static_cast<u8*>(b.address()) + 4100, &physical, &left));
    EXPECT_TRUE(physical_address_of(static_cast<u8*>(b.address()) + 100, &physical, &left));
    EXPECT_EQ(left, 4096u - 100);
}

TEST(DmaBuffer, NearPointerModeWhenTheTablesAreOutOfReach) {
    // One unreachable table on the way to the page directory is enough to rule out locked mode,
    // whichever of the three it is.
    for (std::string reach : {"gdt_high", "tss_high", "directory_high"}) {
        SCOPED_TRACE(reach);
        simulated_pc pc(with_tables("scattered", reach));
        EXPECT_EQ(find_page_directory(), 0u);
        EXPECT_EQ(alloc_locked(64), nullptr);
        dma_buffer b(8192, 4096);
        EXPECT_FALSE(b.locked());
        EXPECT_TRUE(pc.m->near_pointers);
        for (u16 sel : {platform::data_selector(), platform::ds_alias_selector(), platform::code_selector()})
            EXPECT_EQ(platform::get_segment_limit(sel), 0xFFFFFFFFu) << sel;
        EXPECT_EQ(b.resolve_physical(), 1);
        EXPECT_EQ(b.physical_address(), near_of(b.address()));
        EXPECT_EQ(b.physical_address() % 4096, 0u);
        scatter_list_t list;
        b.scatter_list(list);
        // One run although the frames are scattered: in this mode the linear address is used as
        // the physical one, so page boundaries do not split the buffer.
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].length, 8192u);
        bus_master_fills(*pc.m, b, list);
    }
}

TEST(DmaBuffer, PageDirectoryIsFoundThroughTheTaskStateSegment) {
    simulated_pc pc(with_tables("contiguous"));
    EXPECT_EQ(find_page_directory(), pc.m->page_directory());
    EXPECT_EQ(code_selector(), platform::code_selector());
    EXPECT_EQ(data_selector(), platform::data_selector());
    void* block = alloc_locked(3 * 4096);
    ASSERT_NE(block, nullptr);
    u32 entry = page_table_entry(block);
    // Bit 0 of an x86 page table entry is the present flag, and the upper 20 bits are the frame
    // address.
    EXPECT_EQ(entry & 1, 1u);
    EXPECT_EQ(entry & 0xFFFFF000u, pc.m->frame_of(near_of(block)));
    platform::heap_free(block);
    pc.m->faults().lock.once();
    EXPECT_EQ(alloc_locked(64), nullptr) << "a refused lock gives no block";
}

// The rows cover both modes, and EMM386 is refused even though its machine has reachable tables.
// Faults are set after the machine is installed and before the buffer is built, so they strike
// inside the constructor.
TEST(DmaBuffer, EveryFailureThrowsItsTextInItsCondition) {
    struct row {
        const char* what;
        machine_builder machine;
        std::function<void(sim::machine&)> arrange;
        const char* text;
    };
    machine_builder locked = with_tables("scattered");
    machine_builder near = with_tables("contiguous", "directory_high");
    machine_builder emm = with_tables("contiguous");
    emm.set("emm386", "loaded");
    const row rows[] = {
        {"EMM386 loaded", emm, [](sim::machine&) {}, dma_error::emm386},
        {"heap refused, locked mode", locked, [](sim::machine& m) { m.faults().heap.always(); }, dma_error::no_memory},
        {"heap refused, near-pointer mode", near, [](sim::machine& m) { m.faults().heap.always(); },
         dma_error::no_memory},
        // The tables are in reach, so linear addresses are not physical:
        // no near-pointer fallback.
        {"lock refused, locked mode", locked, [](sim::machine& m) { m.faults().lock.always(); }, dma_error::no_memory},
        {"limit refused", near, [](sim::machine& m) { m.faults().set_limit.once(); }, dma_error::set_limit},
        {"limit reads back another value", near, [](sim::machine& m) { m.faults().limit_reads_back_other = true; },
         dma_error::get_limit},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        simulated_pc pc(r.machine);
        r.arrange(*pc.m);
        EXPECT_STREQ(thrown_text([] { dma_buffer b(4096, 4096); }), r.text);
        EXPECT_FALSE(pc.m->near_pointers) << "no buffer, no near-pointer mode";
    }
    // Pins the exact wording, since the rows above compare against the same constants and would
    // not notice a changed text. Only the first one ends in a newline.
    EXPECT_STREQ(dma_error::no_memory, "Error allocating DMA Buffer\n");
    EXPECT_STREQ(dma_error::emm386, "Error - unable to coexist with EMM386");
    EXPECT_STREQ(dma_error::set_limit, "Unable to Set Segment Limit for non-CWS mode");
    EXPECT_STREQ(dma_error::get_limit, "Unable to Get Segment Limit for non-CWS mode");
}

TEST(Emm386, LoadedOnlyWhenTheHandlerAnswersTheInstallCheck) {
    struct row {
        const char* state;
        bool loaded;
    };
    // The third state is a handler that answers with something else; an answer alone must not
    // count as EMM386.
    for (const row& r : {row{"absent", false}, row{"loaded", true}, row{"other_answer", false}}) {
        SCOPED_TRACE(r.state);
        simulated_pc pc(machine_builder().set("emm386", r.state));
        EXPECT_EQ(emm386_loaded(), r.loaded);
        EXPECT_EQ(emm386_absent(), !r.loaded);
    }
}

// Registers behind a physical window, as a chip's memory-mapped block.
struct register_block : sim::mmio_device {
    // 0x800 registers of 4 bytes fill the 0x2000-byte window the tests map. The access width is
    // ignored and offsets past the end wrap round.
    u32 regs[0x800] = {};
    u32 mmio_read(u32 offset, int) override { return regs[(offset / 4) % 0x800]; }
    void mmio_write(u32 offset, int, u32 v) override { regs[(offset / 4) % 0x800] = v; }
};

constexpr u32 window_base = 0xFEB00000;

TEST(DmaBuffer, MapPhysicalPutsDeviceRegistersUnderTheBuffer) {
    register_block dev;
    // Each register holds 0xA0000000 plus its own byte offset, so a value read back tells which
    // register was reached.
    for (u32 i = 0; i < 0x800; ++i) dev.regs[i] = 0xA0000000u + i * 4;
    simulated_pc pc(with_tables("scattered"));
    pc.m->memory().map_device(window_base, 0x2000, &dev);
    {
        // The inner block destroys the buffer before the violations are read, so that what its
        // destructor does with the mapped pages is checked as well.
        dma_buffer b(0x2000, 4096);
        // Kept because map_physical moves the buffer's address; the page table checks need the
        // original page start.
        void* start = b.address();
        platform::mem_info range;
        range.address = window_base + 0x80;  // not on a page boundary
        range.size = 0x1000;                 // with the offset: two pages
        ASSERT_EQ(b.map_physical(range), 0);
        EXPECT_TRUE(b.mapped());
        EXPECT_EQ(near_of(b.address()), near_of(start) + 0x80) << "advanced by the range's offset in its page";
        EXPECT_EQ(page_table_entry(start) & 0xFFFFF000u, window_base) << "the host's tables show the device page";
        EXPECT_EQ(page_table_entry(static_cast<u8*>(start) + 0x1000) & 0xFFFFF000u, window_base + 0x1000);
        u16 ds = platform::data_selector();
        EXPECT_EQ(platform::peekl(ds, near_of(b.address())), 0xA0000080u);
        // 0x80 + 0xF80 is offset 0x1000, the first register of the second page. The write below
        // lands at 0x80 + 0x10 = 0x90, register index 36.
        EXPECT_EQ(platform::peekl(ds, near_of(b.address()) + 0xF80), 0xA0001000u) << "second page";
        platform::pokel(ds, near_of(b.address()) + 0x10, 0x12345678);
        EXPECT_EQ(dev.regs[0x90 / 4], 0x12345678u);
        EXPECT_EQ(b.resolve_physical(), 1);
        scatter_list_t list;
        b.scatter_list(list);
        // A mapped buffer still resolves, but it offers no runs to a bus master.
        EXPECT_TRUE(list.empty());
    }
    EXPECT_TRUE(pc.m->violations().empty()) << "the mapped block never went back to the heap still mapped: "
                                            << (pc.m->violations().empty() ? "" : pc.m->violations()[0]);
}

TEST(DmaBuffer, MapPhysicalRefusals) {
    struct row {
        const char* what;
        u32 size, alignment;
        bool resolve_first;
        u32 range_size;
        bool device_fault;
        bool marked_mapped;
    };
    // The first three rows are refused with the buffer left unmapped. In the last the host itself
    // fails, and the buffer counts as mapped although the call returns -1.
    const row rows[] = {
        {"already resolved", 4096, 4096, true, 4096, false, false},
        {"buffer not on a page boundary", 4096, 16, false, 4096, false, false},
        {"range past the block", 4096, 4096, false, 0x10000, false, false},
        {"mapping refused by the host", 4096, 4096, false, 4096, true, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        simulated_pc pc(with_tables("contiguous"));
        dma_buffer b(r.size, r.alignment);
        if (r.alignment < 4096) {
            // Guards the row's premise: if the heap happened to return a page-aligned block, the
            // refusal would not be tested.
            ASSERT_NE(near_of(b.address()) % 4096, 0u) << "heap blocks start inside a page";
        }
        if (r.resolve_first) b.resolve_physical();
        if (r.device_fault) pc.m->faults().map_device.once();
        platform::mem_info range;
        range.address = window_base;
        range.size = r.range_size;
        EXPECT_EQ(b.map_physical(range), -1);
        EXPECT_EQ(b.mapped(), r.marked_mapped);
    }
}

TEST(DmaBuffer, NearPointerMapTakesTheMappedLinearAddress) {
    register_block dev;
    dev.regs[1] = 0x5A5A;
    simulated_pc pc(with_tables("contiguous", "tss_high"));
    pc.m->memory().map_device(window_base, 0x2000, &dev);
    dma_buffer b(0x1000, 4096);
    platform::mem_info range;
    range.address = window_base;
    range.size = 0x1000;
    // In near-pointer mode the caller maps the range first, and map_physical then adopts the
    // linear address left in it instead of changing page table entries.
    ASSERT_EQ(platform::physical_address_mapping(&range), 0);
    ASSERT_EQ(b.map_physical(range), 0);
    EXPECT_TRUE(b.mapped());
    EXPECT_EQ(near_of(b.address()), range.address);
    EXPECT_EQ(platform::peekl(platform::data_selector(), near_of(b.address()) + 4), 0x5A5Au);
    EXPECT_EQ(b.resolve_physical(), 1);
    // The mapping belongs to the caller, who made it and gives it back here.
    platform::free_physical_address_mapping(&range);
}

}  // namespace
