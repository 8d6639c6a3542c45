// The maker's drive's security application seen from the bus: TRUSTED SEND
// and RECEIVE as ACS has them, the APDUs of ISO/IEC 7816-4 with their status
// words, sectors out of order or malformed, and every fault switch.
#include "tests/maker_model/maker_fixture.h"

#include <algorithm>

namespace {

using namespace idetest;
using sim::ata::ER_ABRT;

constexpr u8 cmd_trusted_send = 0x5E, cmd_trusted_receive = 0x5C, protocol_vendor = 0xFF;
constexpr u8 status_bsy = 0x80, status_err = 0x01;

// A drive with the application: SID 12345678, a fixed challenge and the
// response it wants.  `extra` is JSON text merged into the "security" object.
json drive_with(const std::string& extra = "{}") {
    json d = json::parse(R"({
        "model": "maker_disk", "model_text": "CORVANE VK4000", "serial": "VKS0001",
        "firmware": "KRP4M500", "sectors": 1000000,
        "security": {"sid": "12345678", "challenge": "5B 1E 7C 42 93 0D A8 36",
                     "response": "C4 19 72 E0 5D 8B 26 F1"}
    })");
    d["security"].merge_patch(json::parse(extra));
    return d;
}

const std::vector<u8> challenge = {0x5B, 0x1E, 0x7C, 0x42, 0x93, 0x0D, 0xA8, 0x36};
const std::vector<u8> response = {0xC4, 0x19, 0x72, 0xE0, 0x5D, 0x8B, 0x26, 0xF1};

std::vector<u8> operator+(std::vector<u8> a, const std::vector<u8>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
std::vector<u8> text(const std::string& s) { return std::vector<u8>(s.begin(), s.end()); }

// The sector that carries an APDU.
std::vector<u8> framed(const std::vector<u8>& apdu) {
    std::vector<u8> s(512, 0);
    s[2] = 0x02;
    s[6] = static_cast<u8>(apdu.size() >> 8);
    s[7] = static_cast<u8>(apdu.size());
    std::copy(apdu.begin(), apdu.end(), s.begin() + 10);
    return s;
}

struct reply {
    u8 status = 0, error = 0;
    std::vector<u8> sector;  // empty when the drive gave none
    // The response APDU: data, then the status word.
    std::vector<u8> apdu() const {
        if (sector.size() < 10) return {};
        const u32 n = u32(sector[4]) << 24 | u32(sector[5]) << 16 | u32(sector[6]) << 8 | sector[7];
        return std::vector<u8>(sector.begin() + 10, sector.begin() + 10 + std::min<u32>(n, 502));
    }
    u16 sw() const {
        const std::vector<u8> a = apdu();
        return a.size() < 2 ? 0 : static_cast<u16>(a[a.size() - 2] << 8 | a.back());
    }
};

struct Security : maker_model::maker_fixture {
    void registers(host& x, u8 features, u8 count) {
        x.select(0);
        x.set(1, features);
        x.set(2, count);
        x.set(3, 0);
        x.set(4, 0);
        x.set(5, 0);
    }
    // TRUSTED SEND of a sector; the final status.
    u8 send(const std::vector<u8>& sector, u8 features = protocol_vendor, u8 count = 1) {
        host x = h();
        registers(x, features, count);
        return x.pio_out(cmd_trusted_send, sector, 512);
    }
    reply receive(u8 features = protocol_vendor, u8 count = 1) {
        host x = h();
        registers(x, features, count);
        x.command(cmd_trusted_receive);
        reply r;
        if (x.wait_drq()) {
            x.status();
            r.sector = x.read_block(512);
            x.wait_ready();
        }
        r.status = x.status();
        r.error = x.reg(1);
        return r;
    }
    reply exchange(const std::vector<u8>& apdu) {
        EXPECT_EQ(send(framed(apdu)) & status_err, 0) << "SEND refused";
        return receive();
    }
};

// One session after another on one drive: each row's status word follows
// from the state the rows before it left.
TEST_F(Security, ApduRowsAnswerByTheApplicationsState) {
    make(drive_with());
    const u8 first = k.key_references[0], second = k.key_references[1];
    struct row {
        const char* name;
        std::vector<u8> apdu;
        u16 sw;
        std::vector<u8> data = {};
    } rows[] = {
        {"update before anything", {0x00, 0xD6, 0x00, 0x00, 0x02, 0x00, 0x02}, 0x6982},
        {"authenticate without a challenge", std::vector<u8>{0x00, 0x82, 0x00, first, 0x08} + response, 0x6985},
        {"warm reset", {0xF0, 0xDE, 0x00, 0x0C, 0x02}, 0x9000},
        {"another instruction of class F0", {0xF0, 0xCA, 0x00, 0x00}, 0x6D00},
        {"another class", {0x80, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00}, 0x6E00},
        {"select FF02", {0x00, 0xA4, 0x00, 0x0C, 0x02, 0xFF, 0x02}, 0x9000},
        {"select FF00", {0x00, 0xA4, 0x00, 0x0C, 0x02, 0xFF, 0x00}, 0x9000},
        {"select 3F00", {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00}, 0x9000},
        {"select an unknown file", {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x12, 0x34}, 0x6A82},
        {"select by name", {0x00, 0xA4, 0x04, 0x0C, 0x02, 0x3F, 0x00}, 0x6A86},
        {"Lc beyond the APDU", {0x00, 0xA4, 0x00, 0x0C, 0x05, 0x3F, 0x00}, 0x6700},
        {"verification status", {0x00, 0x20, 0x00, 0x11}, 0x63C3},
        {"empty PIN field", {0x00, 0x20, 0x00, 0x11, 0x00}, 0x63C3},
        {"wrong PIN", std::vector<u8>{0x00, 0x20, 0x00, 0x11, 0x04} + text("1234"), 0x63C2},
        {"PIN reference not known", std::vector<u8>{0x00, 0x20, 0x00, 0x01, 0x08} + text("12345678"), 0x6A88},
        {"right PIN", std::vector<u8>{0x00, 0x20, 0x00, 0x11, 0x08} + text("12345678"), 0x9000},
        {"verified now", {0x00, 0x20, 0x00, 0x11}, 0x9000},
        {"update before authentication", {0x00, 0xD6, 0x00, 0x00, 0x02, 0x00, 0x02}, 0x6982},
        {"challenge of 4 bytes", {0x00, 0x84, 0x00, 0x00, 0x04}, 0x6700},
        {"get challenge", {0x00, 0x84, 0x00, 0x00, 0x08}, 0x9000, challenge},
        {"the second key reference", std::vector<u8>{0x00, 0x82, 0x00, second, 0x08} + response, 0x6A88},
        {"wrong response", {0x00, 0x82, 0x00, first, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}, 0x6300},
        {"the challenge is used up", std::vector<u8>{0x00, 0x82, 0x00, first, 0x08} + response, 0x6985},
        {"get challenge again", {0x00, 0x84, 0x00, 0x00, 0x08}, 0x9000, challenge},
        {"right response", std::vector<u8>{0x00, 0x82, 0x00, first, 0x08} + response, 0x9000},
        {"update on a folder", {0x00, 0xD6, 0x00, 0x00, 0x02, 0x00, 0x02}, 0x6986},
        {"select FF06", {0x00, 0xA4, 0x00, 0x0C, 0x02, 0xFF, 0x06}, 0x9000},
        {"update FF06", {0x00, 0xD6, 0x00, 0x00, 0x02, 0x00, 0x02}, 0x9000},
        {"another instruction", {0x00, 0xCA, 0x00, 0x00, 0x00}, 0x6D00},
        {"warm reset ends the security state", {0xF0, 0xDE, 0x00, 0x0C}, 0x9000},
        {"update after the reset", {0x00, 0xD6, 0x00, 0x00, 0x02, 0x00, 0x02}, 0x6982},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        const reply got = exchange(r.apdu);
        EXPECT_EQ(got.status & status_err, 0);
        ASSERT_EQ(got.sector.size(), 512u);
        EXPECT_EQ(got.sector[2], 0x02) << "the reply has the sector layout";
        EXPECT_EQ(got.sw(), r.sw) << std::hex << got.sw();
        const std::vector<u8> sw = {static_cast<u8>(r.sw >> 8), static_cast<u8>(r.sw)};
        EXPECT_EQ(got.apdu(), r.data + sw);
    }
    EXPECT_EQ(d->security()->records().size(), std::size(rows));
    EXPECT_TRUE(d->security()->records().back().answered);
}

TEST_F(Security, ThreeWrongPinsBlockVerification) {
    make(drive_with());
    const std::vector<u8> wrong = std::vector<u8>{0x00, 0x20, 0x00, 0x11, 0x02} + text("00");
    const std::vector<u8> right = std::vector<u8>{0x00, 0x20, 0x00, 0x11, 0x08} + text("12345678");
    EXPECT_EQ(exchange(wrong).sw(), 0x63C2);
    EXPECT_EQ(exchange(wrong).sw(), 0x63C1);
    EXPECT_EQ(exchange(wrong).sw(), 0x63C0);
    EXPECT_EQ(exchange(right).sw(), 0x6983);
    EXPECT_FALSE(d->security()->verified());
}

// In test mode the challenge is the key test pattern, which calls for the
// second key reference; both come from the drive's constants.
TEST_F(Security, TestModeChallengeWantsTheSecondKeyReference) {
    json drive = drive_with(R"({"test_mode": true})");
    drive["settings"] = json::parse(R"({"VK_KEY_REFERENCES": "31 37", "VK_KEY_TEST_PATTERN": "0102030405060708"})");
    make(drive);
    const reply c = exchange({0x00, 0x84, 0x00, 0x00, 0x08});
    EXPECT_EQ(c.apdu(), (std::vector<u8>{1, 2, 3, 4, 5, 6, 7, 8, 0x90, 0x00}));
    EXPECT_EQ(exchange(std::vector<u8>{0x00, 0x82, 0x00, 0x31, 0x08} + response).sw(), 0x6A88);
    EXPECT_EQ(exchange(std::vector<u8>{0x00, 0x82, 0x00, 0x37, 0x08} + response).sw(), 0x9000);
    EXPECT_TRUE(d->security()->authenticated());
}

// Whatever the host gets wrong, a RECEIVE answers with ABRT, never with the
// answer to an earlier APDU.
TEST_F(Security, OutOfOrderAndMalformedSectorsAreRefused) {
    const std::vector<u8> select = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00};
    auto with = [&](unsigned at, u8 value) {
        std::vector<u8> s = framed(select);
        s[at] = value;
        return s;
    };
    struct row {
        const char* name;
        std::function<void(Security&)> before;  // what the host did first
        bool send_refused;                      // the last step was a SEND that ended with ABRT
    } rows[] = {
        {"RECEIVE with no SEND before it", [](Security&) {}, false},
        {"RECEIVE twice", [&](Security& t) { t.exchange(select); }, false},
        {"header byte 2", [&](Security& t) { EXPECT_EQ(t.send(with(2, 0x01)) & status_err, status_err); }, true},
        {"reserved byte 8", [&](Security& t) { EXPECT_EQ(t.send(with(8, 0x01)) & status_err, status_err); }, true},
        {"APDU length 3", [&](Security& t) { EXPECT_EQ(t.send(with(7, 3)) & status_err, status_err); }, true},
        {"APDU length past the sector", [&](Security& t) { EXPECT_EQ(t.send(with(6, 0x02)) & status_err, status_err); },
         true},
        {"a good SEND, then a malformed one",
         [&](Security& t) {
             t.send(framed(select));
             EXPECT_EQ(t.send(with(0, 0xFF)) & status_err, status_err);
         },
         true},
        {"a good SEND, then one of another protocol",
         [&](Security& t) {
             t.send(framed(select));
             EXPECT_EQ(t.send(framed(select), 0x01) & status_err, status_err);
         },
         true},
        {"a good SEND, then one of two blocks",
         [&](Security& t) {
             t.send(framed(select));
             EXPECT_EQ(t.send(framed(select), protocol_vendor, 2) & status_err, status_err);
         },
         true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        make(drive_with());
        r.before(*this);
        if (r.send_refused) {
            EXPECT_EQ(int(d->last_command()->error), ER_ABRT);
        }
        const reply got = receive();
        EXPECT_EQ(got.status & status_err, status_err);
        EXPECT_EQ(got.error, ER_ABRT);
        EXPECT_TRUE(got.sector.empty());
    }
}

TEST_F(Security, ProtocolAndLengthOfTheAtaCommands) {
    make(drive_with());
    const std::vector<u8> select = framed({0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00});
    // A refused SEND asks for no data.
    host x = h();
    registers(x, 0x01, 1);
    x.command(cmd_trusted_send);
    ASSERT_TRUE(x.wait_ready());
    EXPECT_EQ(x.status() & (0x08 | status_err), status_err);
    EXPECT_EQ(d->last_command()->bytes, 0u);
    // A RECEIVE of another protocol or length leaves the answer waiting.
    ASSERT_EQ(send(select) & status_err, 0);
    EXPECT_EQ(receive(0x00).error, ER_ABRT);
    EXPECT_EQ(receive(protocol_vendor, 0).error, ER_ABRT);
    EXPECT_EQ(receive().sw(), 0x9000);
    // Two SENDs: the answer is the second one's.
    send(framed({0x00, 0xA4, 0x00, 0x0C, 0x02, 0x12, 0x34}));
    send(select);
    EXPECT_EQ(receive().sw(), 0x9000);
    // No "security" object: no application, both commands refused.
    make(json::parse(R"({"model": "maker_disk", "model_text": "CORVANE VK4000", "serial": "VKS0001"})"));
    EXPECT_EQ(send(select) & status_err, status_err);
    EXPECT_EQ(receive().error, ER_ABRT);
    EXPECT_EQ(d->security(), nullptr);
}

TEST_F(Security, FaultSwitches) {
    const std::vector<u8> select = {0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00};
    const std::vector<u8> verify = std::vector<u8>{0x00, 0x20, 0x00, 0x11, 0x08} + text("12345678");

    // A forced status word: the APDU does not run.
    make(drive_with(R"({"faults": [{"exchange": 1, "kind": "status_word", "status_word": "0x6A82"}]})"));
    EXPECT_EQ(exchange(select).sw(), 0x9000);
    EXPECT_EQ(exchange(verify).apdu(), (std::vector<u8>{0x6A, 0x82}));
    EXPECT_FALSE(d->security()->verified());
    EXPECT_EQ(exchange(verify).sw(), 0x9000);

    // Aborted commands; the exchange after them is served.
    make(drive_with(R"({"faults": [{"exchange": 0, "kind": "abort_send"}, {"exchange": 1, "kind": "abort_receive"}]})"));
    EXPECT_EQ(send(framed(select)) & status_err, status_err);
    EXPECT_EQ(d->last_command()->bytes, 0u);
    EXPECT_EQ(receive().error, ER_ABRT);
    EXPECT_EQ(send(framed(select)) & status_err, 0);
    EXPECT_EQ(receive().error, ER_ABRT);
    EXPECT_EQ(exchange(select).sw(), 0x9000);

    // Commands that never end: busy until a reset.
    for (const char* kind : {"hang_send", "hang_receive"}) {
        SCOPED_TRACE(kind);
        make(drive_with(std::string(R"({"faults": [{"exchange": 0, "kind": ")") + kind + R"("}]})"));
        host x = h();
        registers(x, protocol_vendor, 1);
        if (std::string(kind) == "hang_send") {
            x.command(cmd_trusted_send);
            ASSERT_TRUE(x.wait_drq());
            x.write_block(framed(select));
        } else {
            ASSERT_EQ(send(framed(select)) & status_err, 0);
            registers(x, protocol_vendor, 1);
            x.command(cmd_trusted_receive);
        }
        EXPECT_FALSE(x.wait_ready(100 * sim::ns_per_s));
        x.soft_reset();
        EXPECT_TRUE(x.wait_ready());
    }

    // Busy after an exchange: from the moment the host has read its final
    // status, for the given time.
    make(drive_with(R"({"faults": [{"exchange": 1, "kind": "busy_after", "busy_ms": 30000}]})"));
    EXPECT_EQ(exchange(select).sw(), 0x9000);
    host x = h();
    EXPECT_EQ(x.alt() & status_bsy, 0) << "not after the first exchange";
    ASSERT_EQ(send(framed(select)) & status_err, 0);
    registers(x, protocol_vendor, 1);
    x.command(cmd_trusted_receive);
    ASSERT_TRUE(x.wait_drq());
    x.status();
    x.read_block(512);
    EXPECT_EQ(x.alt() & status_bsy, 0) << "the end of the RECEIVE shows ready";
    EXPECT_EQ(x.status() & status_bsy, 0);
    const u64 seen = m->clock().now();
    EXPECT_EQ(x.alt() & status_bsy, status_bsy);
    ASSERT_TRUE(x.wait_ready(60 * sim::ns_per_s));
    EXPECT_GE(m->clock().now() - seen, 30 * sim::ns_per_s - sim::ns_per_ms);
    EXPECT_LT(m->clock().now() - seen, 31 * sim::ns_per_s);
    EXPECT_EQ(exchange(select).sw(), 0x9000);
}

// The log and the data folder get the VERIFY data masked; the records keep
// what came.
TEST_F(Security, VerifyDataIsMaskedOutsideTheRecords) {
    make(drive_with());
    const std::vector<u8> verify = std::vector<u8>{0x00, 0x20, 0x00, 0x11, 0x08} + text("12345678");
    EXPECT_EQ(exchange(verify).sw(), 0x9000);
    EXPECT_EQ(exchange({0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00}).sw(), 0x9000);
    const auto commands = m->log().of_kind("apdu_command");
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[0]["apdu"], "00200011082A2A2A2A2A2A2A2A");
    EXPECT_EQ(commands[1]["apdu"], "00A4000C023F00");
    EXPECT_EQ(m->log().of_kind("apdu_response").at(0)["apdu"], "9000");
    for (const json& e : m->log().events()) EXPECT_EQ(e.dump().find("3132333435363738"), std::string::npos) << e.dump();
    const sim::apdu_record& r = d->security()->records().at(0);
    EXPECT_EQ(r.command, verify);
    EXPECT_EQ(std::string(r.sector.begin() + 15, r.sector.begin() + 23), "12345678");
}

}  // namespace
