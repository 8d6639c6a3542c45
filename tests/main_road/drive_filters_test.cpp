// The "-k" unique-id test and the "-q" qualifier pattern.
#include <gtest/gtest.h>

#include "upgrade/drive_filters.h"

namespace {

struct id_case {
    const char* id;
    const char* pattern;
    bool matches;
};

TEST(UniqueIdFilter, ComparesWithinTheIdAndTakesQuestionMarks) {
    const id_case cases[] = {
        {"A5C", "A5C", true},
        {"a5c", "A5C", true},
        {"A5C", "A5D", false},
        {"A5C", "??C", true},
        {"A5C", "A?", true},         // a shorter text tests only its own length
        {"A5C", "", true},
        // Past the end of the id only '?' matches; nothing behind the id's
        // last character can pass for it.
        {"A5C", "A5CX", false},
        {"A5C", "A5C?", true},
        {"", "X", false},
        {"XYZW5", "????5", true},
        {"XYZW4", "????5", false},
    };
    for (const id_case& c : cases)
        EXPECT_EQ(unique_id_matches(c.id, c.pattern), c.matches) << c.id << " / " << c.pattern;
}

struct pattern_case {
    const char* pattern;
    const char* qualifier;
    bool matches;
};

TEST(QualifierFilter, MatchesTheWholeQualifierAsAFileNamePattern) {
    const pattern_case cases[] = {
        {"A*", "ABC", true},
        {"a*", "ABC", true},
        {"ABC", "abc", true},
        {"AB", "ABC", false},      // the whole qualifier
        {"*C", "ABC", true},
        {"*D", "ABC", false},
        {"A?C", "ABC", true},
        {"A?C", "AC", false},
        {"[AX]BC", "ABC", true},
        {"[a-c]BC", "BBC", true},
        {"[!A]BC", "ABC", false},
        {"[^A]BC", "XBC", true},
        {"R1/X", "R1\\X", true},   // the two separators match each other
        {"R1\\*", "R1/X", true},
        {"[AB", "[AB", true},      // an unclosed bracket is an ordinary character
        {"*", "", true},
        {"?", "", false},
        {"*B*", "ABC", true},
    };
    for (const pattern_case& c : cases)
        EXPECT_EQ(qualifier_matches(c.pattern, c.qualifier), c.matches) << c.pattern << " / " << c.qualifier;
}

}  // namespace
