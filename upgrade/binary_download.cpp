/*
 * Sends raw firmware images to a drive and waits, behind a countdown line, until the drive shows
 * ready again. The image comes from memory or from numbered segment files, read in order until one
 * cannot be opened. Both paths use one send routine, which checks the size, issues the command and
 * services the block until the drive is done or time runs out. Drive interrupts stay disabled from
 * before the first send until after the last.
 */
#include "upgrade/binary_download.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "ata/cmd_ATA.h"
#include "ata/dev_ATA.h"
#include "ctlr/ide_registers.h"
#include "hw/timer.h"
#include "platform/platform.h"
#include "upgrade/binary_image.h"
#include "upgrade/download_descriptor.h"
#include "upgrade/message_stream.h"
#include "upgrade/options.h"
#include "upgrade/standard_download.h"
#include "upgrade/status_line.h"

namespace {

constexpr u8 ATA_SR_DRDY = 0x40;
constexpr int segment_name_capacity = 32;
constexpr unsigned progress_capacity = 81;

// The progress line on standard output; it overwrites itself, so a text
// equal to the one shown is not written again.
class progress_line {
public:
    void show(const char* text) {
        if (std::strcmp(text, shown_) == 0) return;
        std::snprintf(shown_, sizeof shown_, "%s", text);
        // Padding to 79 columns wipes what a longer text left behind, and the last return puts the
        // cursor back at the start of the line.
        platform::print("\r%-79s\r", text);
        std::fflush(stdout);
    }

private:
    char shown_[progress_capacity] = {};
};

// Done only once the block has ended and the drive shows ready without
// busy: a status of 0x7F is a lost link, and a drive that shows busy after
// it is still saving.
bool drive_finished(const command_block& block) {
    // The link test must stand on its own: 0x7F has the ready bit set and the busy bit clear, so
    // the two bit tests alone would take a lost link for a finished drive.
    return !block.is_pending() && block.status != status_link_lost && !(block.status & ATA_SR_BSY) &&
           (block.status & ATA_SR_DRDY);
}

bool drive_working(const command_block& block) { return block.is_pending() || !drive_finished(block); }

// Sends one image and watches the drive; 0 taken, 1 not.
int send_image(cmd_ATA& drive, const u8* image, u32 length, bool last_part, const timer& clock,
               command_block& block) {
    const u16 sector_words = drive.words_per_sector();
    // The length is in bytes: with 256 words per sector, 131072 bytes are 65536 words, or 256
    // sectors. A sector size of zero yields 0 sectors, refused below, instead of a division by
    // zero.
    const u32 sectors = sector_words ? (length / 2) / sector_words : 0;
    // DOWNLOAD MICROCODE counts sectors in 16 bits; a count that does not
    // fit would send the image cut short, and no count sends nothing.
    if (!download_sector_count_fits(length) || sectors > 0xFFFF) {
        platform::print("Firmware image too large for one download (%lu bytes)\n", static_cast<unsigned long>(length));
        return 1;
    }
    if (sectors == 0 || !image) {
        platform::print("Firmware image shorter than one sector (%lu bytes)\n", static_cast<unsigned long>(length));
        return 1;
    }
    // The drive only reads the image.
    drive.build_download_microcode(block, reinterpret_cast<u16*>(const_cast<u8*>(image)), static_cast<u16>(sectors),
                                   false);
    if (block.state == command_state::not_issued) {
        platform::print("Unable to issue command\n");
        show_status("Unable to issue command");
        message_print("\n");
        return 1;
    }

    timer_mark mark;
    clock.start(mark);
    u32 elapsed = 0;
    // Phase 0 lasts while words are still going out, phase 1 while the drive saves them.
    int phase = 0;
    bool connected = true;
    progress_line progress;
    while (drive_working(block) && elapsed <= download_wait_limit_s) {
        if (phase == 0 && block.words_done >= block.length_words) {
            // Restarting the clock gives the saving phase the full time limit, however long the
            // transfer took.
            clock.start(mark);
            elapsed = 0;
            phase = 1;
        }
        if (phase == 1) {
            clock.wait_ms(rom_reselect_interval_ms);
            // Selects the drive anew before each poll while it saves; a drive without a task file
            // interface skips this.
            if (dev_ATA* task_file = drive.as_dev_ATA())
                task_file->write_register(ata_register::device, drive.is_slave() ? ATA_SEL_SLAVE : ATA_SEL_MASTER);
        }
        drive.service(block);

        // Cannot wrap below zero, since the loop condition has just checked that elapsed is within
        // the limit.
        const u32 left = download_wait_limit_s - elapsed;
        const u32 minutes = left / 60, seconds = left % 60;
        char line[progress_capacity];
        // For the last part, 272 seconds left show as 4:32 in the completing text, whichever phase
        // is running. Above five minutes the saving text counts down to that point, so 432 seconds
        // left show as 2:12.
        if ((minutes <= 4 || (minutes == 5 && seconds == 0)) && last_part)
            std::snprintf(line, sizeof line, "Completing firmware download....%01u:%02u", minutes, seconds);
        else if (phase == 0)
            std::snprintf(line, sizeof line, "Sending data...");
        else
            std::snprintf(line, sizeof line, "Saving data...%01d:%02u", static_cast<int>(minutes) - 5, seconds);
        if (phase == 1) {
            const bool lost = block.status == status_link_lost;
            // The flag turns over on each change, so a loss is reported once however many polls
            // see it.
            if (lost && connected) {
                platform::print("Lost communication with device, attempting to re-establish\n");
                connected = false;
            } else if (!lost && !connected) {
                connected = true;
                std::snprintf(line, sizeof line, "Recovered communication with device\n");
            }
        }
        progress.show(line);
        elapsed = clock.elapsed_s(mark);
    }

    // Asked again because the loop also ends on time: a drive that finished in the very last pass
    // still counts as done.
    if (drive_working(block)) {
        platform::print("Timeout\n");
        show_status("Timed out");
        message_print("\n");
        return 1;
    }
    // The error bit means something only now that a lost link is ruled out, as 0x7F has that bit
    // set too.
    if (block.status & ATA_SR_ERR) {
        platform::print("Invalid data\n");
        show_status("Invalid data");
        message_print("\n");
        return 1;
    }
    platform::print("\r%42s", "");
    std::fflush(stdout);
    return 0;
}

// The whole file, or false when it cannot be read whole.
bool read_whole(std::FILE* f, std::vector<u16>* words, u32* length) {
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) return false;
    // Rounds up to words and adds one: 5 bytes get 4 words, and an empty file still gets 1. The
    // zero fill pads an odd last byte.
    words->assign((static_cast<std::size_t>(size) + 1) / 2 + 1, 0);
    *length = static_cast<u32>(size);
    return std::fread(words->data(), 1, static_cast<std::size_t>(size), f) == static_cast<std::size_t>(size);
}

}  // namespace

void segment_file_name(int number, char* out, unsigned capacity) {
    // Two digits are a minimum: 7 gives dld07.bin, 100 gives dld100.bin.
    std::snprintf(out, capacity, "%s%02d%s", "dld", number, ".bin");
}

// The file name only chooses the path and appears in the message; the bytes come from
// binary_image, which must be set beforehand.
int binary_download(cmd_ATA& drive, const char* file_name, int part, int part_count) {
    timer clock;
    command_block block;
    drive.disable_interrupts();
    show_status("Sending data...");
    if (part == 1) message_print("Binary Download\n");
    const bool last_part = part == part_count;

    int result = 1;
    if (file_name) {
        message_print("Attempting to read binary file:  %s\n", file_name);
        result = send_image(drive, binary_image, binary_image_size, last_part, clock, block);
        if (message_stream_set() && result == 0) {
            if (post_download_delay) delay_seconds(post_download_delay);
            if (last_part) message_print("Completing firmware download.\n");
        }
    } else {
        // Every segment must be taken: a failed one is not made good by a
        // later one, and no first segment at all is a failure.
        bool sent = false, failed = false;
        for (int number = 0;; ++number) {
            char name[segment_name_capacity];
            segment_file_name(number, name, sizeof name);
            message_print("2Attempting to read binary file:  %s\n", name);
            std::FILE* f = std::fopen(name, "rb");
            // The first gap ends the run: with 00, 01 and 03 present, 03 is not reached.
            if (!f) break;
            std::vector<u16> words;
            u32 length = 0;
            const bool whole = read_whole(f, &words, &length);
            std::fclose(f);
            // Set even for a file that could not be read whole; the failed flag then decides the
            // result.
            sent = true;
            if (!whole) {
                platform::print("Can not read firmware file correctly\n");
                failed = true;
                continue;
            }
            if (send_image(drive, reinterpret_cast<const u8*>(words.data()), length, last_part, clock, block) != 0)
                failed = true;
        }
        result = sent && !failed ? 0 : 1;
    }
    drive.enable_interrupts();
    return result;
}
