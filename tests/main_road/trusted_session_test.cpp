// The trusted-drive session on one of the maker's drives, with the message
// stream set: its answer, the lines it writes for transport errors and
// rejected APDUs, its limit per command, and what it does when no line can
// be read.
#include <gtest/gtest.h>

#include "ata/cmd_ATA_VK.h"
#include "maker/maker_constants.h"
#include "sim/backend.h"
#include "sim/devices/maker_disk.h"
#include "tests/main_road/drive_rig.h"
#include "upgrade/message_stream.h"
#include "upgrade/trusted_session.h"

namespace {

using main_road::json;

json trusted_drive(const std::string& security) {
    json d = json::parse(R"({"model": "maker_disk", "model_text": "CORVANE VK4000", "serial": "VKPM0001",
                             "firmware": "KRP4M500", "sectors": 1000000, "identity": "pages"})");
    if (!security.empty()) d["security"] = json::parse(security);
    return d;
}
const char* const application = R"({"sid": "12345678", "challenge": "5B 1E 7C 42 93 0D A8 36",
                                     "response": "C4 19 72 E0 5D 8B 26 F1")";
std::string with_fault(const std::string& fault) {
    return std::string(application) + R"(, "faults": [)" + fault + "]}";
}
const std::string good_application = std::string(application) + "}";
const char* const good_lines = "12345678\\nc4 19 72 e0 5d 8b 26 f1\\n";

struct session_rig {
    main_road::rig r;
    explicit session_rig(json drive, const std::string& keys) : r(drive) {
        r.m->console().push_keys(keys);
        message_stream = stream_target::standard_output;
    }
    ~session_rig() { message_stream = stream_target::none; }
    cmd_ATA_VK& drive() { return *r.list[0]->select_device(0)->as_cmd_ATA_VK(); }
    sim::maker_disk& disk() { return dynamic_cast<sim::maker_disk&>(r.disk_at(0)); }
};

TEST(TrustedSession, AnswersAndLines) {
    struct row {
        const char* name;
        std::string security;  // empty: no application
        const char* keys;
        int answer;
        std::string line;  // on the message stream; empty: none
        std::size_t exchanges;
    } rows[] = {
        {"all ten rows", good_application, good_lines, 0, "", 10},
        {"no application", "", "", 3, "ATA Transport Error 04 On APDU Out !! [Warm Reset]\n", 0},
        {"a RECEIVE aborted", with_fault(R"({"exchange": 1, "kind": "abort_receive"})"), "", 3,
         "ATA Transport Error 04 On APDU In !! [Select File 3F00]\n", 2},
        {"a SEND that never ends", with_fault(R"({"exchange": 0, "kind": "hang_send"})"), "", 3,
         "ATA Transport Error 00 On APDU Out !! [Warm Reset]\n", 0},
        {"a RECEIVE that never ends", with_fault(R"({"exchange": 3, "kind": "hang_receive"})"), "12345678\\n", 3,
         "ATA Transport Error 00 On APDU In !! [Get Challenge]\n", 4},
        // Row 3's status word is read behind the 8 challenge bytes; a drive
        // that answers the error alone leaves zeros there.
        {"GET CHALLENGE rejected", with_fault(R"({"exchange": 3, "kind": "status_word", "status_word": "0x6A82"})"),
         "12345678\\n", 0, "Velmor Error 0000 On APDU [Get Challenge]\n", 4},
        {"wrong SID", good_application, "1234\\n", 0, "Velmor Error 63c2 On APDU [Verify PIN]\n", 3},
        {"wrong response", good_application, "12345678\\n1 2 3\\n", 0,
         "Velmor Error 6300 On APDU [External Authenticate]\n", 5},
        {"UPDATE BINARY rejected", with_fault(R"({"exchange": 9, "kind": "status_word", "status_word": "0x6A80"})"),
         good_lines, 0, "Velmor Error 6a80 On APDU [Update Binary FF02]\n", 10},
        {"the next SEND cannot be issued", with_fault(R"({"exchange": 4, "kind": "busy_after", "busy_ms": 60000})"),
         good_lines, 7, "", 5},
    };
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        session_rig s(trusted_drive(c.security), c.keys);
        const std::size_t before = s.r.output().size();
        EXPECT_EQ(run_apdu_session(s.drive()), c.answer);
        const std::string out = s.r.output().substr(before);
        if (!c.line.empty()) {
            EXPECT_NE(out.find(c.line), std::string::npos) << out;
        }
        EXPECT_EQ(out.find("Error", out.find("Error") + 1), std::string::npos) << "one error line at most\n" << out;
        if (c.line.empty()) {
            EXPECT_EQ(out.find("Error"), std::string::npos) << out;
        }
        if (s.disk().security()) {
            EXPECT_EQ(s.disk().security()->records().size(), c.exchanges);
        }
        EXPECT_EQ(out.find("12345678"), std::string::npos) << "the SID on standard output or the message stream";
    }
}

// A command still pending is given up after the drive's command time-out.
TEST(TrustedSession, PendingCommandIsGivenUpAfterTheCommandTimeout) {
    for (u32 limit_ms : {15000u, 2000u}) {
        SCOPED_TRACE(limit_ms);
        session_rig s(trusted_drive(with_fault(R"({"exchange": 0, "kind": "hang_receive"})")), "");
        s.drive().set_command_timeout(limit_ms);
        const double start = s.r.virtual_s();
        EXPECT_EQ(run_apdu_session(s.drive()), 3);
        const double waited = s.r.virtual_s() - start;
        // The clock counts in steps of a fifth of a BIOS tick.
        EXPECT_GT(waited, limit_ms / 1000.0 - 0.012);
        EXPECT_LT(waited, limit_ms / 1000.0 + 0.2);
    }
}

// The test pattern picks the second key reference, and the table keeps it
// until the next challenge is checked.
TEST(TrustedSession, TestPatternChoosesTheSecondKeyReference) {
    const maker::guard_constants keys = maker::built_in_constants();
    session_rig s(trusted_drive(good_application.substr(0, good_application.size() - 1) + R"(, "test_mode": true})"),
                  good_lines);
    EXPECT_EQ(run_apdu_session(s.drive()), 0);
    EXPECT_NE(s.r.output().find("Get Challenge Data = a7 3d 58 c2 19 e6 4b 90\n"), std::string::npos);
    EXPECT_EQ(apdu_rows[4].bytes[apdu_at::p2], keys.key_references[1]);
    EXPECT_EQ(s.disk().security()->records().at(4).sector[apdu_at::p2], keys.key_references[1]);
    EXPECT_TRUE(s.disk().security()->authenticated());
}

// A platform that gives no line, or only the SID's: the session ends before
// the row that needs the missing line is sent.
struct few_lines : sim::sim_backend {
    few_lines(sim::machine& m, bool sid) : sim::sim_backend(m), sid_given(sid) {}
    bool read_line(char*, std::size_t) override { return false; }
    bool read_hidden_line(char* buffer, std::size_t capacity) override {
        return sid_given && sim::sim_backend::read_hidden_line(buffer, capacity);
    }
    bool sid_given;
};

TEST(TrustedSession, NoLineEndsTheSessionBeforeItsRow) {
    struct row {
        const char* name;
        bool sid_given;
        std::size_t exchanges;
    } rows[] = {{"no SID", false, 2}, {"no response", true, 4}};
    for (const row& c : rows) {
        SCOPED_TRACE(c.name);
        session_rig s(trusted_drive(good_application), "12345678\\n");
        few_lines backend(*s.r.m, c.sid_given);
        platform::install(&backend);
        EXPECT_EQ(run_apdu_session(s.drive()), 3);
        platform::install(&s.r.m->backend());
        EXPECT_EQ(s.disk().security()->records().size(), c.exchanges);
    }
}

}  // namespace
