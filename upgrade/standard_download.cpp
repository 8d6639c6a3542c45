#include "upgrade/standard_download.h"

#include <cstdio>
#include <cstring>

#include "ata/cmd_ATA.h"
#include "ata/dev_ATA.h"
#include "ctlr/ide_registers.h"
#include "hw/timer.h"
#include "platform/platform.h"
#include "upgrade/download_check.h"
#include "upgrade/message_stream.h"
#include "upgrade/status_line.h"

namespace {

constexpr u8 status_err = 0x01;

bool refused(const command_block& block) { return block.state == command_state::not_issued; }

// Serves a restore command for at most the restore limit; the short text
// marks a command that did not finish, which does not fail the download.
void finish_restore(cmd_ATA& drive, command_block& block, const timer& clock, const char* late_text) {
    timer_mark mark;
    clock.start(mark);
    while (block.is_pending()) {
        drive.service(block);
        if (clock.elapsed_s(mark) > restore_wait_limit_s) {
            show_status(late_text);
            break;
        }
    }
}

// The progress line of the download wait for `elapsed` seconds of the
// phase.  The line overwrites itself, so a text equal to the one shown
// (`shown`, 81 characters) is not written again.
void show_progress(u32 elapsed, int phase, bool rom_included, char* shown) {
    if (!message_stream_set()) return;
    const u32 left = download_wait_limit_s - elapsed;
    const u32 minutes = (left % 3600) / 60;
    const u32 seconds = left % 60;
    char line[81];
    if (minutes <= 4 || (minutes == 5 && seconds == 0))
        std::snprintf(line, sizeof line, "Completing firmware download....%01u:%02u", minutes, seconds);
    else if (phase == 0)
        std::snprintf(line, sizeof line, "Sending data...");
    else if (rom_included && minutes == 5 && seconds <= 30)
        std::snprintf(line, sizeof line, "Flashing......%01d:%02u", static_cast<int>(minutes) - 5, seconds);
    else
        std::snprintf(line, sizeof line, "Saving data...%01d:%02u", static_cast<int>(minutes) - 5, seconds);
    if (std::strcmp(line, shown) == 0) return;
    std::strcpy(shown, line);
    show_status(line);
}

transfer_mode active_dma_mode(cmd_ATA& drive) {
    for (transfer_mode m = transfer_mode::mwdma0; m <= transfer_mode::udma6; ++m)
        if (drive.is_mode_selected(m)) return m;
    return transfer_mode::none;
}

// Sends the image and watches the drive; 0 accepted, 1 not.
int send_image(cmd_ATA& drive, bool rom_included, u8* image, u32 length, const timer& clock,
               command_block& block) {
    // An image that is not whole sectors of this drive would lose its tail.
    u16 sectors = 0;
    if (!download_sector_count(length, drive.words_per_sector(), &sectors)) {
        show_status("Unable to issue command");
        message_print("\n");
        return 1;
    }
    drive.build_download_microcode(block, reinterpret_cast<u16*>(image), sectors, false);
    if (refused(block)) {
        show_status("Unable to issue command");
        message_print("\n");
        return 1;
    }

    timer_mark mark;
    clock.start(mark);
    u32 elapsed = 0;
    int phase = 0;
    char shown[81] = "Sending data...";
    while (block.is_pending() && elapsed <= download_wait_limit_s) {
        if (phase == 0 && block.words_done >= block.length_words) {
            // The wait limit counts from the end of the data phase.
            clock.start(mark);
            elapsed = 0;
            phase = 1;
        }
        if (phase == 1 && rom_included) {
            clock.wait_ms(rom_reselect_interval_ms);
            if (dev_ATA* task_file = drive.as_dev_ATA())
                task_file->write_register(ata_register::device, drive.is_slave() ? ATA_SEL_SLAVE : ATA_SEL_MASTER);
        }
        drive.service(block);
        show_progress(elapsed, phase, rom_included, shown);
        elapsed = clock.elapsed_s(mark);
    }

    if (block.is_pending()) {
        show_status("Timed out");
        message_print("\n");
        return 1;
    }
    if (block.status & status_err) {
        char line[32];
        std::snprintf(line, sizeof line, "Invalid data (%02x)\n", block.error);
        show_status(line);
        return 1;
    }
    // A drive that completes without asking for all the data has not taken
    // the firmware.
    if (!whole_image_moved(block, length)) {
        message_print("\n");
        return 1;
    }
    return 0;
}

}  // namespace

int standard_download(cmd_ATA& drive, bool rom_included, u8* image, u32 length) {
    timer clock;
    command_block block;
    if (rom_included) drive.disable_interrupts();
    const u8 multiple = drive.current_multiple();
    const transfer_mode mode = active_dma_mode(drive);

    platform::print("Sending Standard Download\n");
    show_status("Sending data...");
    const int result = send_image(drive, rom_included, image, length, clock, block);
    if (rom_included) drive.enable_interrupts();
    if (result != 0) return result;

    show_status("Resetting device...");
    drive.build_soft_reset(block);
    if (refused(block)) {
        show_status("Unable to reset device");
        message_print("\n");
        return 1;
    }
    finish_restore(drive, block, clock, ".s.\n");

    // The plain builder: the controller's veto of modes is for mode changes,
    // and this puts back the mode the drive already ran in.
    drive.cmd_ATA::build_set_transfer_mode(block, mode);
    if (!refused(block)) {
        drive.issue(block);
        finish_restore(drive, block, clock, ".d.\n");
    }

    drive.build_set_multiple_mode(block, multiple);
    if (!refused(block)) finish_restore(drive, block, clock, ".m.\n");
    return 0;
}

void delay_seconds(int n) {
    if (n <= 0) return;
    timer clock;
    for (int i = 0; i < n; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "Delay %d seconds.... %d", n, i);
        show_status(line);
        clock.wait_s(1);
    }
}
