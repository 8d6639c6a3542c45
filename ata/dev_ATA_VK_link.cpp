// The TFSL link of dev_ATA_VK: entering and leaving the drive's serial
// console, sending bytes through LBA high, fetching the console's output
// with command 0xFF into the receive ring, the waits on that ring and the
// synchronisation of the block uploads.
#include <cstdio>
#include <cstring>

#include "ata/dev_ATA_VK.h"
#include "ata/vendor_commands.h"
#include "ctlr/ctlr_ATA.h"
#include "ctlr/ide_registers.h"
#include "hw/strings.h"
#include "hw/timer.h"
#include "ata/vk_settings.h"
#include "maker/maker_constants.h"

namespace {

using namespace ata_register;

constexpr u8 ATA_SR_DRDY = 0x40;
constexpr u8 ready_mask = ATA_SR_BSY | ATA_SR_DRDY;  // DRDY set and BSY clear
constexpr u8 byte_taken_toggle = 0x10;                // status bit 4 flips for every byte taken
constexpr u8 select_base = 0xA0;
constexpr u32 ring_mask = dev_ATA_VK::rx_ring_bytes - 1;
// The ring has no full mark of its own: one byte short of its size it is
// full, and what the drive still holds stays there.
constexpr u32 ring_full = dev_ATA_VK::rx_ring_bytes - 1;
constexpr unsigned banner_length = dev_ATA_VK::banner_capacity - 1;
constexpr unsigned pattern_limit = 256;

// Console bytes of the link layer.
constexpr char wake_first = '.';
constexpr char wake_second = 0x0C;
constexpr char after_leave = 0x14;
constexpr char banner_end = '-';
constexpr char refused_banner = 0x03;
constexpr char sync_first = static_cast<char>(0xCC);
constexpr char sync_first_reply = 'w';
constexpr char sync_second = 0x33;
constexpr char sync_second_reply = static_cast<char>(0x88);
constexpr int sync_tries = 50;
constexpr u32 sync_first_wait_ms = 2000;
constexpr u32 sync_second_wait_ms = 100;

constexpr u32 wake_char_delay_ms = 50;
constexpr u32 paced_char_delay_ms = 50;
constexpr u32 close_wait_s = 15;

constexpr tfsl_session_result session_done = 0;
constexpr tfsl_session_result session_bus_busy = 1;
constexpr tfsl_session_result session_refused = 2;
constexpr wait_result wait_received = 0;
constexpr wait_result wait_timed_out = 1;
constexpr wait_result wait_bad_argument = 2;

// A null callback is allowed and simply drops the message, so the operations that report need no
// check of their own.
void report(text_callback text, const char* message) {
    if (text) text(message);
}

const char* plural(int n) { return n == 1 ? "" : "s"; }

// The "%s" of the wait reports: the pattern with its control bytes escaped.
struct escaped_text {
    explicit escaped_text(const char* text) : copy(escape_string(text)) {}
    ~escaped_text() { delete[] copy; }
    escaped_text(const escaped_text&) = delete;
    escaped_text& operator=(const escaped_text&) = delete;
    const char* get() const { return copy ? copy : ""; }
    char* copy;
};

}  // namespace

const timer& dev_ATA_VK::link_timer() const { return *owner_ctlr->get_timer(); }

const char* dev_ATA_VK::banner() { return banner_text; }
int dev_ATA_VK::is_active() { return static_cast<int>(tfsl_active); }

bool dev_ATA_VK::rx_empty() {
    if (tfsl_active && select_drive() == 0) poll_receive();
    return rx_read == rx_write;
}

cmd_TFSL* dev_ATA_VK::flush_rx() {
    poll_receive();
    rx_read = rx_write;
    rx_scan = rx_read;
    return this;
}

cmd_TFSL* dev_ATA_VK::accept_scanned() {
    poll_receive();
    rx_read = rx_scan;
    return this;
}

int dev_ATA_VK::poll_receive() {
    if (interrupts_enabled() && !interrupt_pending()) return 0;
    if ((read_register(alternate_status) & ready_mask) != ATA_SR_DRDY) return 0;
    clear_interrupt();
    int n = 0;
    for (bool first = true;; first = false) {
        if (ring_used() >= ring_full) break;
        if (!first && wait_status(ATA_SR_DRDY, ATA_SR_BSY, false)) break;
        write_register(command, VK_CMD_TFSL_FETCH);
        if (wait_status(0, ATA_SR_BSY, false)) break;
        // The wait leaves the status it read in the shadow.
        if (read_register(status, true) & ATA_SR_ERR) break;
        n = read_register(count);
        rx_ring[rx_write] = static_cast<u8>(read_register(lba_mid));
        rx_write = (rx_write + 1) & ring_mask;
        if (n <= 1) break;
    }
    return n;
}

int dev_ATA_VK::send_wire_byte(char byte) {
    poll_receive();
    write_register(lba_high, static_cast<u8>(byte));
    const u8 noted = static_cast<u8>(read_register(status) & byte_taken_toggle);
    const timer& clock = link_timer();
    timer_mark mark;
    clock.start(mark);
    while ((read_register(alternate_status) & byte_taken_toggle) == noted) {
        poll_receive();
        if (timeout_ms != 0 && clock.elapsed_ms(mark) > timeout_ms) return 0;
    }
    if (char_delay_ms != 0) clock.wait_ms(char_delay_ms);
    return 1;
}

int dev_ATA_VK::send_byte(char byte) {
    if (!tfsl_active || select_drive()) return 0;
    return send_wire_byte(byte);
}

int dev_ATA_VK::send_string(const char* text) {
    if (!text || !tfsl_active || select_drive()) return 0;
    int sent = 0;
    for (const char* p = text; *p; ++p) {
        if (!send_wire_byte(*p)) break;
        ++sent;
    }
    return sent;
}

bool dev_ATA_VK::byte_arrives(u32 limit_ms) {
    const timer& clock = link_timer();
    timer_mark mark;
    clock.start(mark);
    while (rx_empty()) {
        // Nothing can arrive on a closed link.
        if (!tfsl_active || clock.elapsed_ms(mark) >= limit_ms) return false;
    }
    return true;
}

char dev_ATA_VK::read_byte() {
    if (!byte_arrives(read_limit_ms)) return 0;
    const char c = static_cast<char>(rx_ring[rx_read]);
    rx_read = (rx_read + 1) & ring_mask;
    rx_scan = rx_read;
    return c;
}

char dev_ATA_VK::peek_byte() {
    if (!byte_arrives(read_limit_ms)) return 0;
    rx_scan = rx_read;
    return static_cast<char>(rx_ring[rx_read]);
}

wait_result dev_ATA_VK::wait_for_byte(char byte, u32 timeout_ms_, text_callback text, echo_callback echo) {
    const char pattern[2] = {byte, 0};
    return wait_for_string(pattern, timeout_ms_, text, echo);
}

wait_result dev_ATA_VK::wait_for_string(const char* pattern, u32 limit_ms, text_callback text, echo_callback echo) {
    if (!pattern) return wait_bad_argument;
    const std::size_t length = std::strlen(pattern);
    if (length > pattern_limit) return wait_bad_argument;
    const escaped_text shown(pattern);
    char line[pattern_limit * 4 + 64];
    if (text) {
        std::snprintf(line, sizeof line, "Waiting for \"%s\"...", shown.get());
        text(line);
    }
    // The last (pattern length) bytes examined, as a text.
    char window[pattern_limit + 1] = {};
    const timer& clock = link_timer();
    timer_mark mark;
    clock.start(mark);
    wait_result result = wait_timed_out;
    unsigned last_left = ~0u;
    while (limit_ms == 0 || clock.elapsed_ms(mark) < limit_ms) {
        // The countdown; the same text again would change nothing shown.
        const unsigned left = (limit_ms / 1000 - clock.elapsed_s(mark)) % 60;
        if (text && limit_ms != 0 && left != last_left) {
            last_left = left;
            std::snprintf(line, sizeof line, "Waiting for \"%s\"...%02u", shown.get(), left);
            text(line);
        }
        if (rx_empty() || rx_scan == rx_write) continue;
        const char c = static_cast<char>(rx_ring[rx_scan]);
        if (length > 0) {
            std::memmove(window, window + 1, length - 1);
            window[length - 1] = c;
        }
        if (echo) echo(this, c);
        if (std::strcmp(window, pattern) == 0) {
            result = wait_received;
            break;
        }
        rx_scan = (rx_scan + 1) & ring_mask;
    }
    if (text) {
        std::snprintf(line, sizeof line, result == wait_received ? "Received \"%s\"" : "Wait for \"%s\" timed out",
                      shown.get());
        text(line);
    }
    return result;
}

wait_result dev_ATA_VK::wait_for_count(int count, u32 limit_ms, text_callback text, echo_callback echo) {
    if (count <= 0) return wait_bad_argument;
    char line[96];
    if (text) {
        std::snprintf(line, sizeof line, "Waiting for %i character%s...", count, plural(count));
        text(line);
    }
    const timer& clock = link_timer();
    timer_mark mark;
    clock.start(mark);
    wait_result result = wait_timed_out;
    int got = 0;
    unsigned last_seconds = ~0u;
    int last_got = -1;
    while (limit_ms == 0 || clock.elapsed_ms(mark) < limit_ms) {
        const unsigned seconds = (limit_ms / 1000 - clock.elapsed_s(mark)) % 60;
        if (text && limit_ms != 0 && (seconds != last_seconds || got != last_got)) {
            last_seconds = seconds;
            last_got = got;
            const int left = count - got;
            std::snprintf(line, sizeof line, "Waiting for %i character%s...%02u", left, plural(left), seconds);
            text(line);
        }
        if (rx_empty() || rx_scan == rx_write) continue;
        const char c = static_cast<char>(rx_ring[rx_scan]);
        if (echo) echo(this, c);
        if (++got == count) {
            result = wait_received;
            break;
        }
        rx_scan = (rx_scan + 1) & ring_mask;
    }
    if (text) {
        std::snprintf(line, sizeof line,
                      result == wait_received ? "Received %i character%s" : "Wait for %i character%s timed out", count,
                      plural(count));
        text(line);
    }
    return result;
}

int dev_ATA_VK::synchronize() {
    if (!tfsl_active || select_drive()) return 1;
    flush_rx();
    for (int attempt = 0; attempt < sync_tries; ++attempt) {
        // A missing reply ends it at once; only a wrong one is tried again.
        if (!send_byte(sync_first) || !byte_arrives(sync_first_wait_ms)) return 1;
        if (read_byte() != sync_first_reply) continue;
        if (!send_byte(sync_second) || !byte_arrives(sync_second_wait_ms)) return 1;
        if (read_byte() == sync_second_reply) return 0;
    }
    return 1;
}

tfsl_session_result dev_ATA_VK::start_or_close(int start, text_callback text, u32 timeout_ms_) {
    report(text, start ? "Starting TFSL..." : "Closing TFSL...");
    tfsl_session_result result = session_bus_busy;
    if (select_drive() == 0 && wait_status(0, ATA_SR_BSY | ATA_SR_DRQ, false) == 0)
        result = start ? open_link(text, timeout_ms_) : close_link(text);
    if (text) {
        const char* message = "Unknown error";
        if (result == session_done) message = start ? "TFSL started" : "TFSL closed";
        else if (result == session_bus_busy) message = "Bus error";
        else if (result == session_refused) message = start ? "TFSL not supported" : "Unable to close TFSL";
        text(message);
    }
    return result;
}

tfsl_session_result dev_ATA_VK::open_link(text_callback, u32 link_timeout_ms) {
    disable_interrupts();
    flush_rx();
    const maker::guard_constants guards = drive_constants();
    write_register(features, 0);
    write_register(count, guards.tfsl_entry_signature[0]);
    write_register(lba_low, guards.tfsl_entry_signature[1]);
    write_register(lba_mid, guards.tfsl_entry_signature[2]);
    write_register(lba_high, guards.tfsl_entry_signature[3]);
    write_register(device, static_cast<u8>(select_base | device_select));
    write_register(command, VK_CMD_TFSL_ENTER);
    wait_status(0, ATA_SR_BSY, false);
    if (read_register(status, true) & ATA_SR_ERR) {
        read_register(status);
        banner_text[0] = refused_banner;
        banner_text[1] = '\0';
        enable_interrupts();
        return session_refused;
    }
    // Entered again while open (a retry of the download), the time-out to
    // put back is still the one saved by the first entry.
    if (!tfsl_active) saved_timeout_ms = command_timeout();
    tfsl_active = 1;
    set_command_timeout(link_timeout_ms);

    // Wake the console; each wake byte is answered by at least one byte.
    flush_rx();
    char_delay_ms = wake_char_delay_ms;
    send_byte(wake_first);
    bool woke = byte_arrives(wake_reply_limit_ms);
    if (woke) {
        flush_rx();
        send_byte(wake_second);
        char_delay_ms = 0;
        woke = byte_arrives(wake_reply_limit_ms);
    }
    char_delay_ms = 0;
    if (!woke) {
        leave_unanswered();
        return session_no_reply;
    }

    // The banner follows: up to and with its '-', at most 80 bytes.
    unsigned n = 0;
    while (n < banner_length && !rx_empty()) {
        const char c = read_byte();
        banner_text[n++] = c;
        if (c == banner_end) break;
    }
    banner_text[n] = '\0';
    flush_rx();
    if (char* blank = std::strchr(banner_text, ' ')) *blank = '\0';
    for (const std::string& family : guards.paced_families)
        if (family == banner_text) char_delay_ms = paced_char_delay_ms;
    return session_done;
}

void dev_ATA_VK::leave_unanswered() {
    write_register(count, 0);
    write_register(command, VK_CMD_TFSL_ENTER);
    wait_status(0, ATA_SR_BSY, false);
    set_command_timeout(saved_timeout_ms);
    tfsl_active = 0;
    banner_text[0] = '\0';
    enable_interrupts();
}

tfsl_session_result dev_ATA_VK::close_link(text_callback text) {
    disable_interrupts();
    write_register(count, 0);
    write_register(command, VK_CMD_TFSL_ENTER);
    wait_status(0, ATA_SR_BSY, false);
    const timer& clock = link_timer();
    if (!(read_register(status, true) & ATA_SR_ERR)) {
        timer_mark mark;
        clock.start(mark);
        send_byte(after_leave);
        count_down(mark, close_wait_s, "Closing TFSL...", text);
    }
    report(text, "Resetting device...");
    command_block reset;
    build_soft_reset(reset);
    if (reset.state == command_state::not_issued) return session_refused;
    serve_for(reset, close_reset_limit_s);
    set_command_timeout(saved_timeout_ms);
    tfsl_active = 0;
    command_block identify;
    build_identify_device(identify);
    if (identify.state != command_state::not_issued) serve_for(identify, close_identify_limit_s);
    return session_done;
}

void dev_ATA_VK::count_down(const timer_mark& mark, u32 seconds, const char* label, text_callback text) {
    const timer& clock = link_timer();
    u32 shown = ~0u;
    for (u32 passed = clock.elapsed_s(mark); passed < seconds; passed = clock.elapsed_s(mark)) {
        // The same text again would change nothing shown.
        if (!text || passed == shown) continue;
        shown = passed;
        char line[48];
        std::snprintf(line, sizeof line, "%s%02u", label, (seconds - passed) % 60);
        text(line);
    }
}

void dev_ATA_VK::serve_for(command_block& block, u32 limit_s) {
    const timer& clock = link_timer();
    timer_mark mark;
    clock.start(mark);
    while (block.is_pending() && clock.elapsed_s(mark) <= limit_s) service(block);
}
