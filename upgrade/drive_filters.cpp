/*
 * Tests a drive's id and qualifier texts against patterns, ignoring case in both. The id test is a
 * simple prefix comparison with '?' as a wildcard; the qualifier test must cover the whole text
 * and also knows '*' and bracket sets. match_from walks pattern and text together and calls itself
 * at a '*'.
 */
#include "upgrade/drive_filters.h"

#include <cctype>
#include <cstring>

namespace {

// Makes '\\' and '/' equal as well. The cast is needed because toupper is undefined for negative
// char values.
int fold(char c) {
    if (c == '\\') return '/';
    return std::toupper(static_cast<unsigned char>(c));
}

// A bracket expression at p (just past '['): whether c is in it; *end gets
// the character after the closing ']'.  An unclosed '[' is an ordinary
// character, answered with *end null.
bool in_bracket(const char* p, int c, const char** end) {
    bool negate = false;
    if (*p == '!' || *p == '^') {
        negate = true;
        ++p;
    }
    bool found = false;
    bool first = true;
    // A ']' in first place is a member, not the end: "[]a]" holds ']' and 'a'.
    while (*p && (first || *p != ']')) {
        first = false;
        int low = fold(*p);
        int high = low;
        // A '-' just before the closing ']' is an ordinary member, so "[a-]" holds 'a' and '-'.
        if (p[1] == '-' && p[2] && p[2] != ']') {
            high = fold(p[2]);
            p += 3;
        } else {
            ++p;
        }
        if (c >= low && c <= high) found = true;
    }
    if (*p != ']') {
        *end = nullptr;
        return false;
    }
    *end = p + 1;
    return found != negate;
}

bool match_from(const char* p, const char* t) {
    while (*p) {
        if (*p == '*') {
            while (*p == '*') ++p;
            if (!*p) return true;
            // Tries the rest of the pattern at each position: "A*B" on "AXBYB" fails at the first
            // B, where text is left over, and passes at the last.
            for (const char* rest = t; *rest; ++rest)
                if (match_from(p, rest)) return true;
            return match_from(p, t + std::strlen(t));
        }
        if (!*t) return false;
        if (*p == '?') {
            ++p;
            ++t;
            continue;
        }
        if (*p == '[') {
            const char* end = nullptr;
            const bool hit = in_bracket(p + 1, fold(*t), &end);
            if (end) {
                if (!hit) return false;
                p = end;
                ++t;
                continue;
            }
        }
        if (fold(*p) != fold(*t)) return false;
        ++p;
        ++t;
    }
    return !*t;
}

}  // namespace

bool unique_id_matches(const char* id, const char* pattern) {
    if (!id || !pattern) return false;
    const std::size_t id_length = std::strlen(id);
    for (std::size_t i = 0; pattern[i]; ++i) {
        if (pattern[i] == '?') continue;
        if (i >= id_length) return false;
        if (std::toupper(static_cast<unsigned char>(pattern[i])) != std::toupper(static_cast<unsigned char>(id[i])))
            return false;
    }
    return true;
}

bool qualifier_matches(const char* pattern, const char* qualifier) {
    if (!pattern || !qualifier) return false;
    return match_from(pattern, qualifier);
}
