// Vendor reply pages made from readable fields: 512 zero bytes with each
// text placed at its offset as it stands (no terminator is added, so a text
// can run to the end of the page), and single words where a rule is about
// a word.
#pragma once

#include <array>
#include <initializer_list>
#include <string>
#include <utility>

#include "hw/types.h"

using vk_page = std::array<u8, 512>;

struct page_field {
    unsigned offset;
    std::string text;
};

inline vk_page make_page(std::initializer_list<page_field> fields) {
    vk_page p{};
    for (const page_field& f : fields)
        for (std::size_t i = 0; i < f.text.size() && f.offset + i < p.size(); ++i)
            p[f.offset + i] = static_cast<u8>(f.text[i]);
    return p;
}

// Word n of the page, little-endian, as the drive sends it.
inline void put_word(vk_page& p, unsigned n, u16 value) {
    p[2 * n] = static_cast<u8>(value);
    p[2 * n + 1] = static_cast<u8>(value >> 8);
}
