#include "upgrade/tfsl_download.h"

#include <cstdio>
#include <cstring>

#include "ata/cmd_ATA_VK.h"
#include "ata/cmd_TFSL.h"
#include "hw/timer.h"
#include "platform/platform.h"
#include "upgrade/family_table.h"
#include "upgrade/firmware_module.h"
#include "upgrade/message_stream.h"
#include "upgrade/status_line.h"

namespace {

constexpr u8 status_err = 0x01;
constexpr int failed = 1;
constexpr u32 link_timeout_ms = 5000;
constexpr u32 z_prompt_ms = 5000;      // the prompt after "Z" before a flash or overlay
constexpr u32 save_prompt_ms = 20000;  // the prompts after "b,,22" and "c"
constexpr u32 settle_s = 10;
constexpr u32 image_done_wait_s = 11;  // the combined image after its data phase
constexpr u32 image_save_wait_s = 10;
constexpr int image_flash_count_s = 30;
constexpr char console_wake = 0x1A;
constexpr char prompt_char = '>';
constexpr char prompt_byte = 0x12;
const char* const lost_text = "Lost communications, retrying...";

void show_line(const char* text) {
    show_status(text);
    message_print("\n");
}

bool sends_combined_image(s32 family_id, bool single_file) {
    return (family_id == family_windows5 || family_id == family_image_tfsl) && !single_file;
}

// Families 5 and 7: the combined download image with one DOWNLOAD
// MICROCODE (save), watched while it is stored, then a reset.
class combined_image {
public:
    explicit combined_image(cmd_ATA_VK& drive) : drive_(drive) {}

    int run(u8* image, u32 length) {
        show_status("Sending data...");
        const u16 sector_words = drive_.words_per_sector();
        const u32 sectors = sector_words ? (length / 2) / sector_words : 0;
        int r = failed;
        if (image && sectors != 0)
            drive_.build_download_microcode(block_, reinterpret_cast<u16*>(image), static_cast<u16>(sectors), false);
        if (!image || sectors == 0 || block_.state == command_state::not_issued) show_line("Unable to issue command");
        else r = watch(length / 2);
        show_status("Resetting device...");
        drive_.build_soft_reset(block_);
        if (block_.state == command_state::not_issued) {
            show_line("Unable to reset device");
            return failed;
        }
        timer_mark mark;
        clock_.start(mark);
        while (block_.is_pending() && clock_.elapsed_s(mark) <= tfsl_image_reset_limit_s) drive_.service(block_);
        return r;
    }

private:
    int watch(u32 image_words) {
        timer_mark start, after_data;
        clock_.start(start);
        bool data_done = false;
        while (block_.is_pending()) {
            drive_.service(block_);
            if (!data_done && block_.words_done >= image_words) {
                data_done = true;
                clock_.start(after_data);
            }
            if (data_done && clock_.elapsed_s(after_data) >= image_done_wait_s) break;
            if (!data_done && clock_.elapsed_s(start) > tfsl_image_data_limit_s) {
                // The data never all went: the drive stalled in its data phase.
                show_line("Timed out");
                return failed;
            }
        }
        if (!block_.is_pending()) {
            // Done within the wait: it counts only with every word moved.
            int r = 0;
            if ((block_.status & status_err) || block_.words_done < image_words) {
                show_line("Invalid data");
                r = failed;
            }
            show_status("Resetting device...");
            clock_.wait_s(image_save_wait_s);
            return r;
        }
        show_status("Preparing to save overlay data...");
        clock_.wait_s(image_save_wait_s);
        show_status("Saving overlay data...");
        clock_.wait_s(image_save_wait_s);
        for (int left = image_flash_count_s; left > 0; --left) {
            if (message_stream_set()) {
                char line[32];
                std::snprintf(line, sizeof line, "Flashing...%02u", static_cast<unsigned>(left));
                show_status(line);
            }
            clock_.wait_s(1);
        }
        return 0;
    }

    cmd_ATA_VK& drive_;
    command_block block_;
    timer clock_;
};

// The console steps of the procedure over an open or openable link.
class console_download {
public:
    console_download(cmd_TFSL& link, int download_path) : link_(link), path_(download_path) {}

    // 0 when the drive took one of the configurations; otherwise the open's
    // result (*opened false) or the last module's.
    int configure(firmware_module* const* list, bool* opened);
    // The module sequence with its retries; r on entry is the configuration's.
    int modules(const firmware_module* flash, const firmware_module* overlay, const firmware_module* cert,
                const firmware_module* cert_tables, int r);
    int test3();

private:
    enum class pass { done, lost, ended };

    int open() { return link_.start_or_close(1, show_status, link_timeout_ms); }
    void close() {
        link_.flush_rx();
        link_.start_or_close(0, show_status, link_timeout_ms);
    }
    void send(const char* text) { link_.send_string(text); }
    // Reads bytes up to the prompt within the limit; every other byte read
    // is handed to on_byte.  false when the prompt did not come.
    template <class OnByte>
    bool read_to_prompt(u32 limit_ms, OnByte on_byte) {
        timer_mark mark;
        clock_.start(mark);
        while (clock_.elapsed_ms(mark) < limit_ms) {
            if (link_.rx_empty()) continue;
            if (link_.read_byte() == prompt_char) return true;
            on_byte();
        }
        return false;
    }
    bool prompt() {
        return read_to_prompt(tfsl_prompt_limit_ms, [] {});
    }
    bool timed_prompt(u32 ms) { return link_.wait_for_byte(prompt_char, ms, nullptr, nullptr) == 0; }
    bool wake() {
        link_.flush_rx();
        link_.send_byte(console_wake);
        timer_mark mark;
        clock_.start(mark);
        while (link_.rx_empty())
            if (clock_.elapsed_ms(mark) >= tfsl_prompt_limit_ms) return false;
        return prompt();
    }
    // "/2", "Z" (with its prompt timed or not), a pause, "/": the console
    // made ready for an upload.
    bool prepare(bool timed_z) {
        send("/2\r");
        if (!prompt()) return false;
        send("Z\r");
        if (timed_z) {
            if (!timed_prompt(z_prompt_ms)) return false;
            link_.flush_rx();
        } else if (!prompt()) {
            return false;
        }
        clock_.wait_s(settle_s);
        send("/\r");
        return prompt();
    }
    pass one_pass(const firmware_module* flash, const firmware_module* overlay, const firmware_module* cert,
                  const firmware_module* cert_tables, int& r);

    cmd_TFSL& link_;
    int path_;
    timer clock_;
};

int console_download::configure(firmware_module* const* list, bool* opened) {
    const int result = open();
    *opened = result == 0;
    if (result != 0) return result;
    int r = failed;
    if (wake()) {
        for (firmware_module* const* m = list; *m && r != 0; ++m) {
            message_print("Attempting to send configuration %s\n", (*m)->config_name);
            show_status("Preparing to send configuration data...");
            send("/\r");
            r = failed;
            if (prompt()) {
                show_status("Sending configuration data...");
                char line[16];
                std::snprintf(line, sizeof line, "K%X", static_cast<unsigned>((*m)->config_code));
                send(line);
                send("\r");
                r = link_.upload_echoed((*m)->payload, (*m)->payload_length, show_status);
                // A prompt that never comes leaves the module not taken.
                if (r == 0 && !prompt()) r = failed;
            }
            if (r == 0) show_status("Configuration data sent and saved");
            else show_line("Configuration data not sent");
        }
    }
    close();
    return r;
}

console_download::pass console_download::one_pass(const firmware_module* flash, const firmware_module* overlay,
                                                  const firmware_module* cert, const firmware_module* cert_tables,
                                                  int& r) {
    const int opened = open();
    if (opened != 0) {
        r = opened;
        return pass::ended;
    }
    if (!wake()) return pass::lost;

    if (flash) {
        show_status("Preparing to send flash data...");
        if (!prepare(true)) return pass::lost;
        show_status("Sending flash data...");
        send("f\r");
        r = link_.upload_and_flash(flash->payload, flash->payload_length, show_status);
        if (r != 0) return pass::lost;
        show_status("Flash data sent and saved");
        // The drive restarts after flashing.
        const int again = open();
        if (again != 0) {
            r = again;
            return pass::ended;
        }
        if (!wake()) return pass::lost;
    }

    if (overlay && r == 0) {
        show_status("Preparing to send overlay data...");
        if (!prepare(true)) return pass::lost;
        show_status("Sending overlay data...");
        char line[24];
        std::snprintf(line, sizeof line, "e%X,%X", static_cast<unsigned>(overlay->overlay_number),
                      static_cast<unsigned>(overlay->overlay_parameter));
        send(line);
        send("\r");
        r = link_.upload(overlay->payload, overlay->payload_length, show_status);
        if (r != 0) return pass::lost;
        if (!prompt()) return pass::lost;
        show_status("Overlay data sent");
        show_status("Saving overlay data...");
        send("b,,22\r");
        if (!timed_prompt(save_prompt_ms)) return pass::lost;
        link_.flush_rx();
        send("c\r");
        if (!timed_prompt(save_prompt_ms)) return pass::lost;
        link_.flush_rx();
        show_status("Overlay data saved");
    }

    if (cert && r == 0) {
        show_status("Preparing to send cert data...");
        if (!prepare(false)) return pass::lost;
        show_status("Sending cert data...");
        send("d\r");
        r = link_.upload_and_acknowledge(cert->payload, cert->payload_length, show_status);
        if (r == 0) {
            if (!prompt()) return pass::lost;
            show_status("Cert data sent");
            show_status("Saving cert data...");
            send(path_ == 0 ? "w\r" : "w1\r");
            if (!prompt()) return pass::lost;
            show_status("Cert data saved");
        } else {
            show_line("Cert data not sent");
        }
    }

    if (cert_tables && r == 0) {
        show_status("Preparing to send cert tables data...");
        link_.send_byte(prompt_byte);
        if (!prompt()) return pass::lost;
        if (!prepare(false)) return pass::lost;
        show_status("Sending cert tables data...");
        send("h\r");
        r = link_.upload_after_response(cert_tables->payload, cert_tables->payload_length, show_status);
        if (r == 0) {
            if (!prompt()) return pass::lost;
            show_status("Cert tables data sent");
            show_status("Saving cert tables data...");
            send("w2\r");
            if (!prompt()) return pass::lost;
            show_status("Cert tables data saved");
        } else {
            show_line("Cert tables data not sent");
        }
    }
    close();
    return pass::done;
}

int console_download::modules(const firmware_module* flash, const firmware_module* overlay,
                              const firmware_module* cert, const firmware_module* cert_tables, int r) {
    for (int retries = 0;; ++retries) {
        if (one_pass(flash, overlay, cert, cert_tables, r) != pass::lost) return r;
        if (retries == tfsl_retry_limit) {
            close();
            return r != 0 ? r : failed;
        }
        // Again from the start, without closing the link first.
        show_status(lost_text);
        message_print("\n");
    }
}

int console_download::test3() {
    const int opened = open();
    if (opened != 0) {
        show_line("Unable to execute test 3");
        return opened;
    }
    int r = failed;
    if (wake()) {
        send("/\r");
        if (prompt()) {
            link_.send_byte(prompt_byte);
            if (prompt()) {
                show_line("Test 3 may take up to 5 minutes to complete");
                show_status("Test 3 executing...");
                send("T3\r");
                timer_mark mark;
                clock_.start(mark);
                const bool done = read_to_prompt(tfsl_test3_limit_s * 1000, [&] {
                    const u32 s = clock_.elapsed_s(mark);
                    char line[48];
                    std::snprintf(line, sizeof line, "Test 3 executing...%u:%02u", (s / 60) % 60, s % 60);
                    show_status(line);
                });
                if (done) {
                    show_line("Test 3 complete");
                    r = 0;
                }
            }
        }
    }
    close();
    return r;
}

}  // namespace

int tfsl_download(int download_path, s32 family_id, cmd_ATA_VK& drive, u8* image, u32 image_length,
                  bool single_file, const firmware_module* flash, const firmware_module* overlay,
                  const firmware_module* cert, const firmware_module* cert_tables, const firmware_module*,
                  firmware_module* const* config_list, bool full_upgrade) {
    platform::put_string("Sending TFSL Download\n");
    if (sends_combined_image(family_id, single_file)) return combined_image(drive).run(image, image_length);

    const bool any_module = flash || overlay || cert || cert_tables;
    if (!config_list && !any_module) return failed;  // nothing to send
    // The link is needed from here on; a drive without it takes nothing.
    cmd_TFSL* link = drive.as_cmd_TFSL();
    if (!link) return failed;
    console_download console(*link, download_path);

    int r = 0;
    int config_answer = 0;  // non-zero when no configuration got in
    if (config_list) {
        bool opened = false;
        config_answer = console.configure(config_list, &opened);
        if (!any_module) return config_answer;
        // A link that did not open leaves the module steps as they were.
        r = opened ? config_answer : 0;
    }
    if (any_module) r = console.modules(flash, overlay, cert, cert_tables, r);
    if (family_id == family_windows3 && full_upgrade && r == 0) r = console.test3();
    return r != 0 ? r : config_answer;
}
