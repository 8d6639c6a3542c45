/*
 * Feeds the Intel HEX and S-record readers small files written on the spot and checks the result
 * code and the output that come back. The helpers intel and srec turn fields into one line with a
 * matching checksum, and their delta arguments spoil a field by a known amount. Lines are joined
 * in file order, stored in a temporary file by text_file and read through its FILE pointer. Each
 * format has a test of good input and a table of mostly refused input.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "upgrade/record_readers.h"

namespace {

struct text_file {
    std::FILE* f;
    explicit text_file(const std::string& text) : f(std::tmpfile()) {
        std::fwrite(text.data(), 1, text.size(), f);
        // Writing leaves the position at the end of the text, so without this the reader would
        // meet end of file at once.
        std::rewind(f);
    }
    ~text_file() { std::fclose(f); }
};

// Records built from their fields, with the checksum worked out here.
std::string intel(int type, unsigned address, const std::vector<u8>& data, int checksum_delta = 0) {
    char buf[16];
    std::string line = ":";
    // The checksum is the two's complement of count, both address bytes, type and data, which
    // makes the bytes of a record add up to 0 modulo 256. Data 1, 2, 3, 4 at address 0 sums to 4 +
    // 10 = 0x0E and gets F2.
    u8 sum = static_cast<u8>(data.size() + (address >> 8) + (address & 0xFF) + type);
    std::snprintf(buf, sizeof buf, "%02X%04X%02X", static_cast<unsigned>(data.size()), address, type);
    line += buf;
    for (u8 b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
        sum = static_cast<u8>(sum + b);
    }
    std::snprintf(buf, sizeof buf, "%02X", static_cast<u8>(-sum + checksum_delta));
    return line + buf + "\r\n";
}

std::string srec(char kind, std::vector<u8> address_and_data, int checksum_delta = 0, int count_delta = 0) {
    char buf[8];
    // The count covers address, data and the checksum byte, hence the + 1. A count_delta also
    // enters the sum below, so the checksum still fits and only the count is wrong.
    const int count = static_cast<int>(address_and_data.size()) + 1 + count_delta;
    std::string line = std::string("S") + kind;
    std::snprintf(buf, sizeof buf, "%02X", count & 0xFF);
    line += buf;
    u8 sum = static_cast<u8>(count);
    for (u8 b : address_and_data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
        sum = static_cast<u8>(sum + b);
    }
    std::snprintf(buf, sizeof buf, "%02X", static_cast<u8>(0xFF - sum + checksum_delta));
    return line + buf + "\r\n";
}

TEST(IntelHex, ReadsDataRecordsToTheirAddresses) {
    text_file f(intel(0, 0x0000, {1, 2, 3, 4}) + intel(0, 0x0010, {0xAA, 0xBB}) + intel(1, 0, {}));
    u8* out = nullptr;
    u32 length = 0;
    ASSERT_EQ(read_intel_hex(f.f, &out, &length), record_done);
    std::unique_ptr<u8[]> kept(out);
    // The length reaches to the end of the highest record, 0x10 + 2 bytes, and so includes the gap
    // after the first four.
    ASSERT_EQ(length, 0x12u);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 4);
    EXPECT_EQ(out[0x10], 0xAA);
    EXPECT_EQ(out[0x11], 0xBB);
}

TEST(IntelHex, RefusesBadRecords) {
    struct hex_case {
        const char* what;
        std::string text;
        int expected;
    };
    std::string no_cr = intel(0, 0, {1, 2});
    no_cr.erase(no_cr.size() - 2, 1);
    std::string short_line = intel(0, 0, {1, 2});
    // The colon and the eight header digits fill positions 0 to 8, so this drops the first data
    // byte while the count still says 2.
    short_line.erase(9, 2);
    const hex_case cases[] = {
        {"checksum", intel(0, 0, {1, 2}, 1) + intel(1, 0, {}), record_bad_checksum},
        {"line without CR", no_cr + intel(1, 0, {}), record_bad_line},
        {"line shorter than its count", short_line + intel(1, 0, {}), record_bad_line},
        {"no colon", "0400000001020304F2\r\n", record_bad_line},
        {"no digit", ":0G00000001\r\n", record_bad_line},
        {"no end record", intel(0, 0, {1}), record_no_end},
    };
    for (const auto& c : cases) {
        text_file f(c.text);
        u8* out = nullptr;
        u32 length = 0;
        EXPECT_EQ(read_intel_hex(f.f, &out, &length), c.expected) << c.what;
        EXPECT_EQ(out, nullptr) << c.what;
    }
    text_file f(intel(1, 0, {}));
    u32 length;
    EXPECT_EQ(read_intel_hex(f.f, nullptr, &length), record_no_buffer);
}

TEST(SRecord, ReadsS3RecordsRelativeToTheBase) {
    // With base 0x10000 the addresses become offsets 0 and 6, so the 9 lands in the last of the
    // seven bytes. The 0xEE fill shows that the gap at 3 to 5 is left alone.
    text_file f(srec('0', {0, 0, 'h', 'd', 'r'}) + srec('3', {0x00, 0x01, 0x00, 0x00, 1, 2, 3}) +
                srec('5', {0, 3}) + srec('3', {0x00, 0x01, 0x00, 0x06, 9, 8}) +  // the 8 falls outside
                srec('3', {0x00, 0x00, 0xFF, 0xFF, 7}) +                          // below the base
                srec('7', {0x00, 0x01, 0x00, 0x00}));
    u8 buffer[7];
    std::memset(buffer, 0xEE, sizeof buffer);
    ASSERT_EQ(read_srecord(f.f, buffer, sizeof buffer, 0x10000), record_done);
    const u8 expected[7] = {1, 2, 3, 0xEE, 0xEE, 0xEE, 9};
    EXPECT_EQ(0, std::memcmp(buffer, expected, sizeof buffer));
}

TEST(SRecord, Refusals) {
    struct s_case {
        const char* what;
        std::string text;
        int expected;
    };
    // An unsupported S1 or S2 line is reported by its own digit. The S9 and S8 count rows carry
    // one address byte too many and one too few: S9 takes two and S8 three. The last row is
    // accepted, since a wrong S0 checksum does not stop the read.
    const s_case cases[] = {
        {"not an S line", "X1030000FC\r\n", record_not_s_line},
        {"S1 unsupported", srec('1', {0, 0, 1}), 1},
        {"S2 unsupported", srec('2', {0, 0, 0, 1}), 2},
        {"S3 checksum", srec('3', {0, 0, 0, 0, 5}, 1) + srec('7', {0, 0, 0, 0}), record_bad_checksum},
        {"S9 count", srec('9', {0, 0, 0}), record_bad_line},
        {"S8 count", srec('8', {0, 0}), record_bad_line},
        {"S9 checksum", srec('9', {0, 0}, 1), record_bad_checksum},
        {"count past the digits", srec('3', {0, 0, 0, 0, 5}, 0, 3), record_bad_line},
        {"no end record", srec('3', {0, 0, 0, 0, 5}), record_no_end},
        {"S0 checksum not checked", srec('0', {0, 0, 'x'}, 1) + srec('9', {0, 0}), record_done},
    };
    for (const auto& c : cases) {
        text_file f(c.text);
        u8 buffer[16] = {};
        EXPECT_EQ(read_srecord(f.f, buffer, sizeof buffer, 0), c.expected) << c.what;
    }
}

}  // namespace
