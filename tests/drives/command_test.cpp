// Commands through a drive object against the simulated ATA drive, in
// interrupt and in polled mode: the data that reaches the drive or comes
// back, the block's end state, and what the drive received.
#include <cstring>

#include "sim/devices/ata_registers.h"
#include "tests/drives/drive_fixture.h"

namespace {

using namespace drive_test;

struct Commands : DriveTest {
    json drive_options() override { return R"({"long_extra_bytes": 8, "lba48": true})"_json; }
};

TEST_P(Commands, PioInOverThreeSectors) {
    const std::vector<u8> data = pattern(3 * 512, 1);
    load_sectors(100, data);
    std::vector<u16> buffer(3 * 256);
    command_block b;
    d->build_read_sectors_lba(b, buffer.data(), 3, 100, false);
    ASSERT_EQ(b.state, command_state::issued);
    ASSERT_TRUE(run(b));
    EXPECT_EQ(b.state, command_state::complete);
    EXPECT_EQ(b.status & 0x01, 0);
    // Three sectors of 256 words give 768 words, which the drive records as 1536 bytes.
    EXPECT_EQ(b.words_done, 768u);
    EXPECT_EQ(buffer, as_words(data));
    const auto* rec = drive().last_command();
    EXPECT_EQ(rec->command, 0x20);
    EXPECT_EQ(rec->count, 3);
    EXPECT_EQ(rec->lba28(), 100u);
    EXPECT_EQ(rec->bytes, 1536u);
    // Interrupt mode sets only a lower bound, so additional interrupts do not fail the test;
    // polled mode must take none at all.
    if (GetParam() == mode::interrupt)
        EXPECT_GE(interrupts_taken(), 3u) << "one interrupt per DRQ block";
    else
        EXPECT_EQ(interrupts_taken(), 0u) << "a polled drive raises none";
}

// Polled mode reads the drive on every service call; interrupt mode waits.
struct InterruptMode : Commands {};

TEST_P(InterruptMode, ServiceWaitsForTheInterrupt) {
    command_block b;
    // With delivery held off, service finds no interrupt recorded and must return without
    // advancing the block. Enabling interrupts lets the waiting one in, and run can then finish.
    platform::disable_interrupts();  // the interrupt cannot be delivered yet
    d->build_read_sectors_lba(b, nullptr, 1, 0, false);
    // Counted after the read was sent, so the equal count at the end proves that servicing did not
    // send the command again.
    const unsigned reads = static_cast<unsigned>(drive().commands().size());
    d->service(b);
    EXPECT_EQ(b.state, command_state::issued) << "nothing happened yet";
    platform::enable_interrupts();
    EXPECT_TRUE(run(b));
    EXPECT_EQ(drive().commands().size(), reads);
}

TEST_P(Commands, PioOutWithANullBufferSendsZeros) {
    // The sectors first get other contents, so the zeros found afterwards can only come from this
    // write.
    load_sectors(200, pattern(2 * 512, 2));
    command_block b;
    d->build_write_sectors_lba(b, nullptr, 2, 200, false);
    ASSERT_TRUE(run(b));
    EXPECT_EQ(b.state, command_state::complete);
    EXPECT_EQ(b.status & 0x01, 0);
    EXPECT_EQ(stored(200, 2), std::vector<u8>(1024, 0));
    EXPECT_EQ(drive().last_command()->bytes, 1024u);
}

TEST_P(Commands, ReadLongTakesTheSectorAndFourExtraWords) {
    const std::vector<u8> data = pattern(512, 3);
    load_sectors(300, data);
    // The buffer is four words longer than the 256 + 4 = 260 to be transferred. The filler in word
    // 260 would reveal a write past the end.
    std::vector<u16> buffer(260 + 4, 0xDEAD);
    command_block b;
    d->build_read_long_lba(b, buffer.data(), 4, 300, false);
    ASSERT_TRUE(run(b));
    EXPECT_EQ(b.state, command_state::complete);
    EXPECT_EQ(b.words_done, 260u);
    EXPECT_EQ(std::vector<u16>(buffer.begin(), buffer.begin() + 256), as_words(data));
    EXPECT_EQ(buffer[260], 0xDEAD) << "nothing past the block's length";
    EXPECT_EQ(drive().last_command()->bytes, 520u);
}

TEST_P(Commands, ReadMultipleMovesWholeBlocks) {
    command_block b;
    // The drive needs its block size before READ MULTIPLE. With 4 sectors per block, the 8 sectors
    // below arrive as two blocks.
    d->build_set_multiple_mode(b, 4);
    ASSERT_TRUE(run(b));
    ASSERT_EQ(drive().multiple(), 4);
    const std::vector<u8> data = pattern(8 * 512, 4);
    load_sectors(400, data);
    std::vector<u16> buffer(8 * 256);
    d->build_read_multiple_lba(b, buffer.data(), 8, 4, 400);
    ASSERT_TRUE(run(b));
    EXPECT_EQ(b.state, command_state::complete);
    EXPECT_EQ(buffer, as_words(data));
    EXPECT_EQ(drive().last_command()->command, 0xC4);
}

TEST_P(Commands, DmaOfMoreThan64KThroughASplitBounceBuffer) {
    // A block in front moves the bounce buffer off the 64 KB boundary, so
    // the 128 KB need three regions.
    u16 pad;
    ASSERT_GE(platform::allocate_dos_memory(0x100, &pad), 0);
    const std::vector<u8> data = pattern(256 * 512, 5);
    std::vector<u16> out = as_words(data);
    command_block b;
    // Count 0 means 256 sectors, or 128 KB. A bus master region may not cross a 64 KB boundary: a
    // buffer starting 4 KB after one, for example, splits into 60, 64 and 4 KB.
    d->build_write_dma_lba(b, out.data(), 0, 500, false);
    ASSERT_EQ(b.state, command_state::issued);
    ASSERT_TRUE(run(b));
    EXPECT_EQ(b.state, command_state::complete);
    EXPECT_EQ(b.status & 0x01, 0);
    EXPECT_EQ(stored(500, 256), data);
    EXPECT_EQ(r->ide->bus_master(0).entries_walked(), 3u);

    std::vector<u16> in(256 * 256);
    d->build_read_dma_lba(b, in.data(), 0, 500, false);
    ASSERT_TRUE(run(b));
    EXPECT_EQ(b.state, command_state::complete);
    EXPECT_EQ(in, out);
    // The counter runs on from the write, so 6 means three more regions for the read.
    EXPECT_EQ(r->ide->bus_master(0).entries_walked(), 6u);
    EXPECT_EQ(drive().last_command()->command, 0xC8);
}

// READ and WRITE DMA EXT: a 16-bit count and the 48-bit address go out in
// the previous and current bytes, and the data through the engine.
TEST_P(Commands, DmaExtCarriesASixteenBitCount) {
    const std::vector<u8> data = pattern(300 * 512, 11);
    std::vector<u16> out = as_words(data);
    command_block b;
    d->build_write_dma_ext(b, out.data(), 300, 0xF0000, 0);
    ASSERT_EQ(b.state, command_state::issued);
    ASSERT_TRUE(run(b));
    EXPECT_EQ(b.status & 0x01, 0);
    const sim::command_record* w = drive().last_command();
    EXPECT_EQ(w->command, 0x35);
    EXPECT_EQ(w->count_prev << 8 | w->count, 300);
    EXPECT_EQ(w->lba48(), 0xF0000u);
    EXPECT_EQ(stored(0xF0000, 300), data);
    std::vector<u16> in(300 * 256);
    d->build_read_dma_ext(b, in.data(), 300, 0xF0000, 0);
    ASSERT_TRUE(run(b));
    EXPECT_EQ(drive().last_command()->command, 0x25);
    EXPECT_EQ(drive().last_command()->bytes, 300 * 512u);
    EXPECT_EQ(in, out);
}

// A READ DMA that the drive ends with ERR part-way (a bad sector): the drive
// has stopped with its error while the engine, its table not used up, stays
// active, so the block stays pending; nothing is copied out yet.
TEST_P(Commands, DmaEndedByTheDriveWithAnErrorPartWay) {
    load_sectors(40, pattern(8 * 512, 9));
    drive().set_bad_sector(43);
    std::vector<u16> in(8 * 256, 0xEEEE);
    command_block b;
    d->build_read_dma_lba(b, in.data(), 8, 40, false);
    ASSERT_EQ(b.state, command_state::issued);
    EXPECT_FALSE(run(b, 1));
    EXPECT_TRUE(b.is_pending());
    const sim::command_record* rec = drive().last_command();
    EXPECT_TRUE(rec->finished);
    EXPECT_EQ(rec->status & 0x01, 0x01);
    EXPECT_EQ(rec->error, 0x40) << "UNC";
    EXPECT_EQ(rec->bytes, 3 * 512u) << "the sectors before the bad one";
    EXPECT_EQ(platform::inb(0x3F6) & 0x89, 0x01) << "the drive shows ERR, neither BSY nor DRQ";
    EXPECT_EQ(r->ide->bus_master(0).status() & 0x03, 0x01) << "active, no engine error";
    EXPECT_EQ(in[0], 0xEEEE) << "nothing copied out while the engine runs";
    d->abort(b);
    EXPECT_EQ(b.state, command_state::aborted);
    EXPECT_EQ(r->ide->bus_master(0).status() & 0x01, 0) << "the abort stops the engine";
}

TEST_P(Commands, DmaRefusedForLackOfConventionalMemory) {
    // With every DOS allocation failing there is no bounce buffer, so the builder must give up
    // before it writes the command.
    r->m->faults().dos_alloc.always();
    const std::size_t before = drive().commands().size();
    std::vector<u16> in(256);
    command_block b;
    d->build_read_dma_lba(b, in.data(), 1, 0, false);
    EXPECT_EQ(b.state, command_state::not_issued);
    EXPECT_EQ(drive().commands().size(), before) << "nothing reached the command register";
    r->m->faults().dos_alloc.off();
}

TEST_P(Commands, ACommandRefusedByTheDriveEndsWithItsError) {
    sim::drive_fault f;
    // 0x20 is READ SECTORS, so only that command meets the fault.
    f.command = 0x20;
    f.kind = sim::fault_kind::abort;
    drive().faults().push_back(f);
    command_block b;
    d->build_read_sectors_lba(b, nullptr, 1, 0x123456, false);
    ASSERT_TRUE(run(b));
    EXPECT_EQ(b.state, command_state::complete);
    EXPECT_EQ(b.status & 0x01, 0x01);
    // 0x04 is the aborted-command bit of the ATA error register; it is valid because bit 0 of the
    // status is set.
    EXPECT_EQ(b.error, 0x04);
    EXPECT_EQ(d->task_file()->error, 0x04) << "the shadow follows the registers read";

    // The error byte is read back even when the block's error mask lacks it.
    drive().faults().push_back(f);
    // The cmd_ATA builder fills the block without sending it, which leaves room to change the mask
    // before issue. The builder called through the drive itself sends at once.
    d->cmd_ATA::build_read_sectors_lba(b, nullptr, 1, 0, false);
    b.error_read_mask = regmask::command;
    d->issue(b);
    ASSERT_TRUE(run(b));
    EXPECT_EQ(b.status & 0x01, 0x01);
    EXPECT_EQ(b.error, 0x04);
}

TEST_P(Commands, ADriveBusyBeforeTheCommandGetsNothingWritten) {
    sim::drive_fault f;
    f.command = 0x70;
    f.kind = sim::fault_kind::busy;
    drive().faults().push_back(f);
    command_block seek;
    // The seek is sent while the drive is still ready and leaves it busy. The count taken below
    // therefore includes the seek, and an unchanged count means that the read was never sent.
    d->build_seek_lba(seek, 0);  // the drive stays busy after this one
    // The limit is in milliseconds: the next command waits 2 seconds of virtual time for the drive
    // to become ready, then ends as not_issued.
    d->set_command_timeout(2000);
    const std::size_t before = drive().commands().size();
    const double start = now_s();
    command_block b;
    d->build_read_sectors_lba(b, nullptr, 1, 0, false);
    EXPECT_EQ(b.state, command_state::not_issued);
    EXPECT_GE(now_s() - start, 2.0);
    EXPECT_LT(now_s() - start, 2.1);
    EXPECT_EQ(drive().commands().size(), before);
}

TEST_P(Commands, ADriveThatTurnsBusyKeepsTheBlockPendingUntilAborted) {
    sim::drive_fault f;
    f.command = 0x20;
    f.kind = sim::fault_kind::busy;
    drive().faults().push_back(f);
    command_block b;
    d->build_read_sectors_lba(b, nullptr, 1, 0, false);
    // The 60 seconds are the caller's limit, not the drive's. A caller that gives up still holds a
    // pending block and has to abort it.
    EXPECT_FALSE(run(b, 60)) << "the service step has no limit of its own";
    EXPECT_TRUE(b.is_pending());

    const unsigned resets = drive().resets();
    // abort resets the drive exactly once and leaves the block as aborted, with its protocol
    // changed to device_reset.
    d->abort(b);
    EXPECT_EQ(b.state, command_state::aborted);
    EXPECT_EQ(b.protocol, command_protocol::device_reset);
    EXPECT_EQ(drive().resets(), resets + 1);

    command_block id;
    d->build_identify_device(id);
    EXPECT_TRUE(run(id)) << "the drive works again after the abort";
    EXPECT_EQ(id.status & 0x01, 0);
}

TEST_P(Commands, ResetWithPresenceTestIsServedToItsSignature) {
    command_block b;
    d->build_soft_reset(b);
    ASSERT_EQ(b.state, command_state::issued);
    ASSERT_TRUE(run(b));
    EXPECT_EQ(b.state, command_state::complete);
    // Count 1, LBA low 1 and zeros in LBA mid and high are the signature that an ATA disk leaves
    // in its registers after a reset.
    EXPECT_EQ(b.count, 1);
    EXPECT_EQ(b.lba_low, 1);
    EXPECT_EQ(b.lba_mid, 0);
    EXPECT_EQ(b.lba_high, 0);
}

TEST_P(Commands, FortyEightBitReadBackKeepsTheInterruptMode) {
    command_block b;
    d->build_read_native_max_address_ext(b);
    ASSERT_TRUE(run(b));
    ASSERT_EQ(b.state, command_state::complete);
    // The six bytes are joined with the highest first. Each of the upper ones is widened to u64
    // before its shift, as a shift by 40 would not fit an int.
    u64 max = u64(b.lba_high_exp) << 40 | u64(b.lba_mid_exp) << 32 | u64(b.lba_low_exp) << 24 | u64(b.lba_high) << 16 |
              u64(b.lba_mid) << 8 | b.lba_low;
    // The command reports the last address, not the number of sectors, hence capacity minus 1.
    EXPECT_EQ(max, drive().capacity() - 1);
    // Reading the upper register bytes goes through the device control register, which also holds
    // the interrupt disable bit 0x02. That bit must survive, or a polled drive would start to
    // raise interrupts.
    EXPECT_EQ(r->ide->channel(0).device_control(), GetParam() == mode::polled ? 0x02 : 0x00);
}

TEST_P(Commands, PioNeverMovesPastTheBlocksLength) {
    const std::vector<u8> data = pattern(512, 6);
    load_sectors(600, data);
    std::vector<u16> buffer(256, 0xBEEF);
    command_block b;
    d->cmd_ATA::build_read_sectors_lba(b, buffer.data(), 1, 600, false);
    // The block is cut to 100 words while the drive still delivers a full sector of 256. Without
    // the limit the other 156 words would overwrite the filler in the buffer.
    b.length_words = 100;
    d->issue(b);
    ASSERT_TRUE(run(b));
    EXPECT_EQ(b.state, command_state::complete);
    EXPECT_EQ(b.words_done, 100u);
    const std::vector<u16> words = as_words(data);
    EXPECT_EQ(std::vector<u16>(buffer.begin(), buffer.begin() + 100), std::vector<u16>(words.begin(), words.begin() + 100));
    EXPECT_EQ(buffer[100], 0xBEEF);
    EXPECT_EQ(drive().last_command()->bytes, 512u) << "the surplus of the DRQ block is read and dropped";

    std::vector<u16> out = as_words(pattern(200, 7));
    d->cmd_ATA::build_write_sectors_lba(b, out.data(), 1, 601, false);
    b.length_words = 100;
    d->issue(b);
    ASSERT_TRUE(run(b));
    std::vector<u8> expected = pattern(200, 7);
    // The 200 bytes are the 100 words sent; resize fills the other 312 bytes with the zeros
    // expected on the disk.
    expected.resize(512, 0);
    EXPECT_EQ(stored(601, 1), expected) << "the rest of the block goes out as zeros";
}

TEST_P(Commands, RefusalsBeforeBuildingLeaveTheBlockAsItWas) {
    command_block b;
    // A finished IDENTIFY leaves known values in the block: command 0xEC and an owner. The refused
    // calls below may change the state but neither of these.
    d->build_identify_device(b);
    ASSERT_TRUE(run(b));
    const cmd_ATA* owner = b.owner;
    d->build_set_transfer_mode(b, transfer_mode::udma2);
    EXPECT_EQ(b.state, command_state::not_issued) << "the controller vetoes every mode";
    EXPECT_EQ(b.command, 0xEC);
    EXPECT_EQ(b.owner, owner);
    // Words 49, 63 and 88 hold the DMA capability and the multiword and Ultra DMA modes; all three
    // are cleared so that no DMA mode remains.
    d->identify_data()[49] = 0;  // no DMA in the IDENTIFY data
    d->identify_data()[63] = 0;
    d->identify_data()[88] = 0;
    // The state is still not_issued from the refusal above, so it is set to another value to show
    // that the next call writes it.
    b.state = command_state::complete;
    d->build_read_dma_lba(b, nullptr, 1, 0, false);
    EXPECT_EQ(b.state, command_state::not_issued);
    EXPECT_EQ(b.command, 0xEC);
    d->build_execute_device_diagnostic(b);
    EXPECT_EQ(b.state, command_state::prepared) << "only built, its sender issues it";
}

INSTANTIATE_TEST_SUITE_P(Modes, Commands, ::testing::Values(mode::interrupt, mode::polled), mode_name);
// InterruptMode inherits the fixture but not the tests of Commands, so this runs only its own
// test, and only in the mode where service waits.
INSTANTIATE_TEST_SUITE_P(Modes, InterruptMode, ::testing::Values(mode::interrupt), mode_name);

}  // namespace
