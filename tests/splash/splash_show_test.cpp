// show_splash under the CPU emulator: the BIOS and DOS calls it makes, the
// VGA registers it writes, the planes it fills and what it leaves resident.
#include <gtest/gtest.h>

#include "tests/splash/splash_run.h"

namespace splash_test {
namespace {

class ShowSplash : public ::testing::Test {
protected:
    splash_run run;

    const interrupt_call& call(uint8_t vector, uint16_t ax) {
        for (const auto& c : run.m.interrupts)
            if (c.vector == vector && c.regs.ax == ax) return c;
        throw std::runtime_error("no such call");
    }
};

TEST_F(ShowSplash, MakesItsCallsAndPortWritesInOrder) {
    const std::vector<std::string> expected = {
        "int10:0093",                                         // mode 13h, memory kept
        "int10:1012",                                         // all 256 DAC registers
        "out3C4:0604", "out3C4:0F02",                         // chain-4 off, all planes
        "out3D4:0014", "out3D4:E317", "out3D4:4009",          // byte mode, 400 lines
        "out3C4:0102", "vram*32000", "out3C4:0202", "vram*32000",
        "out3C4:0402", "vram*32000", "out3C4:0802", "vram*32000",
        "int21:3510", "int21:2510", "int21:3100",             // hook, stay resident
    };
    EXPECT_EQ(run.m.trace, expected);
}

TEST_F(ShowSplash, LoadsThePaletteFromItsImage) {
    const auto& c = call(0x10, 0x1012);
    EXPECT_EQ(c.regs.bx, 0);
    EXPECT_EQ(c.regs.cx, 256);
    EXPECT_EQ(c.regs.es, splash_run::image);
    EXPECT_EQ(c.regs.dx, palette_at);
    EXPECT_EQ(run.palette_seen, built_palette());
}

TEST_F(ShowSplash, WritesEachPlaneThroughTheMapMask) {
    const auto& planes = built_planes();
    for (int p = 0; p < 4; ++p) {
        const auto& written = run.m.planes[p];
        EXPECT_TRUE(std::equal(written.begin(), written.begin() + plane_size, planes.begin() + p * plane_size))
            << "plane " << p;
        EXPECT_TRUE(std::all_of(written.begin() + plane_size, written.end(), [](uint8_t b) { return b == 0; }))
            << "plane " << p << " written past its 32000 bytes";
    }
    EXPECT_EQ(run.m.sequencer(0x04), 0x06);
    EXPECT_EQ(run.m.crtc(0x09), 0x40);
}

TEST_F(ShowSplash, SavesThePreviousVectorBeforeHooking) {
    const auto& install = call(0x21, 0x2510);
    EXPECT_EQ(install.regs.ds, splash_run::image);
    EXPECT_EQ(install.regs.dx, hook_at);
    EXPECT_EQ(run.vector_at_install_offset, splash_run::previous_offset);
    EXPECT_EQ(run.vector_at_install_segment, splash_run::previous_segment);
    EXPECT_EQ(run.m.read(linear(splash_run::image, far_jump_at), 1)[0], 0xEA);
}

TEST_F(ShowSplash, StaysResidentWithThePspAndTheHook) {
    const auto& tsr = call(0x21, 0x3100);
    EXPECT_EQ(tsr.regs.dx, resident_paragraphs);
    // What stays must hold the hook; what goes must hold only the start-up
    // code, the palette and the planes.
    EXPECT_GE(resident_paragraphs * 16u, 0x100u + show_splash_at);
    EXPECT_LE(resident_paragraphs * 16u, 0x100u + palette_at);
}

}  // namespace
}  // namespace splash_test
