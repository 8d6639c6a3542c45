// The IDENTIFY readers on images of a plain drive and of one of the maker's
// drives, and on single words where the rule is about one bit.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "tests/ata/test_model.h"

namespace {

// A text field read into a buffer larger than it, filled with a sentinel,
// so a write past the terminator shows.
struct read_text {
    // The longest field needs 41 bytes with its terminator, so at least 23 sentinel bytes stay
    // behind it.
    char out[64];
    char* answer;
    // The reader comes in as a member pointer, so one helper serves the model, serial and firmware
    // texts. The buffer must be filled before the call, or the sentinel would hide what the reader
    // wrote.
    read_text(test_model& m, char* (cmd_ATA::*reader)(char*)) {
        std::memset(out, '#', sizeof out);
        answer = (m.*reader)(out);
    }
};

// The result is exactly `width` characters long, cut or filled as the image maker does it. With a
// zero pad the zeros are part of the string and count in a comparison.
std::string padded(const std::string& text, std::size_t width, char pad) {
    std::string s = text.substr(0, width);
    s.resize(width, pad);
    return s;
}

// Nothing is trimmed: the serial number keeps its two leading blanks, and all three texts keep the
// blanks behind them up to the full field width.
TEST(IdentifyTexts, BlankPaddedTextsKeepEveryCharacter) {
    test_model m;
    m.load(plain_drive_fields());
    struct row {
        char* (cmd_ATA::*reader)(char*);
        std::string expected;
    } rows[] = {
        {&cmd_ATA::model_string, padded("QUARTZ QD-4001A", 40, ' ')},
        {&cmd_ATA::serial_string, padded("  QZ93A71", 20, ' ')},
        {&cmd_ATA::firmware_string, padded("2.1A", 8, ' ')},
    };
    // The expected string is as long as its field, so its size also gives the place of the
    // terminator: index 40, 20 or 8.
    for (const row& r : rows) {
        read_text t(m, r.reader);
        EXPECT_EQ(t.answer, t.out);
        // The length is given explicitly, so the whole field is compared and not just the part
        // before a first zero byte.
        EXPECT_EQ(std::string(t.out, r.expected.size()), r.expected);  // leading and trailing blanks stay
        EXPECT_EQ(t.out[r.expected.size()], '\0');
        EXPECT_EQ(t.out[r.expected.size() + 1], '#') << "written past the terminator";
    }
}

TEST(IdentifyTexts, ZeroPaddedAndFullFields) {
    test_model m;
    m.load(maker_drive_fields());
    read_text model(m, &cmd_ATA::model_string);
    // Zero-byte padding comes through as it stands: all 40 bytes are copied.
    EXPECT_EQ(std::string(model.out, 40), padded("CORVANE VK2000SATA", 40, '\0'));
    // Read as a C string, the same buffer ends at the first padding byte, after 18 characters.
    EXPECT_STREQ(model.out, "CORVANE VK2000SATA");
    // Bytes 0-39 are the field and byte 40 is the terminator, so 41 is the first that must be
    // untouched.
    EXPECT_EQ(model.out[41], '#');
    // Fields that hold no terminator of their own get one after the last character.
    read_text serial(m, &cmd_ATA::serial_string);
    // The string comparison relies on the added terminator: all 20 characters are text, and
    // without it the comparison would run on into the sentinel.
    EXPECT_STREQ(serial.out, "VK2000A0123456789XYZ");
    EXPECT_EQ(serial.out[21], '#');
    read_text firmware(m, &cmd_ATA::firmware_string);
    EXPECT_STREQ(firmware.out, "KRP4M500");
    EXPECT_EQ(firmware.out[9], '#');
}

TEST(IdentifyTexts, HighByteComesFirstAndNullBufferIsRefused) {
    test_model m;
    // The words are set directly here, without the image maker, so the character order is checked
    // against plain numbers. 27 and 46 are the first and last words of the model field, 10 is the
    // first of the serial number and 26 the last of the firmware text.
    m.identify_data()[27] = 0x4142;  // 'A' high, 'B' low
    m.identify_data()[46] = 0x5A00;  // last pair: 'Z' then a zero byte
    m.identify_data()[10] = 0x3132;
    m.identify_data()[26] = 0x2039;
    // Exactly the 40 characters of the model and a terminator. The shorter texts reuse the buffer.
    char out[41];
    ASSERT_EQ(m.model_string(out), out);
    EXPECT_EQ(out[0], 'A');
    EXPECT_EQ(out[1], 'B');
    EXPECT_EQ(out[2], '\0');  // an unread word gives zero bytes
    EXPECT_EQ(out[38], 'Z');
    EXPECT_EQ(out[39], '\0');
    // Only word 10 was set, so just its two characters are compared; the rest of the field is zero
    // bytes.
    EXPECT_EQ(std::string(m.serial_string(out), 2), "12");
    m.firmware_string(out);
    // Word 26 is the fourth word of the firmware field and gives characters 6 and 7: 0x20 is a
    // blank and 0x39 is '9'.
    EXPECT_EQ(out[6], ' ');
    EXPECT_EQ(out[7], '9');
    // A null buffer comes back as null, the same answer as the pointer passed in, and nothing is
    // written.
    EXPECT_EQ(m.model_string(nullptr), nullptr);
    EXPECT_EQ(m.serial_string(nullptr), nullptr);
    EXPECT_EQ(m.firmware_string(nullptr), nullptr);
}

// The fixture gives the CHS and the LBA capacity different values, so mixing up the two arguments
// of capacity() shows.
TEST(IdentifyReaders, PlainDriveFixture) {
    test_model m;
    m.load(plain_drive_fields());
    EXPECT_TRUE(m.is_ata());
    EXPECT_FALSE(m.is_atapi());
    EXPECT_EQ(m.cylinders(), 16383);
    EXPECT_EQ(m.heads(), 16);
    EXPECT_EQ(m.sectors_per_track(), 63);
    EXPECT_EQ(m.capacity(true), 16383ull * 16 * 63);
    EXPECT_EQ(m.capacity(false), 78165360ull);
    // Word 21 counts blocks of 512 bytes, so 4096 of them are 2048 KB.
    EXPECT_EQ(m.buffer_size_kb(), 2048);
    EXPECT_EQ(m.max_multiple(), 16);
    EXPECT_EQ(m.current_multiple(), 16);
    EXPECT_EQ(m.master_password_revision(), 0xFFFE);
    EXPECT_TRUE(m.is_dma_supported());
    EXPECT_TRUE(m.is_mode_supported(transfer_mode::udma5));
    EXPECT_FALSE(m.is_mode_supported(transfer_mode::udma6));
    EXPECT_TRUE(m.is_mode_selected(transfer_mode::udma5));
    // The selected byte is tested for one bit: UDMA 4 is supported by this drive, yet only bit 5
    // is set as selected.
    EXPECT_FALSE(m.is_mode_selected(transfer_mode::udma4));
    // The fixture leaves the selected half of word 63 at 0, so a supported multiword mode is not
    // reported as selected.
    EXPECT_FALSE(m.is_mode_selected(transfer_mode::mwdma2));
    EXPECT_TRUE(m.is_smart_supported());
    EXPECT_TRUE(m.is_smart_enabled());
    EXPECT_FALSE(m.is_aam_supported());
    EXPECT_FALSE(m.is_dco_supported());
    EXPECT_FALSE(m.is_security_frozen());
    EXPECT_FALSE(m.has_p_signature());
    EXPECT_FALSE(m.word243_bit14());
    EXPECT_FALSE(m.word150_bit4());
    EXPECT_FALSE(m.word150_bit12());
}

TEST(IdentifyReaders, MakerDriveFixture) {
    test_model m;
    m.load(maker_drive_fields());
    EXPECT_TRUE(m.is_ata());
    EXPECT_EQ(m.capacity(false), 3907029168ull);  // words 100-103, not the 28-bit words 60-61
    // The CHS capacity still comes from words 57-58, even though the drive has 48-bit addresses.
    EXPECT_EQ(m.capacity(true), 16514064ull);
    EXPECT_EQ(m.buffer_size_kb(), 8192);
    EXPECT_EQ(m.current_multiple(), 8);
    EXPECT_TRUE(m.is_mode_supported(transfer_mode::udma6));
    EXPECT_TRUE(m.is_mode_selected(transfer_mode::udma6));
    // True together with UDMA 6 above, because each family answers from its own word. A caller
    // that wants one mode in use has to decide between them.
    EXPECT_TRUE(m.is_mode_selected(transfer_mode::mwdma2));
    EXPECT_TRUE(m.is_aam_supported());
    EXPECT_TRUE(m.is_aam_enabled());
    EXPECT_TRUE(m.is_dco_supported());
    EXPECT_TRUE(m.is_security_frozen());
    EXPECT_TRUE(m.has_p_signature());
    EXPECT_TRUE(m.word243_bit14());
    EXPECT_TRUE(m.word150_bit4());
    EXPECT_TRUE(m.word150_bit12());
}

// An unread block: no geometry, no capacity, no DMA, only PIO 0.
TEST(IdentifyReaders, AllZeroBlock) {
    // A model that was never loaded starts with all words 0. Bit 15 of word 0 is then clear, which
    // is why it still counts as an ATA device.
    test_model m;
    EXPECT_TRUE(m.is_ata());
    EXPECT_FALSE(m.is_atapi());
    EXPECT_EQ(m.cylinders(), 0);
    EXPECT_EQ(m.heads(), 0);
    EXPECT_EQ(m.sectors_per_track(), 0);
    EXPECT_EQ(m.capacity(true), 0u);
    EXPECT_EQ(m.capacity(false), 0u);
    // The valid bit in word 59 is clear, so the answer falls back to 1 sector and not to 0.
    EXPECT_EQ(m.current_multiple(), 1);
    EXPECT_FALSE(m.is_dma_supported());
    EXPECT_TRUE(m.is_mode_supported(transfer_mode::pio0));
    EXPECT_FALSE(m.is_mode_supported(transfer_mode::pio1));
    // Word 83 is 0 and lacks its valid mark, so the feature would be refused even if its own bit
    // were set.
    EXPECT_FALSE(m.is_smart_supported());
}

// One row per rule about single words: the words to set and what the reader answers.
struct word_rule {
    const char* name;
    std::vector<std::pair<unsigned, u16>> words;
    // Flags and numbers are both widened to u64, so one table can hold rules for readers with
    // different return types.
    std::function<u64(cmd_ATA&)> read;
    u64 expected;
};

// Each row gets a fresh model, so words set by one rule cannot help or spoil the next, and a word
// not named in the row is 0. The row's name is added to a failure, since the line number is the
// same for all.
void check_rules(const std::vector<word_rule>& rules) {
    for (const word_rule& r : rules) {
        test_model m;
        for (auto& w : r.words) m.identify_data()[w.first] = w.second;
        EXPECT_EQ(r.read(m), r.expected) << r.name;
    }
}

// Bits 15-14 of word 0 decide the kind: a clear bit 15 is ATA, 10b is a packet device, and 11b is
// neither, so is_ata() and is_atapi() can both be false.
TEST(IdentifyReaders, DeviceKindGeometryAndCapacity) {
    auto ata = [](cmd_ATA& m) -> u64 { return m.is_ata(); };
    auto atapi = [](cmd_ATA& m) -> u64 { return m.is_atapi(); };
    auto cyl = [](cmd_ATA& m) -> u64 { return m.cylinders(); };
    auto hds = [](cmd_ATA& m) -> u64 { return m.heads(); };
    auto spt = [](cmd_ATA& m) -> u64 { return m.sectors_per_track(); };
    auto chs = [](cmd_ATA& m) -> u64 { return m.capacity(true); };
    auto lba = [](cmd_ATA& m) -> u64 { return m.capacity(false); };
    // Words 3 and 6 carry junk in their high bytes: 0x1210 must read as 16 heads and 0x053F as 63
    // sectors. The current values in words 54-56 differ from the defaults, so the source of an
    // answer can be told.
    std::vector<std::pair<unsigned, u16>> geometry = {{1, 1000}, {3, 0x1210}, {6, 0x053F}, {54, 900}, {55, 0x000F},
                                                      {56, 0x0020}};
    // The same words with only bit 0 of word 53 added, so that bit alone moves the answers from
    // 1000/16/63 to 900/15/32.
    auto with53 = geometry;
    with53.push_back({53, 0x0001});
    // The capacity rows pin down details that are easy to lose. Without current geometry the
    // default words are multiplied at full width, 2 * 0x101 * 3 = 1542, although heads() returns
    // only the low byte. Word 100 is ignored while bit 10 of word 83 is clear. That bit selects
    // words 100-103 even without the valid mark in bits 15-14, unlike the feature flags tested
    // next.
    check_rules({
        {"packet device is not ATA", {{0, 0x85C0}}, ata, 0},
        {"packet device", {{0, 0x85C0}}, atapi, 1},
        {"bits 15-14 = 11b is neither", {{0, 0xC000}}, atapi, 0},
        {"bits 15-14 = 11b is not ATA", {{0, 0xC000}}, ata, 0},
        {"default cylinders", geometry, cyl, 1000},
        {"default heads, low byte", geometry, hds, 0x10},
        {"default sectors, low byte", geometry, spt, 0x3F},
        {"current cylinders", with53, cyl, 900},
        {"current heads", with53, hds, 15},
        {"current sectors", with53, spt, 32},
        {"CHS capacity from full default words", {{1, 2}, {3, 0x0101}, {6, 3}}, chs, 2u * 0x101 * 3},
        {"CHS capacity from words 57-58", {{53, 1}, {57, 0x5678}, {58, 0x1234}, {1, 9}, {3, 9}, {6, 9}}, chs,
         0x12345678},
        {"LBA capacity from words 60-61", {{60, 0xBEEF}, {61, 0x0DEA}, {100, 1}}, lba, 0x0DEABEEF},
        {"48-bit capacity on bit 10 alone",
         {{83, 0x0400}, {60, 0xFFFF}, {61, 0x0FFF}, {100, 0x4444}, {101, 0x3333}, {102, 0x2222}, {103, 0x1111}},
         lba, 0x1111222233334444ull},
    });
}

// Support flags depend on the mark in word 83 and enabled flags on the one in word 87. SMART shows
// this best: its bits are in words 82 and 85, but the mark is looked up in another word.
TEST(IdentifyReaders, FeatureFlagsNeedTheirWordValid) {
    auto smart_sup = [](cmd_ATA& m) -> u64 { return m.is_smart_supported(); };
    auto smart_on = [](cmd_ATA& m) -> u64 { return m.is_smart_enabled(); };
    auto aam_sup = [](cmd_ATA& m) -> u64 { return m.is_aam_supported(); };
    auto aam_on = [](cmd_ATA& m) -> u64 { return m.is_aam_enabled(); };
    auto dco = [](cmd_ATA& m) -> u64 { return m.is_dco_supported(); };
    // Only 01b counts as valid. The rows with 0xC000 (11b) and with 0x8000 and 0x8800 (10b) fail a
    // reader that tests just one of the two bits.
    check_rules({
        {"SMART supported", {{82, 0x0001}, {83, 0x4000}}, smart_sup, 1},
        {"SMART bit without valid word 83", {{82, 0x0001}}, smart_sup, 0},
        {"SMART bit with word 83 marked 11b", {{82, 0x0001}, {83, 0xC000}}, smart_sup, 0},
        {"SMART enabled", {{85, 0x0001}, {87, 0x4000}}, smart_on, 1},
        {"SMART enabled without valid word 87", {{85, 0x0001}, {87, 0x8000}}, smart_on, 0},
        {"AAM supported", {{83, 0x4200}}, aam_sup, 1},
        {"AAM bit without valid mark", {{83, 0x0200}}, aam_sup, 0},
        {"AAM enabled", {{86, 0x0200}, {87, 0x4000}}, aam_on, 1},
        {"AAM enabled without valid word 87", {{86, 0x0200}}, aam_on, 0},
        {"DCO supported", {{83, 0x4800}}, dco, 1},
        {"DCO bit with word 83 marked 10b", {{83, 0x8800}}, dco, 0},
    });
}

TEST(IdentifyReaders, SmallFieldsAndMakerFlags) {
    // The buffer row uses an odd count: 0x0201 blocks halve to 0x100 KB and the odd half is
    // dropped. For the current multiple, "valid but 0" answers 0 while "not valid" answers 1, so a
    // caller must be ready for a 0. The flag rows also set neighbouring bits, such as 0xBFFF for
    // word 243, to show that only the one bit counts.
    check_rules({
        {"buffer size halves word 21", {{21, 0x0201}}, [](cmd_ATA& m) -> u64 { return m.buffer_size_kb(); }, 0x100},
        {"max multiple, low byte", {{47, 0x8010}}, [](cmd_ATA& m) -> u64 { return m.max_multiple(); }, 16},
        {"current multiple when valid", {{59, 0x0110}}, [](cmd_ATA& m) -> u64 { return m.current_multiple(); }, 16},
        {"current multiple valid but 0", {{59, 0x0100}}, [](cmd_ATA& m) -> u64 { return m.current_multiple(); }, 0},
        {"current multiple not valid", {{59, 0x0010}}, [](cmd_ATA& m) -> u64 { return m.current_multiple(); }, 1},
        {"master password revision", {{92, 0x1234}},
         [](cmd_ATA& m) -> u64 { return m.master_password_revision(); }, 0x1234},
        {"security frozen", {{128, 0x0008}}, [](cmd_ATA& m) -> u64 { return m.is_security_frozen(); }, 1},
        {"security not frozen", {{128, 0x0007}}, [](cmd_ATA& m) -> u64 { return m.is_security_frozen(); }, 0},
        {"P signature", {{137, 0x5000}}, [](cmd_ATA& m) -> u64 { return m.has_p_signature(); }, 1},
        {"P in the low byte is no signature", {{137, 0x0050}},
         [](cmd_ATA& m) -> u64 { return m.has_p_signature(); }, 0},
        {"word 243 bit 14", {{243, 0x4000}}, [](cmd_ATA& m) -> u64 { return m.word243_bit14(); }, 1},
        {"word 243 other bits", {{243, 0xBFFF}}, [](cmd_ATA& m) -> u64 { return m.word243_bit14(); }, 0},
        {"word 150 bit 4", {{150, 0x0010}}, [](cmd_ATA& m) -> u64 { return m.word150_bit4(); }, 1},
        {"word 150 bit 12", {{150, 0x1000}}, [](cmd_ATA& m) -> u64 { return m.word150_bit12(); }, 1},
        {"word 150 bit 12 alone is not bit 4", {{150, 0x1000}}, [](cmd_ATA& m) -> u64 { return m.word150_bit4(); },
         0},
    });
}

// Transfer modes: which words each mode reads.
TEST(IdentifyReaders, TransferModes) {
    struct row {
        const char* name;
        std::vector<std::pair<unsigned, u16>> words;
        transfer_mode mode;
        // In this table each PIO row expects `selected` to be true, even where the mode is not
        // supported, so that answer alone does not show that a PIO mode can be used. For MWDMA and
        // UDMA it follows the high byte of word 63 or 88. UDMA needs bit 2 of word 53 for both
        // answers, while MWDMA needs no valid bit. The last row sets every bit in the three words,
        // and `none` must still be refused.
        bool supported, selected;
    } rows[] = {
        {"PIO 0 with word 51 mode 0", {}, transfer_mode::pio0, true, true},
        {"PIO 1 with word 51 mode 1", {{51, 0x0100}}, transfer_mode::pio1, true, true},
        {"PIO 2 with word 51 mode 1", {{51, 0x0100}}, transfer_mode::pio2, false, true},
        {"PIO 0 with word 51 mode 3 (out of range)", {{51, 0x0300}}, transfer_mode::pio0, false, true},
        {"PIO 3", {{53, 0x0002}, {64, 0x0001}}, transfer_mode::pio3, true, true},
        {"PIO 3 without word 53 bit 1", {{64, 0x0001}}, transfer_mode::pio3, false, true},
        {"PIO 4", {{53, 0x0002}, {64, 0x0002}}, transfer_mode::pio4, true, true},
        {"PIO 4 needs bit 1 of word 64", {{53, 0x0002}, {64, 0x0001}}, transfer_mode::pio4, false, true},
        {"MWDMA 0 needs no word 53", {{63, 0x0001}}, transfer_mode::mwdma0, true, false},
        {"MWDMA 2 selected", {{63, 0x0407}}, transfer_mode::mwdma2, true, true},
        {"MWDMA 1 not selected", {{63, 0x0407}}, transfer_mode::mwdma1, true, false},
        {"UDMA 0 needs word 53 bit 2", {{88, 0x0101}}, transfer_mode::udma0, false, false},
        {"UDMA 0", {{53, 0x0004}, {88, 0x0101}}, transfer_mode::udma0, true, true},
        {"UDMA 6", {{53, 0x0004}, {88, 0x407F}}, transfer_mode::udma6, true, true},
        {"UDMA 3 supported, 6 selected", {{53, 0x0004}, {88, 0x407F}}, transfer_mode::udma3, true, false},
        {"no such mode", {{53, 0xFFFF}, {63, 0xFFFF}, {88, 0xFFFF}}, transfer_mode::none, false, false},
    };
    for (const row& r : rows) {
        // A new model per row keeps words of an earlier row, above all the valid bits in word 53,
        // from leaking into this one.
        test_model m;
        for (auto& w : r.words) m.identify_data()[w.first] = w.second;
        EXPECT_EQ(m.is_mode_supported(r.mode), r.supported) << r.name;
        EXPECT_EQ(m.is_mode_selected(r.mode), r.selected) << r.name;
    }
}

TEST(IdentifyReaders, DmaSupportIsMultiwordOrUltra) {
    test_model m;
    m.identify_data()[63] = 0x0001;
    EXPECT_TRUE(m.is_dma_supported());
    m.identify_data()[63] = 0x0006;  // MWDMA 1 and 2 without 0 do not count
    EXPECT_FALSE(m.is_dma_supported());
    // Word 63 still holds 0x0006 here, so the true answer below can only come from UDMA 0, which
    // needs both its valid bit and its mode bit.
    m.identify_data()[53] = 0x0004;
    m.identify_data()[88] = 0x0001;
    EXPECT_TRUE(m.is_dma_supported());
}

// The multiword modes run straight into the UDMA modes, and `none` stays `none`. A loop over the
// modes can therefore step with ++ and end at `none` without overrunning.
TEST(TransferMode, IncrementWalksTheModesAndStopsAtNone) {
    transfer_mode m = transfer_mode::mwdma0;
    EXPECT_EQ(++m, transfer_mode::mwdma1);
    m = transfer_mode::mwdma2;
    EXPECT_EQ(++m, transfer_mode::udma0);
    m = transfer_mode::udma6;
    EXPECT_EQ(++m, transfer_mode::none);
    EXPECT_EQ(++m, transfer_mode::none);
}

}  // namespace
