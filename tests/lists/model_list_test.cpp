/*
 * Tests the plain-text "-g" list, whose first line names models and whose second names firmware
 * revisions. parse_model_list is tested first on text in memory, for its fields and its length
 * limits. check_model_list is then run on files for one drive at a time, and its result code, skip
 * flag and output are compared. It skips the download when the model is not listed or the revision
 * already is.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/lists/list_fixture.h"
#include "upgrade/model_list.h"

namespace {

using list_test::console;
using list_test::scratch_dir;
using strings = std::vector<std::string>;

// Fields are raised to upper case and empty ones are dropped, but an empty first model field also
// sets every_model, as in "Model: ;VK1;". At most nine fields of a line are kept, so the tenth
// vanishes without being counted as long. A first line that begins with NUL does not count as a
// model line, yet the next one is still read as the firmware line.
TEST(ModelList, FieldsOfTheTwoLines) {
    struct parse_case {
        const char* what;
        std::string text;
        bool has_model_line;
        bool every_model;
        strings models;
        bool has_firmware_line;
        strings revisions;
        // Counts fields over 19 characters. They are left out of the lists, and the fields after
        // them are still read.
        unsigned long_fields;
    };
    const std::string f19(19, 'N'), f20(20, 'L');
    const parse_case cases[] = {
        {"plain", "Model: VK1;vk2;\nFirmware:   3.10;3.20;\n", true, false, {"VK1", "VK2"}, true, {"3.10", "3.20"}, 0},
        {"every model", "Model: ;VK1;\nFirmware:   3.10;\n", true, true, {"VK1"}, true, {"3.10"}, 0},
        {"last fields", "Model: VK1\nFirmware:   3.10", true, false, {"VK1"}, true, {}, 0},
        {"field rooms", "Model: " + f19 + ";" + f20 + ";VK3;\n", true, false, {f19, "VK3"}, false, {}, 1},
        {"long last field", "Model: VK1;" + f20 + "\n", true, false, {"VK1"}, false, {}, 1},
        {"nine fields", "Model: 1;2;3;4;5;6;7;8;9;10;\n", true, false, {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, false, {}, 0},
        {"third line", "Model: A;\nFirmware:   B;\nC;D;\n", true, false, {"A"}, true, {"B"}, 0},
        {"empty fields", "Model: A;;B;\nFirmware:   ;;3.1;\n", true, false, {"A", "B"}, true, {"3.1"}, 0},
        {"line with a NUL first", std::string("\0Model: A;\nFirmware:   3.10;\n", 29), false, false, {}, true, {"3.10"}, 0},
        {"short label", "Model\nFirm\n", true, false, {}, true, {}, 0},
        {"empty", "", false, false, {}, false, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        model_list list;
        unsigned line = 0;
        ASSERT_EQ(parse_model_list(c.text.data(), c.text.size(), &list, &line), model_list_read::ok);
        EXPECT_EQ(list.has_model_line, c.has_model_line);
        EXPECT_EQ(list.every_model, c.every_model);
        EXPECT_EQ(list.models, c.models);
        EXPECT_EQ(list.has_firmware_line, c.has_firmware_line);
        EXPECT_EQ(list.revisions, c.revisions);
        EXPECT_EQ(list.long_fields, c.long_fields);
    }
}

TEST(ModelList, LinesLongerThanTheirBuffer) {
    // 198 characters and the line feed fit the 200-byte line buffer.
    const std::string fits = "Model: " + std::string(191, 'x') + "\n";
    // One character more: 7 for the label, 192 and the line feed make 200, which leaves no room
    // for the ending NUL.
    const std::string too_long = "Model: " + std::string(192, 'x') + "\n";
    model_list list;
    unsigned line = 0;
    // The single field is far over 19 characters, but that only drops the field; the line itself
    // fits, so the parse is still ok.
    EXPECT_EQ(parse_model_list(fits.data(), fits.size(), &list, &line), model_list_read::ok);
    // The label with its three blanks takes 12 characters, so 190 digits make the second line too
    // long while the first is fine. The reported number must follow.
    const std::string second = "Model: A;\nFirmware:   " + std::string(190, '1') + "\n";
    EXPECT_EQ(parse_model_list(too_long.data(), too_long.size(), &list, &line), model_list_read::line_too_long);
    EXPECT_EQ(line, 1u);
    EXPECT_EQ(parse_model_list(second.data(), second.size(), &list, &line), model_list_read::line_too_long);
    EXPECT_EQ(line, 2u);
    // Lines after the second are never read, whatever their length.
    const std::string third = "Model: A;\nFirmware:   B;\n" + std::string(500, 'z');
    EXPECT_EQ(parse_model_list(third.data(), third.size(), &list, &line), model_list_read::ok);
}

// The model is judged before the revision: VK9 with the listed revision 3.10 gets the "not in the
// list" verdict and keeps result 2, not 1. A CR is dropped only as part of a line end, so "3.10\r"
// before a separator does not equal "3.10". An empty drive revision does not match an empty field,
// since empty fields are not kept.
TEST(ModelList, VerdictForOneDrive) {
    struct drive_case {
        const char* what;
        const char* file;  // null: no file
        const char* model;
        const char* revision;
        // The call starts from 2, so 2 means unchanged; only a listed revision turns it into 1
        // here.
        int result;
        bool skip;
        const char* verdict;  // after the "found" line; empty: none
    };
    const char* const not_listed = "THE MODEL IS NOT IN THE LIST,WILL NOT DOWNLOAD FIRMWARE!\n";
    const char* const has_revision = "THE F/W REVISION IS IN THE LIST, NO NEED TO DOWNLOAD!\n";
    const drive_case cases[] = {
        {"model listed", "Model: VK1;VK2;\nFirmware:   3.10;\n", "VK2", "3.20", 2, false, ""},
        {"model not listed", "Model: VK1;VK2;\nFirmware:   3.10;\n", "VK3", "3.20", 2, true, not_listed},
        {"revision listed", "Model: VK1;\nFirmware:   3.00;3.10;\n", "VK1", "3.10", 1, true, has_revision},
        {"every model, revision listed", "Model: ;\nFirmware:   3.10;\n", "ANY", "3.10", 1, true, has_revision},
        {"not listed wins", "Model: VK1;\nFirmware:   3.10;\n", "VK9", "3.10", 2, true, not_listed},
        {"DOS line ends", "Model: VK1;\r\nFirmware:   3.10\r\n\x1a", "VK1", "3.10", 1, true, has_revision},
        {"lone CR stays", "Model: VK1;\nFirmware:   3.10\r;\n", "VK1", "3.10", 2, false, ""},
        {"no final line feed", "Model: VK1;\nFirmware:   3.10", "VK1", "3.10", 2, false, ""},
        {"empty revision", "Model: VK1;\nFirmware:   ;3.10;\n", "VK1", "", 2, false, ""},
        {"lower case list", "Model: vk1;\nFirmware:   3.1a;\n", "VK1", "3.1A", 1, true, has_revision},
        {"empty file", "", "VK1", "3.10", 2, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        dir.write("models.txt", std::string(c.file));
        const std::string name = dir / "models.txt";
        console con;
        int result = 2;
        bool skip = false;
        check_model_list(name.c_str(), c.model, c.revision, &result, &skip);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(skip, c.skip);
        // The "found" line comes first whatever the verdict, even for an empty file.
        EXPECT_EQ(con.out, "!!Find the " + name + " Config File for -g option.\n" + c.verdict);
    }
}

TEST(ModelList, ListsItCannotUse) {
    scratch_dir dir;
    const std::string name = dir / "models.txt";
    {
        // The file has not been written yet. A missing list is reported but changes neither result
        // nor skip, so it does not hold back the download.
        console con;
        int result = 2;
        bool skip = false;
        check_model_list(name.c_str(), "VK1", "3.10", &result, &skip);
        EXPECT_EQ(con.out, "Error:Cannot find the " + name + " file!\n");
        EXPECT_EQ(result, 2);
        EXPECT_FALSE(skip);
    }
    {
        // A line that is too long makes the whole list unusable: unlike a missing file, it sets
        // result 3 and skips the download.
        dir.write("models.txt", "Model: VK1;\nFirmware:   " + std::string(200, '3') + ";\n");
        console con;
        int result = 2;
        bool skip = false;
        check_model_list(name.c_str(), "VK1", "3.10", &result, &skip);
        EXPECT_TRUE(con.saw("Error:Line 2 of the " + name + " file is longer than 199 characters!\n")) << con.out;
        EXPECT_EQ(result, 3);
        EXPECT_TRUE(skip);
    }
    {
        dir.write("models.txt", "Model: VK1;" + std::string(25, 'V') + ";\nFirmware:   3.00;\n");
        console con;
        int result = 2;
        bool skip = false;
        // The drive's model is exactly the overlong field. As that field is not compared, the
        // drive counts as not listed and is skipped, with the result still 2.
        check_model_list(name.c_str(), std::string(25, 'V').c_str(), "3.10", &result, &skip);
        EXPECT_TRUE(con.saw("Error:A field of the " + name + " file is longer than 19 characters and is not compared!\n"))
            << con.out;
        EXPECT_TRUE(skip);
        EXPECT_EQ(result, 2);
    }
    {
        console con;
        int result = 2;
        bool skip = false;
        // Without a list name the call prints nothing, although models.txt still exists from the
        // block above.
        check_model_list(nullptr, "VK1", "3.10", &result, &skip);
        EXPECT_EQ(con.out, "");
    }
}

}  // namespace
