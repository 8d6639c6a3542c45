// The build-and-issue operations of a drive object: each runs the command
// model's own builder and hands the block to issue, so a sender calls one
// operation and then only polls the block.
#include "ata/dev_ATA.h"
#include "ctlr/ctlr_ATA.h"

// The cmd_ATA:: qualifier selects the base builder; a plain build_nop here would call this same
// method again without end. The inner call runs first, so issue receives a filled block, and the
// reference issue returns goes back to the caller. The wrappers below follow the same pattern.
command_block& dev_ATA::build_nop(command_block& b, u8 subcommand) {
    return issue(cmd_ATA::build_nop(b, subcommand));
}
command_block& dev_ATA::build_device_reset(command_block& b) { return issue(cmd_ATA::build_device_reset(b)); }
command_block& dev_ATA::build_identify_device(command_block& b) { return issue(cmd_ATA::build_identify_device(b)); }
// The drive recognition asks for page 1 with a 256-word buffer and passes the block straight to
// finish_command. It does not issue the block itself, so it relies on the issue done here.
command_block& dev_ATA::build_keyed_identify(command_block& b, u16* buffer, u8 page) {
    return issue(cmd_ATA::build_keyed_identify(b, buffer, page));
}
command_block& dev_ATA::build_identify_packet_device(command_block& b) {
    return issue(cmd_ATA::build_identify_packet_device(b));
}
// All five register values are u8, so the compiler does not notice two of them swapped; keep the
// order the same as in the base builder.
command_block& dev_ATA::build_set_features(command_block& b, u8 features, u8 count, u8 lba_low, u8 lba_mid,
                                           u8 lba_high) {
    return issue(cmd_ATA::build_set_features(b, features, count, lba_low, lba_mid, lba_high));
}
command_block& dev_ATA::build_standby_immediate(command_block& b) {
    return issue(cmd_ATA::build_standby_immediate(b));
}
// The timer byte is passed on unconverted. In the standard's coding 1 to 240 count steps of 5
// seconds, so 120 means 10 minutes, and 0 turns the timer off.
command_block& dev_ATA::build_idle(command_block& b, u8 standby_timer) {
    return issue(cmd_ATA::build_idle(b, standby_timer));
}
command_block& dev_ATA::build_set_transfer_mode(command_block& b, transfer_mode mode) {
    // The controller is asked before anything is built, because a mode the drive accepts but the
    // controller cannot run would leave the two sides out of step. It gets the mode as its plain
    // number, so udma2 goes in as 10. A nonzero answer is a veto.
    if (owner_ctlr->veto_transfer_mode(static_cast<int>(port_index), device_select, static_cast<int>(mode))) {
        // The block comes back by the same reference as after a successful issue, so this state is
        // what tells the caller that nothing was sent.
        b.state = command_state::not_issued;
        return b;
    }
    return issue(cmd_ATA::build_set_transfer_mode(b, mode));
}
command_block& dev_ATA::build_enable_aam(command_block& b, u8 level) {
    return issue(cmd_ATA::build_enable_aam(b, level));
}
command_block& dev_ATA::build_disable_aam(command_block& b) { return issue(cmd_ATA::build_disable_aam(b)); }
// The multiple read and write commands depend on this setting, so the drive must have accepted it
// before the first of them is sent.
command_block& dev_ATA::build_set_multiple_mode(command_block& b, u8 sectors_per_block) {
    return issue(cmd_ATA::build_set_multiple_mode(b, sectors_per_block));
}
// The count is 16 bits wide because images outgrow a byte: 128 KiB in 512-byte blocks is already
// 256 blocks.
command_block& dev_ATA::build_download_microcode(command_block& b, u16* buffer, u16 block_count, bool temporary) {
    return issue(cmd_ATA::build_download_microcode(b, buffer, block_count, temporary));
}
// The caller chooses the opcode, but it must name a command that sends data to the drive; with
// another kind, host and drive would disagree on the data phase.
command_block& dev_ATA::build_pio_out_command(command_block& b, u8 opcode, u16* buffer) {
    return issue(cmd_ATA::build_pio_out_command(b, opcode, buffer));
}
// The standard wants the erase command directly after this one. Another command issued to the
// drive in between cancels the preparation.
command_block& dev_ATA::build_security_erase_prepare(command_block& b) {
    return issue(cmd_ATA::build_security_erase_prepare(b));
}
// A u8 cannot hold 256, but ATA reads a sector count of 0 in this command as 256, which needs a
// buffer of 131072 bytes. The address has 28 usable bits, and the wrapper does not check that the
// u32 stays within them.
command_block& dev_ATA::build_write_sectors_lba(command_block& b, u16* buffer, u8 count, u32 lba, bool no_retry) {
    return issue(cmd_ATA::build_write_sectors_lba(b, buffer, count, lba, no_retry));
}
// Sector numbers start at 1 in this addressing, and a head number has only four bits in the device
// register. Neither range is checked here.
command_block& dev_ATA::build_write_sectors_chs(command_block& b, u16* buffer, u8 count, u16 cylinder, u8 head,
                                                u8 sector, bool no_retry) {
    return issue(cmd_ATA::build_write_sectors_chs(b, buffer, count, cylinder, head, sector, no_retry));
}
command_block& dev_ATA::build_read_sectors_lba(command_block& b, u16* buffer, u8 count, u32 lba, bool no_retry) {
    return issue(cmd_ATA::build_read_sectors_lba(b, buffer, count, lba, no_retry));
}
command_block& dev_ATA::build_read_sectors_chs(command_block& b, u16* buffer, u8 count, u16 cylinder, u8 head,
                                               u8 sector, bool no_retry) {
    return issue(cmd_ATA::build_read_sectors_chs(b, buffer, count, cylinder, head, sector, no_retry));
}
command_block& dev_ATA::build_read_log_ext(command_block& b, u16* buffer, u16 count, u8 log_address, u16 page) {
    return issue(cmd_ATA::build_read_log_ext(b, buffer, count, log_address, page));
}
// The address comes in two pieces, 32 and 16 bits wide, 48 bits together. ATA reads a count of 0
// in the extended commands as 65536 sectors, so the buffer would have to hold 32 MiB.
command_block& dev_ATA::build_read_sectors_ext(command_block& b, u16* buffer, u16 count, u32 lba_low_part,
                                               u16 lba_high_part) {
    return issue(cmd_ATA::build_read_sectors_ext(b, buffer, count, lba_low_part, lba_high_part));
}
command_block& dev_ATA::build_write_sectors_ext(command_block& b, u16* buffer, u16 count, u32 lba_low_part,
                                                u16 lba_high_part) {
    return issue(cmd_ATA::build_write_sectors_ext(b, buffer, count, lba_low_part, lba_high_part));
}
// The wrapper does not send the multiple setting itself. The value given here has to agree with
// what the drive last accepted, or the two sides split the data into blocks of different sizes.
command_block& dev_ATA::build_write_multiple_lba(command_block& b, u16* buffer, u8 count, u8 multiple, u32 lba) {
    return issue(cmd_ATA::build_write_multiple_lba(b, buffer, count, multiple, lba));
}
command_block& dev_ATA::build_write_multiple_chs(command_block& b, u16* buffer, u8 count, u8 multiple,
                                                 u16 cylinder, u8 head, u8 sector) {
    return issue(cmd_ATA::build_write_multiple_chs(b, buffer, count, multiple, cylinder, head, sector));
}
command_block& dev_ATA::build_read_multiple_lba(command_block& b, u16* buffer, u8 count, u8 multiple, u32 lba) {
    return issue(cmd_ATA::build_read_multiple_lba(b, buffer, count, multiple, lba));
}
command_block& dev_ATA::build_read_multiple_chs(command_block& b, u16* buffer, u8 count, u8 multiple,
                                                u16 cylinder, u8 head, u8 sector) {
    return issue(cmd_ATA::build_read_multiple_chs(b, buffer, count, multiple, cylinder, head, sector));
}
// A long transfer carries check bytes after the 512 data bytes, so a buffer of 256 words is too
// small for it.
command_block& dev_ATA::build_write_long_lba(command_block& b, u16* buffer, u16 extra_words, u32 lba,
                                             bool no_retry) {
    return issue(cmd_ATA::build_write_long_lba(b, buffer, extra_words, lba, no_retry));
}
command_block& dev_ATA::build_write_long_chs(command_block& b, u16* buffer, u16 extra_words, u16 cylinder, u8 head,
                                             u8 sector, bool no_retry) {
    return issue(cmd_ATA::build_write_long_chs(b, buffer, extra_words, cylinder, head, sector, no_retry));
}
command_block& dev_ATA::build_read_long_lba(command_block& b, u16* buffer, u16 extra_words, u32 lba,
                                            bool no_retry) {
    return issue(cmd_ATA::build_read_long_lba(b, buffer, extra_words, lba, no_retry));
}
command_block& dev_ATA::build_read_long_chs(command_block& b, u16* buffer, u16 extra_words, u16 cylinder, u8 head,
                                            u8 sector, bool no_retry) {
    return issue(cmd_ATA::build_read_long_chs(b, buffer, extra_words, cylinder, head, sector, no_retry));
}

// DMA commands: a refusal leaves the block exactly as the caller had it.
command_block& dev_ATA::build_write_dma_lba(command_block& b, u16* buffer, u8 count, u32 lba, bool no_retry) {
    // The test comes before the builder, so a refused command never reaches issue and its other
    // fields are not filled. Only the state changes, and the caller must look at it before waiting
    // for completion. There is no fallback to PIO here; the caller has to choose another builder.
    if (!dma_possible()) {
        b.state = command_state::not_issued;
        return b;
    }
    return issue(cmd_ATA::build_write_dma_lba(b, buffer, count, lba, no_retry));
}
command_block& dev_ATA::build_write_dma_chs(command_block& b, u16* buffer, u8 count, u16 cylinder, u8 head,
                                            u8 sector, bool no_retry) {
    // The addressing form makes no difference to the test: it depends on the drive object, not on
    // the arguments of the call.
    if (!dma_possible()) {
        b.state = command_state::not_issued;
        return b;
    }
    return issue(cmd_ATA::build_write_dma_chs(b, buffer, count, cylinder, head, sector, no_retry));
}
command_block& dev_ATA::build_read_dma_lba(command_block& b, u16* buffer, u8 count, u32 lba, bool no_retry) {
    // On a refusal the read buffer is not touched, so its old contents must not be taken for
    // sector data.
    if (!dma_possible()) {
        b.state = command_state::not_issued;
        return b;
    }
    return issue(cmd_ATA::build_read_dma_lba(b, buffer, count, lba, no_retry));
}
command_block& dev_ATA::build_read_dma_chs(command_block& b, u16* buffer, u8 count, u16 cylinder, u8 head,
                                           u8 sector, bool no_retry) {
    // The test is repeated on each call instead of being remembered, so a changed answer takes
    // effect with the next command.
    if (!dma_possible()) {
        b.state = command_state::not_issued;
        return b;
    }
    return issue(cmd_ATA::build_read_dma_chs(b, buffer, count, cylinder, head, sector, no_retry));
}
command_block& dev_ATA::build_read_dma_ext(command_block& b, u16* buffer, u16 count, u32 lba_low_part,
                                           u16 lba_high_part) {
    // The 48-bit form needs the same guard, since only the addressing differs from the shorter
    // read.
    if (!dma_possible()) {
        b.state = command_state::not_issued;
        return b;
    }
    return issue(cmd_ATA::build_read_dma_ext(b, buffer, count, lba_low_part, lba_high_part));
}
command_block& dev_ATA::build_write_dma_ext(command_block& b, u16* buffer, u16 count, u32 lba_low_part,
                                            u16 lba_high_part) {
    // A refused write has sent nothing to the drive, so the caller can repeat it with a PIO
    // builder and the same buffer.
    if (!dma_possible()) {
        b.state = command_state::not_issued;
        return b;
    }
    return issue(cmd_ATA::build_write_dma_ext(b, buffer, count, lba_low_part, lba_high_part));
}

// Verifying moves no data to the host, so there is no buffer and no DMA test; the result is only
// the completion status.
command_block& dev_ATA::build_read_verify_lba(command_block& b, u8 count, u32 lba, bool no_retry) {
    return issue(cmd_ATA::build_read_verify_lba(b, count, lba, no_retry));
}
command_block& dev_ATA::build_read_verify_chs(command_block& b, u8 count, u16 cylinder, u8 head, u8 sector,
                                              bool no_retry) {
    return issue(cmd_ATA::build_read_verify_chs(b, count, cylinder, head, sector, no_retry));
}
command_block& dev_ATA::build_read_verify_ext(command_block& b, u16 count, u32 lba_low_part, u16 lba_high_part) {
    return issue(cmd_ATA::build_read_verify_ext(b, count, lba_low_part, lba_high_part));
}
// The standard expects a read of the native maximum directly before this command. The wrapper does
// not send it, so the caller must issue that one first and let it finish.
command_block& dev_ATA::build_set_max_address(command_block& b, u32 lba, bool volatile_value) {
    return issue(cmd_ATA::build_set_max_address(b, lba, volatile_value));
}
command_block& dev_ATA::build_set_max_address_ext(command_block& b, u32 lba_low_part, u16 lba_high_part,
                                                  bool volatile_value) {
    return issue(cmd_ATA::build_set_max_address_ext(b, lba_low_part, lba_high_part, volatile_value));
}
command_block& dev_ATA::build_read_native_max_address(command_block& b) {
    return issue(cmd_ATA::build_read_native_max_address(b));
}
command_block& dev_ATA::build_read_native_max_address_ext(command_block& b) {
    return issue(cmd_ATA::build_read_native_max_address_ext(b));
}
command_block& dev_ATA::build_seek_lba(command_block& b, u32 lba) { return issue(cmd_ATA::build_seek_lba(b, lba)); }
command_block& dev_ATA::build_seek_chs(command_block& b, u16 cylinder, u8 head, u8 sector) {
    return issue(cmd_ATA::build_seek_chs(b, cylinder, head, sector));
}
// The count follows the address here, while the other extended builders take it first. It has the
// same type as the upper address part, so a swapped pair would compile.
command_block& dev_ATA::build_write_uncorrectable_ext(command_block& b, u32 lba_low_part, u16 lba_high_part,
                                                      u16 count, u8 feature) {
    return issue(cmd_ATA::build_write_uncorrectable_ext(b, lba_low_part, lba_high_part, count, feature));
}
command_block& dev_ATA::build_smart_set_operations(command_block& b, bool enable) {
    return issue(cmd_ATA::build_smart_set_operations(b, enable));
}
// There is no buffer because the drive answers in its LBA mid and high registers; the verdict has
// to be taken from there after completion.
command_block& dev_ATA::build_smart_return_status(command_block& b) {
    return issue(cmd_ATA::build_smart_return_status(b));
}
command_block& dev_ATA::build_smart_read_data(command_block& b, u16* buffer) {
    return issue(cmd_ATA::build_smart_read_data(b, buffer));
}
command_block& dev_ATA::build_smart_read_thresholds(command_block& b, u16* buffer) {
    return issue(cmd_ATA::build_smart_read_thresholds(b, buffer));
}
command_block& dev_ATA::build_smart_read_log(command_block& b, u16* buffer, u8 count, u8 log_address) {
    return issue(cmd_ATA::build_smart_read_log(b, buffer, count, log_address));
}
// For an off-line test, completion of the block only means that the drive accepted the request;
// the test itself goes on in the background.
command_block& dev_ATA::build_smart_execute_offline(command_block& b, u8 subcommand) {
    return issue(cmd_ATA::build_smart_execute_offline(b, subcommand));
}
command_block& dev_ATA::build_smart_write_thresholds(command_block& b, u16* buffer) {
    return issue(cmd_ATA::build_smart_write_thresholds(b, buffer));
}
command_block& dev_ATA::build_dco_restore(command_block& b) { return issue(cmd_ATA::build_dco_restore(b)); }
// Once the drive accepts this, it rejects further configuration overlay commands until it is
// powered off, so a restore or set has to come before it.
command_block& dev_ATA::build_dco_freeze_lock(command_block& b) { return issue(cmd_ATA::build_dco_freeze_lock(b)); }
command_block& dev_ATA::build_dco_identify(command_block& b, u16* buffer) {
    return issue(cmd_ATA::build_dco_identify(b, buffer));
}
command_block& dev_ATA::build_dco_set(command_block& b, u16* buffer) { return issue(cmd_ATA::build_dco_set(b, buffer)); }
command_block& dev_ATA::build_vendor_sector_write(command_block& b, const u8* data, u16 word) {
    return issue(cmd_ATA::build_vendor_sector_write(b, data, word));
}
