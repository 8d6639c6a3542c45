#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "hw/strings.h"
#include "hw/types.h"
#include "platform/platform.h"
#include "tests/platform/null_backend.h"

namespace {

struct trim_case {
    const char* in;
    const char* out;
};

TEST(TrimBlanks, CleansLeadingTrailingAndInnerRuns) {
    const trim_case cases[] = {
        {"", ""},
        {" \t\r\n\v\f ", ""},
        {"  ab\t   cd ", "ab\tcd"},
        {"a b", "a b"},
        {"a   b", "a b"},
        {"a \t b", "a b"},       // the run keeps its first blank, whatever kind
        {"a\n  b", "a\nb"},
        {"VK2000A         ", "VK2000A"},
        {"\xA0\xA0x\xA0", "\xA0\xA0x\xA0"},  // high bytes are never blanks
        {"x", "x"},
    };
    for (const auto& c : cases) {
        std::string buffer = c.in;
        char* result = trim_blanks(buffer.data());
        EXPECT_EQ(result, buffer.data());
        EXPECT_STREQ(result, c.out) << "input \"" << c.in << "\"";
    }
    EXPECT_EQ(trim_blanks(nullptr), nullptr);
}

TEST(EscapeString, EscapesControlHighAndBackslash) {
    const trim_case cases[] = {
        {"A\r\nB", "A\\r\\nB"},
        {"\x1B", "\\x1B"},
        {"\xE9", "\\xE9"},
        {"\x07\x08\x09\x0A\x0B\x0C\x0D", "\\a\\b\\t\\n\\v\\f\\r"},
        {"a\\b", "a\\\\b"},
        {"\x01\x1F\x7F~ ", "\\x01\\x1F\\x7F~ "},
        {"", ""},
    };
    for (const auto& c : cases) {
        std::unique_ptr<char[]> copy(escape_string(c.in));
        ASSERT_NE(copy, nullptr);
        EXPECT_STREQ(copy.get(), c.out);
    }
    EXPECT_EQ(escape_string(nullptr), nullptr);
}

TEST(BaseName, PointsAfterTheLastSeparator) {
    const char* path = "C:\\FW/sub\\VK01.BIN";
    EXPECT_EQ(base_name(path), path + 10);
    const char* dir = "a/b/";
    EXPECT_STREQ(base_name(dir), "");
    EXPECT_EQ(base_name(dir), dir + 4);
    EXPECT_EQ(base_name("plain.bin"), nullptr);
}

TEST(Columns, CentreAndRightAlign) {
    EXPECT_EQ(center_column(10, 80), 36);
    EXPECT_EQ(center_column(11, 80), 35);
    EXPECT_EQ(center_column(81, 80), 0);   // -1 / 2 rounds down to -1
    EXPECT_EQ(center_column(83, 80), -1);
    EXPECT_EQ(center_column_of("0123456789", 80), 36u);
    EXPECT_EQ(right_column_of("0123456789", 80), 71);
    EXPECT_EQ(right_column_of("", 80), 81);
}

struct dos_answers : test_support::null_backend {
    u32 al_1600 = 0;
    u32 bx_3306 = 0;
    int calls = 0;
    int real_mode_interrupt(u8 vector, platform::rm_registers* r) override {
        ++calls;
        if (vector == 0x2F && r->eax == 0x1600) r->eax = (r->eax & 0xFF00) | al_1600;
        if (vector == 0x21 && r->eax == 0x3306) r->ebx = bx_3306;
        return 0;
    }
};

TEST(WindowsActive, AsksMultiplexThenTrueVersion) {
    struct row {
        u32 al;
        u32 bx;
        bool active;
    } rows[] = {{0, 0x0005, false}, {3, 0, true}, {0, 0x3205, true}, {0, 0x3207, false}};
    for (const auto& r : rows) {
        dos_answers dos;
        dos.al_1600 = r.al;
        dos.bx_3306 = r.bx;
        platform::install(&dos);
        EXPECT_EQ(windows_active(), r.active) << "AL " << r.al << " BX " << r.bx;
        platform::install(nullptr);
    }
}

}  // namespace
