/*
 * Draws by writing character and attribute bytes straight into the text page of the conventional
 * memory, and hands out keys from a queue. Mode and cursor are kept in the BIOS data area of the
 * same memory, so every output path shares one cursor. write_stdout treats the whole screen as its
 * area and leaves the attributes of the cells it types into, while put_window_text stays in the
 * window and colours what it writes. read_line joins input and output: it takes keys from next_key
 * and echoes through write_stdout. Positions are 0-based inside and 1-based in the window and
 * rectangle calls.
 */
#include "platform/dos_pc/text_console.h"

#include <cstdio>
#include <cstring>
#include <unistd.h>


namespace dos_pc {

namespace {

constexpr u32 bda_mode = 0x449;
constexpr u32 bda_columns = 0x44A;
constexpr u32 bda_cursor = 0x450;  // page 0: column, row
constexpr u32 bda_rows = 0x484;

struct named_key {
    const char* name;
    int scan;
};
constexpr named_key extended_keys[] = {{"Home", 0x47}, {"Up", 0x48},  {"Left", 0x4B}, {"Right", 0x4D},
                                       {"End", 0x4F},  {"Down", 0x50}, {"Ins", 0x52},  {"Del", 0x53}};

// CP437 bytes 0x80-0xFF (and the few control glyphs used on screen) as Unicode.
const char* const cp437_high[128] = {
    "Ç", "ü", "é", "â", "ä", "à", "å", "ç", "ê", "ë", "è", "ï", "î", "ì", "Ä", "Å", "É", "æ", "Æ", "ô", "ö", "ò",
    "û", "ù", "ÿ", "Ö", "Ü", "¢", "£", "¥", "₧", "ƒ", "á", "í", "ó", "ú", "ñ", "Ñ", "ª", "º", "¿", "⌐", "¬", "½",
    "¼", "¡", "«", "»", "░", "▒", "▓", "│", "┤", "╡", "╢", "╖", "╕", "╣", "║", "╗", "╝", "╜", "╛", "┐", "└", "┴",
    "┬", "├", "─", "┼", "╞", "╟", "╚", "╔", "╩", "╦", "╠", "═", "╬", "╧", "╨", "╤", "╥", "╙", "╘", "╒", "╓", "╫",
    "╪", "┘", "┌", "█", "▄", "▌", "▐", "▀", "α", "ß", "Γ", "π", "Σ", "σ", "µ", "τ", "Φ", "Θ", "Ω", "δ", "∞", "φ",
    "ε", "∩", "≡", "±", "≥", "≤", "⌠", "⌡", "÷", "≈", "°", "∙", "·", "√", "ⁿ", "²", "■", " "};
const char* const cp437_low[32] = {" ", "☺", "☻", "♥", "♦", "♣", "♠", "•", "◘", "○", "◙", "♂", "♀", "♪", "♫", "☼",
                                   "►", "◄", "↕", "‼", "¶", "§", "▬", "↨", "↑", "↓", "→", "←", "∟", "↔", "▲", "▼"};

}  // namespace

std::deque<int> parse_key_script(const std::string& s) {
    std::deque<int> keys;
    for (std::size_t i = 0; i < s.size(); ++i) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        // A backslash at the very end of the script starts no escape and is queued as itself.
        if (c == '\\' && i + 1 < s.size()) {
            char e = s[++i];
            switch (e) {
            case 'n':
            case 'r': keys.push_back(13); break;
            case 'e': keys.push_back(27); break;
            case 'b': keys.push_back(8); break;
            case 't': keys.push_back(9); break;
            case 'x':
                // i stands on the x, so both digits must be at i + 1 and i + 2: \x41 queues 65.
                if (i + 2 < s.size()) {
                    keys.push_back(static_cast<int>(std::strtol(s.substr(i + 1, 2).c_str(), nullptr, 16)));
                    i += 2;
                }
                break;
            // Covers the double backslash, and any other escaped character stands for itself.
            default: keys.push_back(static_cast<unsigned char>(e));
            }
        } else if (c == '{') {
            if (i + 1 < s.size() && s[i + 1] == '{') {
                keys.push_back('{');
                ++i;
                continue;
            }
            std::size_t end = s.find('}', i);
            if (end == std::string::npos) throw stop("key script: unclosed '{' in \"" + s + "\"");
            std::string name = s.substr(i + 1, end - i - 1);
            bool found = false;
            for (const auto& k : extended_keys)
                if (name == k.name) {
                    // Two queue entries make one extended key: {Up} becomes 0, then 72.
                    keys.push_back(0);
                    keys.push_back(k.scan);
                    found = true;
                }
            if (!found) throw stop("key script: unknown key {" + name + "}");
            i = end;
        } else if (c == '\n') {
            keys.push_back(13);
        } else {
            // c is unsigned, so bytes from 0x80 up stay positive; a negative value would read as
            // "no key" to the callers of next_key.
            keys.push_back(c);
        }
    }
    return keys;
}

text_console::text_console(u8* conventional) : memory_(conventional) {
    u8* m = memory_;
    m[bda_mode] = 3;
    m[bda_columns] = columns;
    // The column count is a 16-bit word, low byte first.
    m[bda_columns + 1] = 0;
    // The BIOS data area holds the number of the last row, 24, not the count.
    m[bda_rows] = rows - 1;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            cell(r, c)[0] = ' ';
            cell(r, c)[1] = 0x07;
        }
    set_cursor(0, 0);
}

u8* text_console::cell(int row, int col) const {
    // Two bytes a cell, character then attribute, so row 1 starts 160 bytes in, at 0xB80A0. The
    // position is not checked here; callers pass one on the screen.
    return memory_ + video_base + 2 * (row * columns + col);
}

int text_console::cursor_row() const { return memory_[bda_cursor + 1]; }
int text_console::cursor_col() const { return memory_[bda_cursor]; }
void text_console::set_cursor(int row, int col) {
    memory_[bda_cursor] = static_cast<u8>(col);
    memory_[bda_cursor + 1] = static_cast<u8>(row);
}

u8 text_console::mode() const { return memory_[bda_mode]; }
void text_console::set_mode(u8 mode) {
    // The number is only stored for mode() to report; whatever it is, the page is cleared as 80 x
    // 25 text.
    memory_[bda_mode] = mode;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < columns; ++c) {
            cell(r, c)[0] = ' ';
            cell(r, c)[1] = 0x07;
        }
    set_cursor(0, 0);
}

u8 text_console::char_at(int row, int col) const { return cell(row, col)[0]; }
u8 text_console::attr_at(int row, int col) const { return cell(row, col)[1]; }

// All four bounds are inclusive. Rows are copied from the top down, so each is read before it is
// overwritten.
void text_console::scroll_up(int top, int bottom, int left, int right, u8 attribute) {
    for (int r = top; r < bottom; ++r)
        for (int c = left; c <= right; ++c) std::memcpy(cell(r, c), cell(r + 1, c), 2);
    for (int c = left; c <= right; ++c) {
        cell(bottom, c)[0] = ' ';
        cell(bottom, c)[1] = attribute;
    }
}

void text_console::teletype(char ch, bool dos) {
    int row = cursor_row(), col = cursor_col();
    switch (ch) {
    case '\r': col = 0; break;
    case '\n':
        // Without dos a line feed only moves down and keeps the column.
        if (dos) col = 0;
        ++row;
        break;
    case '\b':
        if (col > 0) --col;
        break;
    case '\a': break;
    // Goes to the next multiple of 8: column 3 to 8, 8 to 16. From 72 on it gives 80, which the
    // wrap below turns into the next line.
    case '\t': col = (col / 8 + 1) * 8; break;
    default:
        cell(row, col)[0] = static_cast<u8>(ch);
        ++col;
    }
    // Wraps as soon as column 79 is filled, so the stored cursor stays on the screen and the next
    // cell write is in range.
    if (col >= columns) {
        col = 0;
        ++row;
    }
    if (row >= rows) {
        scroll_up(0, rows - 1, 0, columns - 1, 0x07);
        row = rows - 1;
    }
    set_cursor(row, col);
}

void text_console::write_stdout(const char* text, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) teletype(text[i], true);
    // The captured and echoed text is the raw bytes, control characters included, not the CP437
    // conversion that screen_text makes.
    if (capture_) captured_.append(text, n);
    if (echo_host_) {
        std::fwrite(text, 1, n, stdout);
        std::fflush(stdout);
    }
}

void text_console::window(int left, int top, int right, int bottom) {
    // An impossible rectangle leaves the old window and cursor in place. The whole screen is
    // window(1, 1, 80, 25).
    if (left < 1 || top < 1 || right > columns || bottom > rows || left > right || top > bottom) return;
    win_left_ = left - 1;
    win_top_ = top - 1;
    win_right_ = right - 1;
    win_bottom_ = bottom - 1;
    set_cursor(win_top_, win_left_);
}

void text_console::clear_window() {
    for (int r = win_top_; r <= win_bottom_; ++r)
        for (int c = win_left_; c <= win_right_; ++c) {
            cell(r, c)[0] = ' ';
            cell(r, c)[1] = attribute_;
        }
    set_cursor(win_top_, win_left_);
}

void text_console::goto_xy(int x, int y) {
    int col = win_left_ + x - 1, row = win_top_ + y - 1;
    // x and y count from the window's corner, so (1, 1) is its top left cell; a target outside the
    // window leaves the cursor alone.
    if (col < win_left_ || col > win_right_ || row < win_top_ || row > win_bottom_) return;
    set_cursor(row, col);
}

void text_console::put_window_text(const char* text, std::size_t n) {
    // The cursor is tracked in locals and stored once, after the last character.
    int row = cursor_row(), col = cursor_col();
    for (std::size_t i = 0; i < n; ++i) {
        char ch = text[i];
        if (ch == '\r') {
            col = win_left_;
        } else if (ch == '\n') {
            // A line feed does not return the carriage here, so text needs \r\n to start at the
            // window's left edge.
            ++row;
        } else if (ch == '\a') {
        } else if (ch == '\b') {
            if (col > win_left_) --col;
        } else {
            cell(row, col)[0] = static_cast<u8>(ch);
            cell(row, col)[1] = attribute_;
            ++col;
        }
        if (col > win_right_) {
            col = win_left_;
            ++row;
        }
        if (row > win_bottom_) {
            scroll_up(win_top_, win_bottom_, win_left_, win_right_, attribute_);
            row = win_bottom_;
        }
    }
    set_cursor(row, col);
}

// Coordinates are 1-based on the screen, not relative to the window. The buffer needs 2 bytes a
// cell, rows packed without gaps: 10 x 3 cells take 60 bytes.
bool text_console::get_cells(int left, int top, int right, int bottom, void* cells) {
    if (left < 1 || top < 1 || right > columns || bottom > rows || left > right || top > bottom) return false;
    u8* out = static_cast<u8*>(cells);
    for (int r = top - 1; r < bottom; ++r) {
        std::size_t n = static_cast<std::size_t>(2 * (right - left + 1));
        std::memcpy(out, cell(r, left - 1), n);
        out += n;
    }
    return true;
}

// Reads the layout get_cells writes, so a saved rectangle can be put back unchanged.
bool text_console::put_cells(int left, int top, int right, int bottom, const void* cells) {
    if (left < 1 || top < 1 || right > columns || bottom > rows || left > right || top > bottom) return false;
    const u8* in = static_cast<const u8*>(cells);
    for (int r = top - 1; r < bottom; ++r) {
        std::size_t n = static_cast<std::size_t>(2 * (right - left + 1));
        std::memcpy(cell(r, left - 1), in, n);
        in += n;
    }
    return true;
}

// A glyph outside ASCII takes several UTF-8 bytes, so the string can be longer than 80 bytes. Byte
// 0xC4 uses entry 68 of the high table, the horizontal line.
std::string text_console::row_text(int row) const {
    std::string line;
    for (int c = 0; c < columns; ++c) {
        u8 ch = char_at(row, c);
        if (ch >= 0x80)
            line += cp437_high[ch - 0x80];
        else if (ch < 0x20)
            line += cp437_low[ch];
        else if (ch == 0x7F)
            line += "⌂";
        else
            line += static_cast<char>(ch);
    }
    return line;
}

std::string text_console::screen_text() const {
    std::string s;
    for (int r = 0; r < rows; ++r) s += row_text(r) + "\n";
    return s;
}

void text_console::push_keys(const std::string& script) {
    // The whole script is parsed before the first key is queued, so one that throws leaves the
    // queue as it was.
    for (int k : parse_key_script(script)) keys_.push_back(k);
}

int text_console::next_key() {
    if (!keys_.empty()) {
        int k = keys_.front();
        keys_.pop_front();
        return k;
    }
    // Scripted keys come first; the host's input is read only when it is a terminal, never from a
    // pipe or file.
    if (interactive_ && isatty(0)) {
        int c = std::getchar();
        // The host's line feed becomes 13, the Enter code that ends read_line.
        if (c == '\n') return 13;
        if (c != EOF) return c;
    }
    return -1;
}

bool text_console::read_line(char* buffer, std::size_t capacity, bool echo) {
    std::size_t n = 0;
    for (;;) {
        int k = next_key();
        if (k < 0) {
            // Running out of keys after some input ends the line as Enter would; only an empty
            // line reports failure.
            if (n == 0) return false;
            break;
        }
        if (k == 13) break;
        if (k == 0) {  // an extended key has no place in a line
            // Takes the scan code as well; otherwise {Left}, 0x4B, would enter the line as the
            // letter K.
            next_key();
            continue;
        }
        if (k == 8) {
            if (n > 0) {
                --n;
                // Step back, blank the cell, step back again, since a backspace alone only moves
                // the cursor.
                if (echo) write_stdout("\b \b", 3);
            }
            continue;
        }
        // Keeps one byte for the terminator: a capacity of 4 holds 3 characters.
        if (n + 1 < capacity) {
            buffer[n++] = static_cast<char>(k);
            char c = static_cast<char>(k);
            if (echo) write_stdout(&c, 1);
        }
    }
    buffer[n] = 0;
    // Written even when echo is off, so output after a hidden line starts on a new row.
    write_stdout("\n", 1);
    return true;
}

}  // namespace dos_pc
