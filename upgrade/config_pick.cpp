/*
 * Works out what each configuration module needs, picks the first one the drive satisfies, and
 * lays out a download image around a given module. The needs come from marked payload sectors; the
 * image comes from the descriptor functions, applied to a local copy of the package's slots.
 */
#include "upgrade/config_pick.h"

#include "upgrade/download_descriptor.h"
#include "upgrade/firmware_module.h"

namespace {

constexpr u32 sector_bytes = 512;
constexpr int word_buffer_size = 21;     // in 512-byte units
constexpr int word_capacity_low = 60;
constexpr int word_capacity_high = 61;

u16 word_at(const u8* sector, int n) {
    return static_cast<u16>(sector[2 * n] | sector[2 * n + 1] << 8);
}

}  // namespace

config_requirement requirement_of(const firmware_module& config) {
    config_requirement need;
    if (!config.payload) return need;
    // Bytes behind the last whole sector are ignored; a payload under 512 bytes leaves both needs
    // at zero.
    const u32 sectors = config.payload_length / sector_bytes;
    for (u32 s = 0; s < sectors; ++s) {
        const u8* sector = config.payload + s * sector_bytes;
        if (word_at(sector, 0) != identify_sector_marker) continue;
        need.buffer_kb = static_cast<u16>(word_at(sector, word_buffer_size) / 2);
        // Word 61 is the high half: 0x0001 there and 0x0000 in word 60 give 65536 sectors.
        need.capacity = static_cast<u32>(word_at(sector, word_capacity_high)) << 16 | word_at(sector, word_capacity_low);
    }
    return need;
}

int pick_config(firmware_module* const* list, u16 drive_buffer_kb, u64 drive_capacity) {
    for (int i = 0; list && list[i]; ++i) {
        const config_requirement need = requirement_of(*list[i]);
        // Without the zero test, a module with no marked sector would suit every drive.
        if (need.capacity != 0 && drive_buffer_kb >= need.buffer_kb && drive_capacity >= need.capacity) return i;
    }
    return 0;
}

bool image_with_config(const firmware_package& package, u16 descriptor_format, firmware_module* config,
                       std::vector<u8>& image) {
    image.clear();
    module_set set = package.slots();
    set.slots[slot_drvcfg] = config;
    download_descriptor descriptor{};
    // Must be set before the build, which reads the format from word 0.
    descriptor.words[descriptor_word::format] = descriptor_format;
    if (build_download_descriptor(&descriptor, &set) != 0) return false;
    const u64 length = download_image_length(set);
    if (!download_sector_count_fits(length)) return false;
    image.resize(static_cast<std::size_t>(length));
    assemble_download_image(descriptor, set, image.data());
    return true;
}
