/*
 * Checks that the simulated PC answers the platform layer as a DOS program expects: console,
 * memory services, processor facts, environment and real-mode interrupts. Most tests build a
 * machine and put it in place with sim::installed_machine; platform calls then reach that machine,
 * while the test looks at it from the other side through m. Faults are armed on the machine before
 * the call that should fail. sim::run_program needs no installed_machine around it, and no machine
 * is left installed when it returns.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "hw/types.h"
#include "platform/platform.h"
#include "sim/builder.h"
#include "sim/run.h"

namespace {

using sim::machine_builder;

TEST(SimConsole, TeletypeOutputScrollsAndIsCaptured) {
    auto m = machine_builder().build();
    sim::installed_machine on(*m);
    for (int i = 0; i < 30; ++i) platform::print("line %d\n", i);
    EXPECT_EQ(m->console().row_text(23).substr(0, 7), "line 29");
    EXPECT_EQ(m->console().row_text(24).substr(0, 3), "   ");
    EXPECT_EQ(m->console().row_text(0).substr(0, 6), "line 6");
    EXPECT_NE(m->console().captured().find("line 0\n"), std::string::npos);
    platform::rm_registers r;
    r.eax = 0x0300;
    platform::real_mode_interrupt(0x10, &r);
    EXPECT_EQ((r.edx >> 8) & 0xFF, 24u) << "cursor row from the video BIOS";
    r.eax = 0x0F00;
    platform::real_mode_interrupt(0x10, &r);
    EXPECT_EQ(r.eax & 0xFF, 3u);
    EXPECT_EQ(platform::peekb(platform::dos_selector(), 0xB8000 + 2 * (23 * 80)), 'l');
}

TEST(SimConsole, KeyScriptAndLines) {
    // {Home} arrives as two keys, 0 and then the scan code 0x47, and \e as 27. In the line input
    // \b removes the 2 of "12" before the 3 is typed, which leaves "13". The "c" stays for
    // get_key().
    auto m = machine_builder().keys("ab{Home}\\e12\\b3\\nc").build();
    sim::installed_machine on(*m);
    EXPECT_EQ(platform::get_key(), 'a');
    EXPECT_EQ(platform::get_key(), 'b');
    EXPECT_EQ(platform::get_key(), 0);
    EXPECT_EQ(platform::get_key(), 0x47);
    EXPECT_EQ(platform::get_key(), 27);
    char line[16];
    ASSERT_TRUE(platform::read_line(line, sizeof line));
    EXPECT_STREQ(line, "13");
    EXPECT_TRUE(platform::key_pressed());
    EXPECT_EQ(platform::get_key(), 'c');
    EXPECT_THROW(platform::get_key(), sim::stop);
}

TEST(SimConsole, WindowAndCellRectangles) {
    auto m = machine_builder().build();
    sim::installed_machine on(*m);
    platform::window(1, 1, 80, 24);
    platform::text_attribute(0x1F);
    platform::clear_window();
    platform::goto_xy(5, 3);
    platform::cprint("%s", "HELLO");
    // Window coordinates count from 1 and the console's own from 0, so (5, 3) is row 2, column 4.
    EXPECT_EQ(m->console().row_text(2).substr(4, 5), "HELLO");
    EXPECT_EQ(m->console().attr_at(2, 4), 0x1F);
    EXPECT_EQ(m->console().attr_at(24, 0), 0x07) << "the last row is outside the window";
    u8 cells[10];
    ASSERT_EQ(platform::get_cells(5, 3, 9, 3, cells), 1);
    EXPECT_EQ(cells[0], 'H');
    EXPECT_EQ(cells[1], 0x1F);
    cells[0] = 'J';
    ASSERT_EQ(platform::put_cells(5, 3, 9, 3, cells), 1);
    EXPECT_EQ(m->console().char_at(2, 4), 'J');
    // Column 0 lies outside the 1-based range, so the call must answer 0.
    EXPECT_EQ(platform::get_cells(0, 3, 9, 3, cells), 0);
}

TEST(SimDpmi, ConventionalMemoryBlocksAndDescriptors) {
    auto m = machine_builder().build();
    sim::installed_machine on(*m);
    u16 sel_a, sel_b;
    // Sizes are in paragraphs of 16 bytes: 0x100 of them are 4096 bytes, and the next block starts
    // 0x100 segments higher.
    int seg_a = platform::allocate_dos_memory(0x100, &sel_a);
    int seg_b = platform::allocate_dos_memory(0x10, &sel_b);
    ASSERT_GT(seg_a, 0);
    ASSERT_EQ(seg_b, seg_a + 0x100);
    platform::pokel(sel_b, 4, 0xCAFEF00D);
    EXPECT_EQ(platform::peekl(platform::dos_selector(), seg_b * 16u + 4), 0xCAFEF00Du);
    u32 base;
    ASSERT_EQ(platform::get_segment_base(sel_b, &base), 0);
    EXPECT_EQ(base, seg_b * 16u);
    EXPECT_EQ(platform::free_dos_memory(sel_a), 0);
    u16 sel_c;
    EXPECT_EQ(platform::allocate_dos_memory(0x80, &sel_c), seg_a) << "first fit reuses the freed block";
    m->faults().dos_alloc.once();
    EXPECT_EQ(platform::allocate_dos_memory(1, &sel_c), -1);
    // The fault armed above was used up by the call before, so this failure comes from the size
    // alone: 0x8000 paragraphs are 512 KB.
    EXPECT_EQ(platform::allocate_dos_memory(0x8000, &sel_c), -1) << "more than conventional memory holds";
}

TEST(SimDpmi, PageTablesReachableThroughConventionalMemory) {
    for (std::string frames : {"contiguous", "scattered"}) {
        auto m = machine_builder().page_tables(frames).build();
        sim::installed_machine on(*m);
        u8* block = static_cast<u8*>(platform::heap_alloc(3 * 4096));
        u32 linear = static_cast<u32>(reinterpret_cast<std::uintptr_t>(block));
        ASSERT_EQ(platform::lock_linear_region(linear, 3 * 4096), 0);
        // The walk a program does: GDT, task-state segment, CR3, tables.
        u32 gdt;
        u16 limit;
        platform::sgdt(&gdt, &limit);
        u16 dos = platform::dos_selector();
        // Without its low three bits the task register's selector is the descriptor's byte offset
        // in the GDT. The segment base is split over bytes 2 to 4 and byte 7 of that descriptor.
        u32 d = gdt + (platform::str() & 0xFFF8);
        u32 tss = platform::peekw(dos, d + 2) | platform::peekb(dos, d + 4) << 16 | platform::peekb(dos, d + 7) << 24;
        u32 cr3 = platform::peekl(dos, tss + 0x1C) & ~0xFFFu;
        // The top ten bits of the address pick the directory entry and the next ten the table
        // entry, four bytes each. For 0x00403004 these are entries 1 and 3. The low 12 bits of an
        // entry are flags and are masked off.
        auto frame = [&](u32 a) {
            u32 pde = platform::peekl(dos, cr3 + (a >> 22) * 4);
            EXPECT_TRUE(pde & 1);
            return platform::peekl(dos, (pde & ~0xFFFu) + ((a >> 12) & 0x3FF) * 4) & ~0xFFFu;
        };
        u32 f0 = frame(linear), f1 = frame(linear + 4096);
        // Both sides are truth values: neighbouring pages must have neighbouring frames in the
        // contiguous layout and must not have them in the scattered one.
        EXPECT_EQ(f1 - f0 == 4096, frames == "contiguous") << frames;
        // A bus master writing at the physical address lands in the buffer.
        u32 phys = f0 | (linear & 0xFFF);
        m->memory().write(phys + 8, "frame", 5);
        EXPECT_EQ(std::memcmp(block + 8, "frame", 5), 0);
        platform::heap_free(block);
    }
}

TEST(SimDpmi, FaultInjectionOnLimitsAndLocks) {
    auto m = machine_builder().build();
    sim::installed_machine on(*m);
    u16 ds = platform::data_selector();
    m->faults().set_limit.once();
    EXPECT_EQ(platform::set_segment_limit(ds, 0xFFFFFFFF), -1);
    // Unlike the single failure before it, this lets the call report success while the limit read
    // back differs, so a caller has to compare the two.
    m->faults().limit_reads_back_other = true;
    EXPECT_EQ(platform::set_segment_limit(ds, 0xFFFFFFFF), 0);
    EXPECT_NE(platform::get_segment_limit(ds), 0xFFFFFFFFu);
    m->faults().lock.once();
    EXPECT_EQ(platform::lock_linear_region(0x12345000, 4096), -1);
    m->faults().heap.once();
    EXPECT_EQ(platform::heap_alloc(64), nullptr);
}

TEST(SimDpmi, PhysicalMappingReachesDeviceMemory) {
    struct regs : sim::mmio_device {
        u32 value = 0x11223344;
        u32 mmio_read(u32 offset, int) override { return offset == 0x10 ? value : 0; }
        void mmio_write(u32 offset, int, u32 v) override {
            if (offset == 0x10) value = v;
        }
    } dev;
    // Built after dev, so it is destroyed first and does not outlive the device it maps.
    auto m = machine_builder().build();
    m->memory().map_device(0xFEB00000, 0x1000, &dev);
    sim::installed_machine on(*m);
    platform::mem_info info;
    info.address = 0xFEB00000;
    info.size = 0x1000;
    ASSERT_EQ(platform::physical_address_mapping(&info), 0);
    u16 sel;
    ASSERT_EQ(platform::allocate_ldt_descriptors(1, &sel), 0);
    // info.address went in as the physical address; after the mapping call it serves as the linear
    // base of the descriptor.
    platform::set_segment_base(sel, info.address);
    platform::set_segment_limit(sel, 0xFFF);
    EXPECT_EQ(platform::peekl(sel, 0x10), 0x11223344u);
    platform::pokel(sel, 0x10, 5);
    EXPECT_EQ(dev.value, 5u);
    EXPECT_EQ(platform::free_physical_address_mapping(&info), 0);
    platform::free_ldt_descriptor(sel);
}

TEST(SimPlatform, ProcessorFacts) {
    auto with = machine_builder().cpu(true, true).build();
    {
        // The inner scope ends this installation before the machine without the processor features
        // is installed.
        sim::installed_machine on(*with);
        platform::write_eflags(platform::eflags_id);
        EXPECT_TRUE(platform::read_eflags() & platform::eflags_id);
        u32 r[4];
        platform::cpuid(1, r);
        EXPECT_TRUE(r[3] & 0x10);
    }
    auto without = machine_builder().cpu(false, false).build();
    sim::installed_machine on(*without);
    platform::write_eflags(platform::eflags_id);
    EXPECT_FALSE(platform::read_eflags() & platform::eflags_id);
}

TEST(SimPlatform, EnvironmentAndRealModeServices) {
    auto m = machine_builder().env("SOFTRST", "none").set("emm386", "loaded").set("windows", "nt").build();
    sim::installed_machine on(*m);
    EXPECT_STREQ(platform::get_env("SOFTRST"), "none");
    EXPECT_EQ(platform::get_env("PATH"), nullptr);
    platform::set_env("SOFTRST", "NONE");
    EXPECT_STREQ(platform::get_env("SOFTRST"), "NONE");
    platform::rm_vector v67;
    platform::get_real_mode_vector(0x67, &v67);
    EXPECT_NE(v67.segment, 0);
    platform::rm_registers r;
    r.eax = 0xFFA5;
    platform::real_mode_interrupt(0x67, &r);
    EXPECT_EQ(r.eax & 0xFFFF, 0x845Au);
    r.eax = 0x3306;
    platform::real_mode_interrupt(0x21, &r);
    // DOS returns the major version in BL and the minor in BH: 5 and 0x32, which is 50, make 5.50.
    EXPECT_EQ(r.ebx & 0xFFFF, 0x3205u);
}

TEST(SimDescription, DefaultMachineAndErrors) {
    auto m = sim::default_machine();
    EXPECT_NE(m->pci().find(0, 1, 1), nullptr);
    EXPECT_THROW(sim::build_machine(nlohmann::json::parse(R"({"pci":[{"model":"no such chip"}]})")), sim::stop);
    EXPECT_THROW(sim::build_machine(nlohmann::json::parse(R"({"emm386":"maybe"})")), sim::stop);
    EXPECT_THROW(sim::load_machine_file("/nonexistent/machine.json"), sim::stop);
}

TEST(SimRun, ProgramRunsWithCapturedOutputAndStops) {
    auto m = machine_builder().keys("x").build();
    auto r = sim::run_program(*m, [](int argc, char** argv) {
        platform::print("%d %s\n", argc, argv[1]);
        platform::get_key();
        // The script holds one key, so this second call stops the program; the output printed
        // before it must still be in the result.
        platform::get_key();
        return 0;
    }, {"prog", "arg"});
    EXPECT_EQ(r.output, "2 arg\n");
    EXPECT_NE(r.stopped.find("key script"), std::string::npos);
    EXPECT_EQ(platform::installed(), nullptr);
}

}  // namespace
