#include "ata/cmd_ATA.h"

#include "ata/ata_commands.h"

namespace {

// The standard marks such words with bit 15 clear and bit 14 set, so a word that reads 0x0000 or
// 0xFFFF fails.
bool word_valid(u16 w) { return (w & ID_WORD_VALID_MASK) == ID_WORD_VALID; }

// Position of a mode within its class (PIO 0-4, multiword DMA 0-2, Ultra DMA 0-6).
int mode_number(transfer_mode mode, transfer_mode first) { return static_cast<int>(mode) - static_cast<int>(first); }

// Both ends are included; the test relies on the modes of one class being consecutive enumerators,
// as does `mode_number`.
bool in_range(transfer_mode mode, transfer_mode first, transfer_mode last) { return mode >= first && mode <= last; }

}  // namespace

// CHS sectors count from 1, so the cursor starts at 0/0/1, which is the same place as LBA 0.
// `device_select` holds the register bit itself rather than a flag.
cmd_ATA::cmd_ATA(int index, const char* name, bool slave)
    : dev(index, name),
      shadow(),
      identify_block(),
      device_select(slave ? ATA_DEV_DEV : 0),
      timeout_ms(default_timeout_ms),
      sector_words(default_sector_words),
      cursor_cylinder(0),
      cursor_head(0),
      cursor_sector(1),
      cursor_lba(0) {}

cmd_ATA::~cmd_ATA() = default;

cmd_ATA* cmd_ATA::as_cmd_ATA() { return this; }

task_file_shadow* cmd_ATA::task_file() { return &shadow; }
u16* cmd_ATA::identify_data() { return identify_block; }
bool cmd_ATA::is_slave() { return device_select != 0; }
bool cmd_ATA::is_ata() { return (word(id_word::general_config) & ID_CONFIG_NOT_ATA) == 0; }
bool cmd_ATA::is_atapi() { return (word(id_word::general_config) & ID_CONFIG_TYPE_MASK) == ID_CONFIG_ATAPI; }
u32 cmd_ATA::command_timeout() { return timeout_ms; }

int cmd_ATA::set_command_timeout(u32 ms) {
    timeout_ms = ms;
    return 0;
}

u16 cmd_ATA::words_per_sector() { return sector_words; }

int cmd_ATA::set_words_per_sector(u32 count) {
    // No sector of no words: a PIO phase would then never move a word and
    // never complete.
    if (static_cast<u16>(count) == 0) return 1;
    sector_words = static_cast<u16>(count);
    return 0;
}

// Compares the high byte alone; the low byte of the word has no influence.
bool cmd_ATA::has_p_signature() { return (word(id_word::vendor_signature) >> 8) == ID_MAKER_SIGNATURE; }

// `out` must have room for 2 * `words` + 1 bytes, for example 41 for the 40-character model. A
// word 0x5354 gives 'S' then 'T'. Zero bytes are copied too, so a C text function may see a
// shorter text.
char* cmd_ATA::text_from_words(char* out, unsigned first, unsigned words) const {
    if (!out) return nullptr;
    // ATA texts hold the first character of each pair in the high byte.
    for (unsigned i = 0; i < words; ++i) {
        u16 w = word(first + i);
        out[2 * i] = static_cast<char>(w >> 8);
        out[2 * i + 1] = static_cast<char>(w & 0xFF);
    }
    out[2 * words] = '\0';
    return out;
}

char* cmd_ATA::model_string(char* out) { return text_from_words(out, id_word::model_first, id_word::model_words); }

char* cmd_ATA::serial_string(char* out) {
    return text_from_words(out, id_word::serial_first, id_word::serial_words);
}

char* cmd_ATA::firmware_string(char* out) {
    return text_from_words(out, id_word::firmware_first, id_word::firmware_words);
}

u16 cmd_ATA::master_password_revision() { return word(id_word::master_password_revision); }

// `heads`, `sectors_per_track` and the CHS form of `capacity` test the same validity bit, so all
// values come from one geometry, current or default, and can be combined.
u16 cmd_ATA::cylinders() {
    return (word(id_word::field_validity) & ID_VALID_54_58) ? word(id_word::current_cylinders)
                                                             : word(id_word::default_cylinders);
}

u8 cmd_ATA::heads() {
    return static_cast<u8>((word(id_word::field_validity) & ID_VALID_54_58) ? word(id_word::current_heads)
                                                                             : word(id_word::default_heads));
}

u8 cmd_ATA::sectors_per_track() {
    return static_cast<u8>((word(id_word::field_validity) & ID_VALID_54_58) ? word(id_word::current_sectors)
                                                                             : word(id_word::default_sectors));
}

u64 cmd_ATA::capacity(bool chs) {
    if (chs) {
        if (word(id_word::field_validity) & ID_VALID_54_58)
            return word(id_word::current_capacity) | (u32(word(id_word::current_capacity + 1)) << 16);
        // Widening the first factor makes the product 32 bits wide: 16383 * 16 * 63 gives
        // 16514064.
        return u32(word(id_word::default_cylinders)) * word(id_word::default_heads) *
               word(id_word::default_sectors);
    }
    // The feature bit alone decides here; word 83's validity marks are not
    // consulted.
    if (word(id_word::command_set_2) & ID_LBA48) {
        u64 sectors = 0;
        // Runs from the fourth word down to the first, as the lowest word comes first in the
        // block. Words 0x2000, 0x0001, 0, 0 give 0x12000. Testing before the decrement ends the
        // unsigned loop after index 0.
        for (unsigned i = 4; i-- > 0;) sectors = (sectors << 16) | word(id_word::lba48_capacity + i);
        return sectors;
    }
    // The high word is widened before the shift so that its top bit cannot land in a sign bit.
    // Words 0x5678 and 0x0123 give 0x01235678.
    return word(id_word::lba28_capacity) | (u32(word(id_word::lba28_capacity + 1)) << 16);
}

// The word counts 512-byte units, so 4096 gives 2048 KB; an odd count rounds down.
u16 cmd_ATA::buffer_size_kb() { return word(id_word::buffer_size) / 2; }
u8 cmd_ATA::max_multiple() { return static_cast<u8>(word(id_word::max_multiple)); }

// Without the valid mark the setting counts as one sector per block.
u8 cmd_ATA::current_multiple() {
    u16 w = word(id_word::multiple_setting);
    return (w & ID_MULTIPLE_VALID) ? static_cast<u8>(w) : 1;
}

bool cmd_ATA::is_mode_supported(transfer_mode mode) {
    u16 validity = word(id_word::field_validity);
    if (in_range(mode, transfer_mode::pio0, transfer_mode::pio2)) {
        // Word 51 names the fastest of the old PIO modes; it covers the slower ones.
        unsigned fastest = word(id_word::pio_timing) >> 8;
        // A high byte of 1 admits PIO 0 and 1 but not 2; one above 2 is no known mode and rejects
        // all three.
        return fastest <= 2 && unsigned(mode_number(mode, transfer_mode::pio0)) <= fastest;
    }
    if (mode == transfer_mode::pio3)
        return (validity & ID_VALID_64_70) && (word(id_word::advanced_pio) & ID_PIO3);
    if (mode == transfer_mode::pio4)
        return (validity & ID_VALID_64_70) && (word(id_word::advanced_pio) & ID_PIO4);
    // The low byte has one bit per supported mode, mode 0 in bit 0. Unlike Ultra DMA below, no
    // validity bit guards this word.
    if (in_range(mode, transfer_mode::mwdma0, transfer_mode::mwdma2))
        return (word(id_word::multiword_dma) >> mode_number(mode, transfer_mode::mwdma0)) & 1;
    if (in_range(mode, transfer_mode::udma0, transfer_mode::udma6))
        return (validity & ID_VALID_88) && ((word(id_word::ultra_dma) >> mode_number(mode, transfer_mode::udma0)) & 1);
    return false;
}

bool cmd_ATA::is_mode_selected(transfer_mode mode) {
    // A PIO mode is always usable: the drive selects none of them.
    if (in_range(mode, transfer_mode::pio0, transfer_mode::pio4)) return true;
    // The selected mode is in the high byte, eight bits above its support bit: 0x0407 means modes
    // 0 to 2 supported and mode 2 selected.
    if (in_range(mode, transfer_mode::mwdma0, transfer_mode::mwdma2))
        return (word(id_word::multiword_dma) >> (8 + mode_number(mode, transfer_mode::mwdma0))) & 1;
    if (in_range(mode, transfer_mode::udma0, transfer_mode::udma6))
        return (word(id_word::field_validity) & ID_VALID_88) &&
               ((word(id_word::ultra_dma) >> (8 + mode_number(mode, transfer_mode::udma0))) & 1);
    return false;
}

// Testing mode 0 of each class is enough because a drive that supports a faster mode also reports
// the slower ones.
bool cmd_ATA::is_dma_supported() {
    return is_mode_supported(transfer_mode::mwdma0) || is_mode_supported(transfer_mode::udma0);
}

// The validity mark lies in a different word from the SMART bit: one mark vouches for the group of
// command set words. `is_smart_enabled` does the same with the enabled group.
bool cmd_ATA::is_smart_supported() {
    return word_valid(word(id_word::command_set_2)) && (word(id_word::command_set_1) & ID_SMART);
}

bool cmd_ATA::is_smart_enabled() {
    return word_valid(word(id_word::command_default)) && (word(id_word::command_enabled_1) & ID_SMART);
}

bool cmd_ATA::is_aam_supported() {
    return word_valid(word(id_word::command_set_2)) && (word(id_word::command_set_2) & ID_AAM);
}

bool cmd_ATA::is_aam_enabled() {
    return word_valid(word(id_word::command_default)) && (word(id_word::command_enabled_2) & ID_AAM);
}

bool cmd_ATA::is_dco_supported() {
    return word_valid(word(id_word::command_set_2)) && (word(id_word::command_set_2) & ID_DCO);
}

bool cmd_ATA::word243_bit14() { return word(id_word::vendor_flags_243) & ID_W243_BIT14; }
bool cmd_ATA::word150_bit4() { return word(id_word::vendor_flags_150) & ID_W150_BIT4; }
bool cmd_ATA::word150_bit12() { return word(id_word::vendor_flags_150) & ID_W150_BIT12; }
// Reflects the moment the IDENTIFY data was read; a freeze since then shows after the next
// IDENTIFY.
bool cmd_ATA::is_security_frozen() { return word(id_word::security_status) & ID_SECURITY_FROZEN; }
