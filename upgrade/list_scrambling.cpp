/*
 * Turns a loaded list buffer into plain text in place: each entry point descrambles the bytes
 * behind the header until its end byte, then has move_text_to_start drop the header and add the
 * NUL.
 */
#include "upgrade/list_scrambling.h"

#include <cstring>

namespace {

// The text runs from the header to its first NUL, or to the end of the
// buffer when it holds none.
char* move_text_to_start(char* buffer, u32 length) {
    const u32 start = list_scrambling::header_length;
    const void* nul = std::memchr(buffer + start, 0, length - start);
    const u32 text_length = nul ? static_cast<u32>(static_cast<const char*>(nul) - (buffer + start)) : length - start;
    std::memmove(buffer, buffer + start, text_length);
    buffer[text_length] = '\0';
    return buffer;
}

}  // namespace

char* descramble_config_v1(char* buffer, u32 length) {
    if (!buffer || length < list_scrambling::header_length) return nullptr;
    u8* bytes = reinterpret_cast<u8*>(buffer);
    for (u32 i = list_scrambling::header_length; i < length; ++i) {
        // The older scheme ends on a scrambled value, so the test comes before the transform.
        if (bytes[i] == list_scrambling::end_byte) break;
        bytes[i] = list_scrambling::older_descramble(bytes[i]);
    }
    return move_text_to_start(buffer, length);
}

char* descramble_config_v2(char* buffer, u32 length) {
    if (!buffer || length < list_scrambling::header_length) return nullptr;
    u8* bytes = reinterpret_cast<u8*>(buffer);
    for (u32 i = list_scrambling::header_length; i < length; ++i) {
        bytes[i] = list_scrambling::newer_descramble(bytes[i]);
        // Here the descrambled value ends the loop: 0xFB + 0x5D wraps to 0x58, and xor 0xA7 gives
        // 0xFF.
        if (bytes[i] == list_scrambling::end_byte) break;
    }
    return move_text_to_start(buffer, length);
}
