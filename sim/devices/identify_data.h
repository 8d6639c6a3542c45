// The 512-byte IDENTIFY DEVICE / IDENTIFY PACKET DEVICE block as a drive
// model builds it: 256 little-endian words, texts in the ATA byte order
// (first character in the high byte of each word), and the integrity word.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "sim/types.h"

namespace sim {

struct identify_data {
    std::array<u16, 256> words{};

    // Text of word_count words from first_word, padded with blanks.
    void set_text(int first_word, int word_count, const std::string& text);
    std::string text(int first_word, int word_count) const;
    void set_u32(int first_word, u32 v) {
        words[first_word] = static_cast<u16>(v);
        words[first_word + 1] = static_cast<u16>(v >> 16);
    }
    void set_u64(int first_word, u64 v) {
        for (int i = 0; i < 4; ++i) words[first_word + i] = static_cast<u16>(v >> (16 * i));
    }
    // Word 255: signature A5h in the low byte, and the checksum byte that
    // makes all 512 bytes sum to zero.
    void seal();
    std::vector<u8> bytes() const;
};
static_assert(sizeof(identify_data) == 512, "IDENTIFY data is one sector");

// IDENTIFY word numbers used by the models.
namespace idw {
constexpr int GENERAL = 0, CYLINDERS = 1, SPECIFIC = 2, HEADS = 3, SECTORS_PER_TRACK = 6;
constexpr int SERIAL = 10, SERIAL_WORDS = 10;
constexpr int FIRMWARE = 23, FIRMWARE_WORDS = 4;
constexpr int MODEL = 27, MODEL_WORDS = 20;
constexpr int MAX_MULTIPLE = 47, CAPABILITIES = 49, CAPABILITIES2 = 50, PIO_TIMING = 51, VALIDITY = 53;
constexpr int CUR_CYLINDERS = 54, CUR_HEADS = 55, CUR_SECTORS = 56, CUR_CAPACITY = 57;
constexpr int MULTIPLE_SETTING = 59, LBA28_SECTORS = 60, MWDMA = 63, PIO_MODES = 64;
constexpr int MIN_MWDMA_CYCLE = 65, REC_MWDMA_CYCLE = 66, MIN_PIO_CYCLE = 67, MIN_PIO_IORDY_CYCLE = 68;
constexpr int QUEUE_DEPTH = 75, MAJOR_VERSION = 80, MINOR_VERSION = 81;
constexpr int SUPPORTED1 = 82, SUPPORTED2 = 83, SUPPORTED3 = 84, ENABLED1 = 85, ENABLED2 = 86, ENABLED3 = 87;
constexpr int UDMA = 88, RESET_RESULT = 93, LBA48_SECTORS = 100, INTEGRITY = 255;
}  // namespace idw

}  // namespace sim
