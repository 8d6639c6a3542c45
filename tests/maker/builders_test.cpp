// The seventeen vendor builders against the registers, masks, protocol and
// data length of their commands, written out by hand.  Each row runs on a
// block that still holds an earlier result, so a builder that forgets to
// start afresh shows too.  The keys come from the built-in constants.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "ata/cmd_ATA_VK.h"
#include "maker/maker_constants.h"

namespace {

// The least class that can be instantiated: the interrupt and command methods are stubs, so the
// builders run without a controller or a drive and only the block they fill is examined.
class plain_vk : public cmd_ATA_VK {
public:
    // dev and cmd_ATA are virtual bases, so this most derived class has to initialise them itself;
    // initialisers for them further up the hierarchy are ignored here.
    explicit plain_vk(bool slave) : dev(0, "VK"), cmd_ATA(0, "VK", slave) {}
    const char* class_name() const override { return "Plain_VK"; }
    // Must agree with class_name: "Plain_VK" has 8 characters.
    int class_name_length() const override { return 8; }
    int enable_interrupts() override { return 1; }
    int disable_interrupts() override { return 0; }
    int interrupts_enabled() override { return 1; }
    command_block& issue(command_block& b) override { return b; }
    command_block& service(command_block& b) override { return b; }
    command_block& abort(command_block& b) override { return b; }
};

// Serves as the caller's buffer. The checks compare its address, not its contents.
u16 data[1024];

// Expected register values, compared as they stand; a register that a command does not use is
// therefore given as 0 in the rows.
struct regs {
    int features, count, lba_low, lba_mid, lba_high;  // -1: must stay 0 (not written)
};

struct builder_case {
    const char* name;
    // The lambdas in the rows spell out their reference return type. Without it they would return
    // a copy of the block, and the check that the caller's own block comes back could not hold.
    std::function<command_block&(cmd_ATA_VK&, command_block&)> build;
    u8 command;
    regs r;
    command_protocol protocol;
    u32 length_words;
    // True if the block has to point at data, false if its buffer has to be null.
    bool caller_buffer;
    register_mask write, ok_read;
};

// A finished block with a leftover in each field that the table test checks, apart from the masks
// and the owner. The values are chosen to differ from what the rows expect, so a field that a
// builder leaves alone fails its check.
command_block used_block() {
    command_block b;
    b.state = command_state::complete;
    b.protocol = command_protocol::dma_out;
    // Neither null nor the start of data, so a stale pointer fails both kinds of row.
    b.buffer = data + 5;
    b.length_words = 77;
    b.words_done = 77;
    b.sectors_per_drq = 8;
    b.status = 0x51;
    b.error = 0x04;
    b.features = b.count = b.lba_low = b.lba_mid = b.lba_high = b.device = b.command = 0xEE;
    // The 48-bit halves are filled too; the rows want them cleared to 0.
    b.features_exp = b.count_exp = b.lba_low_exp = b.lba_mid_exp = b.lba_high_exp = 0xEE;
    return b;
}

TEST(VendorBuilders, EveryRowOfTheCommandTable) {
    // The rows take their key values from the same constants the builders use. They show which
    // register each key byte goes to and in which order, not that the key values themselves are
    // right.
    maker::guard_constants k = maker::built_in_constants();
    const int c0 = k.vendor_access_code[0], c1 = k.vendor_access_code[1], c2 = k.vendor_access_code[2];
    // Rows with a nonzero features value have bit 0 set in their write mask (0x7F or 0x63); those
    // with 0x7E or 0x62 expect features 0. In the trusted_send row the nines are arguments that
    // must not show up in the registers: only the count of 1 does, beside the fixed 0xFF.
    const builder_case cases[] = {
        {"write_aa", [](cmd_ATA_VK& m, command_block& b) -> command_block& { return m.build_vendor_write_aa(b, data); },
         0xAA, {0, 1, 0, 0, 0}, command_protocol::pio_out, 512, true, 0x62, 0x41},
        {"read_ab", [](cmd_ATA_VK& m, command_block& b) -> command_block& { return m.build_vendor_read_ab(b, data); },
         0xAB, {0, 1, 0, 0, 0}, command_protocol::pio_in, 512, true, 0x62, 0x41},
        {"mode_f7 on", [](cmd_ATA_VK& m, command_block& b) -> command_block& { return m.build_vendor_mode_f7(b, true); },
         0xF7, {0, k.vendor_mode_key[0], k.vendor_mode_key[1], k.vendor_mode_key[2], k.vendor_mode_key[3]},
         command_protocol::non_data, 0, false, 0x7E, 0x40},
        {"mode_f7 off", [](cmd_ATA_VK& m, command_block& b) -> command_block& { return m.build_vendor_mode_f7(b, false); },
         0xF7, {0, 0, 0, 0, 0}, command_protocol::non_data, 0, false, 0x7E, 0x40},
        {"vendor_identify", [](cmd_ATA_VK& m, command_block& b) -> command_block& { return m.build_vendor_identify(b, data); },
         0xC1, {0, 1, 0, 0, 0}, command_protocol::pio_in, 256, true, 0x7E, 0x40},
        {"keyed_vendor_read", [](cmd_ATA_VK& m, command_block& b) -> command_block& { return m.build_keyed_vendor_read(b, data, 7); },
         0xC1, {7, 1, c0, c1, c2}, command_protocol::pio_in, 256, true, 0x7F, 0x40},
        {"keyed_identify_page", [](cmd_ATA_VK& m, command_block& b) -> command_block& { return m.build_keyed_identify_page(b, data, 11); },
         0xEC, {11, 1, c0, c1, c2}, command_protocol::pio_in, 256, true, 0x7F, 0x40},
        {"read_cf", [](cmd_ATA_VK& m, command_block& b) -> command_block& { return m.build_vendor_read_cf(b, data); },
         0xCF, {0, 1, 0, 0, 0}, command_protocol::pio_in, 256, true, 0x7F, 0x40},
        {"command_55", [](cmd_ATA_VK& m, command_block& b) -> command_block& { return m.build_vendor_command_55(b, 0x3C); },
         0x55, {0x3C, 0, 0, 0, 0}, command_protocol::non_data, 0, false, 0x63, 0x40},
        {"read_fa", [](cmd_ATA_VK& m, command_block& b) -> command_block& { return m.build_vendor_read_fa(b, data, 0x12); },
         0xFA, {0, 0, 0x12, k.vendor_sector_key[0], k.vendor_sector_key[1]}, command_protocol::pio_in, 256, true, 0x7E, 0x40},
        {"write_fb", [](cmd_ATA_VK& m, command_block& b) -> command_block& { return m.build_vendor_write_fb(b, data, 0x34); },
         0xFB, {0, 0, 0x34, k.vendor_sector_key[0], k.vendor_sector_key[1]}, command_protocol::pio_out, 256, true, 0x7E, 0x40},
        {"smart_write_log", [](cmd_ATA_VK& m, command_block& b) -> command_block& { return m.build_smart_write_log_sector(b, data, 1, 0xE0); },
         0xB0, {0xD6, 1, 0xE0, 0x4F, 0xC2}, command_protocol::pio_out, 256, true, 0x7F, 0x40},
        {"smart_read_log count 2", [](cmd_ATA_VK& m, command_block& b) -> command_block& { return m.build_smart_read_log_sector(b, data, 2, 0x80); },
         0xB0, {0xD5, 2, 0x80, 0x4F, 0xC2}, command_protocol::pio_in, 256, true, 0x7F, 0x40},
        {"trusted_send", [](cmd_ATA_VK& m, command_block& b) -> command_block& { return m.build_trusted_send(b, data, 9, 1, 9, 9, 9); },
         0x5E, {0xFF, 1, 0, 0, 0}, command_protocol::pio_out, 256, true, 0x7F, 0x40},
        {"trusted_receive", [](cmd_ATA_VK& m, command_block& b) -> command_block& { return m.build_trusted_receive(b, data, 0, 1, 0, 0, 0); },
         0x5C, {0xFF, 1, 0, 0, 0}, command_protocol::pio_in, 256, true, 0x7F, 0x40},
        {"transfer_8e write", [](cmd_ATA_VK& m, command_block& b) -> command_block& { return m.build_vendor_transfer_8e(b, data, true); },
         0x8E, {0xED, 1, 0, 0, 0}, command_protocol::pio_out, 256, true, 0x63, 0x40},
        {"transfer_8e read", [](cmd_ATA_VK& m, command_block& b) -> command_block& { return m.build_vendor_transfer_8e(b, data, false); },
         0x8E, {0xEC, 1, 0, 0, 0}, command_protocol::pio_in, 256, true, 0x63, 0x40},
        {"smart_vendor_e0", [](cmd_ATA_VK& m, command_block& b) -> command_block& { return m.build_smart_vendor_e0(b); },
         0xB0, {0xE0, k.smart_e0_key[0], k.smart_e0_key[1], 0x4F, 0xC2}, command_protocol::non_data, 0, false, 0x7F, 0x40},
    };
    // Each row runs for both drive positions, as the device register is the one expected value
    // that depends on it.
    for (bool slave : {false, true}) {
        for (const builder_case& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (slave ? " slave" : " master"));
            plain_vk model(slave);
            // A fresh leftover block for each row, so no row can profit from what the one before
            // has set.
            command_block block = used_block();
            // Compares addresses: the builder has to return the very block it was given, not a
            // copy.
            EXPECT_EQ(&c.build(model, block), &block);
            EXPECT_EQ(block.state, command_state::prepared);
            EXPECT_EQ(block.owner, &model);
            // The casts to int make a failure print numbers, where a u8 would be shown as a
            // character.
            EXPECT_EQ(int(block.command), int(c.command));
            EXPECT_EQ(block.protocol, c.protocol);
            // The length is not worked out from the count register: smart_read_log with count 2
            // still expects 256 words, and write_aa with count 1 expects 512.
            EXPECT_EQ(block.length_words, c.length_words);
            EXPECT_EQ(block.words_done, 0u);
            EXPECT_EQ(block.buffer, c.caller_buffer ? data : nullptr);
            EXPECT_EQ(block.write_mask, c.write);
            EXPECT_EQ(block.ok_read_mask, c.ok_read);
            EXPECT_EQ(block.error_read_mask, 0x41);
            // The leftover was 8, so the builder has to set this even for the two 512-word
            // transfers.
            EXPECT_EQ(int(block.sectors_per_drq), 1);
            EXPECT_EQ(int(block.features), c.r.features);
            EXPECT_EQ(int(block.count), c.r.count);
            EXPECT_EQ(int(block.lba_low), c.r.lba_low);
            EXPECT_EQ(int(block.lba_mid), c.r.lba_mid);
            EXPECT_EQ(int(block.lba_high), c.r.lba_high);
            // Bit 4 (0x10) selects the slave: 0xA0 | 0x10 = 0xB0.
            EXPECT_EQ(int(block.device), slave ? 0xB0 : 0xA0);
            // The OR of the five is 0 only if each of them is 0, so one check covers them all.
            EXPECT_EQ(int(block.features_exp | block.count_exp | block.lba_low_exp | block.lba_mid_exp |
                          block.lba_high_exp),
                      0);
        }
    }
}

TEST(VendorBuilders, VendorIdentitySendsC0OnceTheDriveIsKnownToNeedIt) {
    // Reached through the probe in the reader tests; here only the opcode
    // choice of a fresh model: 0xC1 until the probe has said otherwise.
    plain_vk model(false);
    command_block b;
    // A null buffer is accepted at build time and stays null in the block.
    model.build_vendor_identify(b, nullptr);
    EXPECT_EQ(int(b.command), 0xC1);
    EXPECT_EQ(b.buffer, nullptr);
}

TEST(VendorBuilders, Write9aCopiesATextBoundedByTheSector) {
    plain_vk model(false);
    struct row {
        std::string text;
        // Bytes of the text that must arrive; the rest of the 512 has to be zero. The
        // 700-character text is cut at 512 and so leaves no room for a terminating zero.
        std::size_t expected_bytes;
    } rows[] = {{"", 0}, {"FIRMWARE NOTE", 13}, {std::string(700, 'x'), 512}};
    for (const row& r : rows) {
        SCOPED_TRACE(r.text.size());
        command_block b = used_block();
        model.build_vendor_write_9a(b, r.text.c_str());
        EXPECT_EQ(int(b.command), 0x9A);
        EXPECT_EQ(b.protocol, command_protocol::pio_out);
        EXPECT_EQ(int(b.count), 1);
        EXPECT_EQ(b.write_mask, 0x62);
        // Fatal checks, because the bytes are read through this pointer below. The caller passes
        // only a text, so the buffer has to come from the builder.
        ASSERT_NE(b.buffer, nullptr);
        ASSERT_NE(b.buffer, data);
        EXPECT_EQ(b.length_words, 256u);
        const u8* bytes = reinterpret_cast<const u8*>(b.buffer);
        // Covers the whole sector. One model serves all the rows, so this would also show text
        // left over from an earlier call.
        for (std::size_t i = 0; i < 512; ++i)
            ASSERT_EQ(int(bytes[i]), i < r.expected_bytes ? r.text[i] : 0) << i;
    }
    command_block b;
    // A null text counts as an empty one. Coming right after the row of 512 'x' bytes on the same
    // model, it also shows that a long text does not linger.
    model.build_vendor_write_9a(b, nullptr);
    const u8* bytes = reinterpret_cast<const u8*>(b.buffer);
    for (std::size_t i = 0; i < 512; ++i) ASSERT_EQ(int(bytes[i]), 0);
}

}  // namespace
