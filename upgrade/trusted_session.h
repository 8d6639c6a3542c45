// The trusted-drive session ("-t"): ten smart-card style APDUs to the drive's
// security application before its download, each carried in one 512-byte
// sector by TRUSTED SEND and answered by TRUSTED RECEIVE.  The operator types
// the drive's SID (sent as the PIN of VERIFY) and the response to the
// challenge the drive gives.  No PIN or key is kept: the SID lives only in
// the sector until its SEND has gone.
#pragma once

#include "hw/types.h"

class cmd_ATA_VK;

// What a session answers.
namespace session_answer {
constexpr int done = 0;             // all ten rows, or ended by a status word other than 9000
constexpr int transport_error = 3;  // a TRUSTED command ended with ERR or did not end; or no line was typed
constexpr int not_issued = 7;       // a TRUSTED command could not be issued
}  // namespace session_answer

// One row: the first 17 bytes of the APDU's sector.
struct apdu_row {
    u8 bytes[17];
};
static_assert(sizeof(apdu_row) == 17, "one row is the sector's first 17 bytes");

constexpr unsigned apdu_row_count = 10;
// P2 of row 4 is set by check_challenge and stays for the following drives.
extern apdu_row apdu_rows[apdu_row_count];
extern const char* const apdu_row_names[apdu_row_count];

// Sector offsets of the layout.
namespace apdu_at {
constexpr unsigned length_low = 7;   // low byte of the big-endian APDU length
constexpr unsigned reply = 10;       // the APDU, and the reply's data and status word
constexpr unsigned p2 = 13;
constexpr unsigned lc = 14;
constexpr unsigned data = 15;
constexpr unsigned challenge_status = 18;  // after the 8 challenge bytes
}  // namespace apdu_at

constexpr unsigned sid_buffer_bytes = 100;
constexpr unsigned response_buffer_bytes = 200;
constexpr unsigned response_bytes = 8;

int run_apdu_session(cmd_ATA_VK& drive);

// Fill or read a sector in place.  The two entries answer false when no line
// could be read.
bool enter_sid(u8* sector);
bool enter_challenge_response(u8* sector);
void check_challenge(const u8* sector);
