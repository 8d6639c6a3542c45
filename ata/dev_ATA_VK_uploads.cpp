// The image uploads over the TFSL link: the block protocol (each block
// framed by synchronisations, numbered, checksummed and acknowledged, the
// whole image closed by a file checksum) and the variants that the drive's
// image kinds need around it.
#include <cstdio>

#include "ata/dev_ATA_VK.h"
#include "ata/vk_settings.h"
#include "hw/checksum.h"
#include "hw/timer.h"
#include "maker/maker_constants.h"

namespace {

constexpr char ack = 0x06;
constexpr u32 start_pause_ms = 1000;
constexpr u32 count_pause_s = 2;
constexpr u32 retry_pause_s = 2;
constexpr u32 acknowledge_wait_ms = 1000;
constexpr u32 echo_wait_ms = 1000;
constexpr u32 response_limit_ms = 15000;
constexpr unsigned retry_limit = 10;  // retries of one block; 11 tries in all
constexpr u32 flash_wait_s = 30;

constexpr upload_result upload_done = 0;
constexpr upload_result upload_bus_error = 1;
constexpr upload_result upload_no_sync = 2;
constexpr upload_result upload_too_many_retries = 3;
constexpr upload_result upload_no_final_ack = 4;
constexpr upload_result upload_not_taken = 5;
constexpr upload_result upload_no_response = 5;
constexpr upload_result upload_no_cert_byte = 5;
constexpr upload_result upload_bad_cert = 6;
constexpr upload_result upload_bad_response = 6;
constexpr config_upload_result config_bus_error = -1;
constexpr config_upload_result config_no_acknowledge = 6;
constexpr config_upload_result config_no_echo = 7;

void report(text_callback text, const char* message) {
    if (text) text(message);
}

// The session's pause after every byte, put back however the upload ends.
class kept_delay {
public:
    explicit kept_delay(u32& field) : field_(field), kept_(field) {}
    ~kept_delay() { restore(); }
    kept_delay(const kept_delay&) = delete;
    kept_delay& operator=(const kept_delay&) = delete;
    void restore() { field_ = kept_; }

private:
    u32& field_;
    u32 kept_;
};

// The drive's result byte of a configuration upload.
const char* config_result_text(int r) {
    static const char* const texts[] = {
        "Upload complete",
        "Upload failed: CRC mismatch",
        "Upload failed: Drive type mismatch",
        "Upload failed: Configuration version mismatch",
        "Upload failed: Process control version mismatch",
        "Upload failed: Max LBA too large",
    };
    return r >= 0 && r < static_cast<int>(sizeof texts / sizeof texts[0]) ? texts[r] : nullptr;
}

}  // namespace

upload_result dev_ATA_VK::upload_blocks(const u8* data, u32 length, text_callback text) {
    kept_delay delay(char_delay_ms);
    const timer& clock = link_timer();
    report(text, "Uploading...");
    clock.wait_ms(start_pause_ms);
    const u32 block_bytes = u32(words_per_sector()) * 2;
    if (!tfsl_active || select_drive() || block_bytes == 0 || length % block_bytes != 0 || (length && !data)) {
        report(text, "Upload failed: Bus error");
        return upload_bus_error;
    }
    const u32 n = length / block_bytes;
    flush_rx();
    auto synchronized = [&] {
        report(text, "Synchronizing...");
        if (synchronize()) {
            report(text, "Upload failed: Could not synchronize");
            return false;
        }
        report(text, "Synchronized");
        return true;
    };
    auto send_sum = [&](u16 sum) { return send_byte(static_cast<char>(sum >> 8)) && send_byte(static_cast<char>(sum)); };
    if (!synchronized()) return upload_no_sync;
    char line[64];
    if (text) {
        std::snprintf(line, sizeof line, "%lu blocks to send", static_cast<unsigned long>(n));
        text(line);
        clock.wait_s(count_pause_s);
    }
    char_delay_ms = 0;

    // Blocks 1 to n - 1, then block 0.
    for (u32 i = 0; i < n; ++i) {
        const u32 k = i + 1 < n ? i + 1 : 0;
        const u8* block = data + k * block_bytes;
        for (unsigned retries = 0;;) {
            if (!synchronized()) return upload_no_sync;
            if (text) {
                std::snprintf(line, sizeof line, "Sending block %lu of %lu...", static_cast<unsigned long>(k + 1),
                              static_cast<unsigned long>(n));
                text(line);
            }
            bool taken = send_byte(static_cast<char>(k));
            u16 sum = 0;
            for (u32 b = 0; taken && b < block_bytes; ++b) {
                taken = send_byte(static_cast<char>(block[b]));
                sum = running_checksum_step(sum, block[b]);
            }
            if (!taken) {
                report(text, "Upload failed: Bus error");
                return upload_not_taken;
            }
            // The block number counts in full, not only the byte sent.
            sum = running_checksum_step(sum, k);
            if (!synchronized()) return upload_no_sync;
            report(text, "Sending block checksum...");
            if (!send_sum(sum)) {
                report(text, "Upload failed: Bus error");
                return upload_not_taken;
            }
            report(text, "Waiting for acknowledge...");
            if (byte_arrives(acknowledge_wait_ms) && read_byte() == ack) break;
            if (++retries > retry_limit) {
                report(text, "Upload failed: Too many retries");
                return upload_too_many_retries;
            }
            if (text) {
                text("No acknowledge");
                clock.wait_s(retry_pause_s);
                std::snprintf(line, sizeof line, "Retrying block %lu (Retry %u)", static_cast<unsigned long>(k + 1),
                              retries);
                text(line);
                clock.wait_s(retry_pause_s);
            }
        }
    }

    report(text, "Sending file checksum...");
    if (!send_sum(running_checksum(data, length))) {
        report(text, "Upload failed: Bus error");
        return upload_not_taken;
    }
    delay.restore();
    report(text, "Waiting for acknowledge...");
    if (byte_arrives(acknowledge_wait_ms) && read_byte() == ack) {
        report(text, "Upload complete");
        return upload_done;
    }
    report(text, "Upload failed: No acknowledge");
    return upload_no_final_ack;
}

upload_result dev_ATA_VK::upload(const u8* data, u32 length, text_callback text) {
    return upload_blocks(data, length, text);
}

upload_result dev_ATA_VK::upload_and_flash(const u8* data, u32 length, text_callback text) {
    const upload_result r = upload_blocks(data, length, text);
    if (r != upload_done) return r;
    // The drive leaves the link to flash.
    set_command_timeout(saved_timeout_ms);
    tfsl_active = 0;
    const timer& clock = link_timer();
    timer_mark mark;
    clock.start(mark);
    count_down(mark, flash_wait_s, "Flashing...", text);
    report(text, "Upload complete");
    return upload_done;
}

upload_result dev_ATA_VK::upload_and_acknowledge(const u8* data, u32 length, text_callback text) {
    const upload_result r = upload_blocks(data, length, text);
    if (r != upload_done) return r;
    report(text, "Waiting for acknowledge...");
    if (!byte_arrives(acknowledge_wait_ms)) {
        report(text, "Upload failed: No acknowledge");
        return upload_no_cert_byte;
    }
    if (read_byte() != ack) {
        report(text, "Upload failed: Invalid cert");
        return upload_bad_cert;
    }
    report(text, "Upload complete");
    return upload_done;
}

upload_result dev_ATA_VK::upload_after_response(const u8* data, u32 length, text_callback text) {
    report(text, "Waiting for response...");
    const timer& clock = link_timer();
    timer_mark mark;
    clock.start(mark);
    // What comes before the zero byte is dropped; the limit holds while
    // nothing arrives, so the ring is polled rather than waited on.
    bool zero_seen = false;
    while (!zero_seen && clock.elapsed_ms(mark) < response_limit_ms)
        if (!rx_empty()) zero_seen = read_byte() == 0;
    if (!zero_seen) {
        report(text, "Upload failed: No response");
        return upload_no_response;
    }
    for (u8 expected : drive_constants().tfsl_upload_answer) {
        if (!byte_arrives(answer_byte_limit_ms)) {
            report(text, "Upload failed: No response");
            return upload_no_response;
        }
        if (static_cast<u8>(read_byte()) != expected) {
            report(text, "Upload failed: Invalid response");
            return upload_bad_response;
        }
    }
    const u32 block_bytes = u32(words_per_sector()) * 2;
    const u32 n = block_bytes ? length / block_bytes : 0;
    send_byte(static_cast<char>(n));
    send_byte(static_cast<char>(n >> 8));
    return upload_blocks(data, length, text);
}

config_upload_result dev_ATA_VK::upload_echoed(const u8* data, u32 length, text_callback text) {
    report(text, "Uploading...");
    link_timer().wait_ms(start_pause_ms);
    if (!tfsl_active || select_drive() || (length && !data)) {
        report(text, "Upload failed: Bus error");
        return config_bus_error;
    }
    flush_rx();
    for (u32 i = 0; i < length; ++i) {
        if (!send_byte(static_cast<char>(data[i]))) {
            report(text, "Upload failed: Bus error");
            return config_bus_error;
        }
        if (!byte_arrives(echo_wait_ms)) {
            report(text, "Upload failed: No echo");
            return config_no_echo;
        }
        // The echo is not compared; after the last byte exactly one is
        // read, so what follows it stays for the result.
        if (i + 1 < length) {
            while (!rx_empty()) read_byte();
        } else {
            read_byte();
        }
    }
    report(text, "Waiting for acknowledge...");
    if (!byte_arrives(acknowledge_wait_ms)) {
        report(text, "Upload failed: No acknowledge");
        return config_no_acknowledge;
    }
    const int r = static_cast<u8>(read_byte());
    if (text) {
        if (const char* known = config_result_text(r)) {
            text(known);
        } else {
            char line[48];
            std::snprintf(line, sizeof line, "Upload failed: Unknown error (%02X)", r);
            text(line);
        }
    }
    return r;
}
