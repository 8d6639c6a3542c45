#include <cstdio>
#include <cstring>
#include <strings.h>
#include <vector>

#include "ata/cmd_ATA_VK.h"
#include "ata/vk_settings.h"
#include "hw/strings.h"
#include "platform/platform.h"
#include "upgrade/binary_download.h"
#include "upgrade/config_pick.h"
#include "upgrade/message_stream.h"
#include "upgrade/standard_download.h"
#include "upgrade/status_line.h"
#include "upgrade/tfsl_download.h"
#include "upgrade/trusted_session.h"
#include "upgrade/walk_state.h"

namespace {

constexpr u8 status_err = 0x01;
constexpr u8 sct_command_log = 0xE0;
constexpr unsigned firmware_text_capacity = 160;

// The SMART clear sector: a vendor SCT action in the first words of the
// SCT command log sector.
struct smart_clear_sector {
    u16 words[256];
};
static_assert(sizeof(smart_clear_sector) == 512, "one sector");

smart_clear_sector clear_sector_for(s32 family_id) {
    smart_clear_sector s{};
    if (family_id == family_short_smart_clear) {
        s.words[0] = 0xC100;
        return s;
    }
    const maker::guard_constants guards = drive_constants();
    s.words[0] = 0xC000;
    s.words[1] = guards.clear_sector_guard_1;
    s.words[3] = 0x0007;
    s.words[4] = 0x0006;
    s.words[6] = 0x3002;
    s.words[7] = 0x0002;
    s.words[8] = guards.clear_sector_guard_2;
    return s;
}

// The IDENTIFY firmware revision as read, the qualifier right behind it,
// then trimmed: what the exclusions and the revision rules look at.
void current_firmware_text(cmd_ATA_VK& drive, char* out) {
    char revision[16] = {};
    drive.firmware_string(revision);
    // Room for the qualifier behind the longest revision, so nothing is cut.
    char qualifier[firmware_text_capacity - (sizeof revision - 1)] = {};
    if (!drive.firmware_qualifier(qualifier, sizeof qualifier)) qualifier[0] = '\0';
    std::snprintf(out, firmware_text_capacity, "%s%s", revision, qualifier);
    trim_blanks(out);
}

// An exclusion is a prefix, compared without regard to case: "ab1" excludes "AB12" but not "AB2".
// An empty exclusion compares zero characters and so matches every drive.
bool excluded(const std::vector<std::string>& exclusions, const char* current) {
    for (const std::string& e : exclusions)
        if (strncasecmp(e.c_str(), current, e.size()) == 0) return true;
    return false;
}

// The standard download of path 1 with the configuration module that suits
// this drive; 0 when the drive took it.
int path1_download(walk_state& s, cmd_ATA_VK& drive) {
    firmware_package& p = s.package;
    u8* image = p.download_image;
    u32 length = p.image_length;
    // Declared at this level because image may point into it until standard_download has returned.
    std::vector<u8> own_image;
    firmware_module** list = p.config_list;
    // With fewer than two modules there is nothing to choose. A pick of 0 likewise keeps the
    // package's ready image, which also covers the case that no module suits.
    if (list && list[0] && list[1]) {
        const int chosen = pick_config(list, drive.buffer_size_kb(), drive.capacity(false));
        if (chosen != 0) {
            // The chosen module may differ in length from the first one, so
            // the image is laid out again around it rather than patched.
            if (!image_with_config(p, s.family.descriptor_format, list[chosen], own_image)) return 1;
            image = own_image.data();
            // The cast loses nothing: image_with_config refuses images above 65535 whole sectors,
            // far below the 32-bit limit.
            length = static_cast<u32>(own_image.size());
        }
    }
    if (!image || !length) return 1;
    return standard_download(drive, s.options.rom, image, length);
}

void clear_smart_logs(walk_state& s, cmd_ATA_VK& drive) {
    smart_clear_sector sector = clear_sector_for(s.family.id);
    show_status("Clearing SMART Logs -- Please WAIT ...\n");
    drive.build_smart_write_log_sector(s.block, sector.words, 1, sct_command_log);
    const served outcome = serve_command(drive, s.block, s.clock);
    // A command that was not issued ends here without a message; a failure and a timeout share the
    // error text.
    if (outcome == served::refused) return;
    show_status(outcome == served::done ? "SCT Clear SMART Log successfully.\n"
                                        : "Error sending command to enable read...\n");
}

// Prints the drive's texts after the download for the console and the status display. The outcome
// of the command is not examined, so the line appears either way.
void identify_again(walk_state& s, cmd_ATA_VK& drive) {
    drive.build_identify_device(s.block);
    serve_command(drive, s.block, s.clock);
    char model[drive_text_capacity] = {}, serial[drive_text_capacity] = {}, revision[drive_text_capacity] = {};
    drive.firmware_string(revision);
    drive.model_string(model);
    drive.serial_string(serial);
    trim_blanks(revision);
    trim_blanks(model);
    trim_blanks(serial);
    char line[3 * drive_text_capacity + 32];
    std::snprintf(line, sizeof line, "\nModel %s SN %s FW %s\n", model, serial, revision);
    platform::put_string(line);
    show_status(line);
}

}  // namespace

// Services a built command until it is no longer pending, then sorts the ending: refused if it was
// never issued, timed_out past the drive's limit, failed on an abort or the ERR status bit,
// otherwise done. A limit of 0 means waiting without end.
served serve_command(cmd_ATA& drive, command_block& block, const timer& clock) {
    if (block.state == command_state::not_issued) return served::refused;
    const u32 limit_ms = drive.command_timeout();
    timer_mark mark;
    clock.start(mark);
    while (block.is_pending()) {
        drive.service(block);
        // Pending is tested again after the service call, so a command that finished in this very
        // pass is not reported as timed out.
        if (limit_ms && block.is_pending() && clock.elapsed_ms(mark) > limit_ms) return served::timed_out;
    }
    if (block.state == command_state::aborted || (block.status & status_err)) return served::failed;
    return served::done;
}

void download_stage(walk_state& s, cmd_ATA_VK& drive) {
    const upgrade_options& o = s.options;
    const s32 family_id = s.family.id;
    auto settle = [&s] {
        if (s.result == walk_result::list_has_firmware || s.result == walk_result::held_back)
            s.result = walk_result::done;
    };
    settle();
    // Every drive that gets here has its session, whatever earlier drives
    // left in the result.  A session that failed leaves the drive alone, as
    // a refusal by a revision window does, and the run keeps the failure.
    if (o.trusted) {
        const int answer = run_apdu_session(drive);
        if (answer != session_answer::done) {
            s.result = answer;
            s.keep_session_failure(answer);
            return;
        }
    }
    settle();

    char current[firmware_text_capacity] = {};
    current_firmware_text(drive, current);
    if (excluded(o.exclusions, current)) {
        message_print("Firmware matches exclude strings.  Skipping device.\n");
        return;
    }

    // Decided anew for every drive.
    bool full_upgrade = false;
    const firmware_package& p = s.package;
    if (s.binary_mode) {
        if (binary_download(drive, s.binary_name, 1, 1) != 0) {
            platform::put_string("Download procedure failed        \n");
            s.result = walk_result::failed;
            s.download_failed = true;
        }
    } else if (family_id == family_report_only) {
        s.result = check_family6_revision(current);
    } else {
        int verdict = revision_go_on;
        if (!o.skip_family_rules && p.flash) {
            if (family_id == family_windows5) verdict = check_family5_revision(p.revision, current);
            else if (family_id == family_windows3)
                verdict = check_family3_revision(p.revision, current, p.overlays[0], p.cert, &full_upgrade);
        }
        if (verdict != revision_go_on) {
            s.result = verdict;
            return;
        }
        // Any path other than 0 and 1 fails the drive.
        int answer = 1;
        if (s.family.download_path == 0)
            answer = tfsl_download(0, family_id, drive, p.download_image, p.image_length, o.single, p.flash,
                                   p.overlays[0], p.cert, p.cert_tables, p.app, p.config_list, full_upgrade);
        else if (s.family.download_path == 1)
            answer = path1_download(s, drive);
        if (answer == 0) {
            if (post_download_delay != 0) delay_seconds(post_download_delay);
            platform::put_string("Download procedure complete\n");
        } else {
            platform::put_string("Download procedure failed\n");
            s.result = walk_result::failed;
            s.download_failed = true;
        }
    }

    if (s.options.smart_clear && !security_seen) clear_smart_logs(s, drive);
    identify_again(s, drive);
    if (o.standby) {
        drive.build_standby_immediate(s.block);
        serve_command(drive, s.block, s.clock);
    }
}
