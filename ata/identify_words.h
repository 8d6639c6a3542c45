// Word numbers and bits of the IDENTIFY DEVICE data that the command model
// reads, as the ATA standard numbers them (bit 0 the least significant).
#pragma once

#include "hw/types.h"

constexpr unsigned identify_word_count = 256;

namespace id_word {
constexpr unsigned general_config = 0;
constexpr unsigned default_cylinders = 1;
constexpr unsigned default_heads = 3;
constexpr unsigned default_sectors = 6;
constexpr unsigned serial_first = 10;  // 10 words, 20 characters
constexpr unsigned serial_words = 10;
constexpr unsigned buffer_size = 21;  // 512-byte units
constexpr unsigned firmware_first = 23;  // 4 words, 8 characters
constexpr unsigned firmware_words = 4;
constexpr unsigned model_first = 27;  // 20 words, 40 characters
constexpr unsigned model_words = 20;
constexpr unsigned max_multiple = 47;
constexpr unsigned pio_timing = 51;  // high byte: PIO mode number
constexpr unsigned field_validity = 53;
constexpr unsigned current_cylinders = 54;
constexpr unsigned current_heads = 55;
constexpr unsigned current_sectors = 56;
constexpr unsigned current_capacity = 57;  // 57-58, low half first
constexpr unsigned multiple_setting = 59;
constexpr unsigned lba28_capacity = 60;  // 60-61, low half first
constexpr unsigned multiword_dma = 63;
constexpr unsigned advanced_pio = 64;
constexpr unsigned command_set_1 = 82;
constexpr unsigned command_set_2 = 83;
constexpr unsigned command_enabled_1 = 85;
constexpr unsigned command_enabled_2 = 86;
constexpr unsigned command_default = 87;
constexpr unsigned ultra_dma = 88;
constexpr unsigned master_password_revision = 92;
constexpr unsigned lba48_capacity = 100;  // 100-103, lowest first
constexpr unsigned security_status = 128;
constexpr unsigned vendor_signature = 137;  // high byte: the maker's byte
constexpr unsigned vendor_flags_150 = 150;
constexpr unsigned vendor_flags_243 = 243;
}  // namespace id_word

// Word 0.
constexpr u16 ID_CONFIG_NOT_ATA = 0x8000;
constexpr u16 ID_CONFIG_TYPE_MASK = 0xC000;
constexpr u16 ID_CONFIG_ATAPI = 0x8000;  // bits 15-14 = 10b
// Word 53.
constexpr u16 ID_VALID_54_58 = 0x0001;
constexpr u16 ID_VALID_64_70 = 0x0002;
constexpr u16 ID_VALID_88 = 0x0004;
// Word 59.
constexpr u16 ID_MULTIPLE_VALID = 0x0100;
// Word 64.
constexpr u16 ID_PIO3 = 0x0001;
constexpr u16 ID_PIO4 = 0x0002;
// Words 82 and 85.
constexpr u16 ID_SMART = 0x0001;
// Words 83 and 86.
constexpr u16 ID_AAM = 0x0200;
constexpr u16 ID_LBA48 = 0x0400;
constexpr u16 ID_DCO = 0x0800;
// Words 83 and 87: bits 15-14 = 01b mark the word as valid.
constexpr u16 ID_WORD_VALID_MASK = 0xC000;
constexpr u16 ID_WORD_VALID = 0x4000;
// Word 128.
constexpr u16 ID_SECURITY_FROZEN = 0x0008;
// Word 137, high byte.
constexpr u8 ID_MAKER_SIGNATURE = 0x50;  // 'P'
// Words 150 and 243.
constexpr u16 ID_W150_BIT4 = 0x0010;
constexpr u16 ID_W150_BIT12 = 0x1000;
constexpr u16 ID_W243_BIT14 = 0x4000;
