// The drive configuration pick of the standard download: from a list of
// DRVCFG modules, the first whose stated buffer and capacity needs the
// drive meets, and the download image rebuilt around the chosen module.
#pragma once

#include <vector>

#include "hw/types.h"
#include "upgrade/package_loader.h"

class cmd_ATA;

// What a configuration module asks of a drive, read from the last sector of
// its payload that is laid out like IDENTIFY data.
struct config_requirement {
    u16 buffer_kb = 0;
    u32 capacity = 0;  // sectors; 0: the module states none and never suits
};

// First word of a payload sector laid out like IDENTIFY data.
constexpr u16 identify_sector_marker = 0x0C5A;

config_requirement requirement_of(const firmware_module& config);

// The index of the first module that suits a drive with the buffer and
// LBA capacity; 0 when none does.  list: null-terminated, not empty.
int pick_config(firmware_module* const* list, u16 drive_buffer_kb, u64 drive_capacity);

// The download image of the package with `config` in the place of the
// first configuration module: every module's payload, and a descriptor
// whose sector counts, checksums and type code are those of the new set.
// False, with `image` empty, when the set makes no descriptor or too large
// an image.
bool image_with_config(const firmware_package& package, u16 descriptor_format, firmware_module* config,
                       std::vector<u8>& image);
