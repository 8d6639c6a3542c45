/*
 * Checks that platform::print hands its formatted text whole to the installed backend's
 * write_stdout, for a short line and for one of 2000 characters.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/platform.h"
#include "tests/platform/null_backend.h"

namespace {

struct capture : test_support::null_backend {
    std::string out;
    // Appends, so text arriving in several pieces still compares whole.
    void write_stdout(const char* t, std::size_t n) override { out.append(t, n); }
};

TEST(PlatformPrint, FormatsShortAndLongLinesWhole) {
    capture c;
    platform::install(&c);
    platform::print("%s %d|", "drive", 7);
    std::string longer(2000, 'x');
    platform::print("%s", longer.c_str());
    platform::install(nullptr);
    EXPECT_EQ(c.out, "drive 7|" + longer);
}

}  // namespace
