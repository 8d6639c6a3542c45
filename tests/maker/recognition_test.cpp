// Recognition of the maker's drives: the model prefixes in any case, the
// route through keyed page 1 for drives with the vendor byte 'P', and the
// explicit check against a given, an empty and a null model text.
#include <gtest/gtest.h>

#include <string>

#include "tests/maker/scripted_vk.h"

namespace {

struct drive_setup {
    std::string model;
    u8 vendor_byte = 0;
    // Keyed page 1: its text at offset 22; "" sends no reply (ERR), and
    // "refused" makes the command not issued.
    std::string page1 = "";
};

scripted_vk* make_drive(const drive_setup& s) {
    auto* d = new scripted_vk;
    identify_fields f = plain_drive_fields();
    f.model = s.model;
    f.vendor_byte = s.vendor_byte;
    d->load(f);
    if (s.page1 == "refused")
        d->refused = {"page1"};
    else if (!s.page1.empty())
        d->replies["page1"] = make_page({{22, s.page1}});
    return d;
}

TEST(Recognition, AutomaticByModelAndVendorPage) {
    struct row {
        drive_setup drive;
        int expected;
        unsigned page_reads;
    } rows[] = {
        {{"vk12ab"}, 1, 0},
        {{"VK"}, 1, 0},
        {{"CoRvAnE DISK"}, 1, 0},
        {{"kestro vk 2000"}, 1, 0},
        {{"KestroVK 2000"}, 0, 0},  // no blank: not a prefix, and no 'P'
        {{" VK12"}, 0, 0},          // a leading blank fails the prefix test
        {{"QUARTZ QD-4001A"}, 0, 0},
        {{"V"}, 0, 0},
        // The vendor byte 'P' asks page 1; its text is trimmed first.
        {{" VK12", 'P', "   vk  20 "}, 1, 1},
        {{"QUARTZ", 'P', "Corvane"}, 1, 1},
        {{"QUARTZ", 'P', "KESTRO VK"}, 0, 1},  // not a page prefix
        {{"QUARTZ", 'P', "X VK"}, 0, 1},
        {{"QUARTZ", 'P', ""}, 0, 1},           // page 1 ends with ERR
        {{"QUARTZ", 'P', "refused"}, 0, 1},
        {{"QUARTZ", 'Q', "VK12"}, 0, 0},       // another vendor byte: no page read
        // A page text that fills all 20 characters.
        {{"QUARTZ", 'P', "VK345678901234567890XYZ"}, 1, 1},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("model '" + r.drive.model + "' page1 '" + r.drive.page1 + "'");
        std::unique_ptr<scripted_vk> d(make_drive(r.drive));
        for (u8 mode : {0, 2, 255}) {
            d->sent.clear();
            EXPECT_EQ(d->is_maker_drive(mode, "ignored"), r.expected) << "mode " << int(mode);
            EXPECT_EQ(d->count("page1"), r.page_reads);
            EXPECT_EQ(d->sent.size(), r.page_reads) << "nothing else is sent";
        }
    }
}

TEST(Recognition, ThePageReadLeavesTheIdentifyDataAlone) {
    std::unique_ptr<scripted_vk> d(make_drive({"QUARTZ", 'P', "VK12"}));
    u16 before[256];
    std::copy(d->identify_data(), d->identify_data() + 256, before);
    EXPECT_EQ(d->is_maker_drive(0, nullptr), 1);
    EXPECT_TRUE(std::equal(before, before + 256, d->identify_data()));
}

TEST(Recognition, ExplicitCheck) {
    const char* null_model = nullptr;
    const std::string a41(41, 'A'), a40(40, 'a');
    struct row {
        std::string drive_model;
        const char* model;
        int expected;
    } rows[] = {
        // A given model: a prefix test over its length, without regard to case.
        {"VK1000A", "vk1", 1},
        {"VK1000A", "VK2", 0},
        {"QUARTZ QD", "quartz", 1},       // any maker's model, as the program asked
        {" VK1000", "VK1", 0},            // the drive's model is not trimmed
        {std::string(40, 'A'), a41.c_str(), 0},
        {std::string(40, 'A'), a40.c_str(), 1},
        // An empty model: the blank-free upper-cased drive model.
        {"ABCVK1234", "", 1},   // digit two places after the start of VK
        {"XVKA1", "", 1},       // three places after
        {"XVKAB1", "", 0},
        {"ABCVK", "", 0},       // ends with VK
        {"ABC VK 1", "", 1},    // blanks are removed first
        {"KestroVK", "", 1},
        {"x kes tro vk", "", 1},
        {"MY COR VANE", "", 1},
        {"VKAB VK12", "", 0},   // only the first VK counts
        {"QUARTZ", "", 0},
        // A null model answers 0 for every drive.
        {"VK1000", null_model, 0},
        {"CORVANE", null_model, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE("drive '" + r.drive_model + "' model '" + (r.model ? r.model : "(null)") + "'");
        // Mode 1 never reads the vendor page, even on a drive with 'P'.
        std::unique_ptr<scripted_vk> d(make_drive({r.drive_model, 'P', "VK99"}));
        EXPECT_EQ(d->is_maker_drive(1, r.model), r.expected);
        EXPECT_TRUE(d->sent.empty());
    }
}

}  // namespace
