#include "upgrade/download_check.h"

#include <cstdio>

#include "ata/command_block.h"
#include "platform/platform.h"
#include "upgrade/download_descriptor.h"
#include "upgrade/status_line.h"

bool download_sector_count(u32 length, u16 sector_words, u16* sectors) {
    const unsigned long bytes = length;
    const u32 sector_bytes = u32(sector_words) * 2;
    if (sector_bytes == 0 || length == 0 || length % sector_bytes != 0) {
        platform::print("Firmware image of %lu bytes is not a whole number of %lu-byte sectors\n", bytes,
                        static_cast<unsigned long>(sector_bytes));
        return false;
    }
    if (length / sector_bytes > max_download_sectors) {
        platform::print("Firmware image too large for one download (%lu bytes)\n", bytes);
        return false;
    }
    *sectors = static_cast<u16>(length / sector_bytes);
    return true;
}

bool whole_image_moved(const command_block& block, u32 length) {
    const u64 moved = u64(block.words_done) * 2;
    if (moved >= length) return true;
    char line[96];
    std::snprintf(line, sizeof line, "The drive ended the data phase after %lu of %lu bytes",
                  static_cast<unsigned long>(moved), static_cast<unsigned long>(length));
    platform::print("%s\n", line);
    show_status(line);
    return false;
}
