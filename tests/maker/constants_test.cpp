// The guard constants module: built-in values a drive can tell apart from
// ordinary commands, one setting per constant, and settings that are
// malformed or unusable keep the built-in value and are named.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "maker/maker_constants.h"

namespace {

// The lambda keeps a reference to env and hands out pointers into its strings, so the map must
// outlive the lookup. An absent name gives null and a variable set to nothing gives "", which
// keeps the two cases apart.
maker::env_lookup lookup_in(const std::map<std::string, std::string>& env) {
    return [&env](const char* name) -> const char* {
        auto it = env.find(name);
        return it == env.end() ? nullptr : it->second.c_str();
    };
}

TEST(GuardConstants, BuiltInValuesAreDistinguishable) {
    maker::guard_constants c = maker::built_in_constants();
    // The code is matched against the three address registers. With 0,0,0 a plain IDENTIFY would
    // match too, and scripted_vk::request_of would name it page0.
    EXPECT_NE(c.vendor_access_code, (maker::access_code{0, 0, 0}));
    EXPECT_NE(c.vendor_access_code, (maker::access_code{1, 0, 0}));
    EXPECT_NE(c.tfsl_entry_signature[0], 0);
    EXPECT_NE(c.vendor_mode_key, (std::array<std::uint8_t, 4>{0, 0, 0, 0}));
    EXPECT_NE(c.key_references[0], c.key_references[1]);
    EXPECT_NE(c.paced_families[0], c.paced_families[1]);
    // No lookup, or one that sets nothing, gives the same values.
    std::map<std::string, std::string> none;
    // This lookup exists but answers null for each name; the null lookup further down is the other
    // way to set nothing.
    maker::guard_constants d = maker::constants_from(lookup_in(none));
    EXPECT_EQ(d.vendor_access_code, c.vendor_access_code);
    EXPECT_EQ(d.clear_sector_guard_2, c.clear_sector_guard_2);
    EXPECT_EQ(maker::constants_from(nullptr).tfsl_upload_answer, c.tfsl_upload_answer);
}

TEST(GuardConstants, EverySettingReplacesItsValue) {
    // The values mix blanks between bytes, unbroken digits and both letter cases, so the parser
    // has to accept each form. The keys are compared with the settings table at the end, so a new
    // setting needs an entry here.
    std::map<std::string, std::string> env = {
        {"VK_ACCESS_CODE", "12 34 56"},
        {"VK_MODE_KEY", "a1b2c3d4"},
        {"VK_SECTOR_KEY", "0102"},
        {"VK_SMART_E0_KEY", "FE DC"},
        {"VK_TFSL_SIGNATURE", "01 00 00 00"},
        {"VK_TFSL_ANSWER", "00112233445566778899"},
        {"VK_CLEAR_GUARD_1", "BEEF"},
        {"VK_CLEAR_GUARD_2", "0001"},
        {"VK_KEY_REFERENCES", "8182"},
        {"VK_KEY_TEST_PATTERN", "0102030405060708"},
        {"VK_PACED_FAMILIES", "Alpha-,Beta9-"},
    };
    std::vector<std::string> rejected;
    maker::guard_constants c = maker::constants_from(lookup_in(env), &rejected);
    EXPECT_TRUE(rejected.empty());
    EXPECT_EQ(c.vendor_access_code, (maker::access_code{0x12, 0x34, 0x56}));
    EXPECT_EQ(c.vendor_mode_key, (std::array<std::uint8_t, 4>{0xA1, 0xB2, 0xC3, 0xD4}));
    EXPECT_EQ(c.vendor_sector_key, (std::array<std::uint8_t, 2>{0x01, 0x02}));
    EXPECT_EQ(c.smart_e0_key, (std::array<std::uint8_t, 2>{0xFE, 0xDC}));
    // Zeros after the first byte are accepted; the next test shows that a leading zero byte, as in
    // 00112233, is not.
    EXPECT_EQ(c.tfsl_entry_signature, (std::array<std::uint8_t, 4>{0x01, 0, 0, 0}));
    EXPECT_EQ(c.tfsl_upload_answer[0], 0x00);
    EXPECT_EQ(c.tfsl_upload_answer[9], 0x99);
    // Guards are read as a number, high digits first: BEEF gives 0xBEEF, not the byte-swapped
    // 0xEFBE.
    EXPECT_EQ(c.clear_sector_guard_1, 0xBEEF);
    EXPECT_EQ(c.clear_sector_guard_2, 0x0001);
    EXPECT_EQ(c.key_references, (std::array<std::uint8_t, 2>{0x81, 0x82}));
    EXPECT_EQ(c.key_test_pattern[7], 0x08);
    EXPECT_EQ(c.paced_families[0], "Alpha-");
    EXPECT_EQ(c.paced_families[1], "Beta9-");
    // The settings table names exactly these variables.
    std::set<std::string> names;
    // Sets make the comparison independent of the table's order, but a name listed twice would not
    // show.
    for (const maker::setting& s : maker::settings()) names.insert(s.variable);
    std::set<std::string> expected;
    for (const auto& kv : env) expected.insert(kv.first);
    EXPECT_EQ(names, expected);
}

TEST(GuardConstants, UnusableSettingsKeepTheBuiltInValue) {
    // Each row breaks one rule. "0x12" has the right four characters but fails on the x, "A-,"
    // leaves the second family empty, and "A -,B-" has a blank inside a name.
    struct row {
        const char* variable;
        const char* value;
    } rows[] = {
        {"VK_ACCESS_CODE", "000000"},    // an ordinary IDENTIFY's registers
        {"VK_ACCESS_CODE", "010000"},
        {"VK_ACCESS_CODE", "1234"},      // too short
        {"VK_ACCESS_CODE", "12345678"},  // too long
        {"VK_ACCESS_CODE", "12345G"},
        {"VK_ACCESS_CODE", ""},
        {"VK_MODE_KEY", "00000000"},     // what disabling sends
        {"VK_TFSL_SIGNATURE", "00112233"},
        {"VK_CLEAR_GUARD_1", "12345"},
        {"VK_CLEAR_GUARD_2", "0x12"},
        {"VK_PACED_FAMILIES", "OnlyOne-"},
        {"VK_PACED_FAMILIES", "A-,"},
        {"VK_PACED_FAMILIES", "A -,B-"},
        {"VK_PACED_FAMILIES", "A-,B-,C-"},
    };
    maker::guard_constants built_in = maker::built_in_constants();
    for (const row& r : rows) {
        SCOPED_TRACE(std::string(r.variable) + "=" + r.value);
        // The sector key is valid in each round. No row may use that variable itself, because the
        // map would keep the row's value and drop this one.
        std::map<std::string, std::string> env = {{r.variable, r.value}, {"VK_SECTOR_KEY", "A5 5A"}};
        std::vector<std::string> rejected;
        maker::guard_constants c = maker::constants_from(lookup_in(env), &rejected);
        // Exactly one name is expected, so the valid sector key must not be reported.
        EXPECT_EQ(rejected, std::vector<std::string>{r.variable});
        EXPECT_EQ(c.vendor_access_code, built_in.vendor_access_code);
        EXPECT_EQ(c.vendor_mode_key, built_in.vendor_mode_key);
        EXPECT_EQ(c.tfsl_entry_signature, built_in.tfsl_entry_signature);
        EXPECT_EQ(c.clear_sector_guard_1, built_in.clear_sector_guard_1);
        EXPECT_EQ(c.clear_sector_guard_2, built_in.clear_sector_guard_2);
        EXPECT_EQ(c.paced_families, built_in.paced_families);
        // The other settings still count.
        EXPECT_EQ(c.vendor_sector_key, (std::array<std::uint8_t, 2>{0xA5, 0x5A}));
    }
}

}  // namespace
