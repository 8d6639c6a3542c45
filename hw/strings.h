// Small text helpers shared by both 32-bit programs: cleaning the texts read
// from IDENTIFY data, command lines and module headers, making received bytes
// printable, and centring texts on the 80-column screen.
#pragma once

// Removes leading and trailing blanks (space, tab, line feed, vertical tab,
// form feed, carriage return) in place and shortens every inner run of
// blanks to its first character.  Returns the text; a null text stays null.
char* trim_blanks(char* text);

// A new[] copy of the text with every control byte, 0x7F, backslash and byte
// of 0x80 or above escaped (\a \b \t \n \v \f \r \\ or \xHH).  The caller
// delete[]s it.  Null for a null text or when the copy cannot be had.
char* escape_string(const char* text);

// The part of a path after its last '\' or '/', or null when it has neither.
const char* base_name(const char* path);

// True when the program runs under Windows (interrupt 2Fh AX=1600h, or the
// true DOS version 5.50 through interrupt 21h AX=3306h).
bool windows_active();

// 1-based columns: the first column of a text of the length centred in the
// width (the division rounds down), of a text centred in the width, and of a
// text that ends in the last column of the width.
int center_column(int length, int width);
unsigned center_column_of(const char* text, unsigned width);
int right_column_of(const char* text, int width);
