/*
 * Draws the title, help and header screens, changes single rows in place and runs a one-line text
 * editor. The full screens start from the same cleared panel with an empty status bar and print
 * centred lines over it. Row work goes through a buffer of character and attribute cells that is
 * filled, altered and written back. The editor uses such a buffer to save the row for a cancel,
 * and redraws through put_row_text after each key it handles.
 */
#include "hw/screen.h"

#include <cstring>
#include <new>
#include <string>

#include "hw/strings.h"
#include "platform/platform.h"

using namespace screen;

namespace {

// The status bar's right text is laid out against the 80-column screen.
constexpr int right_text_width = 80;
constexpr int help_first_row = 6;
constexpr int help_column = 10;
constexpr int help_description_column = 22;  // where the dots stop

const char* or_empty(const char* text) { return text ? text : ""; }

// A row piece of cells: read, changed, written back.
class row_cells {
public:
    row_cells(int left, int top, int width) : left_(left), top_(top), width_(width) {
        // cells_ stays null for a width of zero or less and when memory runs out; read and write
        // then report failure instead of touching the screen.
        if (width > 0) cells_ = new (std::nothrow) u8[2 * static_cast<std::size_t>(width)];
    }
    ~row_cells() { delete[] cells_; }
    row_cells(const row_cells&) = delete;
    row_cells& operator=(const row_cells&) = delete;

    bool read() { return cells_ && platform::get_cells(left_, top_, left_ + width_ - 1, top_, cells_) == 1; }
    bool write() const { return cells_ && platform::put_cells(left_, top_, left_ + width_ - 1, top_, cells_) == 1; }
    bool ok() const { return cells_ != nullptr; }
    // Each cell is two bytes, the character first and its attribute second.
    u8& character(int i) { return cells_[2 * i]; }
    u8& attribute(int i) { return cells_[2 * i + 1]; }
    int width() const { return width_; }

private:
    int left_, top_, width_;
    u8* cells_ = nullptr;
};

void put_centred(const char* text, int row) {
    platform::goto_xy(static_cast<int>(center_column_of(text, static_cast<unsigned>(platform::screen_columns()))), row);
    platform::cprint("%s", text);
}

void open_panel() {
    int columns = platform::screen_columns(), rows = platform::screen_rows();
    // The window stops one row short of the bottom, so clearing it leaves the status bar's row
    // alone.
    platform::window(1, 1, columns, rows - 1);
    platform::text_color(panel_foreground);
    platform::text_background(panel_background);
    platform::clear_window();
    draw_status_bar(nullptr, nullptr);
}

std::string version_line(const banner_info& banner) {
    return std::string(or_empty(banner.version_prefix)) + or_empty(banner.version);
}

}  // namespace

int draw_status_bar(const char* left, const char* right) {
    int columns = platform::screen_columns();
    row_cells row(1, platform::screen_rows(), columns);
    if (!row.ok()) return 1;
    for (int i = 0; i < columns; ++i) {
        row.character(i) = ' ';
        row.attribute(i) = status_attribute;
    }
    if (left) {
        int n = static_cast<int>(std::strlen(left));
        // The left text starts in the second cell, and this limit keeps the last cell blank as
        // well.
        if (n > columns - 2) n = columns - 2;
        for (int i = 0; i < n; ++i) row.character(1 + i) = static_cast<u8>(left[i]);
    }
    if (right) {
        int start = right_column_of(right, right_text_width) - 1;
        for (int i = 0; right[i]; ++i) {
            int column = start + i;
            // column is 1-based while the cells count from 0. Characters that fall left of the
            // screen are skipped, and the text stops before the last column.
            if (column < 1) continue;
            if (column >= columns) break;
            row.character(column - 1) = static_cast<u8>(right[i]);
        }
    }
    return row.write() ? 0 : 1;
}

void show_title_screen(const banner_info& banner, const char* subtitle) {
    open_panel();
    put_centred(or_empty(banner.title), 2);
    if (subtitle) put_centred(subtitle, 4);
}

void show_help_screen(const banner_info& banner, const help_entry* help) {
    show_title_screen(banner, "HELP");
    int rows = platform::screen_rows();
    std::string version = version_line(banner);
    platform::goto_xy(static_cast<int>(center_column_of(version.c_str(), static_cast<unsigned>(platform::screen_columns()))),
                      rows - 3);
    platform::cprint("%s%s", or_empty(banner.version_prefix), or_empty(banner.version));
    put_centred(or_empty(banner.notice), rows - 2);
    int row = help_first_row;
    // A null key ends the list. An empty key marks a row that has only a description, printed from
    // the key column.
    for (const help_entry* e = help; e && e->key; ++e, ++row) {
        platform::goto_xy(help_column, row);
        if (*e->key) {
            // The key is cut to ten characters so that it cannot run into the description. A
            // two-character key leaves the cursor at column 13, and nine dots then fill columns 13
            // to 21. Both row forms end at column 71.
            platform::cprint("%.10s ", e->key);
            while (platform::where_x() < help_description_column) platform::cprint(".");
            platform::cprint("%-50.50s", or_empty(e->description));
        } else {
            platform::cprint("%-62.62s", or_empty(e->description));
        }
    }
}

void show_header_screen(const banner_info& banner) {
    open_panel();
    put_centred(or_empty(banner.title), 11);
    put_centred(version_line(banner).c_str(), 12);
    put_centred(or_empty(banner.notice), 13);
}

int set_row_background(int left, int top, int width, int colour) {
    row_cells row(left, top, width);
    // The row is read first because the characters must be written back unchanged along with the
    // new attributes.
    if (!row.read()) return 1;
    for (int i = 0; i < width; ++i)
        row.attribute(i) = static_cast<u8>((row.attribute(i) & ~background_bits) | (colour & 7) << 4);
    return row.write() ? 0 : 1;
}

int put_row_text(const char* text, int left, int top, int width) {
    row_cells row(left, top, width);
    // Reading first keeps the row's colours; only the characters are replaced, with blanks after
    // the end of the text.
    if (!row.read()) return 1;
    text = or_empty(text);
    std::size_t n = std::strlen(text);
    for (int i = 0; i < width; ++i)
        row.character(i) = static_cast<std::size_t>(i) < n ? static_cast<u8>(text[i]) : static_cast<u8>(' ');
    return row.write() ? 0 : 1;
}

int edit_line(char* value, std::size_t capacity, const char* prompt, int left, int top, int width) {
    // Returns 0 when Enter accepts the text and 1 for Escape, bad arguments or an unreadable row;
    // value is written only on Enter. A width of at least 2 keeps the prompt and room sums below
    // from wrapping under zero.
    if (!value || capacity == 0 || width < 2) return 1;
    row_cells saved(left, top, width);
    if (!saved.read()) return 1;

    std::string head(or_empty(prompt));
    // The prompt gets less than half the field. With width 20 it is cut to 9 characters, which
    // leaves 20 - 9 - 1 = 10 for the text.
    std::size_t prompt_room = static_cast<std::size_t>(width / 2 - 1);
    if (head.size() > prompt_room) head.resize(prompt_room);
    // The field always keeps its last cell for the cursor behind the text.
    std::size_t room = static_cast<std::size_t>(width) - head.size() - 1;
    // One byte of the caller's buffer is kept for the terminating zero.
    if (room > capacity - 1) room = capacity - 1;
    // The bounded length keeps a value without a terminator from being read past its buffer.
    std::string text(value, strnlen(value, capacity - 1));
    if (text.size() > room) text.resize(room);
    std::size_t cursor = 0;
    // Editing starts in overtype mode with the cursor on the first character, so typing replaces
    // the old text until Insert is pressed.
    bool insert = false;
    platform::set_cursor(platform::cursor_shape::normal);

    auto show = [&] {
        // The whole row is redrawn, so characters left over from a longer text are blanked.
        put_row_text((head + text).c_str(), left, top, width);
        int column = static_cast<int>(head.size() + cursor);
        if (column > width - 1) column = width - 1;
        platform::goto_xy(left + column, top);
    };
    show();
    int key;
    for (;;) {
        key = platform::get_key();
        if (key == key_enter || key == key_escape) break;
        if (key == 0) {
            // A key of 0 announces an extended key, whose scan code comes from a second read.
            switch (platform::get_key()) {
            case scan_home: cursor = 0; break;
            case scan_left:
                if (cursor > 0) --cursor;
                break;
            case scan_right:
                if (cursor < text.size()) ++cursor;
                break;
            case scan_end: cursor = text.size(); break;
            case scan_insert:
                insert = !insert;
                platform::set_cursor(insert ? platform::cursor_shape::solid : platform::cursor_shape::normal);
                break;
            case scan_delete:
                if (cursor < text.size()) text.erase(cursor, 1);
                break;
            default: break;
            }
        } else if (key == key_backspace) {
            if (cursor > 0) text.erase(--cursor, 1);
        } else if (key > 0x1F && key != 0x7F) {
            char c = static_cast<char>(key);
            // Past the end or in insert mode the text grows, and a character that finds the field
            // full is dropped. Elsewhere it replaces the one under the cursor and the length stays
            // the same.
            if (insert || cursor == text.size()) {
                if (text.size() < room) text.insert(cursor++, 1, c);
            } else {
                text[cursor++] = c;
            }
        }
        show();
    }
    while (platform::key_pressed()) platform::get_key();
    if (key == key_escape) {
        // Puts back the characters and colours the row had before editing began.
        saved.write();
        return 1;
    }
    // The text never exceeds room, which is at most capacity - 1, so the copy fits with its
    // terminator.
    std::memcpy(value, text.c_str(), text.size() + 1);
    return 0;
}
