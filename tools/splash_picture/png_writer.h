// Writes an 8-bit palette PNG with its own small deflate encoder (fixed
// Huffman codes, greedy LZ77), so the tools need no image library.  The
// output depends only on the picture, byte for byte.
#pragma once

#include <cstdint>
#include <vector>

#include "tools/splash_picture/pcx_image.h"

namespace splash_picture {

std::vector<uint8_t> write_png(const indexed_image& image);

// The zlib stream of `data`; exposed for the round-trip test.
std::vector<uint8_t> zlib_compress(const std::vector<uint8_t>& data);

uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc = 0);

}  // namespace splash_picture
