/*
 * Holds the pointer to the installed backend and formats text before handing it over, to standard
 * output or to the text window. A backend has to be installed before any output call, because be()
 * dereferences the pointer unchecked.
 */
#include "platform/platform.h"

#include <cstdio>
#include <vector>

namespace platform {

namespace detail {
backend* current = nullptr;
}

void install(backend* b) { detail::current = b; }
backend* installed() { return detail::current; }

int vprint(const char* format, va_list args) {
    char small[512];
    va_list again;
    // The first formatting pass uses up args, so a second pass for long text needs its own copy.
    va_copy(again, args);
    int n = std::vsnprintf(small, sizeof small, format, args);
    if (n < 0) {
        va_end(again);
        return n;
    }
    // A length of 511 still fits with its terminator; from 512 on the text is formatted again into
    // a buffer of exact size.
    if (static_cast<std::size_t>(n) < sizeof small) {
        be().write_stdout(small, static_cast<std::size_t>(n));
    } else {
        std::vector<char> big(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(big.data(), big.size(), format, again);
        be().write_stdout(big.data(), static_cast<std::size_t>(n));
    }
    va_end(again);
    return n;
}

int print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    int n = vprint(format, args);
    va_end(args);
    return n;
}

int cprint(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vector<char> text(512);
    va_list again;
    va_copy(again, args);
    int n = std::vsnprintf(text.data(), text.size(), format, args);
    if (n >= 0 && static_cast<std::size_t>(n) >= text.size()) {
        text.resize(static_cast<std::size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
    }
    va_end(again);
    va_end(args);
    // Empty text and formatting errors write nothing.
    if (n > 0) be().put_text_window(text.data(), static_cast<std::size_t>(n));
    return n;
}

void put_string(const char* text) {
    std::size_t n = 0;
    while (text[n]) ++n;
    be().write_stdout(text, n);
}

}  // namespace platform
