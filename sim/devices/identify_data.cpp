/*
 * Packs text into the word array and reads it back, closes the block with its checksum and turns
 * it into 512 bytes; seal() has to come after the last change to the words, since a later write
 * leaves the sum stale.
 */
#include "sim/devices/identify_data.h"

namespace sim {

void identify_data::set_text(int first_word, int word_count, const std::string& text) {
    for (int i = 0; i < word_count; ++i) {
        auto at = [&](std::size_t k) -> u8 { return k < text.size() ? static_cast<u8>(text[k]) : u8(' '); };
        words[first_word + i] = static_cast<u16>(at(2 * i) << 8 | at(2 * i + 1));
    }
}

std::string identify_data::text(int first_word, int word_count) const {
    std::string s;
    for (int i = 0; i < word_count; ++i) {
        s += static_cast<char>(words[first_word + i] >> 8);
        s += static_cast<char>(words[first_word + i] & 0xFF);
    }
    return s;
}

void identify_data::seal() {
    words[255] = 0x00A5;
    u8 sum = 0;
    for (int i = 0; i < 255; ++i) sum = static_cast<u8>(sum + (words[i] & 0xFF) + (words[i] >> 8));
    // The signature byte counts too: if words 0 to 254 sum to 10h, this gives B5h, and the high
    // byte becomes 4Bh.
    sum = static_cast<u8>(sum + 0xA5);
    words[255] = static_cast<u16>(0x00A5 | u8(-sum) << 8);
}

std::vector<u8> identify_data::bytes() const {
    std::vector<u8> out(512);
    for (int i = 0; i < 256; ++i) {
        out[2 * i] = static_cast<u8>(words[i]);
        out[2 * i + 1] = static_cast<u8>(words[i] >> 8);
    }
    return out;
}

}  // namespace sim
