// Full-screen panels on the colour text screen: title, help and header
// screens, the status bar on the bottom row, highlighted rows and a one-line
// editor, all on the console's window, colour, cursor and cell services.
// Columns and rows count from 1; rectangles are in screen coordinates.
#pragma once

#include <cstddef>

#include "hw/banner_info.h"
#include "hw/types.h"

namespace screen {
constexpr int status_foreground = 15;
constexpr int status_background = 7;
constexpr u8 status_attribute = status_background << 4 | status_foreground;  // 0x7F
constexpr int panel_foreground = 15;
constexpr int panel_background = 1;
constexpr u8 background_bits = 0x70;
constexpr int key_enter = 0x0D;
constexpr int key_escape = 0x1B;
constexpr int key_backspace = 0x08;
constexpr int scan_home = 0x47;
constexpr int scan_left = 0x4B;
constexpr int scan_right = 0x4D;
constexpr int scan_end = 0x4F;
constexpr int scan_insert = 0x52;
constexpr int scan_delete = 0x53;
}  // namespace screen

// One line of a help screen; an empty key makes a line of description only.
// A list is closed by an entry whose key is null.
struct help_entry {
    const char* key;
    const char* description;
};

// The bottom row in the status attribute, the left text from column 2 and
// the right text ending in column 79.  0 on success, 1 when the row cannot be
// had or written.
int draw_status_bar(const char* left, const char* right);

void show_title_screen(const banner_info& banner, const char* subtitle);
void show_help_screen(const banner_info& banner, const help_entry* help);
void show_header_screen(const banner_info& banner);

// The width cells from (left, top): background set to colour & 7, or the
// characters replaced by the text padded with blanks; attributes otherwise
// kept.  0 on success, 1 on failure.
int set_row_background(int left, int top, int width, int colour);
int put_row_text(const char* text, int left, int top, int width);

// A one-line editor over the width cells from (left, top), with the prompt in
// front of the value.  The value buffer holds capacity bytes and never gets
// more.  The cursor is placed through the text window, so the window is to
// start at the screen's corner, as the panels set it.  0 when Enter confirmed
// the edit (the value is the edited text), 1 when Esc abandoned it (value
// and screen as before).
int edit_line(char* value, std::size_t capacity, const char* prompt, int left, int top, int width);
