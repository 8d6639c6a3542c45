/*
 * Builds a PNG in memory: each row gets a filter byte, the rows are compressed into a zlib stream,
 * and that is wrapped in checksummed chunks. The compressor looks for earlier copies of the coming
 * bytes through hash chains and passes matches or literals to bit_writer, which packs them into
 * bytes. No step depends on anything but the input.
 */
#include "tools/splash_picture/png_writer.h"

#include <array>
#include <string>

namespace splash_picture {

namespace {

// Holds a reference to the output and up to seven pending bits. Nothing else may append to that
// vector between the first bits and finish(), or bytes would land out of order.
class bit_writer {
public:
    explicit bit_writer(std::vector<uint8_t>& out) : out_(out) {}
    // Deflate packs values from the least significant bit up.
    void bits(uint32_t value, int count) {
        for (int i = 0; i < count; ++i) {
            acc_ |= ((value >> i) & 1u) << fill_;
            if (++fill_ == 8) flush_byte();
        }
    }
    // Huffman codes go out most significant bit first.
    void code(uint32_t code, int length) {
        for (int i = length - 1; i >= 0; --i) bits((code >> i) & 1u, 1);
    }
    // Pads the last byte with zero bits; without this call the pending bits would be lost.
    void finish() {
        if (fill_) flush_byte();
    }

private:
    void flush_byte() {
        out_.push_back(static_cast<uint8_t>(acc_));
        acc_ = 0;
        fill_ = 0;
    }
    std::vector<uint8_t>& out_;
    uint32_t acc_ = 0;
    int fill_ = 0;
};

// The fixed literal/length code of deflate.
void put_symbol(bit_writer& w, int symbol) {
    // Each range has its own code length: 65 goes out as 0x71 in 8 bits, 200 as 0x1C8 in 9, and
    // 256 as seven zero bits.
    if (symbol < 144) w.code(0x30 + symbol, 8);
    else if (symbol < 256) w.code(0x190 + symbol - 144, 9);
    else if (symbol < 280) w.code(symbol - 256, 7);
    else w.code(0xC0 + symbol - 280, 8);
}

// Entry l belongs to symbol 257 + l. Extra bits hold the distance above the base; the distance
// tables below work alike.
constexpr std::array<int, 29> length_base = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                             31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<int, 29> length_extra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                              2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<int, 30> distance_base = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                               33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                               1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<int, 30> distance_extra = {0, 0, 0, 0, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6,
                                                6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// Expects lengths 3 to 258 and distances 1 to 32768; smaller values would run off the tables.
// Length 20 at distance 100 becomes symbol 269 (base 19) with 1 in two extra bits, then distance
// code 13 (base 97) with 3 in five. Searching from the top gives 258 its own entry without extra
// bits.
void put_match(bit_writer& w, int length, int distance) {
    int l = 28;
    while (length_base[l] > length) --l;
    put_symbol(w, 257 + l);
    w.bits(length - length_base[l], length_extra[l]);
    int d = 29;
    while (distance_base[d] > distance) --d;
    w.code(d, 5);
    w.bits(distance - distance_base[d], distance_extra[d]);
}

constexpr int window = 32768, min_match = 3, max_match = 258, max_chain = 64;
constexpr int hash_bits = 15;

// Reducing at each step keeps both sums below 65521, so they fit the two halves of the result.
// Empty data gives 1.
uint32_t adler32(const std::vector<uint8_t>& data) {
    uint32_t a = 1, b = 0;
    for (uint8_t byte : data) {
        a = (a + byte) % 65521;
        b = (b + a) % 65521;
    }
    return (b << 16) | a;
}

void put_be32(std::vector<uint8_t>& out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// The length counts the body alone, while the CRC covers the type and the body. The type must have
// four characters.
void put_chunk(std::vector<uint8_t>& png, const char* type, const std::vector<uint8_t>& body) {
    put_be32(png, static_cast<uint32_t>(body.size()));
    std::vector<uint8_t> typed(type, type + 4);
    typed.insert(typed.end(), body.begin(), body.end());
    png.insert(png.end(), typed.begin(), typed.end());
    put_be32(png, crc32(typed.data(), typed.size()));
}

}  // namespace

// Inverting on entry and exit lets a previous result be passed back as crc to continue over the
// next piece of data.
uint32_t crc32(const uint8_t* data, size_t size, uint32_t crc) {
    crc = ~crc;
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

std::vector<uint8_t> zlib_compress(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out = {0x78, 0x01};   // deflate, 32 KiB window, no dictionary
    bit_writer w(out);
    w.bits(1, 1);   // the only block, and the last
    w.bits(1, 2);   // fixed Huffman codes
    // head holds the newest position for each hash and prev links each position to the one before
    // it with the same hash; -1 ends a chain.
    std::vector<int> head(1 << hash_bits, -1), prev(data.size(), -1);
    // Reads three bytes, so callers first check that they exist. Different triples can share a
    // hash; the byte comparison below settles that.
    auto hash_at = [&](size_t i) {
        return ((data[i] << 10) ^ (data[i + 1] << 5) ^ data[i + 2]) & ((1 << hash_bits) - 1);
    };
    auto insert = [&](size_t i) {
        if (i + min_match > data.size()) return;
        const int h = hash_at(i);
        prev[i] = head[h];
        head[h] = static_cast<int>(i);
    };
    size_t i = 0;
    while (i < data.size()) {
        int best_len = 0, best_dist = 0;
        if (i + min_match <= data.size()) {
            int chain = max_chain;
            // Chains run from newest to oldest, so the first position outside the window ends the
            // search. At most 64 candidates are tried, which bounds the time on repetitive data.
            for (int c = head[hash_at(i)]; c >= 0 && chain-- > 0 && i - c <= window; c = prev[c]) {
                int len = 0;
                while (len < max_match && i + len < data.size() && data[c + len] == data[i + len]) ++len;
                // Strictly longer, so of equal matches the nearest wins, with the fewest extra
                // distance bits.
                if (len > best_len) {
                    best_len = len;
                    best_dist = static_cast<int>(i - c);
                }
            }
        }
        if (best_len >= min_match) {
            put_match(w, best_len, best_dist);
            // Positions inside the match are entered too, so later matches can start at them.
            for (int k = 0; k < best_len; ++k) insert(i + k);
            i += best_len;
        } else {
            put_symbol(w, data[i]);
            insert(i);
            ++i;
        }
    }
    // The end-of-block symbol and the padding must come first: the checksum starts on a byte
    // boundary and is taken over the uncompressed data.
    put_symbol(w, 256);
    w.finish();
    put_be32(out, adler32(data));
    return out;
}

std::vector<uint8_t> write_png(const indexed_image& image) {
    std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put_be32(ihdr, static_cast<uint32_t>(image.width));
    put_be32(ihdr, static_cast<uint32_t>(image.height));
    ihdr.insert(ihdr.end(), {8, 3, 0, 0, 0});   // 8 bits, palette, deflate, no filter, no interlace
    put_chunk(png, "IHDR", ihdr);
    put_chunk(png, "PLTE", std::vector<uint8_t>(image.palette.begin(), image.palette.end()));
    std::vector<uint8_t> raw;
    // One filter byte and then the pixels for each row.
    raw.reserve((image.width + 1) * static_cast<size_t>(image.height));
    for (int y = 0; y < image.height; ++y) {
        raw.push_back(0);   // filter: none
        for (int x = 0; x < image.width; ++x) raw.push_back(image.at(x, y));
    }
    put_chunk(png, "IDAT", zlib_compress(raw));
    put_chunk(png, "IEND", {});
    return png;
}

}  // namespace splash_picture
