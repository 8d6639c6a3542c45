// The two scrambling schemes of the "-h" list file, and their constants.
// The list writer in tools/ and the loader here read the constants from this
// one header, so a list written by the tool is always readable by the
// program.  The file starts with an 8-byte marker that names the scheme; the
// scrambled list text follows it.
#pragma once

#include "hw/types.h"

namespace list_scrambling {

constexpr unsigned marker_length = 6;     // the compared part of the marker
constexpr unsigned header_length = 8;     // the marker and its two trailing bytes
constexpr char older_marker[] = "092881";  // followed by two bytes of any value
constexpr char newer_marker[] = "020410";  // followed by CR LF
constexpr char marker_tail[] = "\r\n";     // what the writer puts after either marker

// A byte that descrambles to this value (newer scheme), or a scrambled byte
// of this value (older scheme), ends the transform.
constexpr u8 end_byte = 0xFF;

// Newer scheme: plain = ((scrambled + add) mod 256) xor mask.
constexpr u8 newer_add = 0x5D;
constexpr u8 newer_mask = 0xA7;

inline u8 newer_descramble(u8 scrambled) { return static_cast<u8>(static_cast<u8>(scrambled + newer_add) ^ newer_mask); }

// Older scheme: the scrambled byte, taken as signed, is looked up in these
// cases in this order; the first case whose range holds it subtracts its
// amount (mod 256).  A byte in no case stays as it is.
struct older_case {
    s8 low;
    s8 high;
    u8 amount;
};

constexpr older_case older_cases[] = {
    {0x60, 0x7F, 0x20},   // 0x60 and above: to '@'..'_'
    {-128, -97, 0x20},    // 0x80..0x9F: to '`'..DEL
    {-64, -33, 0xA0},     // 0xC0..0xDF: to ' '..'?'
    {-70, -70, 0xB0},     // 0xBA: line feed
    {0x05, 0x05, 0xF8},   // carriage return
    {0x3F, 0x3F, 0x36},   // tab
};
constexpr int older_case_count = static_cast<int>(sizeof(older_cases) / sizeof(older_cases[0]));

// The case that takes a scrambled byte, or -1.
inline int older_case_of(u8 scrambled) {
    const s8 v = static_cast<s8>(scrambled);
    for (int i = 0; i < older_case_count; ++i)
        if (v >= older_cases[i].low && v <= older_cases[i].high) return i;
    return -1;
}

inline u8 older_descramble(u8 scrambled) {
    const int c = older_case_of(scrambled);
    return c < 0 ? scrambled : static_cast<u8>(scrambled - older_cases[c].amount);
}

}  // namespace list_scrambling

// Descramble the list text from offset 8 of a buffer of `length` bytes in
// place and move it to the start of the buffer, ending it with a NUL.  The
// buffer must hold length + 1 bytes.  They answer the buffer, or null when it
// is shorter than the marker.
char* descramble_config_v1(char* buffer, u32 length);
char* descramble_config_v2(char* buffer, u32 length);
