/*
 * Fills a shared table of stacked screen rectangles and passes formatted text straight to
 * platform::vprint, which gets no window coordinates.
 */
#include "enumerate/text_window.h"

#include "platform/platform.h"

text_window text_windows[text_window_count];

void text_window::print(const char* format, ...) {
    va_list args;
    va_start(args, format);
    platform::vprint(format, args);
    va_end(args);
}

namespace {

text_window laid_out(int left, int top, int width, int height) {
    text_window w;
    w.left = left;
    w.top = top;
    w.width = width;
    w.height = height;
    w.inner_left = left + 1;
    w.inner_top = top + 1;
    // Inner bounds are inclusive and leave a one-cell border: left 1 and width 80 give columns 2
    // to 79.
    w.inner_right = left + width - 2;
    w.inner_bottom = top + height - 2;
    return w;
}

}  // namespace

void setup_text_windows() {
    // Title, scan, listing header, listing and status, top to bottom.
    text_windows[0] = laid_out(1, 1, 80, 4);
    // Each top is the previous top plus its height: 1 + 4 = 5, then 5 + 6 = 11.
    text_windows[1] = laid_out(1, 5, 80, 6);
    text_windows[2] = laid_out(1, 11, 80, 3);
    text_windows[3] = laid_out(1, 14, 80, 10);
    text_windows[4] = laid_out(1, 24, 80, 2);
}
