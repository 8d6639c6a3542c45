#include "upgrade/trusted_session.h"

#include <cctype>
#include <cstring>

#include "ata/bounded_command.h"
#include "ata/cmd_ATA_VK.h"
#include "ata/dev_ATA.h"
#include "ata/vk_settings.h"
#include "ctlr/ide_registers.h"
#include "platform/platform.h"
#include "upgrade/message_stream.h"

namespace {

constexpr unsigned sector_bytes = 512;
constexpr u16 sw_success = 0x9000;

// Rows the session treats on its own.
constexpr unsigned row_verify = 2, row_challenge = 3, row_authenticate = 4;

// The builders' further bytes; they do not enter the block.
constexpr u8 trusted_a = 0, trusted_b = 1, trusted_c = 0, trusted_d = 0, trusted_e = 0;

// The sector as the drive's PIO moves it: words, also seen as bytes.
struct apdu_sector {
    u16 words[sector_bytes / 2];
    u8* bytes() { return reinterpret_cast<u8*>(words); }
};
static_assert(sizeof(apdu_sector) == sector_bytes, "one sector");

// Clears memory that held a secret in a way the compiler keeps.
void wipe(void* memory, std::size_t n) {
    volatile u8* p = static_cast<volatile u8*>(memory);
    while (n--) *p++ = 0;
}

// Wipes the sector whichever way the session ends.
struct sector_guard {
    apdu_sector& sector;
    ~sector_guard() { wipe(sector.words, sizeof sector.words); }
};

u16 status_word_at(const u8* sector, unsigned at) { return static_cast<u16>(sector[at] << 8 | sector[at + 1]); }

// The low byte of the next hexadecimal number of a line, as "%x" reads one
// (blanks before it, a sign, a 0x prefix); false when there is none.
bool next_hex_byte(const char*& p, u8& out) {
    while (std::isspace(static_cast<unsigned char>(*p))) ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && std::isxdigit(static_cast<unsigned char>(p[2]))) p += 2;
    if (!std::isxdigit(static_cast<unsigned char>(*p))) return false;
    unsigned low = 0;
    for (; std::isxdigit(static_cast<unsigned char>(*p)); ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        const unsigned digit = std::isdigit(c) ? c - '0' : static_cast<unsigned>(std::tolower(c) - 'a' + 10);
        low = (low << 4 | digit) & 0xFF;
    }
    out = static_cast<u8>(negative ? (0x100 - low) & 0xFF : low);
    return true;
}

// Serves one TRUSTED command for at most the drive's command time-out; the
// session's answer for it.
int finish_trusted(cmd_ATA_VK& drive, command_block& block, const char* way, const char* row_name) {
    u8 error = block.error;
    switch (finish_command(drive, block)) {
    case command_outcome::not_issued: return session_answer::not_issued;
    case command_outcome::done: return session_answer::done;
    case command_outcome::failed: error = block.error; break;
    case command_outcome::timed_out:
        // The block never completed, so its error byte was not read back.
        if (dev_ATA* task_file = drive.as_dev_ATA())
            error = static_cast<u8>(task_file->read_register(ata_register::error));
        break;
    }
    message_print("ATA Transport Error %02x On APDU %s !! [%s]\n", error, way, row_name);
    return session_answer::transport_error;
}

}  // namespace

apdu_row apdu_rows[apdu_row_count] = {
    {{0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 5, 0x00, 0x00, 0xF0, 0xDE, 0x00, 0x0C, 0x02, 0x00, 0x00}},
    {{0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 7, 0x00, 0x00, 0x00, 0xA4, 0x00, 0x0C, 0x02, 0x3F, 0x00}},
    {{0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 30, 0x00, 0x00, 0x00, 0x20, 0x00, 0x11, 0x19, 0x00, 0x00}},
    {{0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 5, 0x00, 0x00, 0x00, 0x84, 0x00, 0x00, 0x08, 0x00, 0x00}},
    {{0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 13, 0x00, 0x00, 0x00, 0x82, 0x00, 0x00, 0x08, 0x00, 0x00}},
    {{0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 7, 0x00, 0x00, 0x00, 0xA4, 0x00, 0x0C, 0x02, 0xFF, 0x00}},
    {{0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 7, 0x00, 0x00, 0x00, 0xA4, 0x00, 0x0C, 0x02, 0xFF, 0x06}},
    {{0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 7, 0x00, 0x00, 0x00, 0xD6, 0x00, 0x00, 0x02, 0x00, 0x02}},
    {{0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 7, 0x00, 0x00, 0x00, 0xA4, 0x00, 0x0C, 0x02, 0xFF, 0x02}},
    {{0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x00, 7, 0x00, 0x00, 0x00, 0xD6, 0x00, 0x00, 0x02, 0x00, 0x01}},
};

const char* const apdu_row_names[apdu_row_count] = {
    "Warm Reset",       "Select File 3F00",   "Verify PIN",       "Get Challenge",    "External Authenticate",
    "Select File FF00", "Select File FF06",   "Update Binary FF06", "Select File FF02", "Update Binary FF02",
};

bool enter_sid(u8* sector) {
    platform::put_string("Enter SID for Trusted Drive\n>");
    char sid[sid_buffer_bytes];
    // The platform gives the line without its end and drops what does not
    // fit, so the text is the SID as typed, up to 99 characters.
    const bool read = platform::read_hidden_line(sid, sizeof sid);
    const std::size_t n = read ? std::strlen(sid) : 0;
    if (read) {
        std::memcpy(sector + apdu_at::data, sid, n);
        sector[apdu_at::lc] = static_cast<u8>(n);
        sector[apdu_at::length_low] = static_cast<u8>(n + 5);
    }
    wipe(sid, sizeof sid);
    return read;
}

bool enter_challenge_response(u8* sector) {
    platform::put_string("Enter Challenge Response\n>");
    char line[response_buffer_bytes];
    if (!platform::read_line(line, sizeof line)) return false;
    // Numbers that are missing leave their bytes as the row has them: 0.
    const char* p = line;
    u8 value = 0;
    for (unsigned i = 0; i < response_bytes && next_hex_byte(p, value); ++i) sector[apdu_at::data + i] = value;
    return true;
}

void check_challenge(const u8* sector) {
    const maker::guard_constants keys = drive_constants();
    u8* p2 = &apdu_rows[row_authenticate].bytes[apdu_at::p2];
    *p2 = keys.key_references[0];
    const u8* c = sector + apdu_at::reply;
    platform::print("Get Challenge Data = %02x %02x %02x %02x %02x %02x %02x %02x\n", c[0], c[1], c[2], c[3], c[4],
                    c[5], c[6], c[7]);
    if (std::memcmp(c, keys.key_test_pattern.data(), keys.key_test_pattern.size()) == 0)
        *p2 = keys.key_references[1];
}

int run_apdu_session(cmd_ATA_VK& drive) {
    apdu_sector sector;
    sector_guard guard{sector};
    u8* bytes = sector.bytes();
    for (unsigned row = 0; row < apdu_row_count; ++row) {
        const char* name = apdu_row_names[row];
        std::memset(bytes, 0, sector_bytes);
        std::memcpy(bytes, apdu_rows[row].bytes, sizeof apdu_rows[row].bytes);
        if (row == row_verify && !enter_sid(bytes)) return session_answer::transport_error;
        if (row == row_authenticate && !enter_challenge_response(bytes)) return session_answer::transport_error;

        command_block block;
        drive.build_trusted_send(block, sector.words, trusted_a, trusted_b, trusted_c, trusted_d, trusted_e);
        const int sent = finish_trusted(drive, block, "Out", name);
        // The SID goes no further than the drive.
        wipe(sector.words, sizeof sector.words);
        if (sent != session_answer::done) return sent;

        drive.build_trusted_receive(block, sector.words, trusted_a, trusted_b, trusted_c, trusted_d, trusted_e);
        const int received = finish_trusted(drive, block, "In", name);
        if (received != session_answer::done) return received;

        const u16 sw = status_word_at(bytes, row == row_challenge ? apdu_at::challenge_status : apdu_at::reply);
        if (row == row_challenge && sw == sw_success) check_challenge(bytes);
        if (sw != sw_success) {
            message_print("Velmor Error %04x On APDU [%s]\n", sw, name);
            return session_answer::done;
        }
    }
    return session_answer::done;
}
