// The TFSL link operations of dev_ATA_VK as a drive without a console
// answers them: the start is refused, nothing is sent or received, and the
// waits and uploads report the link closed.  The console itself replaces
// this file.
#include "ata/dev_ATA_VK.h"

namespace {

constexpr tfsl_session_result session_refused = 2;
constexpr wait_result wait_timed_out = 1;
constexpr wait_result wait_bad_argument = 2;
constexpr unsigned pattern_limit = 256;
constexpr upload_result upload_link_closed = 1;
constexpr config_upload_result config_link_closed = -1;

// A null callback is allowed and simply drops the message, so the operations that report need no
// check of their own.
void report(text_callback text, const char* message) {
    if (text) text(message);
}

}  // namespace

const char* dev_ATA_VK::banner() { return banner_text; }
int dev_ATA_VK::is_active() { return static_cast<int>(tfsl_active); }
// Equal indexes mean empty, so whatever fills the 16384-byte ring may leave at most 16383 bytes
// unread; a completely full ring would look empty here.
bool dev_ATA_VK::rx_empty() { return rx_read == rx_write; }

cmd_TFSL* dev_ATA_VK::flush_rx() {
    // The read index moves first because the scan index is then copied from it. All three end up
    // equal, and unread bytes are dropped without being cleared.
    rx_read = rx_write;
    rx_scan = rx_read;
    return this;
}

cmd_TFSL* dev_ATA_VK::accept_scanned() {
    // Bytes before the scan index count as consumed; the write index stays, so later ones remain
    // unread.
    rx_read = rx_scan;
    return this;
}

tfsl_session_result dev_ATA_VK::start_or_close(int start, text_callback text, u32) {
    report(text, start ? "Starting TFSL..." : "Closing TFSL...");
    report(text, start ? "TFSL not supported" : "Unable to close TFSL");
    return session_refused;
}

int dev_ATA_VK::send_byte(char) { return 0; }
int dev_ATA_VK::send_string(const char*) { return 0; }
// With nothing ever received there is nothing to wait for.
char dev_ATA_VK::read_byte() { return 0; }
char dev_ATA_VK::peek_byte() { return 0; }

// The byte becomes a one-character string. Byte 0 therefore gives an empty pattern, which is
// accepted and reports a timeout.
wait_result dev_ATA_VK::wait_for_byte(char byte, u32 timeout_ms, text_callback text, echo_callback echo) {
    char pattern[2] = {byte, 0};
    return wait_for_string(pattern, timeout_ms, text, echo);
}

wait_result dev_ATA_VK::wait_for_string(const char* pattern, u32, text_callback, echo_callback) {
    if (!pattern) return wait_bad_argument;
    // Counting ends at 257 at the latest, enough to tell a pattern that is too long: 256
    // characters still time out, 257 are a bad argument.
    unsigned n = 0;
    while (pattern[n] && n <= pattern_limit) ++n;
    return n > pattern_limit ? wait_bad_argument : wait_timed_out;
}

// The timeout value is ignored, so a count of 1 or more reports a timeout at once.
wait_result dev_ATA_VK::wait_for_count(int count, u32, text_callback, echo_callback) {
    return count <= 0 ? wait_bad_argument : wait_timed_out;
}

int dev_ATA_VK::synchronize() { return 1; }
upload_result dev_ATA_VK::upload_blocks(const u8*, u32, text_callback) { return upload_link_closed; }
upload_result dev_ATA_VK::upload_and_flash(const u8*, u32, text_callback) { return upload_link_closed; }
upload_result dev_ATA_VK::upload(const u8*, u32, text_callback) { return upload_link_closed; }
upload_result dev_ATA_VK::upload_and_acknowledge(const u8*, u32, text_callback) { return upload_link_closed; }
config_upload_result dev_ATA_VK::upload_echoed(const u8*, u32, text_callback) { return config_link_closed; }
upload_result dev_ATA_VK::upload_after_response(const u8*, u32, text_callback) { return upload_link_closed; }
int dev_ATA_VK::poll_receive() { return 0; }
int dev_ATA_VK::send_wire_byte(char) { return 0; }
