// The colour text screen (80 x 25 cells in text video memory at B8000h), the
// console services on it (teletype standard output, the text window with its
// attribute and cursor, cell rectangles), and the keyboard with scripted keys.
// The screen lives in the conventional memory the backend keeps in process
// memory, so the final screen can be shown after a run on either backend.
#pragma once

#include <deque>
#include <string>

#include "platform/dos_pc/types.h"

namespace dos_pc {

// Parses a key script: plain characters; \n or \r Enter, \e Esc, \b
// Backspace, \t Tab, \\ a backslash, \xHH a byte; {Home} {End} {Left} {Right}
// {Up} {Down} {Ins} {Del} extended keys (0 then the scan code); {{ a brace.
std::deque<int> parse_key_script(const std::string& script);

class text_console {
public:
    static constexpr u32 video_base = 0xB8000;
    static constexpr int columns = 80;
    static constexpr int rows = 25;

    // conventional: the first byte of the machine's conventional memory,
    // which holds the BIOS data area and the text page.
    explicit text_console(u8* conventional);

    // Standard output as DOS writes it: a line feed also returns the carriage.
    void write_stdout(const char* text, std::size_t n);
    std::string& captured() { return captured_; }
    void set_echo_to_host(bool on) { echo_host_ = on; }
    void set_capture(bool on) { capture_ = on; }

    // The text window of the console library.
    void window(int left, int top, int right, int bottom);
    void set_attribute(u8 a) { attribute_ = a; }
    u8 attribute() const { return attribute_; }
    void clear_window();
    void goto_xy(int x, int y);
    int where_x() const { return cursor_col() - win_left_ + 1; }
    int where_y() const { return cursor_row() - win_top_ + 1; }
    void put_window_text(const char* text, std::size_t n);
    bool get_cells(int left, int top, int right, int bottom, void* cells);
    bool put_cells(int left, int top, int right, int bottom, const void* cells);
    void set_cursor_shape(int shape) { cursor_shape_ = shape; }
    int cursor_shape() const { return cursor_shape_; }

    // Video BIOS state (0-based cursor, in the BIOS data area).
    int cursor_row() const;
    int cursor_col() const;
    void set_cursor(int row, int col);
    void set_mode(u8 mode);
    u8 mode() const;

    u8 char_at(int row, int col) const;
    u8 attr_at(int row, int col) const;
    // The screen as text, one line per row, CP437 shown as UTF-8.
    std::string screen_text() const;
    std::string row_text(int row) const;  // 0-based, trailing blanks kept

    // Keyboard.
    void push_keys(const std::string& script);
    void push_key(int key) { keys_.push_back(key); }
    bool key_available() const { return !keys_.empty(); }
    // Next key, or -1 when the script is used up.
    int next_key();
    // Keys up to Enter into buffer (capacity > 0), echoed when asked, then a
    // new line; what does not fit is read and dropped, so it never becomes
    // the next line.  False when the keys ran out before anything was typed.
    bool read_line(char* buffer, std::size_t capacity, bool echo);
    void set_interactive(bool on) { interactive_ = on; }

private:
    u8* cell(int row, int col) const;
    void scroll_up(int top, int bottom, int left, int right, u8 attribute);
    void teletype(char c, bool dos);

    u8* memory_;
    int win_left_ = 0, win_top_ = 0, win_right_ = columns - 1, win_bottom_ = rows - 1;
    u8 attribute_ = 0x07;
    int cursor_shape_ = 1;
    std::string captured_;
    bool echo_host_ = false;
    bool capture_ = true;
    std::deque<int> keys_;
    bool interactive_ = false;
};

}  // namespace dos_pc
