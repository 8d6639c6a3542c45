// The tool's screen windows.  The tool writes a plain listing: the windows
// keep their places on the screen, but every operation on them except
// printing does nothing, and printing goes to standard output, so the
// listing can be redirected to a file.
#pragma once

#include <cstdarg>

struct text_window {
    int left = 0, top = 0;       // 1-based screen position
    int width = 0, height = 0;
    int inner_left = 0, inner_top = 0, inner_right = 0, inner_bottom = 0;

    void clear() {}
    void frame() {}
    void print(const char* format, ...) __attribute__((format(printf, 2, 3)));
};

constexpr int text_window_count = 5;
extern text_window text_windows[text_window_count];

// Lays the five windows out on the 80 x 25 screen.
void setup_text_windows();
