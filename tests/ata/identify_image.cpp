/*
 * Turns a set of readable drive fields into the 512 bytes of an IDENTIFY DEVICE answer, and
 * supplies two ready sets of such fields. Each value passes through one of two small writers, one
 * for 16-bit words and one for texts, which alone know the byte order. Flags and small numbers
 * that share a word are joined before the write, because a second write to the same word would
 * replace the first. The two field sets differ on purpose in padding, addressing and selected
 * modes, so that a reader which looks at the wrong word gives a visibly wrong answer.
 */
#include "tests/ata/identify_image.h"

namespace {

// The low byte goes first whatever the host's own byte order, so 0x4142 for word 27 puts 0x42 in
// byte 54 and 0x41 in byte 55.
void put_word(identify_image& image, unsigned n, u16 value) {
    image[2 * n] = static_cast<u8>(value);
    image[2 * n + 1] = static_cast<u8>(value >> 8);
}

// ATA texts: character 2k in the high byte of the field's word k, 2k+1 in its
// low byte.
void put_text(identify_image& image, unsigned first_word, unsigned words, const std::string& text, char pad) {
    // The loop runs over the field and not over the text, so a long text is cut and a short one is
    // padded. For "QUARTZ" at word 27, k = 0 puts 'Q' in byte 55 and k = 1 puts 'U' in byte 54.
    for (unsigned k = 0; k < 2 * words; ++k) {
        char c = k < text.size() ? text[k] : pad;
        unsigned w = first_word + k / 2;
        image[2 * w + (k % 2 == 0 ? 1 : 0)] = static_cast<u8>(c);
    }
}

// The mark is 01b in bits 15-14; without it the bits stay 00b, and the flags that depend on the
// word do not count.
u16 valid_mark(bool valid) { return valid ? 0x4000 : 0; }

}  // namespace

identify_image make_identify_image(const identify_fields& f) {
    // The braces zero the array, so a word that is not written below reads as 0.
    identify_image image{};
    put_word(image, 0, f.general_config);
    put_word(image, 1, f.cylinders);
    put_word(image, 3, f.heads);
    put_word(image, 6, f.sectors);
    put_text(image, 10, 10, f.serial, f.pad);
    put_word(image, 21, f.buffer_512);
    put_text(image, 23, 4, f.firmware, f.pad);
    put_text(image, 27, 20, f.model, f.pad);
    put_word(image, 47, static_cast<u16>(0x8000 | f.max_multiple));
    put_word(image, 51, static_cast<u16>(f.pio_mode << 8));
    // Three separate valid bits share this word: current CHS is 1, advanced PIO 2 and UDMA 4. Both
    // drives below set all three and get 7.
    put_word(image, 53, static_cast<u16>((f.current_chs_valid ? 1 : 0) | (f.advanced_pio_valid ? 2 : 0) |
                                         (f.udma_valid ? 4 : 0)));
    put_word(image, 54, f.current_cylinders);
    put_word(image, 55, f.current_heads);
    put_word(image, 56, f.current_sectors);
    // 32-bit values go low word first: 16514064 is 0x00FBFC10, so word 57 holds 0xFC10 and word 58
    // holds 0x00FB.
    put_word(image, 57, static_cast<u16>(f.current_capacity));
    put_word(image, 58, static_cast<u16>(f.current_capacity >> 16));
    put_word(image, 59, static_cast<u16>((f.multiple_valid ? 0x0100 : 0) | f.multiple));
    put_word(image, 60, static_cast<u16>(f.lba28_sectors));
    put_word(image, 61, static_cast<u16>(f.lba28_sectors >> 16));
    // Supported modes sit in the low byte and the selected one in the high byte, so 0x07 with 0x04
    // gives 0x0407. Word 88 is built the same way.
    put_word(image, 63, static_cast<u16>(f.mwdma_supported | (f.mwdma_selected << 8)));
    put_word(image, 64, f.advanced_pio);
    put_word(image, 82, f.smart_supported ? 0x0001 : 0);
    // With the valid mark and all three features the word is 0x4E00.
    put_word(image, 83, static_cast<u16>(valid_mark(f.word83_valid) | (f.aam_supported ? 0x0200 : 0) |
                                         (f.lba48 ? 0x0400 : 0) | (f.dco_supported ? 0x0800 : 0)));
    put_word(image, 85, f.smart_enabled ? 0x0001 : 0);
    put_word(image, 86, static_cast<u16>((f.aam_enabled ? 0x0200 : 0) | (f.lba48 ? 0x0400 : 0)));
    put_word(image, 87, valid_mark(f.word87_valid));
    put_word(image, 88, static_cast<u16>(f.udma_supported | (f.udma_selected << 8)));
    put_word(image, 92, f.master_password_revision);
    // The lowest 16 bits go to word 100. The maker's 3907029168 is 0xE8E088B0, which gives 0x88B0,
    // 0xE8E0, 0 and 0.
    for (unsigned i = 0; i < 4; ++i) put_word(image, 100 + i, static_cast<u16>(f.lba48_sectors >> (16 * i)));
    put_word(image, 128, f.security_frozen ? 0x0009 : 0x0001);
    put_word(image, 137, static_cast<u16>(f.vendor_byte << 8));
    put_word(image, 150, f.word150);
    put_word(image, 243, f.word243);
    return image;
}

identify_fields plain_drive_fields() {
    identify_fields f;
    f.model = "QUARTZ QD-4001A";  // odd length: the last pair holds one character and a blank
    f.serial = "  QZ93A71";       // drives often right-justify the serial number
    f.firmware = "2.1A";
    f.cylinders = 16383;
    f.heads = 16;
    f.sectors = 63;
    f.current_chs_valid = true;
    f.current_cylinders = 16383;
    f.current_heads = 16;
    f.current_sectors = 63;
    f.current_capacity = 16383u * 16 * 63;
    f.buffer_512 = 4096;
    f.max_multiple = 16;
    f.multiple_valid = true;
    f.multiple = 16;
    f.pio_mode = 2;
    f.advanced_pio_valid = true;
    f.advanced_pio = 0x0003;
    f.mwdma_supported = 0x07;
    f.udma_valid = true;
    f.udma_supported = 0x3F;
    // Bit n stands for UDMA n, so 0x20 selects mode 5, the highest one in the supported mask 0x3F.
    f.udma_selected = 0x20;
    // Larger than the CHS capacity of 16514064, so a test can tell which of the two a reader
    // returned.
    f.lba28_sectors = 78165360;
    f.smart_supported = true;
    f.smart_enabled = true;
    f.master_password_revision = 0xFFFE;
    return f;
}

identify_fields maker_drive_fields() {
    identify_fields f;
    f.model = "CORVANE VK2000SATA";   // padded with zero bytes, not blanks
    f.serial = "VK2000A0123456789XYZ";  // fills all 20 characters: no terminator in the field
    f.firmware = "KRP4M500";            // fills all 8
    f.pad = '\0';
    f.cylinders = 16383;
    f.heads = 16;
    f.sectors = 63;
    f.current_chs_valid = true;
    f.current_cylinders = 16383;
    f.current_heads = 16;
    f.current_sectors = 63;
    f.current_capacity = 16514064;
    f.buffer_512 = 16384;
    f.max_multiple = 16;
    f.multiple_valid = true;
    f.multiple = 8;
    f.pio_mode = 2;
    f.advanced_pio_valid = true;
    f.advanced_pio = 0x0003;
    f.mwdma_supported = 0x07;
    // A multiword mode is selected here beside a UDMA mode, so a test can see that the two words
    // are read independently.
    f.mwdma_selected = 0x04;
    f.udma_valid = true;
    f.udma_supported = 0x7F;
    f.udma_selected = 0x40;
    // All 28 bits are set, the most this field can say; the real size is only in lba48_sectors.
    f.lba28_sectors = 0x0FFFFFFF;
    f.lba48 = true;
    f.lba48_sectors = 3907029168ull;  // beyond 28 bits and beyond 32 bits of bytes
    f.smart_supported = true;
    f.smart_enabled = true;
    f.aam_supported = true;
    f.aam_enabled = true;
    f.dco_supported = true;
    f.security_frozen = true;
    f.vendor_byte = 'P';
    f.word150 = 0x1010;
    f.word243 = 0x4000;
    return f;
}
