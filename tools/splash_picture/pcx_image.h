// Reading and writing 8-bit PCX pictures with a 256-colour palette, the
// format of the committed splash source picture.  Run-length encoded rows,
// the VGA palette after a 0Ch marker at the end of the file.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace splash_picture {

#pragma pack(push, 1)
struct pcx_header {
    uint8_t manufacturer;       // pcx_manufacturer
    uint8_t version;            // 5: 256-colour palette at the end
    uint8_t encoding;           // 1: run-length encoded
    uint8_t bits_per_pixel;
    uint16_t x_min, y_min, x_max, y_max;
    uint16_t h_dpi, v_dpi;
    uint8_t ega_palette[48];
    uint8_t reserved;
    uint8_t planes;
    uint16_t bytes_per_line;
    uint16_t palette_info;      // 1: colour
    uint16_t h_screen, v_screen;
    uint8_t filler[54];
};
#pragma pack(pop)
static_assert(sizeof(pcx_header) == 128, "PCX header is 128 bytes");

constexpr uint8_t pcx_manufacturer = 0x0A;
constexpr uint8_t pcx_version_256 = 5;
constexpr uint8_t pcx_encoding_rle = 1;
constexpr uint8_t pcx_run_flag = 0xC0;      // top two bits set: run byte
constexpr uint8_t pcx_run_max = 0x3F;
constexpr uint8_t pcx_palette_marker = 0x0C;

// One byte per pixel, row by row; palette entries as 8-bit red, green, blue.
struct indexed_image {
    int width = 0;
    int height = 0;
    std::vector<uint8_t> pixels;
    std::array<uint8_t, 768> palette{};

    uint8_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Throws std::runtime_error with a plain reason when the bytes are not an
// 8-bit, one-plane, run-length encoded PCX with its 256-colour palette.
indexed_image read_pcx(const std::vector<uint8_t>& file);
std::vector<uint8_t> write_pcx(const indexed_image& image);

std::vector<uint8_t> read_file(const std::string& path);
void write_file(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace splash_picture
