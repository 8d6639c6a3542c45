// IDENTIFY DEVICE images made from readable fields, as a drive would send
// them: 512 bytes, word n in bytes 2n (low byte) and 2n+1 (high byte).  The
// word numbers are written out here as the ATA standard gives them, apart
// from the command model's own constants, so a wrong constant there shows.
#pragma once

#include <array>
#include <string>

#include "hw/types.h"

using identify_image = std::array<u8, 512>;

struct identify_fields {
    u16 general_config = 0x0040;  // word 0: ATA device, fixed
    // Texts are cut to their field and filled up with `pad`.
    std::string model;     // words 27-46
    std::string serial;    // words 10-19
    std::string firmware;  // words 23-26
    char pad = ' ';

    u16 cylinders = 0, heads = 0, sectors = 0;  // words 1, 3, 6
    bool current_chs_valid = false;             // word 53 bit 0
    u16 current_cylinders = 0, current_heads = 0, current_sectors = 0;  // words 54-56
    u32 current_capacity = 0;                                           // words 57-58

    u16 buffer_512 = 0;  // word 21
    u8 max_multiple = 0;  // word 47 low byte
    bool multiple_valid = false;  // word 59 bit 8
    u8 multiple = 0;              // word 59 low byte

    u8 pio_mode = 0;  // word 51 high byte
    bool advanced_pio_valid = false;  // word 53 bit 1
    u16 advanced_pio = 0;             // word 64
    u8 mwdma_supported = 0, mwdma_selected = 0;  // word 63 bits 0-2 and 8-10
    bool udma_valid = false;                     // word 53 bit 2
    u8 udma_supported = 0, udma_selected = 0;    // word 88 bits 0-6 and 8-14

    u32 lba28_sectors = 0;  // words 60-61
    bool lba48 = false;     // word 83 bit 10
    u64 lba48_sectors = 0;  // words 100-103

    bool word83_valid = true;  // word 83 bits 15-14 = 01b
    bool word87_valid = true;  // word 87 bits 15-14 = 01b
    bool smart_supported = false, smart_enabled = false;  // word 82 bit 0, word 85 bit 0
    bool aam_supported = false, aam_enabled = false;      // word 83 bit 9, word 86 bit 9
    bool dco_supported = false;                           // word 83 bit 11

    u16 master_password_revision = 0;  // word 92
    bool security_frozen = false;      // word 128 bit 3
    u8 vendor_byte = 0;                // word 137 high byte
    u16 word150 = 0;
    u16 word243 = 0;
};

identify_image make_identify_image(const identify_fields& fields);

// An ordinary drive of another maker, CHS and 28-bit LBA, UDMA 5 selected.
identify_fields plain_drive_fields();
// One of the maker's drives: 48-bit, vendor byte 'P', vendor flags set, texts
// padded with zero bytes or filling their whole field.
identify_fields maker_drive_fields();
