/*
 * Runs the banner and status line code on a simulated machine and compares its console, cell by
 * cell or as text, with what should appear. Each test builds a machine and installs it before
 * calling the code under test, which takes no machine argument. Echo to the host is switched off
 * so that the test output stays readable. The banner tests look at screen cells, attributes and
 * the cursor, while the status line test also captures the character stream and switches the
 * global message_stream.
 */
#include <gtest/gtest.h>

#include <string>

#include "sim/builder.h"
#include "sim/machine.h"
#include "sim/run.h"
#include "upgrade/message_stream.h"
#include "upgrade/result_banner.h"
#include "upgrade/status_line.h"

namespace {

struct banner_case {
    int result;
    const char* word;  // null: no banner
    int start_row;     // cursor row before the banner
    int first_row;     // first banner row on the screen
};

TEST(ResultBanner, DrawsAboveTheCursorTheBiosReports) {
    // The first banner row is seven above the final cursor row, which is the start row plus 8,
    // held at 24. From row 5 the cursor ends at 13 and the banner starts at 6; from row 20 it
    // would end at 28, so the screen scrolls and the banner starts at 17.
    const banner_case cases[] = {
        {0, "SUCCESS", 24, 17}, {1, "SUCCESS", 5, 6},  {3, "FAILED", 24, 17}, {4, "FAILED", 0, 1},
        {7, "FAILED", 12, 13},  {110, "FAILED", 24, 17}, {125, "FAILED", 20, 17},
        {2, nullptr, 24, 0},    {8, nullptr, 10, 0},    {9, nullptr, 10, 0},  {-1, nullptr, 10, 0},
        {5, nullptr, 10, 0},    {255, nullptr, 10, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.result);
        auto m = sim::machine_builder().build();
        sim::installed_machine on(*m);
        auto& screen = m->console();
        screen.set_echo_to_host(false);
        // Column 3 shows that the banner starts at column 0 wherever the cursor stood.
        screen.set_cursor(c.start_row, 3);
        const std::string before = screen.screen_text();
        show_result_banner(c.result);
        if (!c.word) {
            EXPECT_EQ(screen.screen_text(), before);
            EXPECT_EQ(screen.cursor_row(), c.start_row);
            continue;
        }
        const banner_bitmap* b = banner_for(c.result);
        ASSERT_NE(b, nullptr);
        const bool success = std::string(c.word) == "SUCCESS";
        EXPECT_EQ(b->width, success ? 72 : 63);
        EXPECT_EQ(b->colour, success ? 1 : 4);
        for (int row = 0; row < 25; ++row) {
            for (int col = 0; col < 80; ++col) {
                const bool inside = row >= c.first_row && row < c.first_row + 6 && col < b->width;
                if (!inside) {
                    EXPECT_EQ(screen.char_at(row, col), 0x20) << row << "," << col;
                    continue;
                }
                const u8 ch = b->cells[(row - c.first_row) * b->width + col];
                ASSERT_EQ(screen.char_at(row, col), ch) << row << "," << col;
                // Blank cells inside the banner keep the normal attribute 0x07; only the strokes
                // and shadows take the banner colour.
                ASSERT_EQ(screen.attr_at(row, col), ch == 0x20 ? 0x07 : b->colour) << row << "," << col;
            }
        }
        // The cursor stays where the newlines left it.
        EXPECT_EQ(screen.cursor_row(), std::min(24, c.start_row + 8));
    }
}

// The letters read as they should: the top rows of each word, and the
// lead-in blanks, as the screen shows them.
TEST(ResultBanner, LettersAndLeadIn) {
    auto m = sim::machine_builder().build();
    sim::installed_machine on(*m);
    m->console().set_echo_to_host(false);
    m->console().set_cursor(24, 0);
    show_result_banner(0);
    // SUCCESS: 8 lead-in, 7 letters of 8 and 8 blank columns make its 72.
    const std::string rest_of_success(16, ' '), rest_of_failed(17, ' ');
    EXPECT_EQ(m->console().row_text(17),
              "        ██████╗ ██╗ ██╗  █████╗  █████╗ ██████╗ ██████╗ ██████╗ " + rest_of_success);
    EXPECT_EQ(m->console().row_text(22),
              "        ╚═════╝  ╚═══╝   ╚════╝  ╚════╝ ╚═════╝ ╚═════╝ ╚═════╝ " + rest_of_success);
    // The cursor is still on row 24 after the first banner, so this one scrolls the screen by
    // eight rows and its top row is 17 again.
    show_result_banner(3);
    EXPECT_EQ(m->console().row_text(17),
              "               ██████╗  ████╗  ██████╗ ██╗     ██████╗ █████╗  " + rest_of_failed);

    // Every stroke is two blocks wide and every cell is a block, a shadow or
    // a blank.
    for (int result : {0, 3}) {
        const banner_bitmap* b = banner_for(result);
        for (int i = 0; i < b->width * b->height; ++i) {
            const u8 ch = b->cells[i];
            EXPECT_TRUE(ch == 0x20 || ch == 0xDB || ch == 0xBA || ch == 0xBB || ch == 0xBC || ch == 0xC8 ||
                        ch == 0xC9 || ch == 0xCD)
                << i;
        }
    }
}

TEST(StatusLine, OverwritesItselfOnTheMessageStreamOnly) {
    auto m = sim::machine_builder().build();
    sim::installed_machine on(*m);
    auto& screen = m->console();
    screen.set_echo_to_host(false);
    screen.set_capture(true);
    message_stream = stream_target::none;
    show_status("Checking flash file...");
    EXPECT_EQ(screen.captured(), "");
    message_stream = stream_target::standard_output;
    show_status("Checking flash file...");
    show_status("Flash file checked");
    // The stream is a global shared with other tests, so it is put back before the checks.
    message_stream = stream_target::none;
    // Each message is padded to 79 columns, one short of the row, so the cursor does not wrap
    // before the closing carriage return. The 18 characters of the second message thus also blank
    // out the tail of the first, which had 22.
    const std::string pad1(79 - 22, ' '), pad2(79 - 18, ' ');
    EXPECT_EQ(screen.captured(), "\rChecking flash file..." + pad1 + "\r\rFlash file checked" + pad2 + "\r");
    EXPECT_EQ(screen.row_text(screen.cursor_row()).substr(0, 20), "Flash file checked  ");
}

}  // namespace
