// The TFSL link of the maker's drive objects through the bus, against the
// console of the drive model: opening and closing, the banner, the byte
// handshake, the receive ring and its polls, the waits and the
// synchronisation, and the limits the link gives the waits that have none.
#include <algorithm>

#include "console_rig.h"
#include "hw/timer.h"

namespace {

using namespace tfsl_test;
using strings = std::vector<std::string>;

constexpr int cmd_fetch = 0xFF;

std::string console_with(const std::string& fields) { return R"("console": {)" + fields + "}"; }
const std::string plain = console_with(R"("banner": "Merle-0304 ready")");

// Gaps between the console bytes the drive took, from `from` on, in ms.
std::vector<double> gaps_ms(const sim::maker_console& c, std::size_t from) {
    std::vector<double> out;
    for (std::size_t i = from + 1; i < c.host_bytes().size(); ++i)
        out.push_back(static_cast<double>(c.host_bytes()[i].t_ns - c.host_bytes()[i - 1].t_ns) / sim::ns_per_ms);
    return out;
}

unsigned count_of(const strings& texts, const std::string& text) {
    return static_cast<unsigned>(std::count(texts.begin(), texts.end(), text));
}

TEST(Link, OpenWakesTheConsoleAndCloseLeavesIt) {
    link_rig r(plain);
    ASSERT_NE(r.link, nullptr);
    const u32 before = r.link->command_timeout();
    EXPECT_EQ(r.open(), 0);
    EXPECT_EQ(r.link->is_active(), 1);
    EXPECT_EQ(r.link->command_timeout(), 5000u);
    EXPECT_FALSE(r.link->interrupts_enabled()) << "the link runs polled";
    EXPECT_EQ(r.console().transcript(), (strings{"enter", "byte 2E", "byte 0C"}));
    EXPECT_EQ(reports::texts(), (strings{"Starting TFSL...", "TFSL started"}));
    EXPECT_TRUE(r.link->rx_empty()) << "the banner was read and the rest dropped";

    EXPECT_EQ(r.link->send_string("/\r"), 2);
    EXPECT_EQ(r.link->wait_for_byte('>', 1000, nullptr, nullptr), 0);
    reports::texts().clear();
    const double leave_s = r.now_s();
    EXPECT_EQ(r.close(), 0);
    EXPECT_EQ(r.link->is_active(), 0);
    EXPECT_EQ(r.link->command_timeout(), before);
    const strings t = r.console().transcript();
    EXPECT_EQ(strings(t.end() - 3, t.end()), (strings{"leave", "byte 14", "reset"}));
    EXPECT_GE(r.now_s() - leave_s, 15.0) << "the countdown after a leave without ERR";
    EXPECT_EQ(reports::texts().front(), "Closing TFSL...");
    EXPECT_EQ(count_of(reports::texts(), "Closing TFSL...15"), 1u);
    EXPECT_EQ(count_of(reports::texts(), "Closing TFSL...01"), 1u);
    EXPECT_EQ(count_of(reports::texts(), "Closing TFSL...00"), 0u);
    EXPECT_EQ(strings(reports::texts().end() - 2, reports::texts().end()),
              (strings{"Resetting device...", "TFSL closed"}));
    EXPECT_EQ(r.disk->commands().back().command, 0xEC) << "IDENTIFY after the reset";
    EXPECT_STREQ(r.link->banner(), "Merle-") << "closing keeps the banner";
}

TEST(Link, CloseWhoseLeaveFailsSkipsTheCountdown) {
    link_rig r(plain);
    ASSERT_EQ(r.open(), 0);
    ASSERT_EQ(r.close(), 0);
    // Outside the console the leave command ends with ERR.
    const double t0 = r.now_s();
    EXPECT_EQ(r.close(), 0);
    EXPECT_LT(r.now_s() - t0, 2.0);
    EXPECT_EQ(count_of(reports::texts(), "Closing TFSL...15"), 1u) << "only the first close counted down";
}

// A reset after leaving that never ends, or an IDENTIFY after it that never
// ends, is given up: the close answers within bounded time.  A reset that
// cannot be carried out is "Unable to close TFSL", with the link still open.
TEST(Link, CloseGivesUpAResetOrIdentifyThatNeverEnds) {
    struct row {
        const char* name;
        const char* fault;
        int result;
        double most_s;
    };
    const row rows[] = {
        {"reset", R"([{"command": "reset", "kind": "busy", "after_command": "0xFE"}])", 2,
         15 + 2 * 32 + dev_ATA_VK::close_reset_limit_s},
        {"IDENTIFY", R"([{"command": "0xEC", "kind": "busy", "after_command": "0xFE"}])", 0,
         15 + 1 + dev_ATA_VK::close_identify_limit_s + 1},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        link_rig r(plain + R"(, "faults": )" + w.fault);
        ASSERT_NE(r.link, nullptr);
        ASSERT_EQ(r.open(), 0);
        const double t0 = r.now_s();
        EXPECT_EQ(r.close(), w.result);
        EXPECT_LT(r.now_s() - t0, w.most_s);
        EXPECT_EQ(r.link->is_active(), w.result == 0 ? 0 : 1);
        EXPECT_EQ(reports::texts().back(), w.result == 0 ? "TFSL closed" : "Unable to close TFSL");
    }
}

TEST(Link, BannerRules) {
    struct row {
        const char* banner;
        const char* stored;
        bool paced;
    };
    const std::string eighty(80, 'x'), longer = eighty + "yz-";
    const row rows[] = {
        {"ABC 1.2-more text", "ABC", false},
        {"Merle-0304 ready", "Merle-", false},
        {"Hadra-0310 ready", "Hadra-", true},
        {"Sorn-0201", "Sorn-", true},
        {"hadra-0310", "hadra-", false},  // compared with case
        {"Hadra 0310-", "Hadra", false},  // cut at the blank: not the name with its '-'
        {eighty.c_str(), eighty.c_str(), false},
        {longer.c_str(), eighty.c_str(), false},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.banner);
        link_rig r(console_with(std::string(R"("banner": ")") + w.banner + "\""));
        ASSERT_EQ(r.open(), 0);
        EXPECT_STREQ(r.link->banner(), w.stored);
        const std::size_t from = r.console().host_bytes().size();
        ASSERT_EQ(r.link->send_string("/2\r"), 3);
        const std::vector<double> gaps = gaps_ms(r.console(), from);
        ASSERT_EQ(gaps.size(), 2u);
        for (double g : gaps) {
            if (w.paced) EXPECT_GE(g, 50.0);
            else EXPECT_LT(g, 5.0);
        }
    }
}

TEST(Link, RefusedStart) {
    link_rig r(console_with(R"("faults": [{"kind": "refuse_entry"}])"));
    const u32 before = r.link->command_timeout();
    EXPECT_EQ(r.open(), 2);
    EXPECT_EQ(reports::texts(), (strings{"Starting TFSL...", "TFSL not supported"}));
    EXPECT_STREQ(r.link->banner(), "\x03");
    EXPECT_EQ(r.link->is_active(), 0);
    EXPECT_TRUE(r.link->interrupts_enabled()) << "interrupts back on";
    EXPECT_FALSE(r.link->interrupt_pending()) << "the status was read";
    EXPECT_EQ(r.link->command_timeout(), before);
    EXPECT_EQ(r.link->send_byte('/'), 0);
}

// A start whose console never answers a wake byte leaves the link as it
// found it and fails, instead of waiting for ever.
TEST(Link, StartWithoutAWakeReply) {
    for (int wake : {0x2E, 0x0C}) {
        SCOPED_TRACE(wake);
        link_rig r(console_with(R"("faults": [{"kind": "no_reply", "byte": )" + std::to_string(wake) + "}]"));
        const u32 before = r.link->command_timeout();
        const double t0 = r.now_s();
        EXPECT_NE(r.open(), 0);
        EXPECT_GE(r.now_s() - t0, dev_ATA_VK::wake_reply_limit_ms / 1000.0);
        EXPECT_LT(r.now_s() - t0, dev_ATA_VK::wake_reply_limit_ms / 1000.0 + 2);
        EXPECT_EQ(r.link->is_active(), 0);
        EXPECT_EQ(r.link->command_timeout(), before);
        EXPECT_TRUE(r.link->interrupts_enabled());
        EXPECT_FALSE(r.console().in_console()) << "the drive was told to leave";
        EXPECT_EQ(reports::texts().back(), "Unknown error");
    }
    // A late reply within the limit is waited for.
    link_rig r(console_with(R"("faults": [{"kind": "late_reply", "byte": 46, "ms": 4000}])"));
    EXPECT_EQ(r.open(), 0);
}

// A retry enters the console again while the link is open; the time-out the
// close puts back is still the one from before the first entry.
TEST(Link, ReentryKeepsTheSavedTimeout) {
    link_rig r(plain);
    const u32 before = r.link->command_timeout();
    ASSERT_NE(before, 5000u);
    ASSERT_EQ(r.open(), 0);
    ASSERT_EQ(r.open(), 0);
    EXPECT_EQ(count_of(r.console().transcript(), "enter"), 2u);
    ASSERT_EQ(r.close(), 0);
    EXPECT_EQ(r.link->command_timeout(), before);
}

TEST(Link, ClosedLinkSendsNothingAndPollsOnlyWhereAsked) {
    link_rig r(plain);
    r.link->disable_interrupts();
    EXPECT_EQ(r.link->send_byte('x'), 0);
    EXPECT_EQ(r.link->send_string("abc"), 0);
    EXPECT_EQ(r.link->send_string(nullptr), 0);
    EXPECT_TRUE(r.link->rx_empty());
    EXPECT_EQ(r.commands(cmd_fetch), 0u) << "rx_empty on a closed link does not poll";
    r.link->flush_rx();
    EXPECT_EQ(r.commands(cmd_fetch), 1u) << "flush_rx polls on a closed link";
    r.link->accept_scanned();
    EXPECT_EQ(r.commands(cmd_fetch), 2u) << "and so does accept_scanned";
    EXPECT_TRUE(r.console().host_bytes().empty());
    // Reads on a closed link with an empty ring answer at once.
    const double t0 = r.now_s();
    EXPECT_EQ(r.link->read_byte(), 0);
    EXPECT_EQ(r.link->peek_byte(), 0);
    EXPECT_LT(r.now_s() - t0, 0.1);
}

TEST(Link, ReadsWaitForAByteWithinTheirLimit) {
    link_rig r(console_with(R"("banner": "Merle-0304", "faults": [{"kind": "late_reply", "line": "/", "ms": 3000}])"));
    ASSERT_EQ(r.open(), 0);
    ASSERT_EQ(r.link->send_string("/\r"), 2);
    EXPECT_EQ(r.link->peek_byte(), '\r') << "a late byte is waited for";
    EXPECT_EQ(r.link->read_byte(), '\r');
    EXPECT_EQ(r.link->read_byte(), '\n');
    EXPECT_EQ(r.link->read_byte(), '>');
    const double t0 = r.now_s();
    EXPECT_EQ(r.link->read_byte(), 0) << "nothing more comes";
    EXPECT_GE(r.now_s() - t0, dev_ATA_VK::read_limit_ms / 1000.0);
    EXPECT_LT(r.now_s() - t0, dev_ATA_VK::read_limit_ms / 1000.0 + 1);
}

// One poll fetches a whole reply, issuing 0xFF again while the count is
// above 1, and answers the count of its last fetch.
TEST(Link, PollChainsFetchesWhileTheCountIsAboveOne) {
    link_rig r(plain);
    ASSERT_EQ(r.open(), 0);
    ASSERT_EQ(r.link->send_string("/2\r"), 3);
    r.c->get_timer()->wait_ms(5);
    EXPECT_EQ(r.console().queued(), 3u) << "the prompt is waiting";
    EXPECT_EQ(r.link->poll_receive(), 1);
    EXPECT_EQ(r.console().queued(), 0u);
    EXPECT_EQ(r.link->poll_receive(), 0) << "nothing left: the fetch ends with ERR";
    EXPECT_EQ(r.link->read_byte(), '\r');
    EXPECT_EQ(r.link->read_byte(), '\n');
    EXPECT_EQ(r.link->read_byte(), '>');
}

// More output than the ring holds: the poll stops one byte short of full,
// the rest stays in the drive until the ring has room again.
TEST(Link, FullRingLeavesTheRestInTheDrive) {
    link_rig r(console_with(R"("faults": [{"kind": "flood", "line": "/", "bytes": 20000}])"));
    ASSERT_EQ(r.open(), 0);
    ASSERT_EQ(r.link->send_string("/\r"), 2);
    r.c->get_timer()->wait_ms(5);
    r.link->poll_receive();
    EXPECT_EQ(r.console().queued(), 20003u - (dev_ATA_VK::rx_ring_bytes - 1));
    EXPECT_FALSE(r.link->rx_empty()) << "a full ring does not look empty";
    std::string got;
    for (int i = 0; i < 20003; ++i) got += r.link->read_byte();
    EXPECT_EQ(got.substr(0, 3), "abc");
    EXPECT_EQ(got.substr(got.size() - 3), "\r\n>") << "every byte came, in order";
    EXPECT_EQ(got[26], 'a');
}

TEST(Link, DriveThatStopsTakingBytes) {
    link_rig r(console_with(R"("faults": [{"kind": "stop_taking", "bytes": 4}])"));
    ASSERT_EQ(r.open(), 0);  // '.' and 0x0C
    const double t0 = r.now_s();
    EXPECT_EQ(r.link->send_string("/2\r"), 2) << "the third byte is not taken";
    EXPECT_GE(r.now_s() - t0, 5.0) << "within the link's time-out";
    EXPECT_LT(r.now_s() - t0, 6.0);
    EXPECT_EQ(r.link->send_byte('x'), 0);
}

TEST(Link, WaitForStringLeavesTheScanOnTheMatch) {
    link_rig r(plain);
    ASSERT_EQ(r.open(), 0);
    ASSERT_EQ(r.link->send_string("/\r"), 2);
    EXPECT_EQ(r.link->wait_for_string(">", 1000, reports::take, nullptr), 0);
    EXPECT_TRUE(reports::has("Waiting for \">\"..."));
    EXPECT_TRUE(reports::has("Waiting for \">\"...01"));
    EXPECT_EQ(reports::texts().back(), "Received \">\"");
    r.link->accept_scanned();
    EXPECT_EQ(r.link->read_byte(), '>') << "what came before the match is consumed, the match is not";
    EXPECT_TRUE(r.link->rx_empty());
}

TEST(Link, WaitForStringLimitsAndPatterns) {
    link_rig r(console_with(R"("banner": "Merle-0304", "faults": [{"kind": "late_reply", "line": "/2", "ms": 30000}])"));
    ASSERT_EQ(r.open(), 0);
    const std::string longest(256, 'q'), too_long(257, 'q');
    reports::texts().clear();
    EXPECT_EQ(r.link->wait_for_string(too_long.c_str(), 1000, reports::take, nullptr), 2);
    EXPECT_TRUE(reports::texts().empty()) << "a bad argument reports nothing";
    double t0 = r.now_s();
    EXPECT_EQ(r.link->wait_for_string(longest.c_str(), 1000, reports::take, nullptr), 1);
    EXPECT_GE(r.now_s() - t0, 1.0);
    EXPECT_EQ(reports::texts().back(), "Wait for \"" + longest + "\" timed out");
    // Control bytes are written out in the reports.
    EXPECT_EQ(r.link->wait_for_string("\r\n>", 10, reports::take, nullptr), 1);
    EXPECT_EQ(reports::texts().back(), "Wait for \"\\r\\n>\" timed out");
    // Without a limit the wait lasts until the pattern comes.
    ASSERT_EQ(r.link->send_string("/2\r"), 3);
    t0 = r.now_s();
    EXPECT_EQ(r.link->wait_for_string("\n>", 0, nullptr, nullptr), 0);
    EXPECT_GE(r.now_s() - t0, 30.0);
}

std::string echoed;
void echo_into(cmd_TFSL*, char c) { echoed += c; }

TEST(Link, WaitForCount) {
    link_rig r(plain);
    ASSERT_EQ(r.open(), 0);
    reports::texts().clear();
    EXPECT_EQ(r.link->wait_for_count(0, 1000, reports::take, nullptr), 2);
    EXPECT_EQ(r.link->wait_for_count(-1, 1000, reports::take, nullptr), 2);
    EXPECT_TRUE(reports::texts().empty());
    ASSERT_EQ(r.link->send_string("/\r"), 2);
    echoed.clear();
    EXPECT_EQ(r.link->wait_for_count(3, 1000, reports::take, echo_into), 0);
    EXPECT_EQ(echoed, "\r\n>");
    EXPECT_EQ(reports::texts().front(), "Waiting for 3 characters...");
    EXPECT_TRUE(reports::has("Waiting for 1 character...01"));
    for (const std::string& t : reports::texts()) EXPECT_EQ(t.find("Waiting for 0 "), std::string::npos) << t;
    EXPECT_EQ(reports::texts().back(), "Received 3 characters");
    r.link->accept_scanned();
    EXPECT_EQ(r.link->read_byte(), '>') << "the scan stays on the last byte counted";
    EXPECT_EQ(r.link->wait_for_count(1, 100, reports::take, nullptr), 1);
    EXPECT_EQ(reports::texts().back(), "Wait for 1 character timed out");
}

TEST(Link, Synchronize) {
    // No reply to 0xCC within 2000 ms ends it at once (the console in line
    // mode does not answer it).
    {
        link_rig r(plain);
        EXPECT_EQ(r.link->synchronize(), 1) << "closed link";
        ASSERT_EQ(r.open(), 0);
        const std::size_t from = r.console().host_bytes().size();
        const double t0 = r.now_s();
        EXPECT_EQ(r.link->synchronize(), 1);
        EXPECT_EQ(r.console().host_bytes().size() - from, 1u);
        EXPECT_GE(r.now_s() - t0, 2.0);
        EXPECT_LT(r.now_s() - t0, 2.5);
    }
    // A wrong reply byte is tried again, up to 50 times: the configuration
    // receiver echoes every 0xCC.
    {
        link_rig r(plain);
        ASSERT_EQ(r.open(), 0);
        ASSERT_EQ(r.link->send_string("K1\r"), 3);
        const std::size_t from = r.console().host_bytes().size();
        EXPECT_EQ(r.link->synchronize(), 1);
        EXPECT_EQ(r.console().host_bytes().size() - from, 50u);
    }
    // The block receiver answers 'w' and 0x88.
    {
        link_rig r(plain);
        ASSERT_EQ(r.open(), 0);
        ASSERT_EQ(r.link->send_string("f\r"), 2);
        EXPECT_EQ(r.link->synchronize(), 0);
        EXPECT_EQ(r.link->synchronize(), 0) << "again while synchronised";
    }
}

}  // namespace
