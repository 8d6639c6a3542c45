#include "upgrade/binary_download.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "ata/cmd_ATA.h"
#include "ata/dev_ATA.h"
#include "ctlr/ide_registers.h"
#include "hw/timer.h"
#include "platform/platform.h"
#include "upgrade/binary_image.h"
#include "upgrade/download_check.h"
#include "upgrade/input_file.h"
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
    u16 sectors = 0;
    if (!image || !download_sector_count(length, drive.words_per_sector(), &sectors)) return 1;
    // The drive only reads the image.
    drive.build_download_microcode(block, reinterpret_cast<u16*>(const_cast<u8*>(image)), sectors, false);
    if (block.state == command_state::not_issued) {
        platform::print("Unable to issue command\n");
        show_status("Unable to issue command");
        message_print("\n");
        return 1;
    }

    timer_mark mark;
    clock.start(mark);
    u32 elapsed = 0;
    int phase = 0;
    bool connected = true;
    progress_line progress;
    while (drive_working(block) && elapsed <= download_wait_limit_s) {
        if (phase == 0 && block.words_done >= block.length_words) {
            clock.start(mark);
            elapsed = 0;
            phase = 1;
        }
        if (phase == 1) {
            clock.wait_ms(rom_reselect_interval_ms);
            if (dev_ATA* task_file = drive.as_dev_ATA())
                task_file->write_register(ata_register::device, drive.is_slave() ? ATA_SEL_SLAVE : ATA_SEL_MASTER);
        }
        drive.service(block);

        const u32 left = download_wait_limit_s - elapsed;
        const u32 minutes = left / 60, seconds = left % 60;
        char line[progress_capacity];
        if ((minutes <= 4 || (minutes == 5 && seconds == 0)) && last_part)
            std::snprintf(line, sizeof line, "Completing firmware download....%01u:%02u", minutes, seconds);
        else if (phase == 0)
            std::snprintf(line, sizeof line, "Sending data...");
        else
            std::snprintf(line, sizeof line, "Saving data...%01d:%02u", static_cast<int>(minutes) - 5, seconds);
        if (phase == 1) {
            const bool lost = block.status == status_link_lost;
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

    if (drive_working(block)) {
        platform::print("Timeout\n");
        show_status("Timed out");
        message_print("\n");
        return 1;
    }
    if (block.status & ATA_SR_ERR) {
        platform::print("Invalid data\n");
        show_status("Invalid data");
        message_print("\n");
        return 1;
    }
    if (!whole_image_moved(block, length)) {
        message_print("\n");
        return 1;
    }
    platform::print("\r%42s", "");
    std::fflush(stdout);
    return 0;
}

// A file of `length` bytes read whole into words, or false when it cannot
// be: the segment was checked, so a short read means it changed or failed.
bool read_whole(const char* name, u32 length, std::unique_ptr<u16[]>* words) {
    words->reset(new (std::nothrow) u16[length / 2 + 1]);
    if (!*words) {
        platform::print("Out of memory reading %s\n", name);
        return false;
    }
    std::FILE* f = std::fopen(name, "rb");
    const bool whole = f && std::fread(words->get(), 1, length, f) == length;
    if (f) std::fclose(f);
    if (!whole) platform::print("Can not read firmware file correctly\n");
    return whole;
}

// The sizes of the segment files, dld00.bin up to the last before the first
// missing number, or false when one of them cannot be sent whole: a line
// names it, and nothing is sent.
bool check_segments(u16 sector_words, std::vector<u32>* sizes) {
    const u32 sector_bytes = u32(sector_words) * 2;
    for (int number = 0;; ++number) {
        char name[segment_name_capacity];
        segment_file_name(number, name, sizeof name);
        u32 size = 0;
        const input_file state = check_input_file(name, &size);
        if (state == input_file::missing) return true;
        if (state == input_file::refused) return false;
        if (sector_bytes == 0 || size == 0 || size % sector_bytes != 0) {
            platform::print("%s is %lu bytes, not a whole number of %lu-byte sectors\n", name,
                            static_cast<unsigned long>(size), static_cast<unsigned long>(sector_bytes));
            return false;
        }
        sizes->push_back(size);
    }
}

}  // namespace

void segment_file_name(int number, char* out, unsigned capacity) {
    // Two digits are a minimum: 7 gives dld07.bin, 100 gives dld100.bin.
    std::snprintf(out, capacity, "%s%02d%s", "dld", number, ".bin");
}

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
        // later one, and no first segment at all is a failure.  Each is
        // checked before the first is sent.
        std::vector<u32> sizes;
        const bool checked = check_segments(drive.words_per_sector(), &sizes);
        bool failed = false;
        for (std::size_t number = 0; checked && number <= sizes.size(); ++number) {
            char name[segment_name_capacity];
            segment_file_name(static_cast<int>(number), name, sizeof name);
            message_print("2Attempting to read binary file:  %s\n", name);
            if (number == sizes.size()) break;
            std::unique_ptr<u16[]> words;
            if (!read_whole(name, sizes[number], &words) ||
                send_image(drive, reinterpret_cast<const u8*>(words.get()), sizes[number], last_part, clock, block) != 0)
                failed = true;
        }
        result = checked && !sizes.empty() && !failed ? 0 : 1;
    }
    drive.enable_interrupts();
    return result;
}
