/*
 * Finds drive families in the table, decides whether a drive belongs to one, and applies the
 * revision rules of three families. Membership goes through the row found by id, then by its code
 * or its model list. The checks for families 3 and 5 sort the new and the current revision into
 * numbered groups and refuse a pair from different groups, while family 6 knows a few exact
 * revisions. Revisions are ordered as text by compare_revisions, character by character, not as
 * numbers.
 */
#include "upgrade/family_table.h"

#include <cctype>
#include <cstring>
#include <initializer_list>

#include "upgrade/message_stream.h"

namespace {

// A half-open range of revisions: at least low and below high.
struct revision_range {
    const char* low;
    const char* high;
};

struct revision_group {
    int group;
    revision_range range;
};

bool in_range(const char* r, const revision_range& range) {
    return compare_revisions(r, range.low) >= 0 && compare_revisions(r, range.high) < 0;
}

// Gives the group of the first range that holds the revision, or 0 when none does. Callers have to
// rule out 0 before they compare two groups, or two unknown revisions would count as a match.
template <std::size_t n>
int group_of(const revision_group (&groups)[n], const char* r) {
    for (const auto& g : groups)
        if (in_range(r, g.range)) return g.group;
    return 0;
}

// A group may cover separate ranges: 3.10 and 5.20 are both in group 1. The upper bound is
// excluded, so 3.40 is in group 2, and 5.45 falls in no group.
constexpr revision_group family5_groups[] = {
    {1, {"3.00", "3.40"}}, {1, {"3.50", "3.60"}}, {1, {"5.00", "5.40"}},
    {2, {"3.40", "3.50"}},
    {3, {"3.60", "3.90"}}, {3, {"5.60", "5.90"}},
    {4, {"3.90", "4.00"}},
    {5, {"9.00", "9.40"}},
};

constexpr revision_group family3_groups[] = {
    {1, {"3.00", "3.30"}}, {1, {"5.00", "6.00"}},
    {2, {"3.30", "3.50"}}, {2, {"6.00", "7.00"}},
    {3, {"3.50", "3.90"}}, {3, {"7.00", "8.00"}},
};

// Pairs of revisions (in either order) between which a family-3 upgrade
// needs every file of the package.
bool needs_every_file(const char* a, const char* b) {
    // The lower bound 3.50 counts as well. A longer text sorts after its own prefix, so "3.53 001"
    // fails here and passes the test for above 3.53 in one_way.
    auto at_most_353 = [](const char* r) {
        return compare_revisions(r, "3.50") >= 0 && compare_revisions(r, "3.53") <= 0;
    };
    auto one_way = [&](const char* x, const char* y) {
        bool y_below_303 = in_range(y, {"3.00", "3.03"});
        if (in_range(x, {"3.03", "3.30"}) && y_below_303) return true;
        if (in_range(x, {"5.00", "6.00"}) && y_below_303) return true;
        if (compare_revisions(x, "3.53") > 0 && compare_revisions(x, "3.90") < 0 && at_most_353(y)) return true;
        if (in_range(x, {"7.00", "8.00"}) && at_most_353(y)) return true;
        return false;
    };
    return one_way(a, b) || one_way(b, a);
}

int not_in_family() {
    message_print("Not in given firmware family\n");
    return revision_not_in_family;
}

}  // namespace

const family_row* find_family_row(s32 id) {
    for (int i = 0; i < family_table_rows; ++i)
        if (family_table[i].id == id) return &family_table[i];
    return nullptr;
}

const family_row* find_family_by_name(const char* name) {
    if (!name) return nullptr;
    for (int i = 0; i < family_table_rows; ++i)
        if (compare_revisions(family_table[i].name, name) == 0) return &family_table[i];
    return nullptr;
}

int in_family(s32 id, const char* model_word, u16 drive_code) {
    const family_row* row = find_family_row(id);
    if (!row) return 0;
    if (row->match_by_code == 1) return row->code == drive_code ? 1 : 0;
    if (!row->models || !model_word) return 0;
    for (const char* const* m = row->models; *m; ++m)
        if (std::strcmp(*m, model_word) == 0) return 1;
    return 0;
}

// After a '*' the scan remembers the pattern behind it and the next text position; on a mismatch
// it resumes there, letting the '*' take one character more. With "a*bc" and "abbc", the first b
// fits, the second fails against c, and the retry from the second b matches. Going back to the
// latest '*' is enough. Case counts here.
int wildcard_match(const char* pattern, const char* text) {
    const char* p = pattern;
    const char* t = text;
    while (*t && *p != '*') {
        if (*p != '?' && *p != *t) return 0;
        ++p;
        ++t;
    }
    const char* back_p = nullptr;
    const char* back_t = nullptr;
    while (*t) {
        if (*p == '*') {
            if (!*++p) return 1;
            back_p = p;
            back_t = t + 1;
        } else if (*p == '?' || *p == *t) {
            ++p;
            ++t;
        } else {
            if (!back_p) return 0;
            p = back_p;
            t = back_t++;
        }
    }
    while (*p == '*') ++p;
    return *p ? 0 : 1;
}

// The result is negative, zero or positive, as with strcmp. Digits have no numeric weight, so
// "10.00" sorts before "3.00". Neither text may be null.
int compare_revisions(const char* a, const char* b) {
    const unsigned char* x = reinterpret_cast<const unsigned char*>(a);
    const unsigned char* y = reinterpret_cast<const unsigned char*>(b);
    for (;; ++x, ++y) {
        int cx = std::tolower(*x);
        int cy = std::tolower(*y);
        if (cx != cy || !cx) return cx - cy;
    }
}

int check_family6_revision(const char* current) {
    message_print("Heron family: checking the firmware group of the drive");
    message_print("\n");
    if (!current) return not_in_family();
    for (const char* r : {"3.34 092", "3.90 191"})
        if (compare_revisions(current, r) == 0) return revision_first_group;
    for (const char* r : {"3.39 177", "3.64 189"})
        if (compare_revisions(current, r) == 0) return revision_second_group;
    return not_in_family();
}

int check_family5_revision(const char* new_revision, const char* current) {
    if (!new_revision || !current) return not_in_family();
    if (compare_revisions(new_revision, "X.42") == 0 || compare_revisions(new_revision, "Y.42") == 0 ||
        compare_revisions(current, "0.21") == 0)
        return revision_go_on;
    int g = group_of(family5_groups, new_revision);
    if (g != 0 && g == group_of(family5_groups, current)) return revision_go_on;
    return not_in_family();
}

// *full_upgrade is set to true or left untouched, so the caller has to initialize it. The two
// modules are tested for presence alone, and just when the pair of revisions needs every file.
int check_family3_revision(const char* new_revision, const char* current, const firmware_module* overlay0,
                           const firmware_module* certificate, bool* full_upgrade) {
    if (!new_revision || !current) return not_in_family();
    int g = group_of(family3_groups, new_revision);
    if (g == 0 || g != group_of(family3_groups, current)) return not_in_family();
    if (!needs_every_file(new_revision, current)) return revision_go_on;
    if (!overlay0 || !certificate) {
        message_print("All firmware files are required for this upgrade\n");
        return revision_files_missing;
    }
    if (full_upgrade) *full_upgrade = true;
    return revision_go_on;
}
