/*
 * Turns a received sector into a smart-card command, runs it against a small security state and
 * builds the sector that answers it. The caller starts with begin_exchange, hands the sector to
 * take_sector, which checks the framing, runs the APDU and keeps the result in a record, then
 * collects that result once through answer_sector. The PIN state, outstanding challenge,
 * authentication, selected file and retries outlive an exchange, so a command's answer depends on
 * the ones before it. A status_word fault replaces the run; the other fault kinds are only looked
 * up here and left to the caller.
 */
#include "sim/devices/security_application.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>

#include "sim/description.h"

namespace sim {

using nlohmann::json;

namespace {

// Instructions and classes (ISO/IEC 7816-4; class F0h is the drive's own).
constexpr u8 CLA_ISO = 0x00, CLA_PROPRIETARY = 0xF0;
constexpr u8 INS_WARM_RESET = 0xDE, INS_SELECT_FILE = 0xA4, INS_VERIFY = 0x20, INS_GET_CHALLENGE = 0x84,
             INS_EXTERNAL_AUTHENTICATE = 0x82, INS_UPDATE_BINARY = 0xD6;
// Both P2 values are accepted and answered alike: SELECT returns a status word and no file data in
// either case.
constexpr u8 SELECT_BY_FILE_ID = 0x00, SELECT_NO_RESPONSE = 0x0C, SELECT_FIRST_RECORD = 0x00;
constexpr u8 VERIFY_REFERENCE = 0x11;

// Status words.
constexpr u16 SW_OK = security_application::SW_OK, SW_VERIFY_FAILED = 0x63C0, SW_AUTH_FAILED = 0x6300,
              SW_WRONG_LENGTH = 0x6700, SW_SECURITY_NOT_SATISFIED = 0x6982, SW_PIN_BLOCKED = 0x6983,
              SW_CONDITIONS_NOT_SATISFIED = 0x6985, SW_NO_CURRENT_EF = 0x6986, SW_FILE_NOT_FOUND = 0x6A82, SW_WRONG_P1P2 = 0x6A86,
              SW_REFERENCE_NOT_FOUND = 0x6A88, SW_INS_NOT_SUPPORTED = 0x6D00, SW_CLA_NOT_SUPPORTED = 0x6E00;

// Restores the counter after a good VERIFY. The member retries_ starts from its own literal 3 in
// the class, so the two must change together.
constexpr unsigned PIN_RETRIES = 3;
// The order matters: a warm reset selects entry 0.
constexpr u16 known_files[] = {0x3F00, 0xFF00, 0xFF06, 0xFF02};
// The subset of known_files on which UPDATE BINARY is accepted; an id added here must be in
// known_files too, or SELECT never reaches it.
constexpr u16 elementary_files[] = {0xFF06, 0xFF02};
constexpr u8 header_start[4] = {0x00, 0x00, 0x02, 0x00};
// Offsets within the sector. The APDU starts at byte 10 with CLA, INS, P1, P2 and Lc, which puts
// INS at byte 11 and the command data at byte 15.
constexpr unsigned AT_LENGTH = 4, AT_RESERVED = 8, AT_INS = security_application::APDU_AT + 1,
                   AT_DATA = security_application::APDU_AT + 5;
constexpr u8 MASK_BYTE = '*';

struct fault_name {
    const char* name;
    security_fault_kind kind;
};
constexpr fault_name fault_names[] = {
    {"status_word", security_fault_kind::status_word},   {"abort_send", security_fault_kind::abort_send},
    {"abort_receive", security_fault_kind::abort_receive}, {"hang_send", security_fault_kind::hang_send},
    {"hang_receive", security_fault_kind::hang_receive}, {"busy_after", security_fault_kind::busy_after},
};

// Reads an optional hex string, first pair into byte 0, with spaces skipped: "01 23 45 67 89 AB CD
// EF" gives out[0] = 01h and out[7] = EFh. A missing key gives zeros; another character or a digit
// count other than 16 stops the run.
std::array<u8, 8> eight_bytes(const json& d, const char* key) {
    std::array<u8, 8> out{};
    if (!d.contains(key)) return out;
    std::string digits;
    for (char c : d.at(key).get<std::string>()) {
        if (c == ' ') continue;
        if (!std::isxdigit(static_cast<unsigned char>(c))) throw stop(std::string("security ") + key + ": not hex");
        digits += c;
    }
    if (digits.size() != 16) throw stop(std::string("security ") + key + " takes 8 bytes in hex");
    for (unsigned i = 0; i < 8; ++i) out[i] = static_cast<u8>(std::stoul(digits.substr(2 * i, 2), nullptr, 16));
    return out;
}

std::vector<u8> status(u16 sw) { return {static_cast<u8>(sw >> 8), static_cast<u8>(sw)}; }

// The parts of a short command APDU: header, Lc and data, Le.
struct apdu_parts {
    u8 cla = 0, ins = 0, p1 = 0, p2 = 0;
    std::vector<u8> data;
    bool has_le = false;
    unsigned le = 0;
    bool well_formed = true;
};

// Needs at least the four header bytes, which take_sector guarantees before it calls run. What
// follows the header decides the form of the command.
apdu_parts parse(const std::vector<u8>& apdu) {
    apdu_parts a;
    a.cla = apdu[0];
    a.ins = apdu[1];
    a.p1 = apdu[2];
    a.p2 = apdu[3];
    const std::size_t body = apdu.size() - 4;
    if (body == 0) return a;  // no data, no answer expected
    if (body == 1) {          // Le only
        a.has_le = true;
        // In a short APDU an Le byte of 0 asks for 256 bytes.
        a.le = apdu[4] ? apdu[4] : 256;
        return a;
    }
    const std::size_t lc = apdu[4];
    // The body must be Lc and its data, with or without one Le byte. With Lc = 4 that means 5 or 6
    // bytes after the header; an Lc of 0 followed by more bytes is refused too.
    if (lc == 0 || (body != 1 + lc && body != 2 + lc)) {
        a.well_formed = false;
        return a;
    }
    a.data.assign(apdu.begin() + 5, apdu.begin() + 5 + static_cast<std::ptrdiff_t>(lc));
    if (body == 2 + lc) {
        a.has_le = true;
        a.le = apdu.back() ? apdu.back() : 256;
    }
    return a;
}

}  // namespace

security_application::security_application(const json& d) {
    if (!d.is_object()) throw stop("\"security\" is an object");
    sid_ = d.value("sid", std::string());
    challenge_ = eight_bytes(d, "challenge");
    response_ = eight_bytes(d, "response");
    test_mode_ = d.value("test_mode", false);
    if (d.contains("faults"))
        for (const json& f : d.at("faults")) {
            security_fault s;
            s.exchange = static_cast<int>(json_number(f.at("exchange")));
            const std::string kind = f.value("kind", std::string());
            bool known = false;
            // The kind is matched by name, so a misspelt fault stops the run at setup and cannot
            // pass unnoticed as one that never fires.
            for (const fault_name& n : fault_names)
                if (kind == n.name) {
                    s.kind = n.kind;
                    known = true;
                }
            if (!known) throw stop("unknown security fault \"" + kind + "\"");
            if (f.contains("status_word")) s.status_word = static_cast<u16>(json_number(f.at("status_word")));
            if (s.kind == security_fault_kind::status_word && !f.contains("status_word"))
                throw stop("a status_word fault names its status word");
            if (f.contains("busy_ms")) s.busy_ns = u64(json_number(f.at("busy_ms"))) * ns_per_ms;
            faults_.push_back(s);
        }
}

// Has to come before take_sector, which stamps its record with this number and looks up forced
// status words by it. The counter starts at -1, so the first exchange is 0.
int security_application::begin_exchange() {
    waiting_ = false;
    return ++exchange_;
}

// The first match in description order wins. The pointer refers into faults_, which does not
// change after construction.
const security_fault* security_application::fault(security_fault_kind kind, int exchange) const {
    for (const security_fault& f : faults_)
        if (f.kind == kind && f.exchange == exchange) return &f;
    return nullptr;
}

std::vector<u8> security_application::masked(const std::vector<u8>& sector) {
    std::vector<u8> out = sector;
    // Judged by the INS byte alone, so a VERIFY in a sector with bad framing is masked as well.
    // Everything from byte 15 to the end is overwritten, padding included; the header and Lc stay
    // readable.
    if (out.size() > AT_DATA && out[AT_INS] == INS_VERIFY) std::fill(out.begin() + AT_DATA, out.end(), MASK_BYTE);
    return out;
}

bool security_application::take_sector(const std::vector<u8>& sector, const maker::guard_constants& keys) {
    apdu_record r;
    r.exchange = exchange_;
    r.sector = sector;
    // The size test comes first because the tests after it index into the sector.
    bool framed = sector.size() == SECTOR_BYTES && std::equal(header_start, header_start + 4, sector.begin()) &&
                  sector[AT_RESERVED] == 0 && sector[AT_RESERVED + 1] == 0;
    const u32 length = framed ? u32(sector[AT_LENGTH]) << 24 | u32(sector[AT_LENGTH + 1]) << 16 |
                                    u32(sector[AT_LENGTH + 2]) << 8 | sector[AT_LENGTH + 3]
                              : 0;
    // An APDU has at least its four header bytes and at most the 502 bytes left after byte 10.
    framed = framed && length >= 4 && length <= SECTOR_BYTES - APDU_AT;
    if (framed) {
        r.command.assign(sector.begin() + APDU_AT, sector.begin() + APDU_AT + length);
        // A forced status word skips run altogether, so the PIN retries, the challenge and the
        // selected file stay as they were.
        const security_fault* forced = fault(security_fault_kind::status_word, exchange_);
        r.response = forced ? status(forced->status_word) : run(r.command, keys);
    }
    // A badly framed sector is recorded too, with an empty command and response; only a framed one
    // leaves an answer waiting.
    records_.push_back(std::move(r));
    waiting_ = framed;
    return framed;
}

bool security_application::answer_sector(std::vector<u8>& out) {
    if (!waiting_ || records_.empty()) return false;
    waiting_ = false;
    apdu_record& r = records_.back();
    r.answered = true;
    out.assign(SECTOR_BYTES, 0);
    std::copy(header_start, header_start + 4, out.begin());
    const u32 n = static_cast<u32>(r.response.size());
    // The length is big-endian: a bare 9000 has n = 2, so bytes 4-7 are 00 00 00 02 and bytes
    // 10-11 are 90 00.
    for (unsigned i = 0; i < 4; ++i) out[AT_LENGTH + i] = static_cast<u8>(n >> (24 - 8 * i));
    std::copy(r.response.begin(), r.response.end(), out.begin() + APDU_AT);
    return true;
}

std::vector<u8> security_application::run(const std::vector<u8>& apdu, const maker::guard_constants& keys) {
    const apdu_parts a = parse(apdu);
    if (a.cla == CLA_PROPRIETARY) {
        if (a.ins != INS_WARM_RESET) return status(SW_INS_NOT_SUPPORTED);
        // The retry counter is left alone, so a warm reset does not give a blocked PIN new
        // attempts. This class is handled before the length check, so the shape of the body is not
        // looked at.
        verified_ = authenticated_ = challenge_out_ = false;
        current_file_ = known_files[0];
        return status(SW_OK);
    }
    if (a.cla != CLA_ISO) return status(SW_CLA_NOT_SUPPORTED);
    if (!a.well_formed) return status(SW_WRONG_LENGTH);

    switch (a.ins) {
    case INS_SELECT_FILE: {
        if (a.p1 != SELECT_BY_FILE_ID || (a.p2 != SELECT_NO_RESPONSE && a.p2 != SELECT_FIRST_RECORD))
            return status(SW_WRONG_P1P2);
        if (a.data.size() != 2) return status(SW_WRONG_LENGTH);
        const u16 id = static_cast<u16>(a.data[0] << 8 | a.data[1]);
        if (std::find(std::begin(known_files), std::end(known_files), id) == std::end(known_files))
            return status(SW_FILE_NOT_FOUND);
        current_file_ = id;
        return status(SW_OK);
    }
    case INS_VERIFY: {
        if (a.p1 != 0 || a.p2 != VERIFY_REFERENCE) return status(SW_REFERENCE_NOT_FOUND);
        // Without data this is only a query and costs no retry. It comes before the blocked test,
        // so with no retries left it answers 63C0 and not 6983.
        if (a.data.empty()) return status(verified_ ? SW_OK : static_cast<u16>(SW_VERIFY_FAILED | retries_));
        // Once the counter is at 0 even the right PIN is refused, because nothing is compared any
        // more.
        if (retries_ == 0) return status(SW_PIN_BLOCKED);
        if (std::string(a.data.begin(), a.data.end()) == sid_) {
            verified_ = true;
            retries_ = PIN_RETRIES;
            return status(SW_OK);
        }
        // A wrong PIN also withdraws an earlier good one. The third wrong one in a row answers
        // 63C0, and the next attempt 6983.
        verified_ = false;
        --retries_;
        return status(static_cast<u16>(SW_VERIFY_FAILED | retries_));
    }
    case INS_GET_CHALLENGE: {
        if (a.p1 != 0 || a.p2 != 0) return status(SW_WRONG_P1P2);
        if (!a.data.empty() || !a.has_le || a.le != challenge_.size()) return status(SW_WRONG_LENGTH);
        // Kept so that EXTERNAL AUTHENTICATE can tell which key reference this challenge calls
        // for.
        last_challenge_ = test_mode_ ? keys.key_test_pattern : challenge_;
        challenge_out_ = true;
        std::vector<u8> out(last_challenge_.begin(), last_challenge_.end());
        out.push_back(SW_OK >> 8);
        out.push_back(SW_OK & 0xFF);
        return out;
    }
    case INS_EXTERNAL_AUTHENTICATE: {
        if (a.p1 != 0) return status(SW_WRONG_P1P2);
        if (a.data.size() != response_.size()) return status(SW_WRONG_LENGTH);
        if (!challenge_out_) return status(SW_CONDITIONS_NOT_SATISFIED);
        // Chosen by the value that was handed out and not by test_mode_, so a configured challenge
        // equal to the pattern also wants the second reference.
        const u8 wanted = last_challenge_ == keys.key_test_pattern ? keys.key_references[1] : keys.key_references[0];
        // A wrong reference returns before the challenge is used up, so the host can try again
        // with the other one.
        if (a.p2 != wanted) return status(SW_REFERENCE_NOT_FOUND);
        // A challenge answers one authentication.
        challenge_out_ = false;
        // A failed attempt clears an earlier success. The length check above guarantees that both
        // sides have eight bytes.
        authenticated_ = std::equal(response_.begin(), response_.end(), a.data.begin());
        return status(authenticated_ ? SW_OK : SW_AUTH_FAILED);
    }
    case INS_UPDATE_BINARY:
        if (a.data.empty()) return status(SW_WRONG_LENGTH);
        // Security is checked before the selected file, so an unauthorised host gets 6982
        // whichever file is current.
        if (!verified_ || !authenticated_) return status(SW_SECURITY_NOT_SATISFIED);
        if (std::find(std::begin(elementary_files), std::end(elementary_files), current_file_) ==
            std::end(elementary_files))
            return status(SW_NO_CURRENT_EF);
        // The data is accepted but not stored in any file; it remains only in the exchange's
        // record.
        return status(SW_OK);
    default: return status(SW_INS_NOT_SUPPORTED);
    }
}

}  // namespace sim
