// splash as a whole in DOSBox: SPLCHECK.COM runs SPLASH.EXE and reports what
// the hardware shows, the install check, and what one disarming call does.
// One DOSBox run per scenario.
#include <gtest/gtest.h>

#include "tests/splash/dosbox_run.h"
#include "tests/splash/splash_files.h"

namespace splash_test {
namespace {

std::string hex(const std::string& bytes) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Registers after an install check, as the check program writes them: AX,
// BX, CX, DX (then DI), each word low byte first.
std::string regs_hex(uint16_t ax) {
    const std::string words = {char(ax & 0xFF), char(ax >> 8), 0x11, 0x11, 0x22, 0x22, 0x33, 0x33};
    return hex(words);
}

struct dosbox_case {
    const char* name;
    const char* command;
    std::map<std::string, std::string> expected;   // in addition to the picture and the first check
    const char* planes_after;                      // a second plane dump that must show the picture
};

const std::string active = hex("ActivE");
const std::string vesa = hex("VESA");

const dosbox_case dosbox_cases[] = {
    {"queries_then_character",
     "SPLCHECK T",
     {{"mode_info", "004F"}, {"vesa", "004F"}, {"vesa_buf", vesa},          // the BIOS answered
      {"check2_buf", active}, {"mode_queries", "13"},                       // and the hook stayed armed
      {"mode_after", "03"}, {"text0", "0758"}, {"text1", "0720"},           // 'X' on a cleared screen
      {"text_last", "0720"}, {"cursor", "0001"}},
     nullptr},
    {"mode_set", "SPLCHECK M", {{"mode_after", "13"}}, "PLANES2.BIN"},
};

void PrintTo(const dosbox_case& c, std::ostream* os) { *os << c.name; }

class SplashInDosbox : public ::testing::TestWithParam<dosbox_case> {};

TEST_P(SplashInDosbox, ShowsThePictureAnswersTheCheckAndGivesTheScreenBack) {
    if (!dosbox_run::why_unavailable().empty())
        GTEST_SKIP() << "DOSBox cannot start here, so the DOSBox level of the splash tests is skipped: "
                     << dosbox_run::why_unavailable();
    const dosbox_case& c = GetParam();
    dosbox_run dos(c.name);
    dos.add_file("SPLASH.EXE", built_splash());
    dos.add_file("SPLCHECK.COM", file_bytes(SPLCHECK_COM));
    ASSERT_TRUE(dos.run(c.command)) << "DOSBox failed or ran out of time:\n" << dos.log();
    ASSERT_TRUE(dos.has_file("RESULT.TXT")) << "no results from the check program:\n" << dos.log();
    auto results = parse_results(dos.file("RESULT.TXT"));
    auto value = [&](const std::string& key) {
        const auto it = results.find(key);
        return it == results.end() ? std::string("(missing)") : it->second;
    };

    EXPECT_EQ(value("exec"), "0300") << "splash must stay resident with exit code 0";
    EXPECT_EQ(value("mode"), "13");
    EXPECT_EQ(value("seq04"), "06");     // chain-4 off
    EXPECT_EQ(value("seq02"), "08");     // the map mask of the last plane
    EXPECT_EQ(value("crtc14"), "00");
    EXPECT_EQ(value("crtc17"), "E3");
    EXPECT_EQ(value("crtc09"), "40");    // 400 lines
    EXPECT_EQ(dos.file("DAC.BIN"), built_palette());
    EXPECT_TRUE(dos.file("PLANES.BIN") == built_planes()) << "the planes do not hold the picture";

    EXPECT_EQ(value("check_buf"), active);
    EXPECT_EQ(value("check_regs").substr(0, 16), regs_hex(0x4F00)) << "the install check changed registers";

    for (const auto& [key, want] : c.expected) EXPECT_EQ(value(key), want) << key;
    if (results.count("dcc")) {
        EXPECT_EQ(value("dcc").substr(2), "1A") << "display combination not answered";
    }
    if (c.planes_after) {
        EXPECT_TRUE(dos.file(c.planes_after) == built_planes()) << "the mode set lost the picture";
    }

    // Disarmed: the install check is an ordinary VESA call for the BIOS.
    EXPECT_EQ(value("pass_regs").substr(0, 4), "4F00");
    EXPECT_EQ(value("pass_buf").substr(0, 8), vesa);
}

INSTANTIATE_TEST_SUITE_P(Scenarios, SplashInDosbox, ::testing::ValuesIn(dosbox_cases),
                         [](const auto& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace splash_test
