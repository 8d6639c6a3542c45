// Every builder against the registers, masks, protocol and data length that
// the ATA standard gives for its command.  The expected values are written
// out by hand; each row runs on a block that still holds an earlier result,
// so a builder that forgets to start afresh shows as well.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "ata/vk_settings.h"
#include "tests/ata/test_model.h"

namespace {

// The tests compare the address of this array and do not look at its contents, which is why a row
// may announce 65536 * 256 words although the array holds 131072.
u16 caller_data[65536 * 2];
u16* const data = caller_data;

// Says which address the block's buffer must have: null, the caller's array or the model's
// identify_data(). check() turns it into a pointer, because the model is created there and its
// address is not known when a row is written.
enum class buffer_is { none, caller, identify_block };

// One table row: a builder call and the block it must leave behind. build is a function so that a
// row can fix its own arguments while check() supplies a fresh model and a used block. Rows fill
// the fields by position, so reordering the fields means reordering the rows.
struct builder_case {
    const char* name;
    std::function<command_block&(cmd_ATA&, command_block&)> build;
    command_protocol protocol;
    // In the masks bit 0 stands for features, bit 1 for count, bits 2-4 for LBA low, mid and high,
    // bit 5 for device and bit 6 for command; bits 9-12 are the expanded count and LBA bytes. When
    // read back, bit 0 is the error and bit 6 the status register. So 0x62 writes count, device
    // and command, and 0x1E7E writes both halves of count and LBA together with device and
    // command.
    register_mask write, ok_read, error_read;
    // Register bytes as "name=hex" pairs; every byte not named must be 0.
    std::string registers;
    u32 length_words;
    buffer_is buffer;
    // Stays 1 outside the READ and WRITE MULTIPLE rows, where it is the number of sectors moved
    // per data request. Commands without data expect 1 as well, not 0.
    u8 sectors_per_drq;
    // Picks the drive the model stands for; the slave adds 0x10 to the device byte, as in A0 and
    // B0 or E0 and F0.
    bool slave;
};

// Expected register bytes. They start at zero so that a register a row does not name is checked
// for 0 and not skipped.
struct register_bytes {
    u8 features = 0, features_exp = 0, count = 0, count_exp = 0, lba_low = 0, lba_low_exp = 0, lba_mid = 0,
       lba_mid_exp = 0, lba_high = 0, lba_high_exp = 0, device = 0, command = 0;
};

// Splits the text at white space and each item at its equals sign, then reads the value as
// hexadecimal, so "count=10" means 16. An empty text gives zeros. An unknown name is reported as a
// failure and parsing goes on, so a misspelt register cannot pass unnoticed.
register_bytes parse(const std::string& text) {
    register_bytes r;
    std::istringstream in(text);
    std::string item;
    while (in >> item) {
        auto eq = item.find('=');
        std::string key = item.substr(0, eq);
        u8 value = static_cast<u8>(std::stoul(item.substr(eq + 1), nullptr, 16));
        if (key == "features") r.features = value;
        else if (key == "features_exp") r.features_exp = value;
        else if (key == "count") r.count = value;
        else if (key == "count_exp") r.count_exp = value;
        else if (key == "lba_low") r.lba_low = value;
        else if (key == "lba_low_exp") r.lba_low_exp = value;
        else if (key == "lba_mid") r.lba_mid = value;
        else if (key == "lba_mid_exp") r.lba_mid_exp = value;
        else if (key == "lba_high") r.lba_high = value;
        else if (key == "lba_high_exp") r.lba_high_exp = value;
        else if (key == "device") r.device = value;
        else if (key == "command") r.command = value;
        else ADD_FAILURE() << "unknown register " << key;
    }
    return r;
}

// What an earlier command could have left in a block being reused.
command_block used_block() {
    // The filler differs from the expected results: no register written out in the rows is 0xEE,
    // no length is 99 and no buffer is data + 7, so a value left over from here fails its
    // comparison. Status 0x51 with error 0x04 is what an aborted command leaves.
    command_block b;
    b.state = command_state::complete;
    b.protocol = command_protocol::dma_out;
    b.buffer = data + 7;
    b.length_words = 99;
    b.words_done = 99;
    b.sectors_per_drq = 4;
    b.status = 0x51;
    b.error = 0x04;
    b.features = b.features_exp = b.count = b.count_exp = 0xEE;
    b.lba_low = b.lba_low_exp = b.lba_mid = b.lba_mid_exp = b.lba_high = b.lba_high_exp = 0xEE;
    b.device = b.command = 0xEE;
    b.owner = nullptr;
    return b;
}

// Runs one row: builds on a used block, then compares protocol, masks, lengths, buffer, owner and
// the register bytes. EXPECT is used throughout, so a wrong row reports its differences together,
// and the trace names the row they belong to.
void check(const builder_case& c) {
    SCOPED_TRACE(c.name);
    test_model model(c.slave);
    command_block block = used_block();
    command_block& answer = c.build(model, block);
    EXPECT_EQ(&answer, &block);
    EXPECT_EQ(block.state, command_state::prepared);
    EXPECT_EQ(block.protocol, c.protocol);
    EXPECT_EQ(block.write_mask, c.write);
    EXPECT_EQ(block.ok_read_mask, c.ok_read);
    EXPECT_EQ(block.error_read_mask, c.error_read);
    EXPECT_EQ(block.length_words, c.length_words);
    EXPECT_EQ(block.words_done, 0u);
    // The int conversions make a failure print plain numbers, where a u8 would be shown as a
    // character.
    EXPECT_EQ(int(block.sectors_per_drq), int(c.sectors_per_drq));
    EXPECT_EQ(int(block.status), 0);
    EXPECT_EQ(int(block.error), 0);
    EXPECT_EQ(block.owner, &model);
    u16* want = c.buffer == buffer_is::caller ? data
                : c.buffer == buffer_is::identify_block ? model.identify_data()
                                                        : nullptr;
    EXPECT_EQ(block.buffer, want);

    register_bytes r = parse(c.registers);
    EXPECT_EQ(int(block.features), int(r.features)) << "features";
    EXPECT_EQ(int(block.features_exp), int(r.features_exp)) << "features_exp";
    EXPECT_EQ(int(block.count), int(r.count)) << "count";
    EXPECT_EQ(int(block.count_exp), int(r.count_exp)) << "count_exp";
    EXPECT_EQ(int(block.lba_low), int(r.lba_low)) << "lba_low";
    EXPECT_EQ(int(block.lba_low_exp), int(r.lba_low_exp)) << "lba_low_exp";
    EXPECT_EQ(int(block.lba_mid), int(r.lba_mid)) << "lba_mid";
    EXPECT_EQ(int(block.lba_mid_exp), int(r.lba_mid_exp)) << "lba_mid_exp";
    EXPECT_EQ(int(block.lba_high), int(r.lba_high)) << "lba_high";
    EXPECT_EQ(int(block.lba_high_exp), int(r.lba_high_exp)) << "lba_high_exp";
    EXPECT_EQ(int(block.device), int(r.device)) << "device";
    EXPECT_EQ(int(block.command), int(r.command)) << "command";
}

void check_all(const std::vector<builder_case>& cases) {
    for (const builder_case& c : cases) check(c);
}

using P = command_protocol;
using B = buffer_is;
// Words in a 512-byte sector. The lengths in the rows rely on a new model starting with this
// sector size.
constexpr u32 S = 256;

// Commands without data, and the set-up commands.
TEST(Builders, ControlAndSetUp) {
    // Commands without data expect length 0 and a null buffer although the used block had both.
    // SET FEATURES for a transfer mode puts the mode's class and number in count: Ultra DMA 5 is
    // 0x40 + 5 = 45, PIO 4 is 0x08 + 4 = 0C and multiword DMA 0 is 0x20. Soft reset has write mask
    // 0, so its register bytes must simply be cleared.
    check_all({
        {"NOP", [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_nop(b, 0x01); },
         P::non_data, 0x61, 0x7F, 0x7F, "features=01 device=A0 command=00", 0, B::none, 1, false},
        {"soft reset writes no register", [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_soft_reset(b); },
         P::device_reset, 0x00, 0x7F, 0x7F, "", 0, B::none, 1, true},
        {"DEVICE RESET, slave", [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_device_reset(b); },
         P::device_reset, 0x60, 0x7F, 0x7F, "device=B0 command=08", 0, B::none, 1, true},
        {"EXECUTE DEVICE DIAGNOSTIC",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_execute_device_diagnostic(b); },
         P::device_diagnostic, 0x60, 0x7F, 0x7F, "device=A0 command=90", 0, B::none, 1, false},
        {"SET FEATURES passes all five bytes",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_set_features(b, 0x66, 0x12, 0x34, 0x56, 0x78); },
         P::non_data, 0x7F, 0x7F, 0x7F, "features=66 count=12 lba_low=34 lba_mid=56 lba_high=78 device=A0 command=EF",
         0, B::none, 1, false},
        {"STANDBY IMMEDIATE", [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_standby_immediate(b); },
         P::non_data, 0x62, 0x40, 0x41, "device=A0 command=E0", 0, B::none, 1, false},
        {"IDLE with timer", [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_idle(b, 0xFC); },
         P::non_data, 0x62, 0x40, 0x41, "count=FC device=B0 command=E3", 0, B::none, 1, true},
        {"set transfer mode UDMA 5",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_set_transfer_mode(b, transfer_mode::udma5); },
         P::non_data, 0x63, 0x40, 0x41, "features=03 count=45 device=A0 command=EF", 0, B::none, 1, false},
        {"set transfer mode PIO 4",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_set_transfer_mode(b, transfer_mode::pio4); },
         P::non_data, 0x63, 0x40, 0x41, "features=03 count=0C device=A0 command=EF", 0, B::none, 1, false},
        {"set transfer mode MWDMA 0",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_set_transfer_mode(b, transfer_mode::mwdma0); },
         P::non_data, 0x63, 0x40, 0x41, "features=03 count=20 device=A0 command=EF", 0, B::none, 1, false},
        {"enable AAM", [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_enable_aam(b, 0x80); },
         P::non_data, 0x63, 0x40, 0x41, "features=42 count=80 device=A0 command=EF", 0, B::none, 1, false},
        {"disable AAM", [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_disable_aam(b); },
         P::non_data, 0x61, 0x40, 0x41, "features=C2 device=A0 command=EF", 0, B::none, 1, false},
        {"SET MULTIPLE MODE", [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_set_multiple_mode(b, 16); },
         P::non_data, 0x62, 0x40, 0x41, "count=10 device=A0 command=C6", 0, B::none, 1, false},
        {"SECURITY ERASE PREPARE",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_security_erase_prepare(b); },
         P::non_data, 0x61, 0x7F, 0x7F, "device=A0 command=F3", 0, B::none, 1, false},
    });
}

// A value outside the table must leave the block not issued, so that it cannot be mistaken for one
// that is ready to send. The values 15 and 16 lie just past the valid modes 0-14 and -1 just
// before them, which covers both ends of the range. Command and features are still filled in, so
// the state is what tells a refused block from a usable one.
TEST(Builders, TransferModeOutsideTheTableIsRefused) {
    for (int value : {15, 16, -1}) {
        SCOPED_TRACE(value);
        test_model model;
        command_block block;
        model.build_set_transfer_mode(block, static_cast<transfer_mode>(value));
        EXPECT_EQ(block.state, command_state::not_issued);
        EXPECT_FALSE(block.is_pending());
        EXPECT_EQ(block.command, 0xEF);
        EXPECT_EQ(block.features, 0x03);
    }
    // Every mode of the table has its code: 08-0C, 20-22, 40-46.
    const u8 codes[] = {0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x20, 0x21, 0x22, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46};
    // The modes are taken by number, so this loop also fixes the order of transfer_mode: moving an
    // enumerator would pair it with another mode's code. Entry 4 is 0x0C, entry 5 starts multiword
    // DMA at 0x20 and entry 8 starts Ultra DMA at 0x40.
    for (int mode = 0; mode < 15; ++mode) {
        test_model model;
        command_block block;
        model.build_set_transfer_mode(block, static_cast<transfer_mode>(mode));
        EXPECT_EQ(block.state, command_state::prepared) << mode;
        EXPECT_EQ(block.count, codes[mode]) << mode;
    }
}

// Commands with a PIO data phase that is not addressed by LBA or CHS.
TEST(Builders, IdentifyDownloadAndGenericTransfers) {
    maker::access_code code = drive_constants().vendor_access_code;
    char keyed[96];
    std::snprintf(keyed, sizeof keyed, "features=01 count=01 lba_low=%02X lba_mid=%02X lba_high=%02X device=A0 command=EC",
                  code[0], code[1], code[2]);
    check_all({
        {"IDENTIFY DEVICE fills the model's own block",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_identify_device(b); },
         P::pio_in, 0x7F, 0x40, 0x7F, "count=01 lba_low=01 device=A0 command=EC", 256, B::identify_block, 1, false},
        {"IDENTIFY PACKET DEVICE, slave",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_identify_packet_device(b); },
         P::pio_in, 0x60, 0x40, 0x7F, "device=B0 command=A1", 256, B::identify_block, 1, true},
        {"keyed IDENTIFY page 1", [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_keyed_identify(b, data, 1); },
         P::pio_in, 0x7F, 0x40, 0x41, keyed, 256, B::caller, 1, false},
        {"DOWNLOAD MICROCODE 0x0123 blocks, save",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_download_microcode(b, data, 0x0123, false); },
         P::pio_out, 0x7F, 0x40, 0x41, "features=07 count=23 lba_low=01 device=A0 command=92", 0x123 * S, B::caller, 1,
         false},
        {"DOWNLOAD MICROCODE temporary",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_download_microcode(b, data, 0xFF02, true); },
         P::pio_out, 0x7F, 0x40, 0x41, "features=01 count=02 lba_low=FF device=B0 command=92", 0xFF02 * S, B::caller,
         1, true},
        {"PIO-out command moves 512 words",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_pio_out_command(b, 0xFE, data); },
         P::pio_out, 0x60, 0x41, 0x41, "device=A0 command=FE", 512, B::caller, 1, false},
    });
}

// 28-bit and 48-bit PIO reads and writes, CHS and LBA.
TEST(Builders, PioSectorCommands) {
    // An LBA is cut into bytes, with its top four bits in the device register: 0x02345678 gives
    // 78, 56, 34 and E0 + 2 = E2. The slave adds 0x10, and turning retries off sets bit 0 of the
    // command code, 20 to 21. For CHS, cylinder 300 = 0x012C goes to LBA mid as 2C and LBA high as
    // 01, the sector to LBA low, and head 5 to the low four bits of the device byte, giving A5.
    check_all({
        {"READ SECTORS LBA 0x02345678, master",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_read_sectors_lba(b, data, 3, 0x02345678, false); },
         P::pio_in, 0x7E, 0x40, 0x7D, "count=03 lba_low=78 lba_mid=56 lba_high=34 device=E2 command=20", 3 * S,
         B::caller, 1, false},
        {"READ SECTORS LBA drops bits 28-31, slave, no retry",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_read_sectors_lba(b, data, 1, 0x12345678, true); },
         P::pio_in, 0x7E, 0x40, 0x7D, "count=01 lba_low=78 lba_mid=56 lba_high=34 device=F2 command=21", S, B::caller,
         1, true},
        {"READ SECTORS count 0 is 256 sectors",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_read_sectors_lba(b, data, 0, 0, false); },
         P::pio_in, 0x7E, 0x40, 0x7D, "device=E0 command=20", 256 * S, B::caller, 1, false},
        {"READ SECTORS CHS 300/5/9",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_read_sectors_chs(b, data, 2, 300, 5, 9, false); },
         P::pio_in, 0x7E, 0x40, 0x7D, "count=02 lba_low=09 lba_mid=2C lba_high=01 device=A5 command=20", 2 * S,
         B::caller, 1, false},
        {"READ SECTORS CHS keeps the head to 4 bits, slave",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_read_sectors_chs(b, data, 1, 0xFFFF, 0x1F, 63, true); },
         P::pio_in, 0x7E, 0x40, 0x7D, "count=01 lba_low=3F lba_mid=FF lba_high=FF device=BF command=21", S, B::caller,
         1, true},
        {"WRITE SECTORS LBA",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_write_sectors_lba(b, data, 8, 0x0ABCDEF1, false); },
         P::pio_out, 0x7E, 0x40, 0x7D, "count=08 lba_low=F1 lba_mid=DE lba_high=BC device=EA command=30", 8 * S,
         B::caller, 1, false},
        {"WRITE SECTORS CHS no retry",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_write_sectors_chs(b, data, 1, 2, 3, 4, true); },
         P::pio_out, 0x7E, 0x40, 0x7D, "count=01 lba_low=04 lba_mid=02 device=A3 command=31", S, B::caller, 1, false},
        {"READ SECTORS EXT 48-bit address",
         [](cmd_ATA& m, command_block& b) -> command_block& {
             // The address is passed as a low 32-bit and a high 16-bit part. 0x89ABCDEF gives LBA
             // low EF, mid CD, high AB and expanded low 89; 0x4567 gives expanded mid 67 and
             // expanded high 45. The count 0x0102 is split into 02 and expanded 01, which makes
             // 258 sectors.
             return m.build_read_sectors_ext(b, data, 0x0102, 0x89ABCDEF, 0x4567);
         },
         P::pio_in, 0x1E7E, 0x40, 0x1E7F,
         "count=02 count_exp=01 lba_low=EF lba_mid=CD lba_high=AB lba_low_exp=89 lba_mid_exp=67 lba_high_exp=45 "
         "device=E0 command=24",
         0x102 * S, B::caller, 1, false},
        {"READ SECTORS EXT count 0 is 65536 sectors",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_read_sectors_ext(b, data, 0, 5, 0); },
         P::pio_in, 0x1E7E, 0x40, 0x1E7F, "lba_low=05 device=F0 command=24", 65536 * S, B::caller, 1, true},
        {"WRITE SECTORS EXT",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_write_sectors_ext(b, data, 1, 0x10000000, 0); },
         P::pio_out, 0x1E7E, 0x40, 0x1E7F, "count=01 lba_low_exp=10 device=E0 command=34", S, B::caller, 1, false},
        {"READ LOG EXT splits the page",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_read_log_ext(b, data, 2, 0x10, 0x0304); },
         P::pio_in, 0x1E7E, 0x40, 0x1E7F, "count=02 lba_low=10 lba_mid=04 lba_mid_exp=03 device=E0 command=2F", 2 * S,
         B::caller, 1, false},
        {"READ MULTIPLE LBA, 4 sectors per block",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_read_multiple_lba(b, data, 16, 4, 0x100); },
         P::pio_in, 0x7E, 0x40, 0x7D, "count=10 lba_mid=01 device=E0 command=C4", 16 * S, B::caller, 4, false},
        {"READ MULTIPLE CHS",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_read_multiple_chs(b, data, 3, 2, 1, 2, 3); },
         P::pio_in, 0x7E, 0x40, 0x7D, "count=03 lba_low=03 lba_mid=01 device=A2 command=C4", 3 * S, B::caller, 2,
         false},
        {"READ MULTIPLE with multiple 0 moves one sector per block",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_read_multiple_lba(b, data, 2, 0, 0); },
         P::pio_in, 0x7E, 0x40, 0x7D, "count=02 device=E0 command=C4", 2 * S, B::caller, 1, false},
        {"WRITE MULTIPLE LBA, slave",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_write_multiple_lba(b, data, 0, 8, 0x01000000); },
         P::pio_out, 0x7E, 0x40, 0x7D, "device=F1 command=C5", 256 * S, B::caller, 8, true},
        {"WRITE MULTIPLE CHS",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_write_multiple_chs(b, data, 4, 16, 0x1234, 15, 1); },
         P::pio_out, 0x7E, 0x40, 0x7D, "count=04 lba_low=01 lba_mid=34 lba_high=12 device=AF command=C5", 4 * S,
         B::caller, 16, false},
        {"READ LONG LBA with 4 extra words",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_read_long_lba(b, data, 4, 7, false); },
         P::pio_in_long, 0x7E, 0x40, 0x7D, "count=01 lba_low=07 device=E0 command=22", S + 4, B::caller, 1, false},
        {"READ LONG CHS no retry",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_read_long_chs(b, data, 2, 0, 0, 1, true); },
         P::pio_in_long, 0x7E, 0x40, 0x7D, "count=01 lba_low=01 device=A0 command=23", S + 2, B::caller, 1, false},
        {"WRITE LONG LBA",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_write_long_lba(b, data, 4, 0x00FFFFFF, false); },
         P::pio_out_long, 0x7E, 0x40, 0x7D, "count=01 lba_low=FF lba_mid=FF lba_high=FF device=E0 command=32", S + 4,
         B::caller, 1, false},
        {"WRITE LONG CHS no retry, slave",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_write_long_chs(b, data, 0, 1, 1, 1, true); },
         P::pio_out_long, 0x7E, 0x40, 0x7D, "count=01 lba_low=01 lba_mid=01 device=B1 command=33", S, B::caller, 1,
         true},
    });
}

// The DMA forms expect the registers and masks of the PIO sector commands; what changes is the
// protocol and the command code. A count of 0 stands for the largest transfer, 256 sectors or
// 65536 words for the 28-bit commands and 65536 sectors or 16777216 words for the EXT ones, so the
// length must not be computed from the raw count.
TEST(Builders, DmaCommands) {
    // 0x0C000010 puts C in the device byte, giving EC, and 10 in LBA low. In the EXT write, count
    // 0x0100 leaves the low count byte 0 and the expanded byte 1; that is 256 sectors and must not
    // be taken for the count 0 case.
    check_all({
        {"READ DMA LBA",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_read_dma_lba(b, data, 2, 0x0C000010, false); },
         P::dma_in, 0x7E, 0x40, 0x7D, "count=02 lba_low=10 device=EC command=C8", 2 * S, B::caller, 1, false},
        {"READ DMA LBA no retry, count 0",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_read_dma_lba(b, data, 0, 0, true); },
         P::dma_in, 0x7E, 0x40, 0x7D, "device=F0 command=C9", 256 * S, B::caller, 1, true},
        {"READ DMA CHS",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_read_dma_chs(b, data, 1, 300, 5, 9, false); },
         P::dma_in, 0x7E, 0x40, 0x7D, "count=01 lba_low=09 lba_mid=2C lba_high=01 device=A5 command=C8", S, B::caller,
         1, false},
        {"WRITE DMA LBA no retry",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_write_dma_lba(b, data, 1, 1, true); },
         P::dma_out, 0x7E, 0x40, 0x7D, "count=01 lba_low=01 device=E0 command=CB", S, B::caller, 1, false},
        {"WRITE DMA CHS",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_write_dma_chs(b, data, 5, 0x0100, 0, 1, false); },
         P::dma_out, 0x7E, 0x40, 0x7D, "count=05 lba_low=01 lba_high=01 device=A0 command=CA", 5 * S, B::caller, 1,
         false},
        {"READ DMA EXT count 2",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_read_dma_ext(b, data, 2, 0xFFFFFFFF, 0xFFFF); },
         P::dma_in, 0x1E7E, 0x40, 0x1E7F,
         "count=02 lba_low=FF lba_mid=FF lba_high=FF lba_low_exp=FF lba_mid_exp=FF lba_high_exp=FF device=E0 command=25",
         2 * S, B::caller, 1, false},
        {"WRITE DMA EXT, slave",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_write_dma_ext(b, data, 0x0100, 0x01020304, 0x0506); },
         P::dma_out, 0x1E7E, 0x40, 0x1E7F,
         "count_exp=01 lba_low=04 lba_mid=03 lba_high=02 lba_low_exp=01 lba_mid_exp=06 lba_high_exp=05 device=F0 "
         "command=35",
         0x100 * S, B::caller, 1, true},
        {"READ DMA EXT count 0 is 65536 sectors",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_read_dma_ext(b, data, 0, 0, 0); },
         P::dma_in, 0x1E7E, 0x40, 0x1E7F, "device=E0 command=25", 65536 * S, B::caller, 1, false},
    });
}

// Address limits, verify, seek and the uncorrectable mark: no data phase.
TEST(Builders, AddressingCommands) {
    // The read masks show where an answer comes back. READ NATIVE MAX ADDRESS has 0x7C on success,
    // meaning LBA, device and status, because the address arrives in those registers; the EXT form
    // reads the expanded bytes as well. The last argument of SET MAX ADDRESS goes to bit 0 of
    // count. SEEK has write mask 0x7C, which is 0x7E without the count bit.
    check_all({
        {"READ NATIVE MAX ADDRESS reads back the address",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_read_native_max_address(b); },
         P::non_data, 0x7E, 0x7C, 0x7D, "device=E0 command=F8", 0, B::none, 1, false},
        {"READ NATIVE MAX ADDRESS EXT, slave",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_read_native_max_address_ext(b); },
         P::non_data, 0x1E7E, 0x1E7F, 0x1E7F, "device=F0 command=27", 0, B::none, 1, true},
        {"SET MAX ADDRESS volatile",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_set_max_address(b, 0x0765432A, true); },
         P::non_data, 0x7E, 0x40, 0x7D, "count=01 lba_low=2A lba_mid=43 lba_high=65 device=E7 command=F9", 0, B::none,
         1, false},
        {"SET MAX ADDRESS EXT kept",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_set_max_address_ext(b, 0xE8E0DB3F, 0x0001, false); },
         P::non_data, 0x1E7E, 0x40, 0x1E7F,
         "lba_low=3F lba_mid=DB lba_high=E0 lba_low_exp=E8 lba_mid_exp=01 device=E0 command=37", 0, B::none, 1, false},
        {"READ VERIFY LBA",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_read_verify_lba(b, 0, 0x0FFFFFFF, false); },
         P::non_data, 0x7E, 0x40, 0x7D, "lba_low=FF lba_mid=FF lba_high=FF device=EF command=40", 0, B::none, 1, false},
        {"READ VERIFY CHS no retry",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_read_verify_chs(b, 9, 1023, 15, 63, true); },
         P::non_data, 0x7E, 0x40, 0x7D, "count=09 lba_low=3F lba_mid=FF lba_high=03 device=AF command=41", 0, B::none,
         1, false},
        {"READ VERIFY EXT",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_read_verify_ext(b, 0x0203, 0x44332211, 0x6655); },
         P::non_data, 0x1E7E, 0x40, 0x1E7F,
         "count=03 count_exp=02 lba_low=11 lba_mid=22 lba_high=33 lba_low_exp=44 lba_mid_exp=55 lba_high_exp=66 "
         "device=E0 command=42",
         0, B::none, 1, false},
        {"SEEK LBA writes no count",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_seek_lba(b, 0x03000102); },
         P::non_data, 0x7C, 0x40, 0x41, "lba_low=02 lba_mid=01 device=E3 command=70", 0, B::none, 1, false},
        {"SEEK CHS, slave",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_seek_chs(b, 2, 1, 5); },
         P::non_data, 0x7C, 0x40, 0x41, "lba_low=05 lba_mid=02 device=B1 command=70", 0, B::none, 1, true},
        {"WRITE UNCORRECTABLE EXT",
         [](cmd_ATA& m, command_block& b) -> command_block& {
             // The arguments are the low 32 address bits, the high 16, the count and the features
             // byte. Count 0x0801 ends up as 01 and expanded 08. No sector data follows although
             // the command marks sectors, so the length is 0 and the buffer null.
             return m.build_write_uncorrectable_ext(b, 0x04030201, 0x0605, 0x0801, 0xAA);
         },
         P::non_data, 0x1E7F, 0x1E7F, 0x1E7F,
         "features=AA count=01 count_exp=08 lba_low=01 lba_mid=02 lba_high=03 lba_low_exp=04 lba_mid_exp=05 "
         "lba_high_exp=06 device=E0 command=45",
         0, B::none, 1, false},
    });
}

// SMART is a single command code, B0, with the operation in features. The ATA standard requires 4F
// and C2 in LBA mid and high, so these bytes are part of each row; the basic write mask 0x79 is
// features, LBA mid and high, device and command.
TEST(Builders, SmartCommands) {
    // RETURN STATUS reads back status with LBA mid and high, mask 0x58, because a drive reports an
    // exceeded threshold by changing the 4F and C2 there. READ LOG puts the log address in LBA low
    // and the sector count in count, so its write mask grows to 0x7F. EXECUTE OFF-LINE uses LBA
    // low without a count, hence 0x7D.
    check_all({
        {"SMART ENABLE OPERATIONS",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_smart_set_operations(b, true); },
         P::non_data, 0x79, 0x40, 0x41, "features=D8 lba_mid=4F lba_high=C2 device=A0 command=B0", 0, B::none, 1, false},
        {"SMART DISABLE OPERATIONS, slave",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_smart_set_operations(b, false); },
         P::non_data, 0x79, 0x40, 0x41, "features=D9 lba_mid=4F lba_high=C2 device=B0 command=B0", 0, B::none, 1, true},
        {"SMART RETURN STATUS reads back LBA mid and high",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_smart_return_status(b); },
         P::non_data, 0x79, 0x58, 0x41, "features=DA lba_mid=4F lba_high=C2 device=A0 command=B0", 0, B::none, 1, false},
        {"SMART READ DATA", [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_smart_read_data(b, data); },
         P::pio_in, 0x79, 0x40, 0x41, "features=D0 lba_mid=4F lba_high=C2 device=A0 command=B0", S, B::caller, 1, false},
        {"SMART READ THRESHOLDS",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_smart_read_thresholds(b, data); },
         P::pio_in, 0x79, 0x40, 0x41, "features=D1 lba_mid=4F lba_high=C2 device=A0 command=B0", S, B::caller, 1, false},
        {"SMART READ LOG count 0 is 256 sectors",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_smart_read_log(b, data, 0, 0x01); },
         P::pio_in, 0x7F, 0x40, 0x41, "features=D5 lba_low=01 lba_mid=4F lba_high=C2 device=A0 command=B0", 256 * S,
         B::caller, 1, false},
        {"SMART READ LOG",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_smart_read_log(b, data, 2, 0xE0); },
         P::pio_in, 0x7F, 0x40, 0x41, "features=D5 count=02 lba_low=E0 lba_mid=4F lba_high=C2 device=A0 command=B0",
         2 * S, B::caller, 1, false},
        {"SMART EXECUTE OFF-LINE",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_smart_execute_offline(b, 0x02); },
         P::non_data, 0x7D, 0x58, 0x59, "features=D4 lba_low=02 lba_mid=4F lba_high=C2 device=A0 command=B0", 0,
         B::none, 1, false},
        {"SMART WRITE THRESHOLDS",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_smart_write_thresholds(b, data); },
         P::pio_out, 0x79, 0x40, 0x41, "features=D7 lba_mid=4F lba_high=C2 device=A0 command=B0", S, B::caller, 1, false},
    });
}

// The four operations share command code B1 and are told apart by features, C0 to C3. They write
// no count or address, hence the write mask 0x61.
TEST(Builders, DeviceConfigurationOverlay) {
    // The error mask of DCO SET, 0x5B, adds count and LBA mid and high to error and status, since
    // the drive tells there which setting it refused. The other three rows read just error and
    // status after a failure, 0x41.
    check_all({
        {"DCO RESTORE", [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_dco_restore(b); },
         P::non_data, 0x61, 0x40, 0x41, "features=C0 device=A0 command=B1", 0, B::none, 1, false},
        {"DCO FREEZE LOCK, slave", [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_dco_freeze_lock(b); },
         P::non_data, 0x61, 0x40, 0x41, "features=C1 device=B0 command=B1", 0, B::none, 1, true},
        {"DCO IDENTIFY", [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_dco_identify(b, data); },
         P::pio_in, 0x61, 0x40, 0x41, "features=C2 device=A0 command=B1", S, B::caller, 1, false},
        {"DCO SET reads back where a setting was refused",
         [](cmd_ATA& m, command_block& b) -> command_block& { return m.build_dco_set(b, data); },
         P::pio_out, 0x61, 0x40, 0x5B, "features=C3 device=A0 command=B1", S, B::caller, 1, false},
    });
}

// The builder composes a 256-word sector in memory that the model owns: the given word first, then
// 32 data bytes packed low byte first, then zeros. The block points at that memory, so the model
// must outlive the command.
TEST(Builders, VendorSectorWriteBuildsItsOwnSector) {
    test_model model;
    u8 bytes[32];
    // Each byte has its own value, A0 to BF, so a swapped or shifted byte shows in the word
    // comparisons.
    for (unsigned i = 0; i < 32; ++i) bytes[i] = static_cast<u8>(0xA0 + i);
    command_block block = used_block();
    model.build_vendor_sector_write(block, bytes, 0x1234);

    EXPECT_EQ(block.protocol, command_protocol::pio_out);
    EXPECT_EQ(block.write_mask, 0x60);
    EXPECT_EQ(block.ok_read_mask, 0x40);
    EXPECT_EQ(block.error_read_mask, 0x41);
    EXPECT_EQ(block.command, 0xF7);
    EXPECT_EQ(block.device, 0xA0);
    EXPECT_EQ(block.length_words, 256u);
    EXPECT_EQ(block.owner, &model);
    ASSERT_NE(block.buffer, nullptr);
    // Sector bytes as the drive receives them: word k carries bytes 2k (low) and 2k+1 (high).
    EXPECT_EQ(block.buffer[0], 0x1234);  // bytes 0-1: the word, low byte first
    EXPECT_EQ(block.buffer[1], 0xA1A0);  // bytes 2-3: data bytes 0 and 1
    // Byte 30 is 0xA0 + 30 = 0xBE and byte 31 is 0xBF, so the word is 0xBFBE. With one word in
    // front, the 32 bytes fill words 1-16 and the padding starts at 17.
    EXPECT_EQ(block.buffer[16], 0xBFBE);  // bytes 32-33: data bytes 30 and 31
    for (unsigned i = 17; i < 256; ++i) ASSERT_EQ(block.buffer[i], 0) << i;

    // The caller's bytes may go away: the sector is the model's own copy.
    for (u8& b : bytes) b = 0;
    EXPECT_EQ(block.buffer[1], 0xA1A0);

    // A null pointer means that there are no data bytes. The same model is used again, so words
    // 1-16, filled by the first call, must be cleared and not just left unwritten.
    model.build_vendor_sector_write(block, nullptr, 0x0001);
    EXPECT_EQ(block.buffer[0], 0x0001);
    for (unsigned i = 1; i < 256; ++i) ASSERT_EQ(block.buffer[i], 0) << i;
}

// Sector-sized lengths follow the words per sector; IDENTIFY and the generic
// PIO-out command do not.
TEST(Builders, LengthsFollowTheSectorSize) {
    test_model model;
    // 264 words are 528 bytes, a sector with 16 bytes more than usual. A value other than 256 is
    // needed to tell lengths that follow the setting from fixed ones.
    model.set_words_per_sector(264);
    command_block b;
    // 2 sectors of 264 words make 528; READ LONG adds its 4 extra words to one sector for 268; 3
    // download blocks make 792.
    EXPECT_EQ(model.build_read_sectors_lba(b, data, 2, 0, false).length_words, 528u);
    EXPECT_EQ(model.build_read_long_lba(b, data, 4, 0, false).length_words, 268u);
    EXPECT_EQ(model.build_download_microcode(b, data, 3, false).length_words, 792u);
    EXPECT_EQ(model.build_smart_read_data(b, data).length_words, 264u);
    EXPECT_EQ(model.build_identify_device(b).length_words, 256u);
    EXPECT_EQ(model.build_keyed_identify(b, data, 0).length_words, 256u);
    EXPECT_EQ(model.build_pio_out_command(b, 0x80, data).length_words, 512u);
}

// A model that records which addressed builder the cursor forms reach.
class recording_model : public test_model {
public:
    // dev is a virtual base, so the most derived class has to initialize it; an initializer for it
    // in test_model's constructor is ignored here.
    recording_model() : dev(0, "Recording Drive") {}
    // Text of the latest recorded call, with the no-retry flag as 0 or 1. The next recorded call
    // overwrites it, so it has to be compared straight after a build.
    std::string last;
    // The overrides note their arguments and then call the base version by its qualified name. An
    // unqualified call would come back here and recurse without end. Forwarding lets the test
    // check the finished block as well as the path taken.
    command_block& build_read_sectors_lba(command_block& b, u16* buf, u8 n, u32 lba, bool nr) override {
        last = "read_sectors_lba " + std::to_string(n) + " " + std::to_string(lba) + " " + std::to_string(nr);
        return test_model::build_read_sectors_lba(b, buf, n, lba, nr);
    }
    command_block& build_read_sectors_chs(command_block& b, u16* buf, u8 n, u16 c, u8 h, u8 s, bool nr) override {
        last = "read_sectors_chs " + std::to_string(n) + " " + std::to_string(c) + "/" + std::to_string(h) + "/" +
               std::to_string(s) + " " + std::to_string(nr);
        return test_model::build_read_sectors_chs(b, buf, n, c, h, s, nr);
    }
    command_block& build_write_multiple_lba(command_block& b, u16* buf, u8 n, u8 mult, u32 lba) override {
        last = "write_multiple_lba " + std::to_string(n) + " x" + std::to_string(mult) + " " + std::to_string(lba);
        return test_model::build_write_multiple_lba(b, buf, n, mult, lba);
    }
    command_block& build_seek_chs(command_block& b, u16 c, u8 h, u8 s) override {
        last = "seek_chs " + std::to_string(c) + "/" + std::to_string(h) + "/" + std::to_string(s);
        return test_model::build_seek_chs(b, c, h, s);
    }
    command_block& build_read_verify_lba(command_block& b, u8 n, u32 lba, bool nr) override {
        last = "read_verify_lba " + std::to_string(n) + " " + std::to_string(lba) + " " + std::to_string(nr);
        return test_model::build_read_verify_lba(b, n, lba, nr);
    }
};

// A cursor form takes the address from the model's current position and hands the work to the
// addressed builder. That call has to be virtual, so that a drive model overriding an addressed
// builder changes the cursor form too; if the override were bypassed, last would not hold the
// expected text.
TEST(Builders, CursorFormsCallTheAddressedBuilderThroughTheVirtualTable) {
    recording_model model;
    identify_fields f;
    f.current_chs_valid = true;
    f.current_cylinders = 1000;
    f.current_heads = 16;
    f.current_sectors = 63;
    f.lba28_sectors = 1000 * 16 * 63;
    f.multiple_valid = true;
    f.multiple = 8;
    model.load(f);
    // With 16 heads and 63 sectors a cylinder has 1008 sectors, so LBA 1138 leaves 130 after
    // cylinder 1; two tracks of 63 make head 2, and the remaining 4 is sector 5, because sectors
    // count from 1.
    model.set_lba28(1008 + 63 * 2 + 4);  // C/H/S 1/2/5

    command_block b;
    // The last two arguments choose CHS and no retry: the same position is expected as 1/2/5 here
    // and as 1138 in the next call.
    model.build_read_sectors(b, data, 3, true, true);
    EXPECT_EQ(model.last, "read_sectors_chs 3 1/2/5 1");
    EXPECT_EQ(b.device, 0xA2);
    model.build_read_sectors(b, data, 3, false, false);
    EXPECT_EQ(model.last, "read_sectors_lba 3 1138 0");
    EXPECT_EQ(b.lba_low, 1138 & 0xFF);
    model.build_write_multiple(b, data, 2, false);
    // The x8 comes from the identify fields loaded above, since the cursor form has no argument
    // for it; moving just 2 sectors does not reduce it.
    EXPECT_EQ(model.last, "write_multiple_lba 2 x8 1138");
    EXPECT_EQ(b.sectors_per_drq, 8);
    model.build_seek(b, true);
    EXPECT_EQ(model.last, "seek_chs 1/2/5");
    model.build_read_verify(b, 1, false, true);
    EXPECT_EQ(model.last, "read_verify_lba 1 1138 1");

    // The CHS form takes the cylinder's low 16 bits, the LBA form the LBA's low 32.
    model.set_cylinder(0x12345);
    model.build_read_sectors(b, data, 1, true, false);
    // 0x12345 does not fit in 16 bits, so the registers carry 0x2345: 45 in LBA mid and 23 in LBA
    // high.
    EXPECT_EQ(b.lba_mid, 0x45);
    EXPECT_EQ(b.lba_high, 0x23);
}

// The cursor forms of the other commands give the same block as their
// addressed builders.
TEST(Builders, CursorFormsMatchTheAddressedForms) {
    test_model model;
    identify_fields f;
    f.current_chs_valid = true;
    f.current_cylinders = 500;
    f.current_heads = 4;
    f.current_sectors = 17;
    f.lba28_sectors = 500 * 4 * 17;
    model.load(f);
    model.set_cylinder(7);
    model.set_head(3);
    model.set_sector(11);
    u32 lba = static_cast<u32>(model.lba());
    // Sectors count from 1, so sector 11 adds 10: (7 * 4 + 3) * 17 + 10 = 537. ASSERT ends the
    // test if the position is off, because the comparisons below take this value as the address to
    // expect.
    ASSERT_EQ(lba, (7u * 4 + 3) * 17 + 10);

    // Compares protocol, write mask, command, count, address, device and lengths in one result.
    // Both blocks come from the same model, so a difference stems from the form used and not from
    // the drive.
    auto same = [](const command_block& a, const command_block& b) {
        return a.protocol == b.protocol && a.write_mask == b.write_mask && a.command == b.command &&
               a.count == b.count && a.lba_low == b.lba_low && a.lba_mid == b.lba_mid && a.lba_high == b.lba_high &&
               a.device == b.device && a.length_words == b.length_words && a.sectors_per_drq == b.sectors_per_drq;
    };
    // Two blocks are needed: a builder returns a reference to the block it was given, so with one
    // block the comparison would set an object against itself and always hold. Separate blocks
    // also make the order in which the two arguments are evaluated unimportant.
    command_block x, y;
    EXPECT_TRUE(same(model.build_write_sectors(x, data, 2, true, false), model.build_write_sectors_chs(y, data, 2, 7, 3, 11, false)));
    // No multiple was loaded, so the cursor form has to give one sector per block; that is the 1
    // passed to the addressed form, and sectors_per_drq is part of the comparison.
    EXPECT_TRUE(same(model.build_read_multiple(x, data, 2, false), model.build_read_multiple_lba(y, data, 2, 1, lba)));
    EXPECT_TRUE(same(model.build_read_long(x, data, 4, true, true), model.build_read_long_chs(y, data, 4, 7, 3, 11, true)));
    EXPECT_TRUE(same(model.build_write_long(x, data, 4, false, false), model.build_write_long_lba(y, data, 4, lba, false)));
    EXPECT_TRUE(same(model.build_read_dma(x, data, 1, false, true), model.build_read_dma_lba(y, data, 1, lba, true)));
    EXPECT_TRUE(same(model.build_write_dma(x, data, 1, true, false), model.build_write_dma_chs(y, data, 1, 7, 3, 11, false)));
    EXPECT_TRUE(same(model.build_seek(x, false), model.build_seek_lba(y, lba)));
}

}  // namespace
