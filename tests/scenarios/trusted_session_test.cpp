// Runs with "-t": the APDU session with each drive's security application
// before its standard download, with the operator's lines scripted; what the
// application received, what the user saw, the exit code and the banner.
#include "scenario.h"

#include <algorithm>

#include "maker/maker_constants.h"
#include "sim/devices/maker_disk.h"

namespace {

using namespace scenario;

constexpr int cmd_download = 0x92, cmd_trusted_send = 0x5E, cmd_trusted_receive = 0x5C;

// One of the maker's drives in family Avocet with the security application;
// `patch` is JSON text merged into the drive's description.
json trusted_drive(const std::string& serial, const std::string& patch = "{}") {
    json d = json::parse(R"({
        "model": "maker_disk", "model_text": "CORVANE VK4000", "firmware": "KRP4M500",
        "sectors": 78165360, "identity": "pages", "family": "0x5A",
        "pages": {"0": {"text": "KRP4.01.02.A5C"}},
        "security": {"sid": "12345678", "challenge": "5B 1E 7C 42 93 0D A8 36",
                     "response": "C4 19 72 E0 5D 8B 26 F1"}
    })");
    d["serial"] = serial;
    d.merge_patch(json::parse(patch));
    return d;
}

const std::string sid = "12345678";
const std::string typed_response = "c4 19 72 e0 5d 8b 26 f1";
const std::vector<u8> response_bytes = {0xC4, 0x19, 0x72, 0xE0, 0x5D, 0x8B, 0x26, 0xF1};
const char* const challenge_line = "Get Challenge Data = 5b 1e 7c 42 93 0d a8 36\n";
const char* const sid_prompt = "Enter SID for Trusted Drive\n>\n";
const char* const response_prompt = "Enter Challenge Response\n>";
const char* const identified_again = "\nModel CORVANE VK4000 SN VKPM0001 FW KRP4M500\n";

// A line of the key script.
std::string line(const std::string& text) { return text + "\\n"; }
const std::string good_lines = line(sid) + line(typed_response);

sim::maker_disk& maker_at(sim::machine& m, int channel) { return dynamic_cast<sim::maker_disk&>(*drive_at(m, channel, 0)); }
const std::vector<sim::apdu_record>& records_of(sim::machine& m, int channel) {
    return maker_at(m, channel).security()->records();
}
std::vector<u8> bytes_of(const sim::apdu_record& r, unsigned from, unsigned n) {
    return std::vector<u8>(r.sector.begin() + from, r.sector.begin() + from + n);
}

struct drive_saw {
    int channel;
    std::size_t sends, receives, downloads;
};

struct row {
    const char* name;
    json primary, secondary;  // null: no drive
    std::string keys;
    int exit_code;
    banner shown;
    std::vector<std::string> output_has;
    std::vector<std::string> output_lacks;
    std::vector<drive_saw> saw;
    std::function<void(sim::machine&)> check;
    std::string secret = sid;  // must not be shown
};

class TrustedSession : public ::testing::Test {
protected:
    temp_folder folder;
    package_files files;
    std::string prefix;
    maker::guard_constants keys = maker::built_in_constants();

    void SetUp() override { prefix = write_package(folder, files); }

    void check(const row& r) {
        SCOPED_TRACE(r.name);
        sim::machine_builder b = ide_machine({r.primary}, {r.secondary});
        b.keys(r.keys + (r.shown == banner::failed ? "c" : ""));
        std::unique_ptr<sim::machine> m = b.build();
        run_outcome o = run_dravolin(*m, {"-t", "-m", maker_family, "-f", prefix});
        EXPECT_EQ(o.run.stopped, "");
        EXPECT_EQ(o.run.exit_code, r.exit_code) << o.run.output;
        EXPECT_EQ(banner_name(o.shown), banner_name(r.shown)) << o.screen;
        EXPECT_EQ(o.run.output.find(prompt_text) != std::string::npos, r.shown == banner::failed);
        for (const std::string& t : r.output_has)
            EXPECT_NE(o.run.output.find(t), std::string::npos) << t << "\n" << o.run.output;
        for (const std::string& t : r.output_lacks)
            EXPECT_EQ(o.run.output.find(t), std::string::npos) << t << "\n" << o.run.output;
        if (!r.secret.empty()) {
            EXPECT_EQ(o.run.output.find(r.secret), std::string::npos) << "the SID on standard output";
            EXPECT_EQ(o.screen.find(r.secret), std::string::npos) << "the SID on the screen";
        }
        for (const drive_saw& s : r.saw) {
            SCOPED_TRACE("channel " + std::to_string(s.channel));
            const sim::ata_device& d = *drive_at(*m, s.channel, 0);
            EXPECT_EQ(commands_of(d, cmd_trusted_send).size(), s.sends);
            EXPECT_EQ(commands_of(d, cmd_trusted_receive).size(), s.receives);
            EXPECT_EQ(commands_of(d, cmd_download).size(), s.downloads);
        }
        if (r.check) r.check(*m);
    }
};

// Every exchange of a drive answered 9000, and the two operator rows carried
// what was typed.
void expect_full_session(sim::machine& m, int channel, u8 key_reference) {
    const auto& rec = records_of(m, channel);
    ASSERT_EQ(rec.size(), 10u);
    for (const sim::apdu_record& r : rec) EXPECT_EQ(r.status_word(), 0x9000) << "exchange " << r.exchange;
    EXPECT_EQ(bytes_of(rec[2], 4, 4), (std::vector<u8>{0, 0, 0, 0x0D}));
    EXPECT_EQ(rec[2].sector[14], 0x08);
    EXPECT_EQ(bytes_of(rec[2], 15, 8), std::vector<u8>(sid.begin(), sid.end())) << "the model's record holds the SID";
    EXPECT_EQ(rec[2].sector[23], 0);
    EXPECT_EQ(rec[4].sector[13], key_reference);
    EXPECT_EQ(bytes_of(rec[4], 15, 8), response_bytes);
}

TEST_F(TrustedSession, SessionRunsBeforeTheDownload) {
    const row rows[] = {
        {"good run", trusted_drive("VKPM0001"), nullptr, good_lines, 0, banner::success,
         {sid_prompt, challenge_line, std::string(response_prompt) + typed_response + "\n",
          "Download procedure complete\n", identified_again},
         {}, {{0, 10, 10, 1}},
         [this](sim::machine& m) {
             expect_full_session(m, 0, keys.key_references[0]);
             // The session comes first, then the download.
             const auto& all = maker_at(m, 0).commands();
             const auto download = std::find_if(all.begin(), all.end(), [](const sim::command_record& c) {
                 return c.command == cmd_download;
             });
             const auto last_receive = std::find_if(all.rbegin(), all.rend(), [](const sim::command_record& c) {
                 return c.command == cmd_trusted_receive;
             });
             EXPECT_LT(last_receive.base() - all.begin(), download - all.begin());
         }},
        {"challenge equal to the test pattern", trusted_drive("VKPM0001", R"({"security": {"test_mode": true}})"),
         nullptr, good_lines, 0, banner::success, {"Get Challenge Data = a7 3d 58 c2 19 e6 4b 90\n"}, {},
         {{0, 10, 10, 1}}, [this](sim::machine& m) { expect_full_session(m, 0, keys.key_references[1]); }},
        {"GET CHALLENGE answered 6A82",
         trusted_drive("VKPM0001",
                       R"({"security": {"faults": [{"exchange": 3, "kind": "status_word", "status_word": "0x6A82"}]}})"),
         nullptr, line(sid), 0, banner::success, {"Download procedure complete\n"},
         {"Get Challenge Data", response_prompt}, {{0, 4, 4, 1}}, nullptr},
        {"wrong SID", trusted_drive("VKPM0001"), nullptr, line("87654321"), 0, banner::success,
         {"Download procedure complete\n"}, {response_prompt}, {{0, 3, 3, 1}},
         [](sim::machine& m) { EXPECT_EQ(records_of(m, 0).back().status_word(), 0x63C2); }},
        {"no security application", trusted_drive("VKPM0001", R"({"security": null})"), nullptr, "", 3,
         banner::failed, {}, {sid_prompt, identified_again, "Download procedure"}, {{0, 1, 0, 0}},
         [](sim::machine& m) {
             const auto sends = commands_of(*drive_at(m, 0, 0), cmd_trusted_send);
             ASSERT_EQ(sends.size(), 1u);
             EXPECT_EQ(sends[0].error, 0x04);
         }},
        {"busy after row 1",
         trusted_drive("VKPM0001",
                       R"({"security": {"faults": [{"exchange": 1, "kind": "busy_after", "busy_ms": 60000}]}})"),
         nullptr, line(sid), 7, banner::failed, {sid_prompt}, {identified_again, "Download procedure"},
         {{0, 2, 2, 0}}, nullptr},
        {"a RECEIVE that never ends",
         trusted_drive("VKPM0001", R"({"security": {"faults": [{"exchange": 0, "kind": "hang_receive"}]}})"),
         nullptr, "", 3, banner::failed, {}, {sid_prompt, identified_again}, {{0, 1, 1, 0}},
         [](sim::machine& m) {
             const auto receives = commands_of(*drive_at(m, 0, 0), cmd_trusted_receive);
             ASSERT_EQ(receives.size(), 1u);
             EXPECT_FALSE(receives[0].finished);
             // Given up after the command time-out of 15 s, then the 3 s pause.
             EXPECT_GE(m.clock().now() - receives[0].issued_ns, 18 * sim::ns_per_s);
             EXPECT_LT(m.clock().now() - receives[0].issued_ns, 19 * sim::ns_per_s);
         }},
    };
    for (const row& r : rows) check(r);
}

// A failure of one drive stays the run's verdict, and later drives still
// have their session.  The secondary master is visited first.
TEST_F(TrustedSession, EveryDriveThatReachesTheStageHasItsSession) {
    const row rows[] = {
        {"the first visited fails its download", trusted_drive("VKPM0001"),
         trusted_drive("VKSM0001", R"({"options": {"download": {"error": 4}}})"), good_lines + good_lines, 3,
         banner::failed, {"Download procedure failed\n", "Download procedure complete\n"}, {},
         {{1, 10, 10, 1}, {0, 10, 10, 1}},
         [this](sim::machine& m) { expect_full_session(m, 0, keys.key_references[0]); }},
        {"the first visited answers 7", trusted_drive("VKPM0001"),
         trusted_drive("VKSM0001",
                       R"({"security": {"faults": [{"exchange": 1, "kind": "busy_after", "busy_ms": 60000}]}})"),
         line(sid) + good_lines, 7, banner::failed, {"Download procedure complete\n", identified_again}, {},
         {{1, 2, 2, 0}, {0, 10, 10, 1}}, nullptr},
        {"the first visited has no application, the second fails its download",
         trusted_drive("VKPM0001", R"({"options": {"download": {"error": 4}}})"),
         trusted_drive("VKSM0001", R"({"security": null})"), good_lines, 3, banner::failed,
         {"Download procedure failed\n"}, {}, {{1, 1, 0, 0}, {0, 10, 10, 1}}, nullptr},
        // A transport error outweighs a command that could not be issued,
        // whichever drive had which.
        {"the first visited answers 7, the second 3", trusted_drive("VKPM0001", R"({"security": null})"),
         trusted_drive("VKSM0001",
                       R"({"security": {"faults": [{"exchange": 1, "kind": "busy_after", "busy_ms": 60000}]}})"),
         line(sid), 3, banner::failed, {}, {"Download procedure"}, {{1, 2, 2, 0}, {0, 1, 0, 0}}, nullptr},
        {"the first visited answers 3, the second 7",
         trusted_drive("VKPM0001",
                       R"({"security": {"faults": [{"exchange": 1, "kind": "busy_after", "busy_ms": 60000}]}})"),
         trusted_drive("VKSM0001", R"({"security": null})"), line(sid), 3, banner::failed, {}, {"Download procedure"},
         {{1, 1, 0, 0}, {0, 2, 2, 0}}, nullptr},
    };
    for (const row& r : rows) check(r);
}

// The operator's lines as typed: missing numbers, numbers wider than a byte,
// an empty SID, a SID longer than its buffer.
TEST_F(TrustedSession, OperatorLinesAsTyped) {
    const std::string long_sid = [] {
        std::string s;
        for (int i = 0; i < 120; ++i) s += static_cast<char>('A' + i % 26);
        return s;
    }();
    const std::string kept = long_sid.substr(0, 99);
    const row rows[] = {
        {"five numbers", trusted_drive("VKPM0001"), nullptr, line(sid) + line("100 1ff 3 4 5"), 0, banner::success,
         {std::string(response_prompt) + "100 1ff 3 4 5\n", "Download procedure complete\n"}, {}, {{0, 5, 5, 1}},
         [](sim::machine& m) {
             const auto& rec = records_of(m, 0);
             ASSERT_EQ(rec.size(), 5u);
             EXPECT_EQ(bytes_of(rec[4], 15, 8), (std::vector<u8>{0x00, 0xFF, 0x03, 0x04, 0x05, 0, 0, 0}));
             EXPECT_EQ(rec[4].status_word(), 0x6300);
         }},
        {"no number", trusted_drive("VKPM0001"), nullptr, line(sid) + line("zz"), 0, banner::success,
         {"Download procedure complete\n"}, {}, {{0, 5, 5, 1}},
         [](sim::machine& m) { EXPECT_EQ(bytes_of(records_of(m, 0).at(4), 15, 8), std::vector<u8>(8, 0)); }},
        {"empty SID line", trusted_drive("VKPM0001"), nullptr, line(""), 0, banner::success,
         {sid_prompt, "Download procedure complete\n"}, {}, {{0, 3, 3, 1}},
         [](sim::machine& m) {
             const auto& rec = records_of(m, 0);
             ASSERT_EQ(rec.size(), 3u);
             EXPECT_EQ(rec[2].sector[14], 0);
             EXPECT_EQ(rec[2].sector[7], 5);
             EXPECT_EQ(rec[2].command.size(), 5u);
         },
         ""},
        {"SID of 120 characters", trusted_drive("VKPM0001", R"({"security": {"sid": ")" + kept + R"("}})"), nullptr,
         line(long_sid) + line(typed_response), 0, banner::success,
         {sid_prompt, std::string(response_prompt) + typed_response + "\n"}, {long_sid.substr(99)}, {{0, 10, 10, 1}},
         [kept](sim::machine& m) {
             const auto& rec = records_of(m, 0);
             ASSERT_EQ(rec.size(), 10u);
             EXPECT_EQ(rec[2].sector[14], 99);
             EXPECT_EQ(rec[2].sector[7], 104);
             EXPECT_EQ(std::string(rec[2].sector.begin() + 15, rec[2].sector.begin() + 114), kept);
             EXPECT_EQ(rec[2].sector[114], 0);
             EXPECT_EQ(bytes_of(rec[4], 15, 8), response_bytes) << "the response from its own line";
         },
         long_sid.substr(0, 20)},
    };
    for (const row& r : rows) check(r);
}

}  // namespace
