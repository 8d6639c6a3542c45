/*
 * Converts between an indexed picture and the splash data, in both directions. Both plane loops
 * use the same mapping, so to_planes and from_planes undo each other and must be changed together.
 */
#include "tools/splash_picture/splash_planes.h"

#include <stdexcept>
#include <string>

namespace splash_picture {

dac_palette to_dac_palette(const std::array<uint8_t, 768>& rgb8) {
    dac_palette dac{};
    // Adding 127 before the division rounds to the nearest step: 128 gives 8191 / 255 = 32, and
    // 255 gives 63.
    for (size_t i = 0; i < dac.size(); ++i) dac[i] = static_cast<uint8_t>((rgb8[i] * dac_max + 127) / 255);
    return dac;
}

std::array<uint8_t, 768> from_dac_palette(const dac_palette& dac) {
    std::array<uint8_t, 768> rgb8{};
    for (size_t i = 0; i < dac.size(); ++i) {
        // A larger value would lose its top bits in the shift below.
        if (dac[i] > dac_max) throw std::runtime_error("palette value above 63 at entry " + std::to_string(i / 3));
        // Repeating the top two bits at the bottom stretches the range to its full end: 63 becomes
        // 255, and 32 becomes 130, which converts back to 32.
        rgb8[i] = static_cast<uint8_t>((dac[i] << 2) | (dac[i] >> 4));
    }
    return rgb8;
}

std::vector<uint8_t> to_planes(const indexed_image& image) {
    if (image.width != screen_width || image.height != screen_height)
        throw std::runtime_error("the picture must be 320 x 400, not " + std::to_string(image.width) + " x " +
                                 std::to_string(image.height));
    std::vector<uint8_t> planes(plane_count * plane_size);
    // In plane 2, offset 81 is row 1, column 4 * 1 + 2 = 6.
    for (int p = 0; p < plane_count; ++p)
        for (size_t o = 0; o < plane_size; ++o)
            planes[p * plane_size + o] = image.at(static_cast<int>(4 * (o % plane_stride) + p),
                                                  static_cast<int>(o / plane_stride));
    return planes;
}

indexed_image from_planes(const std::vector<uint8_t>& planes, const dac_palette& dac) {
    // The loops index without further checks, so the size must be exact.
    if (planes.size() != plane_count * plane_size) throw std::runtime_error("four planes of 32000 bytes expected");
    indexed_image image;
    image.width = screen_width;
    image.height = screen_height;
    image.palette = from_dac_palette(dac);
    image.pixels.resize(static_cast<size_t>(screen_width) * screen_height);
    for (int p = 0; p < plane_count; ++p)
        for (size_t o = 0; o < plane_size; ++o)
            image.pixels[(o / plane_stride) * screen_width + 4 * (o % plane_stride) + p] = planes[p * plane_size + o];
    return image;
}

}  // namespace splash_picture
