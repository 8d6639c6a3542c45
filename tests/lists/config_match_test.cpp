/*
 * Tests how check_config_list picks an entry for one drive out of config_entries. The entries
 * helper fills that global list directly, without a list file, and owns the image bytes and sizes
 * the entries point to. Each case then passes a model and firmware string and checks the result
 * code, the skip flag, the printed verdict and, when an entry is chosen, the binary_image globals
 * and the reported file name.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/lists/list_fixture.h"
#include "upgrade/binary_image.h"
#include "upgrade/config_list.h"
#include "upgrade/config_match.h"

namespace {

using list_test::console;

struct row {
    const char* model;
    const char* firmware;
    const char* extra;
    const char* file;
    // Zero stands for a firmware file that could not be opened.
    u32 size;
};

// Entries made directly, each with an image of `size` bytes.
class entries {
public:
    // Two passes are needed because the entries keep pointers into sizes_, and a later push_back
    // could move its elements. All sizes are therefore in place before the first address is taken.
    // Each image has one byte more than its size, so that data() is not null even for size 0.
    explicit entries(std::initializer_list<row> rows) {
        for (const row& r : rows) {
            images_.emplace_back(r.size + 1, static_cast<u8>(images_.size() + 1));
            sizes_.push_back(r.size);
        }
        std::size_t i = 0;
        for (const row& r : rows) {
            char texts[config_entry::texts_room] = {};
            // strcpy checks no lengths, so the texts of a row must fit the rooms between the
            // offsets.
            std::strcpy(texts + config_entry::model_offset, r.model);
            std::strcpy(texts + config_entry::firmware_offset, r.firmware);
            std::strcpy(texts + config_entry::extra_offset, r.extra);
            auto* e = new config_entry;
            e->set(r.file, images_[i].data(), &sizes_[i], texts);
            config_entries.push_back(e);
            ++i;
        }
    }
    // The body runs before the member vectors are destroyed, so the global entries and the binary
    // image are let go while the bytes they refer to still exist.
    ~entries() {
        release_config_list();
        release_binary_image();
    }
    const u8* image(std::size_t i) const { return images_[i].data(); }

private:
    std::vector<std::vector<u8>> images_;
    std::vector<u32> sizes_;
};

// An entry is chosen when both its model and firmware patterns match; '*' takes any run and '?'
// one character, so "VK23.01 B" fits "VK2?.0? B". A match on the extra field means the drive is
// already up to date. For VK5000 at VK50.00, entry 5 says so through its extra field, but entry 6
// matches by firmware and wins.
TEST(ConfigMatch, VerdictForOneDrive) {
    struct drive_case {
        const char* what;
        const char* model;
        const char* full_firmware;
        int chosen;  // index of the entry sent, -1 none
        int result;
        bool skip;
        const char* text;
    };
    const drive_case cases[] = {
        {"exact match", "VK1000", "VK10.00 A", 0, 2, false, ""},
        {"wildcards", "VK2345", "VK23.01 B", 2, 2, false, ""},
        {"already updated", "VK1000", "VK10.01 A", -1, 0, true, "Firmware Already Updated! Will Not Download Firmware!\n"},
        {"other firmware", "VK1000", "VK09.00 A", -1, 9, true, "Model Matched, No Firmware Match! Will Not Download Firmware!\n"},
        {"no model", "XX1", "VK10.00 A", -1, 2, true, "No Model Matched! Will Not Download Firmware!\n"},
        // An empty extra field must not make an unreadable firmware string
        // pass for one already upgraded.
        {"empty firmware string", "VK3000", "", -1, 9, true, "Model Matched, No Firmware Match! Will Not Download Firmware!\n"},
        {"file missing", "VK4000", "VK40.00", 4, 3, true, "Match config file, but Firmware can not be opened or File not exit\n"},
        // An entry saying "already there" does not stop a later entry that matches.
        {"later entry chosen", "VK5000", "VK50.00", 6, 2, false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        entries list{
            {"VK1000", "VK10.00*", "VK10.01*", "a.bin", 1024},
            {"VK1000", "VK11.00*", "", "b.bin", 512},
            {"VK2*", "VK2?.0? B", "", "c.bin", 2048},
            {"VK3000", "VK30.00", "", "d.bin", 512},
            {"VK4000", "VK40.00", "", "e.bin", 0},
            {"VK5000", "VK4*", "VK50.00", "f.bin", 512},
            {"VK5000", "VK50.00", "", "g.bin", 512},
        };
        console con;
        // Set anew in each pass, because the console's destructor puts it back to none.
        message_stream = stream_target::standard_output;
        // Starts at 2, so an expected 2 means the call left the result alone; skip then tells a
        // download from a refusal.
        int result = 2;
        bool skip = false;
        bool binary_mode = false;
        const char* binary_name = nullptr;
        check_config_list("list.cfs", c.model, c.full_firmware, &result, &skip, {&binary_mode, &binary_name});
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(skip, c.skip);
        EXPECT_EQ(con.out, c.text);
        if (c.chosen < 0) {
            EXPECT_FALSE(binary_mode);
            EXPECT_EQ(binary_name, nullptr);
            continue;
        }
        EXPECT_TRUE(binary_mode);
        ASSERT_NE(binary_name, nullptr);
        EXPECT_STREQ(binary_name, config_entries[c.chosen]->file_name());
        // With result 3 the entry was matched and its name is reported, but its image is empty, so
        // there are no bytes to compare.
        if (c.result != 3) {
            EXPECT_EQ(binary_image, list.image(c.chosen));
            EXPECT_EQ(binary_image_size, *config_entries[c.chosen]->image_size());
        }
    }
}

TEST(ConfigMatch, NoListNameDoesNothing) {
    // The "*" firmware pattern would match this drive, so only the null list name can keep the
    // call from choosing it.
    entries list{{"VK1000", "*", "", "a.bin", 16}};
    console con;
    int result = 2;
    bool skip = false;
    bool binary_mode = false;
    const char* binary_name = nullptr;
    check_config_list(nullptr, "VK1000", "VK10.00", &result, &skip, {&binary_mode, &binary_name});
    EXPECT_EQ(result, 2);
    EXPECT_FALSE(skip);
    EXPECT_FALSE(binary_mode);
    EXPECT_EQ(con.out, "");
}

}  // namespace
