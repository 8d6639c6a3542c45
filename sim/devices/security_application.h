// The security application of one of the maker's drives: a smart-card style
// application (ISO/IEC 7816-4 command and response APDUs, status words) that
// TRUSTED SEND carries to the drive and TRUSTED RECEIVE brings back, one
// 512-byte sector each way.  This class is the application itself; the
// drive (maker_disk) does the ATA side and hands it the sectors.
//
// A sector, both ways: bytes 0-3 00 00 02 00, bytes 4-7 the APDU length
// (32-bit big-endian), bytes 8-9 00 00, the APDU from byte 10.
//
// What it answers (status word 9000 unless said):
//   class F0h, INS DEh (warm reset): the security state starts again;
//   SELECT FILE (A4h, by file id): 3F00, FF00, FF06, FF02; another 6A82;
//   VERIFY (20h, P2 11h): the PIN against the drive's SID; a wrong one
//     counts a retry down (63Cx, x retries left), none left 6983; without
//     data it tells whether the PIN was verified (9000) or not (63Cx);
//   GET CHALLENGE (84h, Le 8): 8 bytes, the configured challenge or, in
//     test mode, the key test pattern;
//   EXTERNAL AUTHENTICATE (82h, 8 bytes): wants the key reference that the
//     last challenge calls for (the second after the test pattern, else the
//     first; 6A88 otherwise) and the configured response (else 6300); 6985
//     without a challenge;
//   UPDATE BINARY (D6h): only after a good VERIFY and authentication (6982),
//     on FF06 or FF02 (6986);
//   a length that does not fit the instruction 6700, P1-P2 wrong 6A86,
//   another instruction 6D00, another class 6E00.
//
// Description (the drive's "security" object; no object, no application):
//   "sid": the text the PIN must equal (default empty)
//   "challenge", "response": 8 bytes in hex each (default zeros)
//   "test_mode": GET CHALLENGE gives the key test pattern (default false)
//   "faults": [{"exchange": n, "kind": k, ...}], n counting the drive's
//     TRUSTED SEND commands from 0; kinds: "status_word" (the APDU is not
//     run and "status_word" is the answer), "abort_send", "abort_receive",
//     "hang_send", "hang_receive" (never ends), "busy_after" (once the
//     exchange's RECEIVE has ended, busy for "busy_ms").
//
// The records keep every APDU as it came and went, for tests; what goes to
// the log and the data folder has the VERIFY data masked.
#pragma once

#include <array>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "maker/maker_constants.h"
#include "sim/types.h"

namespace sim {

enum class security_fault_kind { status_word, abort_send, abort_receive, hang_send, hang_receive, busy_after };

struct security_fault {
    int exchange = 0;
    security_fault_kind kind = security_fault_kind::status_word;
    u16 status_word = 0;
    u64 busy_ns = 0;
};

// One TRUSTED SEND and what became of it.
struct apdu_record {
    int exchange = 0;
    std::vector<u8> sector;    // as the drive received it
    std::vector<u8> command;   // the APDU; empty when the sector's framing was wrong
    std::vector<u8> response;  // data, then SW1 SW2; empty when none was made
    bool answered = false;     // a TRUSTED RECEIVE took the response

    u16 status_word() const {
        const std::size_t n = response.size();
        return n < 2 ? 0 : static_cast<u16>(response[n - 2] << 8 | response[n - 1]);
    }
};

class security_application {
public:
    static constexpr unsigned SECTOR_BYTES = 512, APDU_AT = 10;
    static constexpr u16 SW_OK = 0x9000;

    explicit security_application(const nlohmann::json& description);

    // A TRUSTED SEND begins: its exchange number.  Whatever answer was still
    // waiting is dropped.
    int begin_exchange();
    int exchange() const { return exchange_; }
    const security_fault* fault(security_fault_kind kind, int exchange) const;

    // The sector of the SEND: false when its framing is wrong (nothing is
    // then run and nothing waits).  `keys` are the drive's constants now.
    bool take_sector(const std::vector<u8>& sector, const maker::guard_constants& keys);
    // The sector that answers the last SEND, once; false when nothing waits.
    bool answer_sector(std::vector<u8>& out);

    // The SEND's sector as the log and the data folder may keep it.
    static std::vector<u8> masked(const std::vector<u8>& sector);

    // --- for tests
    const std::vector<apdu_record>& records() const { return records_; }
    bool verified() const { return verified_; }
    bool authenticated() const { return authenticated_; }
    unsigned retries_left() const { return retries_; }

private:
    std::vector<u8> run(const std::vector<u8>& apdu, const maker::guard_constants& keys);

    std::string sid_;
    std::array<u8, 8> challenge_{};
    std::array<u8, 8> response_{};
    bool test_mode_ = false;
    std::vector<security_fault> faults_;

    int exchange_ = -1;
    bool waiting_ = false;  // the last record's response is still to be taken
    bool verified_ = false;
    bool authenticated_ = false;
    unsigned retries_ = 3;
    bool challenge_out_ = false;
    std::array<u8, 8> last_challenge_{};
    u16 current_file_ = 0x3F00;
    std::vector<apdu_record> records_;
};

}  // namespace sim
