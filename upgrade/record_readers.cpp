/*
 * Parses firmware text records line by line, with both readers sharing the line and hex helpers
 * and checking a record's form and checksum before storing its data. read_intel_hex collects into
 * a growing vector and hands out a copy only at the end record. read_srecord writes straight into
 * the caller's buffer, so a failure midway leaves earlier records in it.
 */
#include "upgrade/record_readers.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr int intel_data = 0;
constexpr int intel_end = 1;
constexpr u32 max_line = 1024;  // a record of 255 bytes takes 524 characters

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Two hex digits at p; -1 when either is no digit.
int hex_byte(const char* p) {
    int hi = hex_value(p[0]);
    // The second character is read only after a valid first one, so a string ending at p[0] is not
    // read past its terminator. "3A" gives 3 << 4 | 10 = 58.
    int lo = hi < 0 ? -1 : hex_value(p[1]);
    return lo < 0 ? -1 : hi << 4 | lo;
}

// One line with its end; false at the end of the file or for a line too long
// for the buffer (*too_long set).
bool read_line(std::FILE* file, char* line, bool* too_long) {
    *too_long = false;
    if (!std::fgets(line, static_cast<int>(max_line), file)) return false;
    const std::size_t n = std::strlen(line);
    // fgets keeps the newline, so a full buffer without one means the line was cut. A shorter last
    // line without a newline is accepted.
    if (n == max_line - 1 && line[n - 1] != '\n') *too_long = true;
    return true;
}

}  // namespace

int read_intel_hex(std::FILE* file, u8** out, u32* length) {
    if (!out || !length) return record_no_buffer;
    *out = nullptr;
    *length = 0;
    if (!file) return record_bad_line;
    std::vector<u8> image;
    char line[max_line];
    bool too_long;
    while (read_line(file, line, &too_long)) {
        if (too_long || line[0] != ':') return record_bad_line;
        const std::size_t n = std::strlen(line);
        // Nine characters are the colon and four digit pairs, which the reads below need.
        if (n < 9) return record_bad_line;
        const int count = hex_byte(line + 1);
        const int addr_hi = hex_byte(line + 3);
        const int addr_lo = hex_byte(line + 5);
        const int type = hex_byte(line + 7);
        if (count < 0 || addr_hi < 0 || addr_lo < 0 || type < 0) return record_bad_line;
        // The rest: data and checksum digits, then CR LF.
        const char* rest = line + 9;
        // The 4 covers two checksum digits, CR and LF: a count of 16 needs 36 characters. The
        // stream must keep its CRs, so on DOS or Windows it has to be opened in binary mode.
        if (std::strlen(rest) != static_cast<std::size_t>(count) * 2 + 4) return record_bad_line;
        if (rest[count * 2 + 2] != '\r' || rest[count * 2 + 3] != '\n') return record_bad_line;
        u8 sum = static_cast<u8>(count + addr_hi + addr_lo + type);
        const u32 address = static_cast<u32>(addr_hi << 8 | addr_lo);
        u8 data[256];
        // The extra pass at i == count adds the checksum byte without storing it. All bytes must
        // sum to 0 modulo 256: ":00000001FF" gives 1 + 0xFF = 0x100, which is 0 in a u8.
        for (int i = 0; i <= count; ++i) {
            int b = hex_byte(rest + 2 * i);
            if (b < 0) return record_bad_line;
            if (i < count) data[i] = static_cast<u8>(b);
            sum = static_cast<u8>(sum + b);
        }
        if (sum != 0) return record_bad_checksum;
        if (type == intel_data && count > 0) {
            // Gaps are filled with 0xFF. A first record of 16 bytes at 0x0100 grows the image to
            // 0x0110 bytes, the first 0x0100 of them 0xFF; records may come in any order.
            if (image.size() < address + count) image.resize(address + count, 0xFF);
            std::memcpy(image.data() + address, data, static_cast<std::size_t>(count));
        }
        if (type == intel_end) {
            // A file without data still hands out a buffer to delete, with length 0.
            u8* buffer = new (std::nothrow) u8[image.empty() ? 1 : image.size()];
            if (!buffer) return record_no_buffer;
            if (!image.empty()) std::memcpy(buffer, image.data(), image.size());
            *out = buffer;
            *length = static_cast<u32>(image.size());
            return record_done;
        }
    }
    return record_no_end;
}

// A null buffer makes this a check of the records alone. Bytes that no record covers keep their
// former contents.
int read_srecord(std::FILE* file, u8* buffer, u32 buffer_length, u32 base) {
    if (!file) return record_bad_line;
    char line[max_line];
    bool too_long;
    char header[21] = {};
    u32 skipped = 0;
    while (read_line(file, line, &too_long)) {
        if (line[0] != 'S') return record_not_s_line;
        if (too_long) return record_bad_line;
        const char kind = line[1];
        if (kind == '1') return 1;
        if (kind == '2') return 2;
        if (kind < '0' || kind > '9') return record_bad_line;
        const int count = hex_byte(line + 2);
        if (count < 0) return record_bad_line;
        // The count covers address, data and checksum bytes.
        std::size_t digits = 0;
        while (hex_value(line[4 + digits]) >= 0) ++digits;
        // Only too few digits are refused; what follows the counted ones is ignored.
        if (digits < static_cast<std::size_t>(count) * 2) return record_bad_line;
        u8 bytes[256];
        for (int i = 0; i < count; ++i) bytes[i] = static_cast<u8>(hex_byte(line + 4 + 2 * i));

        if (kind >= '4' && kind <= '6') continue;
        if (kind == '0') {
            // A header text of up to 20 bytes behind a 2-byte address; its
            // further fields and checksum are not used.
            const int text = count > 3 ? std::min(count - 3, 20) : 0;
            std::memcpy(header, bytes + 2, static_cast<std::size_t>(text));
            continue;
        }
        if (count < 1) return record_bad_line;
        // Count, address, data and checksum must add up to 0xFF in the low byte: "S70500000000FA"
        // gives 5 + 0xFA = 0xFF.
        u8 sum = static_cast<u8>(count);
        for (int i = 0; i < count - 1; ++i) sum = static_cast<u8>(sum + bytes[i]);
        if (kind >= '7') {
            // Address bytes plus one for the checksum: 4 + 1 for S7, 3 + 1 for S8, 2 + 1 for S9.
            const int expected = kind == '7' ? 5 : kind == '8' ? 4 : 3;
            if (count != expected) return record_bad_line;
            if (static_cast<u8>(sum + bytes[count - 1]) != 0xFF) return record_bad_checksum;
            return record_done;
        }
        // S3: a 32-bit address, the data, the checksum.
        if (count < 5) return record_bad_line;
        if (static_cast<u8>(sum + bytes[count - 1]) != 0xFF) return record_bad_checksum;
        // The top byte is widened before its shift, since 0x80 or more shifted by 24 does not fit
        // an int.
        const u64 address = static_cast<u64>(bytes[0]) << 24 | bytes[1] << 16 | bytes[2] << 8 | bytes[3];
        for (int i = 0; i < count - 5; ++i) {
            const u64 at = address + static_cast<u64>(i);
            // Testing at >= base first keeps the subtraction from wrapping. With base 0x1000 and
            // length 0x100, four bytes at 0x10FE store two and skip two.
            if (buffer && at >= base && at - base < buffer_length)
                buffer[at - base] = bytes[4 + i];
            else
                ++skipped;
        }
    }
    (void)skipped;
    return record_no_end;
}
