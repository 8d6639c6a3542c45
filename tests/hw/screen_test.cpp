#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hw/screen.h"
#include "platform/platform.h"
#include "sim/builder.h"
#include "sim/run.h"

namespace {

using sim::machine_builder;

struct simulated_pc {
    std::unique_ptr<sim::machine> m;
    sim::installed_machine on;
    explicit simulated_pc(const std::string& keys = "") : m(machine_builder().keys(keys).build()), on(*m) {}
    sim::text_console& screen() { return m->console(); }
    // Row and column from 1, as the screen layer counts them.
    std::string text(int row, int column, int length) {
        std::string s;
        for (int c = column; c < column + length; ++c) s += static_cast<char>(screen().char_at(row - 1, c - 1));
        return s;
    }
    u8 attr(int row, int column) { return screen().attr_at(row - 1, column - 1); }
    std::vector<u8> cells(int row) {
        std::vector<u8> v(160);
        platform::get_cells(1, row, 80, row, v.data());
        return v;
    }
};

const banner_info banner{"Drive Tool", "v", "2.41", 2.41f, "Copyright notice line"};

TEST(StatusBar, FillsTheBottomRowAndPlacesBothTexts) {
    struct row {
        const char* left;
        const char* right;
        int left_from, left_length;
        int right_from, right_length;
    };
    const std::string long_text(100, 'L');
    const row rows[] = {
        {"Scanning", "0123456789", 2, 8, 70, 10},
        {nullptr, "R", 0, 0, 79, 1},
        {long_text.c_str(), nullptr, 2, 78, 0, 0},
        // Longer than the bar: cut where it would reach the last column.
        {nullptr, long_text.c_str(), 0, 0, 1, 79},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.left ? "left " : "") + (r.right ? "right" : ""));
        simulated_pc pc;
        ASSERT_EQ(draw_status_bar(r.left, r.right), 0);
        std::string line = pc.text(25, 1, 80);
        for (int c = 1; c <= 80; ++c) {
            EXPECT_EQ(pc.attr(25, c), 0x7F) << "column " << c;
            char expected = ' ';
            if (r.left && c >= r.left_from && c < r.left_from + r.left_length) expected = r.left[c - r.left_from];
            if (r.right && c >= r.right_from && c < r.right_from + r.right_length)
                expected = r.right[std::strlen(r.right) - r.right_length + (c - r.right_from)];
            EXPECT_EQ(line[c - 1], expected) << "column " << c;
        }
        EXPECT_EQ(pc.attr(24, 1), 0x07) << "the row above is untouched";
    }
}

TEST(StatusBar, RefusedRowReportsOne) {
    simulated_pc pc;
    pc.m->faults().cells.once();
    EXPECT_EQ(draw_status_bar("x", "y"), 1);
    EXPECT_EQ(pc.attr(25, 1), 0x07);
}

TEST(Panels, TitleHelpAndHeaderScreensPlaceTheirLines) {
    {
        simulated_pc pc;
        show_title_screen(banner, "Select a drive");
        EXPECT_EQ(pc.text(2, 36, 10), "Drive Tool");
        EXPECT_EQ(pc.text(4, 34, 14), "Select a drive");
        EXPECT_EQ(pc.attr(2, 1), 0x1F);
        EXPECT_EQ(pc.attr(24, 80), 0x1F);
        EXPECT_EQ(pc.attr(25, 1), 0x7F) << "an empty status bar";
        EXPECT_EQ(pc.text(25, 1, 80), std::string(80, ' '));
    }
    {
        simulated_pc pc;
        const help_entry help[] = {{"-h", "this help"},
                                   {"", "A line of its own"},
                                   {"0123456789ABC", "long key"},
                                   {nullptr, nullptr}};
        show_help_screen(banner, help);
        EXPECT_EQ(pc.text(4, 39, 4), "HELP");
        EXPECT_EQ(pc.text(22, 38, 5), "v2.41");
        EXPECT_EQ(pc.text(23, 30, 21), "Copyright notice line");
        EXPECT_EQ(pc.text(6, 10, 22), "-h .........this help ");
        EXPECT_EQ(pc.text(7, 10, 17), "A line of its own");
        EXPECT_EQ(pc.text(8, 10, 20), "0123456789 .long key") << "the key is cut to 10 characters";
        EXPECT_EQ(pc.text(9, 10, 10), std::string(10, ' ')) << "the list ends at the null key";
    }
    {
        simulated_pc pc;
        show_header_screen(banner);
        EXPECT_EQ(pc.text(11, 36, 10), "Drive Tool");
        EXPECT_EQ(pc.text(12, 38, 5), "v2.41");
        EXPECT_EQ(pc.text(13, 30, 21), "Copyright notice line");
        EXPECT_EQ(pc.text(2, 36, 10), std::string(10, ' '));
    }
}

TEST(RowPieces, BackgroundAndTextChangeExactlyTheirCells) {
    simulated_pc pc;
    platform::window(1, 1, 80, 25);
    platform::text_attribute(0x8E);  // blink, yellow on black
    platform::clear_window();
    platform::goto_xy(1, 3);
    platform::cprint("%s", "abcdefghij");
    ASSERT_EQ(set_row_background(3, 3, 5, 9), 0);
    for (int c = 1; c <= 10; ++c)
        EXPECT_EQ(pc.attr(3, c), c >= 3 && c <= 7 ? 0x9E : 0x8E) << "column " << c << ": colour & 7, blink kept";
    EXPECT_EQ(pc.text(3, 1, 10), "abcdefghij");

    ASSERT_EQ(put_row_text("XY", 2, 3, 4), 0);
    EXPECT_EQ(pc.text(3, 1, 10), "aXY  fghij");
    EXPECT_EQ(pc.attr(3, 3), 0x9E) << "attributes kept";
    ASSERT_EQ(put_row_text(nullptr, 1, 3, 2), 0);
    EXPECT_EQ(pc.text(3, 1, 3), "  Y");
    ASSERT_EQ(put_row_text("0123456789", 1, 3, 3), 0);
    EXPECT_EQ(pc.text(3, 1, 4), "012 ");

    pc.m->faults().cells.once();
    EXPECT_EQ(set_row_background(1, 3, 5, 2), 1);
    pc.m->faults().cells.once();
    EXPECT_EQ(put_row_text("zz", 1, 3, 5), 1);
    EXPECT_EQ(set_row_background(78, 3, 5, 2), 1) << "past the right edge";
    EXPECT_EQ(pc.text(3, 1, 4), "012 ");
}

TEST(EditLine, ScriptedKeys) {
    struct row {
        const char* what;
        const char* value;
        const char* prompt;
        int width;
        const char* keys;
        int result;
        const char* edited;
    };
    const row rows[] = {
        {"Enter keeps the value", "abc", nullptr, 20, "\\n", 0, "abc"},
        {"overwrite is the start mode", "abc", nullptr, 20, "XY\\n", 0, "XYc"},
        {"overwrite past the end appends", "ab", nullptr, 20, "{End}cd\\n", 0, "abcd"},
        {"insert moves the rest right", "abc", nullptr, 20, "{Ins}XY\\n", 0, "XYabc"},
        {"Ins toggles back to overwrite", "abc", nullptr, 20, "{Ins}X{Ins}Y\\n", 0, "XYbc"},
        {"Home and End", "abc", nullptr, 20, "{End}{Home}Z{End}!\\n", 0, "Zbc!"},
        {"Backspace removes before the cursor", "abcd", nullptr, 20, "{End}\\b\\b\\n", 0, "ab"},
        {"Backspace at the start does nothing", "abc", nullptr, 20, "\\bX\\n", 0, "Xbc"},
        {"Left stops at the start, Right at the end", "abc", nullptr, 20, "{Left}{Left}Q{Right}{Right}{Right}R\\n",
         0, "QbcR"},
        {"Del removes at the cursor, not past the end", "abcd", nullptr, 20, "{Right}{Del}{End}{Del}\\n", 0, "acd"},
        {"control keys are not stored", "", nullptr, 20, "a\\tb\\x7Fc\\n", 0, "abc"},
        {"the text keeps the last cell free", "", nullptr, 8, "123456789\\n", 0, "1234567"},
        {"insert into a full field changes nothing", "1234567", nullptr, 8, "{Ins}X\\n", 0, "1234567"},
        {"the prompt takes its room first", "abcdefghijkl", "Name: ", 12, "\\n", 0, "abcdef"},
        {"a long prompt is cut to half the width", "xy", "0123456789", 12, "{End}z\\n", 0, "xyz"},
        {"Esc leaves the value", "abc", nullptr, 20, "XYZ{Ins}W\\e", 1, "abc"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.what);
        simulated_pc pc(r.keys);
        platform::window(1, 1, 80, 24);
        platform::text_attribute(0x1F);
        platform::clear_window();
        platform::goto_xy(1, 5);
        platform::cprint("%s", "---- a line under the field ----");
        std::vector<u8> before = pc.cells(5);
        char value[32];
        std::strcpy(value, r.value);
        EXPECT_EQ(edit_line(value, sizeof value, r.prompt, 3, 5, r.width), r.result);
        EXPECT_STREQ(value, r.edited);
        if (r.result == 1) {
            EXPECT_EQ(pc.cells(5), before) << "Esc restores the screen";
        } else {
            std::string shown = std::string(r.prompt ? r.prompt : "").substr(0, static_cast<std::size_t>(r.width / 2 - 1)) +
                                r.edited;
            shown.resize(static_cast<std::size_t>(r.width), ' ');
            EXPECT_EQ(pc.text(5, 3, r.width), shown);
            EXPECT_EQ(pc.text(5, 1, 2), "--") << "nothing left of the field";
            EXPECT_EQ(pc.attr(5, 3), 0x1F);
        }
    }
}

TEST(EditLine, CursorFollowsTheEditAndTheKeyboardIsEmptiedAfter) {
    simulated_pc pc("ab{Ins}\\nleft over");
    char value[16] = "xyz";
    ASSERT_EQ(edit_line(value, sizeof value, "> ", 10, 7, 20), 0);
    EXPECT_STREQ(value, "abz");
    EXPECT_EQ(pc.screen().cursor_row(), 6);
    EXPECT_EQ(pc.screen().cursor_col(), 10 - 1 + 2 + 2) << "behind the prompt and the two keys";
    EXPECT_EQ(pc.screen().cursor_shape(), 2) << "solid in insert mode";
    EXPECT_FALSE(platform::key_pressed());
}

TEST(EditLine, SmallValueBufferIsNeverOverrun) {
    simulated_pc pc("{End}defghijk\\n");
    char storage[8] = {'a', 'b', 'c', 0, '#', '#', '#', '#'};
    ASSERT_EQ(edit_line(storage, 6, nullptr, 1, 1, 40), 0);
    EXPECT_STREQ(storage, "abcde");
    EXPECT_EQ(storage[6], '#');
    EXPECT_EQ(storage[7], '#');
}

}  // namespace
