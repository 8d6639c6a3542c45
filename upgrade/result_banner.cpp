#include "upgrade/result_banner.h"

#include <cstring>

#include "platform/platform.h"

namespace {

constexpr int banner_height = 6;
constexpr u32 text_video = 0xB8000;
constexpr u8 blank_attribute = 0x07;  // grey on black
constexpr u8 success_colour = 0x01;   // blue on black
constexpr u8 failed_colour = 0x04;    // red on black

// The letters as they look, two full blocks per stroke with a double-line
// shadow to the right and below; 7 columns and one blank column each.
struct glyph {
    char letter;
    const char* rows[banner_height];
};

const glyph glyphs[] = {
    {'S', {"██████╗", "██╔═══╝", "██████╗", "╚═══██║", "██████║", "╚═════╝"}},
    {'U', {"██╗ ██╗", "██║ ██║", "██║ ██║", "██║ ██║", "╚████╔╝", " ╚═══╝ "}},
    {'C', {" █████╗", "██╔═══╝", "██║    ", "██║    ", "╚█████╗", " ╚════╝"}},
    {'E', {"██████╗", "██╔═══╝", "█████╗ ", "██╔══╝ ", "██████╗", "╚═════╝"}},
    {'F', {"██████╗", "██╔═══╝", "█████╗ ", "██╔══╝ ", "██║    ", "╚═╝    "}},
    {'A', {" ████╗ ", "██╔═██╗", "██████║", "██╔═██║", "██║ ██║", "╚═╝ ╚═╝"}},
    {'I', {"██████╗", "╚═██╔═╝", "  ██║  ", "  ██║  ", "██████╗", "╚═════╝"}},
    {'L', {"██╗    ", "██║    ", "██║    ", "██║    ", "██████╗", "╚═════╝"}},
    {'D', {"█████╗ ", "██╔═██╗", "██║ ██║", "██║ ██║", "█████╔╝", "╚════╝ "}},
};

// The few characters of the glyphs, from their UTF-8 code points to CP437.
struct cp437_row {
    unsigned code_point;
    u8 cp437;
};
constexpr cp437_row cp437[] = {
    {0x2588, 0xDB}, {0x2551, 0xBA}, {0x2557, 0xBB}, {0x255D, 0xBC},
    {0x255A, 0xC8}, {0x2554, 0xC9}, {0x2550, 0xCD}, {0x20, 0x20},
};

u8 to_cp437(const char*& p) {
    const unsigned char* s = reinterpret_cast<const unsigned char*>(p);
    unsigned cp;
    if (s[0] < 0x80) {
        cp = s[0];
        p += 1;
    } else {  // the box and block characters are three-byte sequences
        cp = (s[0] & 0x0Fu) << 12 | (s[1] & 0x3Fu) << 6 | (s[2] & 0x3Fu);
        p += 3;
    }
    for (const auto& r : cp437)
        if (r.code_point == cp) return r.cp437;
    return 0x20;
}

const glyph& glyph_of(char letter) {
    for (const auto& g : glyphs)
        if (g.letter == letter) return g;
    return glyphs[0];
}

constexpr int glyph_width = 8;

template <int width>
struct bitmap_cells {
    u8 cells[banner_height * width];
    bitmap_cells(const char* word, int lead_in) {
        std::memset(cells, 0x20, sizeof cells);
        for (int row = 0; row < banner_height; ++row) {
            int col = lead_in;
            for (const char* w = word; *w; ++w, col += glyph_width) {
                const char* p = glyph_of(*w).rows[row];
                for (int c = 0; *p && c < glyph_width - 1; ++c) cells[row * width + col + c] = to_cp437(p);
            }
        }
    }
};

constexpr int success_width = 72;
constexpr int failed_width = 63;

const banner_bitmap* success_bitmap() {
    static const bitmap_cells<success_width> cells("SUCCESS", 8);
    static const banner_bitmap b = {cells.cells, success_width, banner_height, success_colour};
    return &b;
}

const banner_bitmap* failed_bitmap() {
    static const bitmap_cells<failed_width> cells("FAILED", 15);
    static const banner_bitmap b = {cells.cells, failed_width, banner_height, failed_colour};
    return &b;
}

}  // namespace

const banner_bitmap* banner_for(int result) {
    switch (result) {
    case 0:
    case 1: return success_bitmap();
    case 3:
    case 4:
    case 7:
    case 110:
    case 125: return failed_bitmap();
    default: return nullptr;
    }
}

void show_result_banner(int result) {
    const banner_bitmap* b = banner_for(result);
    if (!b) return;
    // Scroll free rows under the cursor for the banner to sit in.
    for (int i = 0; i < b->height + 2; ++i) platform::print("\n");

    platform::rm_registers regs;
    regs.eax = 0x0F00;  // video mode: AH = columns, BH = active page
    platform::real_mode_interrupt(0x10, &regs);
    const u32 columns = (regs.eax >> 8) & 0xFF;
    const u32 page = regs.ebx & 0xFF00;
    regs = platform::rm_registers{};
    regs.eax = 0x0300;  // cursor position of the page: DH = row
    regs.ebx = page;
    platform::real_mode_interrupt(0x10, &regs);
    const int cursor_row = static_cast<int>((regs.edx >> 8) & 0xFF);
    const int first_row = cursor_row - (b->height + 1);
    // After the newlines the cursor is always this low; a BIOS that says
    // otherwise gets no banner rather than writes below the screen.
    if (first_row < 0) return;

    const u16 sel = platform::dos_selector();
    const u32 base = text_video + static_cast<u32>(first_row) * columns * 2;
    for (int row = 0; row < b->height; ++row) {
        for (int col = 0; col < b->width; ++col) {
            const u8 ch = b->cells[row * b->width + col];
            const u32 at = base + static_cast<u32>(row) * columns * 2 + static_cast<u32>(col) * 2;
            platform::pokeb(sel, at, ch);
            platform::pokeb(sel, at + 1, ch == 0x20 ? blank_attribute : b->colour);
        }
    }
}
