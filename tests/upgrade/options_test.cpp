#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/upgrade/package_dir.h"
#include "upgrade/family_table.h"
#include "upgrade/message_stream.h"
#include "upgrade/options.h"

namespace {

// Collects standard output and counts window clears, so that both can be compared after the parser
// has returned.
struct console : test_support::null_backend {
    std::string out;
    int clears = 0;
    void write_stdout(const char* t, std::size_t n) override { out.append(t, n); }
    void clear_window() override { ++clears; }
};

// What one run left behind. The texts in options are readable only within the check callback, and
// a returned copy has default options; the other fields are plain values that stay usable.
struct parsed {
    int result;
    upgrade_options options;
    std::string out;
    int clears;
    bool stream_set;
};

// Runs the parser over the words; the check runs while the words, into
// which the option texts point, are still alive.
parsed parse(std::vector<std::string> words, const std::function<void(const parsed&)>& check = nullptr) {
    // The program name takes argv[0]. It has to go in before any pointer is taken, because
    // inserting shifts the strings and may reallocate the vector.
    words.insert(words.begin(), "dravolin");
    std::vector<char*> argv;
    for (auto& w : words) argv.push_back(w.data());
    // The closing null mirrors what main receives and is not counted: for the single word "-b",
    // words.size() is 2 while argv has 3 entries.
    argv.push_back(nullptr);
    console c;
    platform::install(&c);
    // Starting from no stream lets message_stream_set() show whether the parser itself chose one.
    message_stream = stream_target::none;
    // Globals outlive a call, so without the reset a family or delay from one row would show up in
    // the next. They are not reset after the run, which is what lets the check callback read them.
    reset_option_globals();
    parsed p;
    p.result = parse_options(static_cast<int>(words.size()), argv.data(), p.options);
    p.stream_set = message_stream_set();
    message_stream = stream_target::none;
    // The console is a local object, so the platform must let go of it before this function
    // returns.
    platform::install(nullptr);
    p.out = c.out;
    p.clears = c.clears;
    if (check) check(p);
    p.options = upgrade_options{};  // its texts would outlive the words
    return p;
}

const family_row& row_with(s32 id) {
    const family_row* r = find_family_row(id);
    EXPECT_NE(r, nullptr);
    return *r;
}

// A null check means that the result and the expectations shared by all rows are enough for that
// command line.
struct option_case {
    std::vector<std::string> words;
    int result;
    std::function<void(const parsed&)> check;
};

std::string text(const char* t) { return t ? t : "<none>"; }

TEST(Options, TableOfCommandLines) {
    const std::string sable = row_with(8).name;
    std::string upper_sable = sable;
    for (auto& ch : upper_sable) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    std::string lower_sable = sable;
    for (auto& ch : lower_sable) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));

    const option_case cases[] = {
        // flags, alone, grouped, in either case
        {{"-v"}, 0, [](const parsed& p) { EXPECT_FALSE(p.options.binary); }},
        {{"-bzu"}, 0, [](const parsed& p) { EXPECT_TRUE(p.options.binary && p.options.standby && p.options.spin_up); }},
        {{"-B", "-Z", "-N", "-R", "-T", "-X"}, 0, [](const parsed& p) {
             const auto& o = p.options;
             EXPECT_TRUE(o.binary && o.standby && o.skip_promise && o.rom && o.trusted && o.skip_family_rules);
         }},
        // -w counts only after -y
        {{"-w", "-y"}, 0, [](const parsed& p) { EXPECT_FALSE(p.options.smart_clear); EXPECT_TRUE(smart_clear_enabled); }},
        {{"-y", "-w"}, 0, [](const parsed& p) { EXPECT_TRUE(p.options.smart_clear); }},
        {{"-yw"}, 0, [](const parsed& p) { EXPECT_TRUE(p.options.smart_clear); }},
        // -s and -c: the later wins
        {{"-s", "-c"}, 0, [](const parsed& p) { EXPECT_TRUE(p.options.congen); EXPECT_FALSE(p.options.single); }},
        {{"-cs"}, 0, [](const parsed& p) { EXPECT_TRUE(p.options.single); EXPECT_FALSE(p.options.congen); }},
        // ports
        {{"-p", "1F0"}, 0, [](const parsed& p) { EXPECT_EQ(p.options.port, 0x1F0); EXPECT_EQ(p.options.port_filter, 0x1F0); }},
        {{"-pffff"}, 0, [](const parsed& p) { EXPECT_EQ(p.options.port_filter, 0xFFFF); }},
        {{"-p", "1"}, 0, [](const parsed& p) { EXPECT_EQ(p.options.port, 1); }},
        {{"-p", "0"}, 3, nullptr},
        {{"-p", "10000"}, 3, nullptr},
        {{"-p", "-1"}, 3, nullptr},
        {{"-p", "xyz"}, 3, nullptr},
        {{"-p", "1F0junk"}, 3, nullptr},
        {{"-p1F0 "}, 3, nullptr},
        // master or slave
        {{"-d", "0"}, 0, [](const parsed& p) { EXPECT_EQ(p.options.master_slave, 0); }},
        {{"-D1"}, 0, [](const parsed& p) { EXPECT_EQ(p.options.master_slave, 1); }},
        {{}, 0, [](const parsed& p) { EXPECT_EQ(p.options.master_slave, -1); EXPECT_EQ(selected_family, 0); }},
        {{"-d", "2"}, 3, nullptr},
        {{"-d", "01"}, 3, nullptr},
        // families
        {{"-m", sable}, 0, [](const parsed& p) { EXPECT_EQ(selected_family, 8); EXPECT_EQ(p.options.family_models, row_with(8).models); }},
        {{"-M" + upper_sable}, 0, [](const parsed&) { EXPECT_EQ(selected_family, 8); }},
        {{"-m", lower_sable}, 0, [](const parsed&) { EXPECT_EQ(selected_family, 8); }},
        {{"-m", "None"}, 3, [](const parsed&) { EXPECT_EQ(selected_family, 0); }},
        {{"-m", "NoSuchFamily"}, 3, nullptr},
        // qualifier by either case
        {{"-q", "3.1*"}, 0, [](const parsed& p) { EXPECT_EQ(text(p.options.qualifier), "3.1*"); }},
        {{"-Q", "3.1*"}, 0, [](const parsed& p) { EXPECT_EQ(text(p.options.qualifier), "3.1*"); EXPECT_FALSE(p.options.binary); }},
        {{"-Q3.1*", "-b"}, 0, [](const parsed& p) { EXPECT_EQ(text(p.options.qualifier), "3.1*"); EXPECT_TRUE(p.options.binary); }},
        // texts, attached, separate, last one wins, after grouped flags
        {{"-f", "one", "-Fpkg"}, 0, [](const parsed& p) { EXPECT_EQ(text(p.options.file), "pkg"); }},
        {{"-bfpkg"}, 0, [](const parsed& p) { EXPECT_TRUE(p.options.binary); EXPECT_EQ(text(p.options.file), "pkg"); }},
        {{"-g", "list.txt"}, 0, [](const parsed& p) { EXPECT_TRUE(p.options.model_list); EXPECT_EQ(text(p.options.model_list_name), "list.txt"); }},
        {{"-H", "hide.dat"}, 0, [](const parsed& p) { EXPECT_TRUE(p.options.scrambled_list); EXPECT_EQ(text(p.options.scrambled_list_name), "hide.dat"); }},
        {{"-k", "AB??"}, 0, [](const parsed& p) { EXPECT_EQ(text(p.options.unique_id), "AB??"); }},
        {{"-e", "VK1", "-EVK2"}, 0, [](const parsed& p) { EXPECT_EQ(p.options.exclusions, (std::vector<std::string>{"VK1", "VK2"})); }},
        {{"-a", "30"}, 0, [](const parsed&) { EXPECT_EQ(post_download_delay, 30); }},
        {{"-a", "soon"}, 0, [](const parsed&) { EXPECT_EQ(post_download_delay, 0); }},
        {{"-A-5"}, 0, [](const parsed&) { EXPECT_EQ(post_download_delay, -5); }},
        {{"-i", "VK8080A"}, 0, [](const parsed&) { EXPECT_TRUE(explicit_model); EXPECT_STREQ(explicit_model_text, "VK8080A"); }},
        {{"-i", std::string(150, 'M')}, 0, [](const parsed&) { EXPECT_EQ(std::string(explicit_model_text), std::string(99, 'M')); }},
        // parsing ends at the first word that is not an option
        {{"-b", "word", "-l"}, 0, [](const parsed& p) { EXPECT_TRUE(p.options.binary); }},
        {{"-b", "--", "-l"}, 0, nullptr},
        {{"-", "-l"}, 0, nullptr},
        // option errors
        {{"-l"}, 3, nullptr},
        {{"-L"}, 3, nullptr},
        {{"-?"}, 3, nullptr},
        {{"-o", "x"}, 3, nullptr},
        {{"-j", "x"}, 3, nullptr},
        {{"-J"}, 3, nullptr},
        {{"-#"}, 3, nullptr},
        {{"-bk"}, 3, nullptr},
        {{"-f"}, 3, nullptr},
        // an error after valid options stops at once; later words are not read
        {{"-s", "-l", "-c"}, 3, [](const parsed& p) { EXPECT_TRUE(p.options.single); EXPECT_FALSE(p.options.congen); }},
        {{"-y", "-d", "5", "-w"}, 3, [](const parsed& p) { EXPECT_FALSE(p.options.smart_clear); }},
    };
    for (const auto& c : cases) {
        std::string line;
        for (const auto& w : c.words) line += w + " ";
        SCOPED_TRACE(line);
        parse(c.words, [&](const parsed& p) {
            EXPECT_EQ(p.result, c.result);
            EXPECT_EQ(p.stream_set, c.result != 0);
            EXPECT_EQ(p.clears, 1);
            if (c.check) c.check(p);
        });
    }
}

// An accepted line prints the full box, a refused one the two-line short title instead, so both
// forms need a run of their own.
TEST(Options, TitleBoxAndShortTitle) {
    parsed good = parse({"-v"});
    const std::string box =
        "*******************************************************************************\n"
        "*                                                                             *\n"
        "*                   Corvane Firmware Upgrade Utility v4.97a                   *\n"
        "*        Copyright (C) Corvane Storage. Firmware for Corvane drives only      *\n"
        "*                                                                             *\n"
        "*******************************************************************************\n";
    EXPECT_EQ(good.out, box);
    std::size_t start = 0;
    // Measures each line without its newline and ends when find returns npos. The box closes with
    // a newline, so its last line is measured too.
    for (std::size_t end; (end = good.out.find('\n', start)) != std::string::npos; start = end + 1)
        EXPECT_EQ(end - start, 79u) << good.out.substr(start, end - start);

    parsed bad = parse({"-l"});
    EXPECT_EQ(bad.out,
              "\n\nCorvane Firmware Upgrade Utility v4.97a\n"
              "Copyright (C) Corvane Storage. Firmware for Corvane drives only\n\n");
    // The box line around the notice depends on this length: 63 characters, 8 blanks before, 6
    // after and 2 stars make 79.
    EXPECT_EQ(std::string(dravolin_banner.notice).size(), 63u);
    // 4.97 has no exact binary form, so the comparison allows for rounding.
    EXPECT_FLOAT_EQ(dravolin_banner.version_number, 4.97f);
}

}  // namespace
