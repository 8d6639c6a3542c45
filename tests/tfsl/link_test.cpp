// The TFSL link of the maker's drive objects against the drive's console.
#include "console_rig.h"

namespace {

using namespace tfsl_test;

const char* const plain_console = R"("console": {"banner": "Merle-0304 ready"})";

TEST(Link, OpensWakesAndCloses) {
    link_rig r(plain_console);
    ASSERT_NE(r.link, nullptr);
    EXPECT_EQ(r.open(), 0);
    EXPECT_STREQ(r.link->banner(), "Merle-");
    EXPECT_EQ(r.link->is_active(), 1);
    EXPECT_EQ(r.link->send_string("/\r"), 2);
    EXPECT_EQ(r.link->wait_for_byte('>', 1000, nullptr, nullptr), 0);
    EXPECT_EQ(r.close(), 0);
    EXPECT_EQ(r.link->is_active(), 0);
    for (const std::string& t : r.console().transcript()) std::printf("%s\n", t.c_str());
    for (const std::string& t : reports::texts()) std::printf("[%s]\n", t.c_str());
    std::printf("t=%f\n", r.now_s());
}

}  // namespace
