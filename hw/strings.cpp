#include "hw/strings.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "platform/platform.h"

namespace {

// The C locale's white space, spelled out so that bytes of 0x80 and above
// never count as blanks whatever the runtime's locale says.
bool is_blank(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The letter of a C escape for the bytes 7 to 13, in byte order.
constexpr char escape_letters[] = "abtnvfr";

bool needs_escape(unsigned char c) { return c < 0x20 || c == 0x7F || c == '\\' || c >= 0x80; }

}  // namespace

char* trim_blanks(char* text) {
    if (!text) return text;
    const unsigned char* in = reinterpret_cast<unsigned char*>(text);
    while (*in && is_blank(*in)) ++in;
    char* out = text;
    bool after_blank = false;
    for (; *in; ++in) {
        if (is_blank(*in)) {
            if (after_blank) continue;
            after_blank = true;
        } else {
            after_blank = false;
        }
        *out++ = static_cast<char>(*in);
    }
    // At most one blank can trail, since every run was cut to one.
    if (out > text && is_blank(static_cast<unsigned char>(out[-1]))) --out;
    *out = '\0';
    return text;
}

char* escape_string(const char* text) {
    if (!text) return nullptr;
    std::size_t size = 1;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        size += needs_escape(*p) ? 4 : 1;
    char* copy = new (std::nothrow) char[size];
    if (!copy) return nullptr;
    char* out = copy;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        unsigned char c = *p;
        if (c >= 7 && c <= 13) {
            *out++ = '\\';
            *out++ = escape_letters[c - 7];
        } else if (c == '\\') {
            *out++ = '\\';
            *out++ = '\\';
        } else if (needs_escape(c)) {
            std::snprintf(out, 5, "\\x%02X", c);
            out += 4;
        } else {
            *out++ = static_cast<char>(c);
        }
    }
    *out = '\0';
    return copy;
}

const char* base_name(const char* path) {
    if (!path) return nullptr;
    const char* back = std::strrchr(path, '\\');
    const char* forward = std::strrchr(path, '/');
    const char* last = back > forward ? back : forward;
    return last ? last + 1 : nullptr;
}

bool windows_active() {
    platform::rm_registers regs;
    regs.eax = 0x1600;  // enhanced-mode Windows installation check
    platform::real_mode_interrupt(0x2F, &regs);
    if ((regs.eax & 0xFF) != 0) return true;

    regs = platform::rm_registers{};
    regs.eax = 0x3306;  // true DOS version; 5.50 is the NT virtual machine
    platform::real_mode_interrupt(0x21, &regs);
    return (regs.ebx & 0xFFFF) == 0x3205;
}

int center_column(int length, int width) {
    int room = width - length;
    // Round toward minus infinity, also for texts wider than the width.
    int half = room >= 0 ? room / 2 : -((-room + 1) / 2);
    return half + 1;
}

unsigned center_column_of(const char* text, unsigned width) {
    return (width - static_cast<unsigned>(std::strlen(text))) / 2 + 1;
}

int right_column_of(const char* text, int width) {
    return width - static_cast<int>(std::strlen(text)) + 1;
}
