// The splash program's picture data: a 6-bit DAC palette and four VGA planes
// for the unchained 320 x 400 mode.  In plane p the byte at offset o is the
// pixel at row o / 80, column 4 * (o mod 80) + p.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tools/splash_picture/pcx_image.h"

namespace splash_picture {

constexpr int screen_width = 320;
constexpr int screen_height = 400;
constexpr int plane_count = 4;
constexpr int plane_stride = screen_width / plane_count;           // 80 bytes a row
constexpr size_t plane_size = size_t{plane_stride} * screen_height;  // 32000
constexpr size_t dac_palette_size = 768;
constexpr uint8_t dac_max = 63;

using dac_palette = std::array<uint8_t, dac_palette_size>;

// Nearest 6-bit DAC value of each 8-bit component, and back.
dac_palette to_dac_palette(const std::array<uint8_t, 768>& rgb8);
std::array<uint8_t, 768> from_dac_palette(const dac_palette& dac);

// Throws std::runtime_error unless the picture is 320 x 400.
std::vector<uint8_t> to_planes(const indexed_image& image);
// The inverse: the 320 x 400 picture that the planes and palette show.
indexed_image from_planes(const std::vector<uint8_t>& planes, const dac_palette& dac);

}  // namespace splash_picture
