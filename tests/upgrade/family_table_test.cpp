/*
 * Checks the table of firmware families and the functions that work with families: lookup by id
 * and name, membership by model or code, wildcard matching and the revision rules of families 3, 5
 * and 6. The first test walks the table and holds its rows to their rules; the others run lists of
 * cases through the functions. A revision check answers 2 when the revisions fit no group, and the
 * tests tie that answer to the message caught by captured_output.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <set>
#include <string>

#include "tests/upgrade/module_fixture.h"
#include "tests/upgrade/package_dir.h"
#include "upgrade/family_table.h"

namespace {

bool listed(std::initializer_list<s32> ids, s32 id) {
    for (s32 i : ids)
        if (i == id) return true;
    return false;
}

TEST(FamilyTable, RowsFollowTheTableRules) {
    ASSERT_EQ(family_table_rows, 91);
    // insert reports a repeat through its bool. Ids, names and codes must be unique, or a lookup
    // could have more than one answer.
    std::set<s32> ids;
    std::set<std::string> names;
    std::set<u16> codes;
    bool some_id_differs_from_its_row = false;
    for (int i = 0; i < family_table_rows; ++i) {
        const family_row& r = family_table[i];
        SCOPED_TRACE(r.name);
        EXPECT_TRUE(ids.insert(r.id).second) << "repeated id " << r.id;
        // Names are looked up without regard to case, so two that differ only in case count as a
        // repeat.
        std::string folded = r.name;
        for (auto& c : folded) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        EXPECT_TRUE(names.insert(folded).second) << "repeated name";
        EXPECT_EQ(std::string(r.heading), std::string(r.id == 0 ? "No" : r.name) + " models:");
        if (r.id != i) some_id_differs_from_its_row = true;

        // The two columns vary independently: ids 5 and 7 have 0 in both, ids 1, 2, 3 and 6 have
        // path 0 with format 1, and id 0 has path 1 with format 0.
        EXPECT_EQ(r.download_path, listed({1, 2, 3, 5, 6, 7}, r.id) ? 0 : 1);
        EXPECT_EQ(r.descriptor_format, listed({0, 5, 7}, r.id) ? 0 : 1);
        if (r.id == 0) {
            EXPECT_STREQ(r.name, "None");
            EXPECT_EQ(r.models, nullptr);
            // Row 0 has no model list, and the count below would read through its null pointer.
            continue;
        }
        ASSERT_NE(r.models, nullptr);
        int count = 0;
        while (r.models[count]) ++count;
        // These families are matched by model number; the rest are matched by code and carry one
        // display text in place of a model list.
        const bool by_model = (r.id >= 1 && r.id <= 24) || r.id == 34 || r.id == 82;
        if (by_model) {
            EXPECT_EQ(r.match_by_code, 0);
            EXPECT_GE(count, 1);
            EXPECT_LE(count, 16);
            for (int m = 0; m < count; ++m) EXPECT_EQ(std::string(r.models[m]).substr(0, 2), "VK");
        } else {
            EXPECT_EQ(r.match_by_code, 1);
            EXPECT_GE(r.code, 0x01);
            EXPECT_LE(r.code, 0x67);
            EXPECT_TRUE(codes.insert(r.code).second) << "repeated code";
            // Twelve characters of text, at most four hex digits of a 16-bit code and the closing
            // zero make 17, so the buffer suffices.
            char display[20];
            std::snprintf(display, sizeof display, "Family Code %02X", r.code);
            ASSERT_EQ(count, 1);
            EXPECT_STREQ(r.models[0], display);
        }
    }
    EXPECT_EQ(family_table[0].id, 0);
    // At least one id differs from its row number, so find_family_row has to search and cannot
    // simply index the table.
    EXPECT_TRUE(some_id_differs_from_its_row);
    for (s32 special : {1, 3, 5, 6, 7, 45}) EXPECT_NE(find_family_row(special), nullptr) << special;
}

TEST(FamilyTable, LookupsAndMembership) {
    EXPECT_EQ(find_family_row(0), &family_table[0]);
    EXPECT_EQ(find_family_row(91), nullptr);
    EXPECT_EQ(find_family_row(-1), nullptr);
    const family_row* sable = find_family_row(8);
    ASSERT_NE(sable, nullptr);
    EXPECT_EQ(find_family_by_name("SABLE"), sable);
    EXPECT_EQ(find_family_by_name("sable"), sable);
    EXPECT_EQ(find_family_by_name("Sable "), nullptr);
    EXPECT_EQ(find_family_by_name("none"), &family_table[0]);

    // Takes the first code-matched row from the table itself, so the cases do not depend on a
    // particular id.
    const family_row* by_code = nullptr;
    for (int i = 0; i < family_table_rows && !by_code; ++i)
        if (family_table[i].match_by_code) by_code = &family_table[i];
    ASSERT_NE(by_code, nullptr);

    struct member_case {
        s32 id;
        const char* model;
        u16 code;
        int expected;
    };
    // Model families ignore the code, and code families ignore the model text, even their own
    // display text. Adding 0x100 leaves the low byte unchanged, so an 8-bit comparison would
    // wrongly match. Id 0 has no members, and an unknown id answers 0 like a mismatch.
    const member_case cases[] = {
        {8, "VK8080A", 0, 1},
        {8, "VK8160A", 0x55, 1},
        {8, "vk8080a", 0, 0},  // model numbers compare with case
        {8, "VK8080", 0, 0},
        {8, nullptr, 0, 0},
        {by_code->id, "anything", by_code->code, 1},
        {by_code->id, "anything", static_cast<u16>(by_code->code + 0x100), 0},  // all 16 bits count
        {by_code->id, by_code->models[0], 0, 0},
        {0, "VK8080A", 0, 0},
        {0, "", 0, 0},
        {999, "VK8080A", 0, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(in_family(c.id, c.model, c.code), c.expected) << c.id << " " << (c.model ? c.model : "null");
}

TEST(WildcardMatch, Patterns) {
    struct wild_case {
        const char* pattern;
        const char* text;
        int expected;
    };
    // A star takes a run of any length, even none, a question mark exactly one character, and the
    // pattern must cover the whole text. *ABA on ABABA needs a retry: ABA fits at the start but
    // leaves BA over, so the star has to grow to AB.
    const wild_case cases[] = {
        {"*", "anything", 1}, {"*", "", 1},         {"", "", 1},         {"", "x", 0},
        {"A?C", "ABC", 1},    {"A?C", "AC", 0},     {"A*", "XA", 0},     {"abc", "ABC", 0},
        {"VK*A", "VK8080A", 1}, {"VK*A", "VK8080B", 0}, {"*80*", "VK8080A", 1}, {"*A*B*C", "xAyyBzzC", 1},
        {"*AB", "AAB", 1},    {"*ABA", "ABABA", 1}, {"a**b", "ab", 1},   {"?", "", 0},
        {"3.1?", "3.10", 1},  {"3.1?", "3.100", 0}, {"*.1*", "3.10", 1}, {"***", "", 1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(wildcard_match(c.pattern, c.text), c.expected) << c.pattern << " / " << c.text;
}

struct revision_case {
    const char* new_revision;
    const char* current;
    int expected;
};

TEST(RevisionRules, FamilyFiveGroups) {
    // Equal revisions are not enough: 2.00 against 2.00 answers 2. Group edges show in
    // neighbouring rows, where 9.10 goes with 9.39 but not with 9.40. Letters in a revision are
    // accepted in either case.
    const revision_case cases[] = {
        {"3.45", "3.41 ABC", 0}, {"3.45", "3.55", 2},  {"3.10", "3.55", 0},  {"3.10", "5.20", 0},
        {"3.65", "5.70", 0},     {"3.95", "3.90", 0},  {"9.10", "9.39", 0},  {"9.10", "9.40", 2},
        {"3.39", "3.40", 2},     {"x.42", "3.10", 0},  {"Y.42", "7.00", 0},  {"7.00", "0.21", 0},
        {"2.00", "2.00", 2},     {"5.45", "5.45", 2},  {"3.6a", "3.6B", 0},
    };
    for (const auto& c : cases) {
        test_support::captured_output out;
        EXPECT_EQ(check_family5_revision(c.new_revision, c.current), c.expected) << c.new_revision << " " << c.current;
        EXPECT_EQ(out.saw("Not in given firmware family\n"), c.expected == 2);
    }
}

TEST(RevisionRules, FamilyThreeGroupsAndFullUpgrades) {
    struct three_case {
        const char* new_revision;
        const char* current;
        bool overlay0, cert;
        int expected;
        bool full;
    };
    // 3.10 and 3.05 go together without further files, but 3.10 and 3.01 need a full upgrade with
    // both overlay 0 and the cert. If either is missing, the answer is 3 and full stays false.
    // Having both does not help revisions that fit no group, such as 8.00 with 8.00.
    const three_case cases[] = {
        {"3.10", "3.01", true, true, 0, true},
        {"3.10", "3.01", false, true, 3, false},
        {"3.10", "3.01", true, false, 3, false},
        {"3.01", "3.10", true, true, 0, true},  // either order
        {"3.10", "3.05", false, false, 0, false},
        {"5.50", "3.02", true, true, 0, true},
        {"3.60", "3.53", true, true, 0, true},   // 3.53 belongs to the low side
        {"3.60", "3.54", false, false, 0, false},
        {"3.53", "3.50", false, false, 0, false},  // neither above 3.53
        {"7.10", "3.50", true, true, 0, true},
        {"3.10", "3.40", true, true, 2, false},
        {"6.10", "3.35", false, false, 0, false},
        {"8.00", "8.00", true, true, 2, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.new_revision) + " " + c.current);
        test_support::captured_output out;
        // Left as constructed, these pass a null module pointer, which stands for a file that was
        // not supplied.
        test_support::parsed_module po, pc;
        if (c.overlay0) po = test_support::parse_plan(test_support::plan_of(package_tool::kind::overlay));
        if (c.cert) pc = test_support::parse_plan(test_support::plan_of(package_tool::kind::cert));
        bool full = false;
        EXPECT_EQ(check_family3_revision(c.new_revision, c.current, po.module.get(), pc.module.get(), &full),
                  c.expected);
        EXPECT_EQ(full, c.full);
        EXPECT_EQ(out.saw("All firmware files are required for this upgrade\n"), c.expected == 3);
        EXPECT_EQ(out.saw("Not in given firmware family\n"), c.expected == 2);
    }
}

TEST(RevisionRules, FamilySixReportsTheGroup) {
    // The current revision alone decides, hence the null new_revision. The part after the blank
    // counts: 3.34 092 gives 110, while 3.34 and 3.34 093 give 2.
    const revision_case cases[] = {
        {nullptr, "3.34 092", 110}, {nullptr, "3.90 191", 110}, {nullptr, "3.39 177", 125},
        {nullptr, "3.64 189", 125}, {nullptr, "3.34", 2},        {nullptr, "3.34 093", 2},
    };
    for (const auto& c : cases) {
        test_support::captured_output out;
        EXPECT_EQ(check_family6_revision(c.current), c.expected) << c.current;
        EXPECT_TRUE(out.saw("Heron family")) << out.out;
        EXPECT_EQ(out.saw("Not in given firmware family\n"), c.expected == 2);
    }
}

}  // namespace
