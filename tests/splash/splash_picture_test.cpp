// The picture converter's pieces: the PCX reader and writer, the plane
// layout, the DAC palette, the PNG encoder, and the converter's exit codes.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

#include "tools/splash_picture/pcx_image.h"
#include "tools/splash_picture/png_writer.h"
#include "tools/splash_picture/splash_planes.h"

namespace splash_picture {
namespace {

// Palette bytes step by 7 and wrap at 256 (index 37 gives 259, stored as 3), so neighbouring
// entries differ and a shifted palette shows up.
indexed_image blank(int width, int height) {
    indexed_image im;
    im.width = width;
    im.height = height;
    im.pixels.assign(static_cast<size_t>(width) * height, 0);
    for (size_t i = 0; i < im.palette.size(); ++i) im.palette[i] = static_cast<uint8_t>(i * 7);
    return im;
}

TEST(Pcx, RoundTripsRunsEscapesAndOddWidths) {
    indexed_image im = blank(7, 3);
    // In PCX data a byte of C0h or more is a run count, so such pixels must be written as a run
    // even when single. The odd width covers lines that are padded to an even byte count.
    const uint8_t rows[3][7] = {{1, 1, 1, 1, 1, 1, 1}, {0xC0, 0xFF, 0xC1, 0xC1, 2, 3, 0xC0}, {9, 8, 7, 7, 7, 0, 0}};
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 7; ++x) im.pixels[y * 7 + x] = rows[y][x];
    const indexed_image back = read_pcx(write_pcx(im));
    EXPECT_EQ(back.width, 7);
    EXPECT_EQ(back.height, 3);
    EXPECT_EQ(back.pixels, im.pixels);
    EXPECT_EQ(back.palette, im.palette);
}

// A PCX run count has six bits, so 320 equal pixels need at least six runs: five of 63 and one of
// 5.
TEST(Pcx, LongRunsSplitAtSixtyThree) {
    indexed_image im = blank(320, 1);
    const indexed_image back = read_pcx(write_pcx(im));
    EXPECT_EQ(back.pixels, im.pixels);
}

// damage edits a valid 8 x 8 file in place, and reason is a part of the message that read_pcx must
// then throw.
struct bad_pcx {
    const char* name;
    std::function<void(std::vector<uint8_t>&)> damage;
    const char* reason;
};

void set16(std::vector<uint8_t>& f, size_t at, uint16_t v) {
    f[at] = static_cast<uint8_t>(v);
    f[at + 1] = static_cast<uint8_t>(v >> 8);
}

// The offsets rely on the PCX layout: a 128-byte header, the pixel data, then 769 bytes of
// palette, marker byte first. In run_past_end, two of the 64 one-byte pixels go and a run of 63 is
// appended, which makes 62 + 63 = 125 pixels where 64 fit.
const bad_pcx bad_pcx_cases[] = {
    {"too_short", [](auto& f) { f.resize(200); }, "file too short"},
    {"signature", [](auto& f) { f[0] = 0x0B; }, "bad signature byte"},
    {"not_rle", [](auto& f) { f[2] = 0; }, "not run-length encoded"},
    {"four_bits", [](auto& f) { f[3] = 4; }, "not 8 bits per pixel in one plane"},
    {"three_planes", [](auto& f) { f[65] = 3; }, "not 8 bits per pixel in one plane"},
    {"window", [](auto& f) { set16(f, 4, 9); }, "bad picture window"},
    {"short_lines", [](auto& f) { set16(f, 66, 2); }, "line shorter than the picture width"},
    {"no_palette", [](auto& f) { f[f.size() - 769] = 0; }, "no 256-colour palette"},
    {"data_ends_early", [](auto& f) { f.erase(f.begin() + 128 + 1, f.end() - 769); }, "picture data ends early"},
    {"run_past_end", [](auto& f) { f.insert(f.end() - 769, {0xFF, 0x05}); f.erase(f.begin() + 128, f.begin() + 130); },
     "run goes past the last line"},
};

class PcxDamage : public ::testing::TestWithParam<bad_pcx> {};

TEST_P(PcxDamage, IsRefusedWithItsReason) {
    indexed_image im = blank(8, 8);
    // The values 0 to 63 also stay below C0h, so no pixel needs an escape and the damage cases can
    // count one byte per pixel.
    for (size_t i = 0; i < im.pixels.size(); ++i) im.pixels[i] = static_cast<uint8_t>(i);   // no runs
    std::vector<uint8_t> file = write_pcx(im);
    GetParam().damage(file);
    // FAIL() returns from the test instead of throwing, so the catch below sees only what read_pcx
    // throws.
    try {
        read_pcx(file);
        FAIL() << "accepted";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find(GetParam().reason), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Files, PcxDamage, ::testing::ValuesIn(bad_pcx_cases),
                         [](const auto& i) { return std::string(i.param.name); });

TEST(Planes, PixelsLandInPlaneColumnModFourAtRowTimes80) {
    // For {5, 399}: 5 mod 4 is plane 1, and 399 * 80 + 5 / 4 = 31921 is the offset within that
    // plane.
    struct spot { int x, y, plane; size_t offset; };
    const spot spots[] = {{0, 0, 0, 0},       {1, 0, 1, 0},          {3, 0, 3, 0},     {4, 0, 0, 1},
                          {319, 0, 3, 79},    {0, 1, 0, 80},         {5, 399, 1, 31921}, {318, 399, 2, 31999}};
    indexed_image im = blank(320, 400);
    for (size_t i = 0; i < std::size(spots); ++i) im.pixels[spots[i].y * 320 + spots[i].x] = static_cast<uint8_t>(i + 1);
    const auto planes = to_planes(im);
    ASSERT_EQ(planes.size(), 128000u);
    for (size_t i = 0; i < std::size(spots); ++i)
        EXPECT_EQ(planes[spots[i].plane * plane_size + spots[i].offset], i + 1) << "spot " << i;
    // Each spot has a nonzero value on a zero background, so an equal count proves that no pixel
    // was stored twice or left a stray byte.
    size_t set = 0;
    for (uint8_t b : planes) set += b != 0;
    EXPECT_EQ(set, std::size(spots));
    // Only the pixels are compared, because the palette loses precision on its way through six
    // bits.
    EXPECT_EQ(from_planes(planes, to_dac_palette(im.palette)).pixels, im.pixels);
}

TEST(Planes, OnlyA320By400PictureIsTaken) {
    for (auto [w, h] : {std::pair{320, 200}, std::pair{640, 400}, std::pair{400, 320}})
        EXPECT_THROW(to_planes(blank(w, h)), std::runtime_error) << w << " x " << h;
}

// The scale is 63 / 255: 2 gives 0.49 and becomes 0, while 3 gives 0.74 and becomes 1. Truncating
// instead of rounding would fail at 3 and at 128 (31.6, so 32).
TEST(DacPalette, EightBitComponentsBecomeTheNearestSixBitValue) {
    const std::pair<uint8_t, uint8_t> table[] = {{0, 0}, {2, 0}, {3, 1}, {4, 1}, {128, 32}, {252, 62}, {255, 63}};
    for (auto [in, out] : table) {
        std::array<uint8_t, 768> rgb{};
        rgb[5] = in;
        EXPECT_EQ(to_dac_palette(rgb)[5], out) << int{in};
    }
    dac_palette dac{};
    dac[0] = 63;
    EXPECT_EQ(from_dac_palette(dac)[0], 255);
    // A DAC component ends at 63, so 64 is the smallest value that must be refused.
    dac[3] = 64;
    EXPECT_THROW(from_dac_palette(dac), std::runtime_error);
}

// A small inflater for the fixed-code blocks the encoder writes.
std::vector<uint8_t> inflate_fixed(const std::vector<uint8_t>& z) {
    size_t bit = 16;   // past the zlib header
    // Deflate packs numbers lowest bit first, starting at the low bit of each byte. Reading past
    // the end throws through at().
    auto get = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i, ++bit) v |= ((z.at(bit / 8) >> (bit % 8)) & 1u) << i;
        return v;
    };
    // Huffman codes are packed the other way, highest bit first, so they are built up one bit at a
    // time.
    auto code = [&](int n) {
        uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 1) | get(1);
        return v;
    };
    // Fixed codes are 7, 8 or 9 bits long, and the value read so far tells whether another bit is
    // needed. For example, 0011000 is 18h, above 17h, so one more bit is read; with a 1 that makes
    // 31h, which is literal 1.
    auto symbol = [&]() -> int {
        uint32_t c = code(7);
        if (c <= 0x17) return 256 + static_cast<int>(c);
        c = (c << 1) | get(1);
        if (c >= 0x30 && c <= 0xBF) return static_cast<int>(c - 0x30);
        if (c >= 0xC0 && c <= 0xC7) return 280 + static_cast<int>(c - 0xC0);
        c = (c << 1) | get(1);
        return 144 + static_cast<int>(c - 0x190);
    };
    static const int lbase[] = {3, 4, 5, 6, 7, 8, 9, 10, 11, 13, 15, 17, 19, 23, 27, 31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static const int lextra[] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    std::vector<uint8_t> out;
    EXPECT_EQ(get(1), 1u);   // final block
    EXPECT_EQ(get(2), 1u);   // fixed codes
    for (;;) {
        const int s = symbol();
        if (s < 256) { out.push_back(static_cast<uint8_t>(s)); continue; }
        if (s == 256) break;
        const int len = lbase[s - 257] + static_cast<int>(get(lextra[s - 257]));
        const int d = static_cast<int>(code(5));
        // From code 4 on, each pair of distance codes gains one extra bit. Code 5 has 5 / 2 - 1 =
        // 1 extra bit and base (3 << 1) + 1 = 7, so it covers distances 7 and 8.
        const int extra = d < 4 ? 0 : d / 2 - 1;
        const int dbase = d < 4 ? d + 1 : ((2 + (d & 1)) << extra) + 1;
        const int dist = dbase + static_cast<int>(get(extra));
        // Copying byte by byte matters: when the distance is shorter than the length, the match
        // reads bytes that this same loop has just appended.
        for (int i = 0; i < len; ++i) out.push_back(out.at(out.size() - dist));
    }
    return out;
}

TEST(Png, DeflateStreamInflatesBackToItsInput) {
    std::vector<uint8_t> data;
    // Stretches of 200 equal bytes alternate with 100 varying ones, and the total exceeds
    // deflate's 32768-byte window. The two-byte input below is shorter than the smallest match, so
    // it can only be literals.
    for (int i = 0; i < 70000; ++i) data.push_back(static_cast<uint8_t>(i % 300 < 200 ? 7 : (i * 31) >> 3));
    EXPECT_EQ(inflate_fixed(zlib_compress(data)), data);
    const std::vector<uint8_t> tiny = {1, 2};
    EXPECT_EQ(inflate_fixed(zlib_compress(tiny)), tiny);
}

TEST(Png, ChunksCarryTheStandardCrc) {
    const char* check = "123456789";
    EXPECT_EQ(crc32(reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
    const auto png = write_png(blank(3, 2));
    ASSERT_GT(png.size(), 33u);
    EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
    // The signature takes 8 bytes and the IHDR length 4, so the type starts at 12. The CRC covers
    // type and data, 4 + 13 = 17 bytes, and follows at 29, high byte first.
    const uint32_t stored = uint32_t{png[29]} << 24 | uint32_t{png[30]} << 16 | uint32_t{png[31]} << 8 | png[32];
    EXPECT_EQ(crc32(&png[12], 17), stored);
}

TEST(Converter, RefusesADamagedPictureWithExitCode1) {
    const std::string dir = ::testing::TempDir();
    // The file itself is a valid PCX; only its height of 200 is wrong for the converter.
    std::vector<uint8_t> file = write_pcx(blank(320, 200));
    write_file(dir + "/wrong.pcx", file);
    const std::string cmd = std::string(SPLASH_PICTURE_TOOL) + " " + dir + "/wrong.pcx " + dir + "/p.bin " + dir +
                            "/q.bin 2>" + dir + "/err.txt";
    const int status = std::system(cmd.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    const auto err = read_file(dir + "/err.txt");
    EXPECT_NE(std::string(err.begin(), err.end()).find("must be 320 x 400"), std::string::npos);
    // The refused run must not leave a planes or palette output behind under this name; a leftover
    // q.bin in the temporary directory would fail the check too.
    EXPECT_EQ(std::fopen((dir + "/q.bin").c_str(), "rb"), nullptr);
}

}  // namespace
}  // namespace splash_picture
