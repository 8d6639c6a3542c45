#include <gtest/gtest.h>

#include "ata/command_block.h"
#include "maker/maker_constants.h"

namespace {

TEST(CommandBlock, NewAndResetBlocksAreEmpty) {
    command_block b;
    b.state = command_state::in_progress;
    b.buffer = reinterpret_cast<u16*>(&b);
    b.words_done = 12;
    b.status = 0x51;
    b.command = 0xEC;
    // Zero differs from the expected 0xFFFF, so a reset that merely cleared this field would fail.
    b.write_mask = 0;
    b.sectors_per_drq = 16;
    b.reset();
    // The list holds copies of a fresh block and the reset one, so both must meet identical
    // expectations.
    for (const command_block& x : {command_block(), b}) {
        EXPECT_EQ(x.state, command_state::prepared);
        EXPECT_EQ(x.protocol, command_protocol::non_data);
        EXPECT_EQ(x.write_mask, 0xFFFF);
        EXPECT_EQ(x.ok_read_mask, 0xFFFF);
        EXPECT_EQ(x.error_read_mask, 0xFFFF);
        EXPECT_EQ(x.buffer, nullptr);
        EXPECT_EQ(x.length_words, 0u);
        EXPECT_EQ(x.words_done, 0u);
        EXPECT_EQ(x.sectors_per_drq, 1);
        EXPECT_EQ(x.status, 0);
        EXPECT_EQ(x.command, 0);
        EXPECT_EQ(x.owner, nullptr);
        EXPECT_FALSE(x.is_pending());
    }
}

TEST(CommandBlock, PendingOnlyWhileTheDriveWorks) {
    struct row {
        command_state state;
        bool pending;
    } rows[] = {
        {command_state::prepared, false}, {command_state::issued, true},   {command_state::in_progress, true},
        {command_state::complete, false}, {command_state::aborted, false}, {command_state::not_issued, false},
    };
    for (const row& r : rows) {
        command_block b;
        b.state = r.state;
        // The streamed number identifies the failing row, as all six share this line.
        EXPECT_EQ(b.is_pending(), r.pending) << static_cast<int>(r.state);
    }
}

TEST(CommandBlock, EnumerationValuesAreThoseOfTheInterface) {
    EXPECT_EQ(static_cast<u32>(command_state::not_issued), 5u);
    EXPECT_EQ(static_cast<u32>(command_protocol::pio_in_long), 5u);
    EXPECT_EQ(static_cast<u32>(command_protocol::dma_out), 8u);
    // Narrowing the underlying type to one byte would fail here even with the enumerator values
    // unchanged.
    EXPECT_EQ(sizeof(command_state), 4u);
    EXPECT_EQ(sizeof(command_protocol), 4u);
}

TEST(MakerConstants, AccessCodeCannotBeMistakenForAPlainIdentify) {
    maker::access_code code = maker::built_in_constants().vendor_access_code;
    EXPECT_NE(code, (maker::access_code{0, 0, 0}));
    EXPECT_NE(code, (maker::access_code{1, 0, 0}));
    EXPECT_EQ(code, maker::built_in_constants().vendor_access_code);
}

}  // namespace
