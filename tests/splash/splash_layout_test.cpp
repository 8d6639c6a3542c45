// The built splash.exe: its MZ header and where the hook, the start-up code,
// the palette and the planes sit in the load image, and that the planes and
// palette are the committed source picture.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tests/splash/splash_files.h"
#include "tools/splash_picture/mz_header.h"
#include "tools/splash_picture/pcx_image.h"

namespace splash_test {
namespace {

using splash_picture::mz_header;

class SplashFile : public ::testing::Test {
protected:
    const std::vector<uint8_t>& file = built_splash();
    const mz_header h = splash_picture::read_mz_header(file);
    // From the start of the load image: header paragraphs x 16 + offset.
    uint8_t at(size_t image_offset) const { return file.at(size_t{h.header_paragraphs} * 16 + image_offset); }
    std::vector<uint8_t> range(size_t image_offset, size_t size) const {
        const auto first = file.begin() + h.header_paragraphs * 16 + image_offset;
        return std::vector<uint8_t>(first, first + size);
    }
};

TEST_F(SplashFile, HeaderHasNoRelocationsAndEntersAt58h) {
    EXPECT_EQ(h.relocations, 0);
    EXPECT_EQ(h.initial_cs, 0);
    EXPECT_EQ(h.initial_ip, show_splash_at);
    const size_t image_start = size_t{h.header_paragraphs} * 16;
    const size_t file_end = size_t{h.pages} * 512 - (h.last_page_bytes ? 512 - h.last_page_bytes : 0);
    EXPECT_EQ(file_end, file.size());
    EXPECT_EQ(file.size() - image_start, image_size);
    // The stack lies above the image, in memory the header asks for.
    EXPECT_GE(size_t{h.initial_ss} * 16, image_size);
    EXPECT_GE(size_t{h.min_alloc} * 16 + image_size, size_t{h.initial_ss} * 16 + h.initial_sp);
}

TEST_F(SplashFile, HookStartUpCodePaletteAndPlanesSitAtTheirOffsets) {
    EXPECT_EQ(range(hook_at, 3), (std::vector<uint8_t>{0x3D, 0x00, 0x1A}));              // cmp ax, 1A00h
    EXPECT_EQ(at(far_jump_at), 0xEA);                                                    // jmp far
    EXPECT_EQ(range(previous_vector_at, 4), std::vector<uint8_t>(4, 0));                  // filled when run
    EXPECT_EQ(range(show_splash_at, 5), (std::vector<uint8_t>{0xB8, 0x93, 0x00, 0xCD, 0x10}));  // mode 93h
    EXPECT_EQ(at(palette_at - 1), 0);                                                    // zero padding
    EXPECT_EQ(range(palette_at, palette_size), built_palette());
    EXPECT_EQ(range(planes_at, 4 * plane_size), built_planes());
}

TEST_F(SplashFile, PlanesAndPaletteShowTheSourcePicture) {
    const auto source = splash_picture::read_pcx(file_bytes(SPLASH_SOURCE_DIR "/splash/title.pcx"));
    ASSERT_EQ(source.width, 320);
    ASSERT_EQ(source.height, 400);
    // Plane p, offset o: row o / 80, column 4 * (o mod 80) + p.
    int wrong = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 320; ++x)
            if (at(planes_at + (x % 4) * plane_size + y * 80 + x / 4) != source.at(x, y)) ++wrong;
    EXPECT_EQ(wrong, 0) << "pixels that differ from the source picture";
    for (size_t i = 0; i < palette_size; ++i) {
        const int dac = at(palette_at + i);
        ASSERT_LE(dac, 63) << "entry " << i / 3;
        EXPECT_NEAR(dac * 255.0 / 63, source.palette[i], 255.0 / 63 / 2 + 0.01) << "entry " << i / 3;
    }
}

TEST(SplashScreenPicture, DocsPictureIsTheOneTheBuildRenders) {
    EXPECT_EQ(file_bytes(SPLASH_SOURCE_DIR "/docs/splash.png"), file_bytes(SPLASH_SCREEN_PNG))
        << "docs/splash.png is out of date: copy " SPLASH_SCREEN_PNG " over it";
}

}  // namespace
}  // namespace splash_test
