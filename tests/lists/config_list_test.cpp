#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/lists/list_fixture.h"
#include "upgrade/config_list.h"

namespace {

using list_test::console;
using list_test::loaded_list;
using list_test::scratch_dir;
using list_tool::scheme;

// Expected once for each key read, so the number of copies in the output tells how often the user
// was asked.
const char* const prompt = "\nPlease press 'c' to go back to OS. ";

TEST(ConfigList, LoadsEntriesInBothSchemes) {
    for (scheme s : {scheme::older, scheme::newer}) {
        SCOPED_TRACE(s == scheme::older ? "older" : "newer");
        scratch_dir dir;
        dir.write("fw1.bin", std::string("first image"));
        dir.write("fw2.bin", std::string("second"));
        // The lines differ in ways the parser has to level out. Model, firmware and extra are
        // raised to upper case, blanks round a field are cut, and a run of blanks inside one
        // shrinks to a single blank, so "VK   7000  B" becomes "VK 7000 B". File names keep their
        // case, which matters where the file system tells cases apart. Comments and blank lines
        // add nothing, which leaves three entries.
        dir.write_list("list.cfs",
                       "# firmware for the test drives\n"
                       "vk1234a;vk12.34*;fw1.bin;vk12.35\n"
                       "\n\n"
                       "   \t \n"
                       "  VK9*  ;  VK9?.10 ; fw2.bin\r\n"
                       "VK   7000  B;VK7.00;fw1.bin;\n"
                       "  # an indented comment\n",
                       s);
        console con;
        loaded_list list;
        ASSERT_EQ(load_config_list((dir / "list.cfs").c_str()), config_list_loaded) << con.out;
        EXPECT_EQ(con.out,
                  "\nPlease wait while files are being copied to memory\n"
                  "DO NOT INTERRUPT THIS PROCEDURE!\n");
        ASSERT_EQ(config_entries.size(), 3u);
        struct expected {
            const char* model;
            const char* firmware;
            const char* file;
            const char* extra;
            const char* image;
        };
        const expected want[] = {
            {"VK1234A", "VK12.34*", "fw1.bin", "VK12.35", "first image"},
            {"VK9*", "VK9?.10", "fw2.bin", "", "second"},
            {"VK 7000 B", "VK7.00", "fw1.bin", "", "first image"},
        };
        for (std::size_t i = 0; i < 3; ++i) {
            const config_entry& e = *config_entries[i];
            SCOPED_TRACE(i);
            EXPECT_STREQ(e.model(), want[i].model);
            EXPECT_STREQ(e.firmware(), want[i].firmware);
            EXPECT_STREQ(e.file_name(), want[i].file);
            EXPECT_STREQ(e.extra(), want[i].extra);
            // These two stop the test on null, because the comparison below dereferences both
            // pointers.
            ASSERT_NE(e.image(), nullptr);
            ASSERT_NE(e.image_size(), nullptr);
            // The image is raw bytes with no ending NUL to rely on, so its length has to come from
            // image_size().
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(e.image()), *e.image_size()), want[i].image);
            // The texts keep their fixed places.
            EXPECT_EQ(e.texts() + config_entry::firmware_offset, e.firmware());
            EXPECT_EQ(e.texts() + config_entry::extra_offset, e.extra());
        }
        // One image per file name: the third entry shares the first one's
        // buffer and has a size of its own.
        EXPECT_EQ(config_entries[2]->image(), config_entries[0]->image());
        EXPECT_NE(config_entries[2]->image_size(), config_entries[0]->image_size());
    }
}

// Two files named fw.bin exist, one in the list's own folder and one in its parent. Only the
// contents tell which was opened, so they differ. The upper case suffix in drives.CFS also shows
// that the check of the list's name ignores case.
TEST(ConfigList, FirmwareFilesAreOpenedBesideTheList) {
    scratch_dir dir;
    ASSERT_EQ(mkdir((dir / "lists").c_str(), 0700), 0);
    dir.write("lists/fw.bin", std::string("beside the list"));
    dir.write("fw.bin", std::string("elsewhere"));
    dir.write_list("lists/drives.CFS", "VK1;VK1.0;fw.bin\nVK2;VK2.0;missing.bin\nVK3;VK3.0;\n");
    console con;
    loaded_list list;
    ASSERT_EQ(load_config_list((dir / "lists/drives.CFS").c_str()), config_list_loaded) << con.out;
    ASSERT_EQ(config_entries.size(), 3u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(config_entries[0]->image()), *config_entries[0]->image_size()),
              "beside the list");
    // A file that cannot be opened (or no name at all) leaves an empty image.
    for (int i : {1, 2}) {
        // The pointer is set even when there is nothing behind it, so code that looks for a
        // missing image must test the size and not the pointer.
        ASSERT_NE(config_entries[i]->image(), nullptr);
        EXPECT_EQ(*config_entries[i]->image_size(), 0u);
    }
}

// Each case breaks one thing and expects the exact output. The name and marker errors come before
// the "Please wait" text and the field errors after it, which shows that copying is announced only
// once the marker is accepted. A list that cannot be opened returns 3 without a message or a
// prompt.
TEST(ConfigList, ListErrorsEndTheRunWithThree) {
    struct error_case {
        const char* name;
        std::string bytes;  // written as is; empty: no file
        // True sends the bytes through the list writer, which puts a valid marker in front; false
        // leaves them raw, as the cases with a bad or cut marker need.
        bool scramble;
        std::string text;   // expected on standard output, before the prompt
        bool prompt;
    };
    const std::string wait = "\nPlease wait while files are being copied to memory\nDO NOT INTERRUPT THIS PROCEDURE!\n";
    const std::string good = "VK1;VK1.0;fw.bin\n";
    // Each text is one character over its field's limit: 39 for the model, 79 for the firmware, 19
    // for the file name and 79 for the extra field.
    const std::string model40(40, 'M'), firmware80(80, 'F'), file20(20, 'f'), extra80(80, 'E');
    const error_case cases[] = {
        {"missing.cfs", "", false, "", false},
        {"list.cfg", good, true, "Wrong config file for -h option.\n", true},
        {"list.cfs", "123456\r\nVK1;VK1.0;fw.bin\n", false, "Error reading config file.\n", true},
        {"list.cfs", "0204", false, "Error reading config file.\n", true},
        {"list.cfs", model40 + ";VK1.0;fw.bin\n", true, wait + "Config file line 1: the model field is longer than 39 characters.\n", true},
        {"list.cfs", "\n\nVK1;" + firmware80 + ";fw.bin\n", true,
         wait + "Config file line 3: the firmware field is longer than 79 characters.\n", true},
        {"list.cfs", "VK1;VK1.0;" + file20 + "\n", true, wait + "Config file line 1: the file name field is longer than 19 characters.\n", true},
        {"list.cfs", "VK1;VK1.0;fw.bin;" + extra80 + "\n", true, wait + "Config file line 1: the extra field is longer than 79 characters.\n", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        scratch_dir dir;
        dir.write("fw.bin", std::string("image"));
        if (!c.bytes.empty()) {
            if (c.scramble) dir.write_list(c.name, c.bytes);
            else dir.write(c.name, c.bytes);
        }
        console con;
        loaded_list list;
        EXPECT_EQ(load_config_list((dir / c.name).c_str()), 3);
        EXPECT_EQ(con.out, c.text + (c.prompt ? prompt : ""));
        // The console has no scripted keys here and answers 'c' at once, so a prompt costs exactly
        // one key read.
        EXPECT_EQ(con.keys_read, c.prompt ? 1 : 0);
    }
    console con;
    // An empty name has no suffix to accept, so it ends like the .cfg case, with the message, the
    // prompt and 3.
    EXPECT_EQ(load_config_list(""), 3);
    EXPECT_EQ(con.out, std::string("Wrong config file for -h option.\n") + prompt);
}

// The counterpart of the error cases above: every field is exactly as long as its limit and must
// come through uncut. The file name is 16 letters plus ".bn", which makes 19.
TEST(ConfigList, FieldsAtTheirRoomAreTaken) {
    scratch_dir dir;
    const std::string file19 = std::string(16, 'f') + ".bn";
    dir.write(file19, std::string("x"));
    dir.write_list("list.cfs", std::string(39, 'M') + ";" + std::string(79, 'F') + ";" + file19 + ";" +
                                   std::string(79, 'E') + "\n");
    console con;
    loaded_list list;
    ASSERT_EQ(load_config_list((dir / "list.cfs").c_str()), config_list_loaded) << con.out;
    ASSERT_EQ(config_entries.size(), 1u);
    EXPECT_EQ(std::string(config_entries[0]->model()), std::string(39, 'M'));
    EXPECT_EQ(std::string(config_entries[0]->firmware()), std::string(79, 'F'));
    EXPECT_EQ(std::string(config_entries[0]->file_name()), file19);
    EXPECT_EQ(std::string(config_entries[0]->extra()), std::string(79, 'E'));
    EXPECT_EQ(*config_entries[0]->image_size(), 1u);
}

// A name may not hold a path or a drive letter, nor be a DOS device. The device check ignores
// case, any extension and blanks before the dot, so "aux .txt" is refused, but it compares the
// whole base name, so "console.bin" passes although it begins with CON. COM0 is not taken for a
// device.
TEST(ConfigList, FileNamesMustStayInTheListsFolder) {
    struct name_case {
        const char* name;
        const char* problem;  // null: taken
    };
    const name_case cases[] = {
        {"../fw.bin", "leaves the folder of the list"}, {"sub/fw.bin", "leaves the folder of the list"},
        {"sub\\fw.bin", "leaves the folder of the list"}, {"C:fw.bin", "leaves the folder of the list"},
        {"..", "leaves the folder of the list"},        {".", "leaves the folder of the list"},
        {"CON", "names a device"},
        {"nul.bin", "names a device"},                  {"Com1.bin", "names a device"},
        {"LPT9", "names a device"},                     {"clock$", "names a device"},
        {"aux .txt", "names a device"},                 {"console.bin", nullptr},
        {"com0.bin", nullptr},                          {"fw.bin", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        dir.write_list("list.cfs", std::string("VK1;VK1.0;") + c.name + "\n");
        console con;
        loaded_list list;
        const int r = load_config_list((dir / "list.cfs").c_str());
        if (!c.problem) {
            // No firmware file was written, yet the load succeeds, because a file that cannot be
            // opened only leaves an empty image. The result therefore depends on the name alone.
            EXPECT_EQ(r, config_list_loaded) << con.out;
            continue;
        }
        EXPECT_EQ(r, 3);
        EXPECT_TRUE(con.saw(std::string("Config file line 1: the file name ") + c.name + " " + c.problem + ".\n"))
            << con.out;
        EXPECT_TRUE(con.saw(prompt));
        EXPECT_TRUE(config_entries.empty());
    }
}

// Neither the list nor a file it names is read unless it is a regular file
// no larger than one download: the run ends with a line that names it.
TEST(ConfigList, UnreadableFirmwareFileEndsTheRun) {
    struct unreadable_case {
        const char* what;
        const char* path;  // made unreadable
        bool huge;         // a file larger than one download; otherwise a folder
        const char* text;
    };
    const unreadable_case cases[] = {
        {"named file is a folder", "fw.bin", false, "fw.bin is not a file that can be read\n"},
        {"named file is huge", "fw.bin", true, "fw.bin is larger than one download can carry (1258291200 bytes"},
        {"list is a folder", "list.cfs", false, "list.cfs is not a file that can be read\n"},
        {"list is huge", "list.cfs", true, "list.cfs is larger than one download can carry"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        if (std::string(c.path) != "list.cfs") dir.write_list("list.cfs", "VK1;VK1.0;fw.bin\n");
        if (c.huge) {
            dir.write(c.path, std::string());
            ASSERT_EQ(truncate((dir / c.path).c_str(), 1200L << 20), 0);
        } else {
            ASSERT_EQ(mkdir((dir / c.path).c_str(), 0700), 0);
        }
        console con;
        loaded_list list;
        EXPECT_EQ(load_config_list((dir / "list.cfs").c_str()), 3);
        EXPECT_TRUE(con.saw(c.text)) << con.out;
    }
}

TEST(ConfigList, PromptRepeatsUntilC) {
    scratch_dir dir;
    dir.write("list.cfg", std::string("anything"));
    console con;
    // The first two keys are refused and the third is accepted in upper case, so the prompt is
    // printed three times. The file's contents play no part, as the .cfg suffix is refused first.
    con.keys = {'x', 'q', 'C'};
    EXPECT_EQ(load_config_list((dir / "list.cfg").c_str()), 3);
    EXPECT_EQ(con.keys_read, 3);
    std::string expected = "Wrong config file for -h option.\n";
    for (int i = 0; i < 3; ++i) expected += prompt;
    EXPECT_EQ(con.out, expected);
}

TEST(ConfigEntry, SetRefusesMissingPartsAndCutsToTheRooms) {
    const u8 image[4] = {1, 2, 3, 4};
    const u32 size = 4;
    char texts[config_entry::texts_room];
    // No NUL anywhere in the block, so the texts read back below end at 39 and 79 characters only
    // if set() closes each one at its room.
    std::memset(texts, 'T', sizeof texts);
    config_entry e;
    EXPECT_EQ(e.set(nullptr, image, &size, texts), 0);
    EXPECT_EQ(e.set("fw.bin", nullptr, &size, texts), 0);
    EXPECT_EQ(e.set("fw.bin", image, nullptr, texts), 0);
    EXPECT_EQ(e.set("fw.bin", image, &size, nullptr), 0);
    // A refused set() must leave the entry without a file name, even though some of those calls
    // passed a valid one.
    EXPECT_EQ(e.file_name(), nullptr);
    EXPECT_EQ(e.set("a-name-longer-than-its-room.bin", image, &size, texts), 1);
    EXPECT_EQ(std::string(e.file_name()), "a-name-longer-than-");
    EXPECT_EQ(std::string(e.model()), std::string(39, 'T'));
    EXPECT_EQ(std::string(e.firmware()), std::string(79, 'T'));
    EXPECT_EQ(std::string(e.extra()), std::string(79, 'T'));
    // Compares addresses: the entry refers to the caller's image instead of copying it, so the
    // image has to outlive the entry's use of it.
    EXPECT_EQ(e.image(), image);
    EXPECT_EQ(*e.image_size(), 4u);
    e.release();
    EXPECT_EQ(e.file_name(), nullptr);
    EXPECT_EQ(e.image(), nullptr);
    // After release() the model reads as an empty string, while the file name and image become
    // null.
    EXPECT_STREQ(e.model(), "");
}

}  // namespace
