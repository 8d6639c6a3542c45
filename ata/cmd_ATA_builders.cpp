// The builders of the ATA command model: one per command, each filling a
// block completely (opcode, protocol, register bytes, write and read-back
// masks, data length) without touching the drive.
#include <algorithm>

#include "ata/ata_commands.h"
#include "ata/cmd_ATA.h"
#include "ata/vk_settings.h"

namespace {

using namespace regmask;

// Register sets written by the command shapes that recur below.
constexpr register_mask cmd_dev = device | command;
// The masks name the registers that are written, so a builder that fills a byte must also pick a
// mask containing it, or the value never reaches the drive.
constexpr register_mask cmd_dev_features = cmd_dev | features;
constexpr register_mask cmd_dev_count = cmd_dev | count;
constexpr register_mask cmd_dev_count_features = cmd_dev_count | features;
constexpr register_mask taskfile = features | count | lba_low | lba_mid | lba_high | device | command;
// Device belongs to the address because its low bits carry LBA bits 24 to 27, or the head in CHS
// addressing.
constexpr register_mask address = lba_low | lba_mid | lba_high | device;
constexpr register_mask addressed = count | address | command;  // 28-bit data and verify commands
// Besides the three high LBA bytes this set holds the high count byte, so addressed_ext covers the
// complete 48-bit register set without naming count_exp again.
constexpr register_mask address_exp = count_exp | lba_low_exp | lba_mid_exp | lba_high_exp;
constexpr register_mask addressed_ext = addressed | address_exp;
// Count and LBA low are left out because the SMART subcommands using this set pass nothing in
// them; those that do widen the mask or use taskfile.
constexpr register_mask smart_write = features | lba_mid | lba_high | device | command;
// Reading the command address returns the status register, and reading the features address
// returns the error register, which is why these names appear in read-back masks.
constexpr register_mask readback_status = command;
constexpr register_mask readback_error = features | command;
// After a failed data command the drive leaves the address of the failing sector in these
// registers, so they are fetched along with status and error.
constexpr register_mask readback_address = features | address | command;  // 28-bit error read-back
constexpr register_mask readback_all = taskfile;
constexpr register_mask readback_address_ext = features | count | address | command | address_exp;

// Words moved by an 8-bit sector count; 0 asks for 256 sectors.
u32 count8_sectors(u8 n) { return n ? n : 256u; }
// Words moved by a 16-bit sector count; 0 asks for 65536 sectors, as the
// standard defines it for the 48-bit commands.
u32 count16_sectors(u16 n) { return n ? n : 65536u; }

// The flag is negative: true picks the second opcode. ATA gives the 28-bit commands a separate
// opcode for the form without retries.
u8 opcode(bool no_retry, u8 with_retry, u8 without_retry) { return no_retry ? without_retry : with_retry; }

// The three masks share one type, so swapping two arguments compiles without complaint. The order
// is registers written, registers read after success, registers read after an error.
void set_masks(command_block& block, register_mask write, register_mask ok_read, register_mask error_read) {
    block.write_mask = write;
    block.ok_read_mask = ok_read;
    block.error_read_mask = error_read;
}

}  // namespace

// Builders call this before filling anything, since the reset discards earlier contents. Those
// that set no protocol, such as build_nop or build_seek_lba, rely on the one reset() leaves.
command_block& cmd_ATA::start(command_block& block) {
    block.reset();
    block.owner = this;
    return block;
}

// Without the LBA bit the address registers mean cylinder, head and sector, so LBA commands must
// not take their device byte from here.
u8 cmd_ATA::plain_device() const { return ATA_DEV_OBS | device_select; }

// Splits the address over three registers and the low bits of device. For 0x0ABCDEF1, LBA low gets
// 0xF1, mid 0xDE, high 0xBC, and device the remaining 0xA. Bits the head mask does not cover are
// dropped silently, so the caller must keep the address within 28 bits.
void cmd_ATA::put_lba28(command_block& block, u32 lba) const {
    block.lba_low = static_cast<u8>(lba);
    block.lba_mid = static_cast<u8>(lba >> 8);
    block.lba_high = static_cast<u8>(lba >> 16);
    block.device = static_cast<u8>(ATA_DEV_OBS | ATA_DEV_LBA | device_select | ((lba >> 24) & ATA_DEV_HEAD_MASK));
}

// The 48-bit address arrives as its low 32 and high 16 bits. For 0x123456789ABC the parts are
// 0x56789ABC and 0x1234: LBA low, mid and high get 0xBC, 0x9A and 0x78, and their high-order
// counterparts 0x56, 0x34 and 0x12. Note that bits 24 to 31 go to lba_low_exp, not to device,
// which carries no address bits here.
void cmd_ATA::put_lba48(command_block& block, u32 lba_low_part, u16 lba_high_part) const {
    block.lba_low = static_cast<u8>(lba_low_part);
    block.lba_mid = static_cast<u8>(lba_low_part >> 8);
    block.lba_high = static_cast<u8>(lba_low_part >> 16);
    block.lba_low_exp = static_cast<u8>(lba_low_part >> 24);
    block.lba_mid_exp = static_cast<u8>(lba_high_part);
    block.lba_high_exp = static_cast<u8>(lba_high_part >> 8);
    block.device = ATA_DEV_OBS | ATA_DEV_LBA | device_select;
}

// Cylinder 0x1234 puts 0x34 into LBA mid and 0x12 into LBA high. The sector is passed on
// unchecked; ATA numbers sectors within a track from 1. The head is masked so that a large value
// cannot disturb the drive-select bits.
void cmd_ATA::put_chs(command_block& block, u16 cylinder, u8 head, u8 sector) const {
    block.lba_low = sector;
    block.lba_mid = static_cast<u8>(cylinder);
    block.lba_high = static_cast<u8>(cylinder >> 8);
    block.device = static_cast<u8>(plain_device() | (head & ATA_DEV_HEAD_MASK));
}

// A count of 0x0102 becomes 0x02 in count and 0x01 in count_exp. Zero stays zero in the registers,
// where the drive takes it as 65536.
void cmd_ATA::put_count16(command_block& block, u16 count) const {
    block.count = static_cast<u8>(count);
    block.count_exp = static_cast<u8>(count >> 8);
}

// The largest 48-bit request, 65536 sectors of 256 words, gives 16777216 words and fits easily in
// 32 bits.
u32 cmd_ATA::sectors_to_words(u32 sectors) const { return sectors * sector_words; }

// 28-bit data command without its address: the caller adds LBA or CHS.
command_block& cmd_ATA::data_28(command_block& block, u8 opcode, command_protocol protocol, u16* buffer,
                                u8 count) {
    // The device byte is not set here, so a block is incomplete until put_lba28 or put_chs has
    // run; that call must come after this one because of the reset.
    start(block);
    block.protocol = protocol;
    set_masks(block, addressed, readback_status, readback_address);
    block.buffer = buffer;
    // The register keeps the raw count while the length uses its meaning: a count of 0 with
    // 256-word sectors announces 65536 words, and the buffer must hold them. A command without
    // data gets no length, even though its count may be non-zero.
    if (protocol != command_protocol::non_data) block.length_words = sectors_to_words(count8_sectors(count));
    block.count = count;
    block.command = opcode;
    return block;
}

// Unlike data_28 this completes the block, address and device byte included, because the 48-bit
// commands here use LBA addressing only. Callers may still replace register bytes or masks
// afterwards, as build_read_log_ext does.
command_block& cmd_ATA::data_48(command_block& block, u8 opcode, command_protocol protocol, u16* buffer,
                                u16 count, u32 lba_low_part, u16 lba_high_part) {
    start(block);
    block.protocol = protocol;
    set_masks(block, addressed_ext, readback_status, readback_address_ext);
    block.buffer = buffer;
    // The same rule as for 28-bit commands, but zero stands for 65536 sectors, so a caller passing
    // 0 needs a buffer for all of them.
    if (protocol != command_protocol::non_data) block.length_words = sectors_to_words(count16_sectors(count));
    put_count16(block, count);
    put_lba48(block, lba_low_part, lba_high_part);
    block.command = opcode;
    return block;
}

// A long transfer is one sector plus extra words, so the count is fixed at 1. As with data_28, the
// caller still has to add the address.
command_block& cmd_ATA::long_28(command_block& block, u8 opcode, command_protocol protocol, u16* buffer,
                                u16 extra_words) {
    data_28(block, opcode, protocol, buffer, 1);
    // Replaces the whole-sector length set by data_28: a 256-word sector with 2 extra words gives
    // 258. The buffer must have room for the extra words too.
    block.length_words = sector_words + u32(extra_words);
    return block;
}

// Sets the parts common to SMART commands, including the LBA mid and high signature without which
// an ATA drive rejects them. Callers with data add protocol, buffer and length afterwards, and
// those using count or LBA low must pass a mask that contains them.
command_block& cmd_ATA::smart(command_block& block, u8 subcommand, register_mask write, register_mask ok_read,
                              register_mask error_read) {
    start(block);
    set_masks(block, write, ok_read, error_read);
    block.features = subcommand;
    block.lba_mid = SMART_LBA_MID_SIGNATURE;
    block.lba_high = SMART_LBA_HIGH_SIGNATURE;
    block.device = plain_device();
    block.command = ATA_CMD_SMART;
    return block;
}

// The error read-back is a parameter because a refused DCO SET reports more than the other
// subcommands. Data, where there is any, is added by the caller afterwards.
command_block& cmd_ATA::dco(command_block& block, u8 subcommand, register_mask error_read) {
    start(block);
    set_masks(block, cmd_dev_features, readback_status, error_read);
    block.features = subcommand;
    block.device = plain_device();
    block.command = ATA_CMD_DEVICE_CONFIGURATION;
    return block;
}

// ---- Control and set-up commands ---------------------------------------

command_block& cmd_ATA::build_nop(command_block& block, u8 subcommand) {
    start(block);
    // The whole task file is read back after either outcome, so the caller sees the registers as
    // the drive left them.
    set_masks(block, cmd_dev_features, readback_all, readback_all);
    block.features = subcommand;
    block.device = plain_device();
    block.command = ATA_CMD_NOP;
    return block;
}

command_block& cmd_ATA::build_soft_reset(command_block& block) {
    // The reset goes through the device control register; no task-file
    // register is written, and the signature is read back afterwards.
    start(block);
    // Shares its protocol with build_device_reset. The two differ in the write mask: empty here,
    // device and command there.
    block.protocol = command_protocol::device_reset;
    set_masks(block, 0, readback_all, readback_all);
    return block;
}

// Here the reset is an ordinary opcode written to the selected drive, unlike the soft reset, which
// names no command. All registers are read back because a reset leaves the drive's signature in
// them.
command_block& cmd_ATA::build_device_reset(command_block& block) {
    start(block);
    block.protocol = command_protocol::device_reset;
    set_masks(block, cmd_dev, readback_all, readback_all);
    block.device = plain_device();
    block.command = ATA_CMD_DEVICE_RESET;
    return block;
}

// The result arrives in the registers, not as data, hence the full read-back after success as well
// as after an error.
command_block& cmd_ATA::build_execute_device_diagnostic(command_block& block) {
    start(block);
    block.protocol = command_protocol::device_diagnostic;
    set_masks(block, cmd_dev, readback_all, readback_all);
    block.device = plain_device();
    block.command = ATA_CMD_EXECUTE_DEVICE_DIAGNOSTIC;
    return block;
}

// The reply goes into this object's own identify_block, so running the command again overwrites
// the earlier identity, as does build_identify_packet_device, which shares the buffer.
command_block& cmd_ATA::build_identify_device(command_block& block) {
    start(block);
    block.protocol = command_protocol::pio_in;
    set_masks(block, taskfile, readback_status, readback_all);
    block.buffer = identify_block;
    block.length_words = identify_word_count;
    block.count = 1;
    block.lba_low = 1;
    block.device = plain_device();
    block.command = ATA_CMD_IDENTIFY_DEVICE;
    return block;
}

command_block& cmd_ATA::build_identify_packet_device(command_block& block) {
    start(block);
    block.protocol = command_protocol::pio_in;
    set_masks(block, cmd_dev, readback_status, readback_all);
    block.buffer = identify_block;
    block.length_words = identify_word_count;
    block.device = plain_device();
    block.command = ATA_CMD_IDENTIFY_PACKET_DEVICE;
    return block;
}

command_block& cmd_ATA::build_keyed_identify(command_block& block, u16* buffer, u8 page) {
    maker::access_code code = drive_constants().vendor_access_code;
    start(block);
    block.protocol = command_protocol::pio_in;
    set_masks(block, taskfile, readback_status, readback_error);
    block.buffer = buffer;
    block.length_words = identify_word_count;
    block.features = page;
    block.count = 1;
    block.lba_low = code[0];
    block.lba_mid = code[1];
    block.lba_high = code[2];
    block.device = plain_device();
    block.command = ATA_CMD_IDENTIFY_DEVICE;
    return block;
}

// The general form: the caller supplies the subcommand and its four parameter bytes, and all of
// them are written and read back. The builders for transfer mode and acoustic management below use
// the same opcode with narrower masks.
command_block& cmd_ATA::build_set_features(command_block& block, u8 features, u8 count, u8 lba_low, u8 lba_mid,
                                           u8 lba_high) {
    start(block);
    set_masks(block, taskfile, readback_all, readback_all);
    block.features = features;
    block.count = count;
    block.lba_low = lba_low;
    block.lba_mid = lba_mid;
    block.lba_high = lba_high;
    block.device = plain_device();
    block.command = ATA_CMD_SET_FEATURES;
    return block;
}

command_block& cmd_ATA::build_standby_immediate(command_block& block) {
    start(block);
    set_masks(block, cmd_dev_count, readback_status, readback_error);
    // A zero is written on purpose: count is in the mask, so the register does not keep a value
    // from an earlier command.
    block.count = 0;
    block.device = plain_device();
    block.command = ATA_CMD_STANDBY_IMMEDIATE;
    return block;
}

// The timer byte is passed on in the drive's own encoding and not converted from seconds. In ATA,
// 0 turns the timer off and values up to 240 count steps of five seconds, so 120 means ten
// minutes.
command_block& cmd_ATA::build_idle(command_block& block, u8 standby_timer) {
    start(block);
    set_masks(block, cmd_dev_count, readback_status, readback_error);
    block.count = standby_timer;
    block.device = plain_device();
    block.command = ATA_CMD_IDLE;
    return block;
}

namespace {

// One run of consecutive transfer modes, both ends included, together with the count value of its
// first mode.
struct mode_class {
    transfer_mode first;
    transfer_mode last;
    u8 code_base;
};

// Count register values of SET FEATURES "set transfer mode", by mode class.
constexpr mode_class mode_codes[] = {
    {transfer_mode::pio0, transfer_mode::pio4, XFER_PIO_BASE},
    {transfer_mode::mwdma0, transfer_mode::mwdma2, XFER_MWDMA_BASE},
    {transfer_mode::udma0, transfer_mode::udma6, XFER_UDMA_BASE},
};

// The count value for a mode; false for a value that names no mode.
bool mode_code(transfer_mode mode, u8& code) {
    // The class ranges do not overlap, so the first match is the only one and the order of the
    // table does not matter.
    for (const mode_class& c : mode_codes) {
        if (mode >= c.first && mode <= c.last) {
            // The distance from the first mode of the class is added to its base, so mwdma2 gives
            // XFER_MWDMA_BASE + 2. This needs the enumerators of a class to be consecutive.
            code = static_cast<u8>(c.code_base + (static_cast<int>(mode) - static_cast<int>(c.first)));
            return true;
        }
    }
    // The output is left as it was, so callers must test the result before using it.
    return false;
}

}  // namespace

command_block& cmd_ATA::build_set_transfer_mode(command_block& block, transfer_mode mode) {
    start(block);
    set_masks(block, cmd_dev_count_features, readback_status, readback_error);
    block.features = SETFEATURES_XFER;
    block.device = plain_device();
    block.command = ATA_CMD_SET_FEATURES;
    u8 code = 0;
    // A value outside the table marks the block not_issued instead of sending a made-up count. The
    // block is returned in either case, so the caller has to look at its state to notice the
    // refusal.
    if (mode_code(mode, code))
        block.count = code;
    else
        block.state = command_state::not_issued;
    return block;
}

// The level goes into count unchecked; the drive decides whether it accepts the value. Count must
// therefore be in the write mask, while switching the feature off needs no parameter and omits it.
command_block& cmd_ATA::build_enable_aam(command_block& block, u8 level) {
    start(block);
    set_masks(block, cmd_dev_count_features, readback_status, readback_error);
    block.features = SETFEATURES_AAM_ON;
    block.count = level;
    block.device = plain_device();
    block.command = ATA_CMD_SET_FEATURES;
    return block;
}

command_block& cmd_ATA::build_disable_aam(command_block& block) {
    start(block);
    set_masks(block, cmd_dev_features, readback_status, readback_error);
    block.features = SETFEATURES_AAM_OFF;
    block.device = plain_device();
    block.command = ATA_CMD_SET_FEATURES;
    return block;
}

// The value set on the drive must match the multiple later given to the READ and WRITE MULTIPLE
// builders. Building this block does not itself change what current_multiple() returns.
command_block& cmd_ATA::build_set_multiple_mode(command_block& block, u8 sectors_per_block) {
    start(block);
    set_masks(block, cmd_dev_count, readback_status, readback_error);
    block.count = sectors_per_block;
    block.device = plain_device();
    block.command = ATA_CMD_SET_MULTIPLE_MODE;
    return block;
}

command_block& cmd_ATA::build_download_microcode(command_block& block, u16* buffer, u16 block_count,
                                                 bool temporary) {
    start(block);
    block.protocol = command_protocol::pio_out;
    set_masks(block, taskfile, readback_status, readback_error);
    block.buffer = buffer;
    // The zero rule of the data commands does not apply here: a block count of 0 gives a length of
    // 0, not 256 or 65536 sectors.
    block.length_words = sectors_to_words(block_count);
    block.features = temporary ? DOWNLOAD_MICROCODE_TEMPORARY : DOWNLOAD_MICROCODE_SAVE;
    // The block count is split over the count (low byte) and LBA low (high byte).
    block.count = static_cast<u8>(block_count);
    // For 0x0123 blocks, count gets 0x23 and LBA low 0x01, and with 256-word sectors the length is
    // 291 times 256, or 74496 words.
    block.lba_low = static_cast<u8>(block_count >> 8);
    block.device = plain_device();
    block.command = ATA_CMD_DOWNLOAD_MICROCODE;
    return block;
}

// The opcode is the caller's, but the length is fixed at 512 words, so the buffer must supply 1024
// bytes whatever the sector size. Count is not in the write mask, and the error register is read
// back after success too.
command_block& cmd_ATA::build_pio_out_command(command_block& block, u8 opcode, u16* buffer) {
    start(block);
    block.protocol = command_protocol::pio_out;
    set_masks(block, cmd_dev, readback_error, readback_error);
    block.buffer = buffer;
    block.length_words = 512;
    block.device = plain_device();
    block.command = opcode;
    return block;
}

command_block& cmd_ATA::build_security_erase_prepare(command_block& block) {
    start(block);
    set_masks(block, cmd_dev_features, readback_all, readback_all);
    // Features is in the write mask, so this zero really is sent to the drive.
    block.features = 0;
    block.device = plain_device();
    block.command = ATA_CMD_SECURITY_ERASE_PREPARE;
    return block;
}

// ---- PIO data commands -------------------------------------------------

command_block& cmd_ATA::build_read_sectors(command_block& block, u16* buffer, u8 count, bool chs, bool no_retry) {
    // Takes the start address from the object's cursor, in the form the flag asks for. The cursor
    // is read but not advanced, so building twice without moving it addresses the same sectors.
    // The casts keep the low 16 bits of the cylinder and the low 32 of the LBA, of which put_lba28
    // then uses 28.
    if (chs)
        return build_read_sectors_chs(block, buffer, count, static_cast<u16>(cursor_cylinder), cursor_head,
                                      cursor_sector, no_retry);
    return build_read_sectors_lba(block, buffer, count, static_cast<u32>(cursor_lba), no_retry);
}

command_block& cmd_ATA::build_read_sectors_lba(command_block& block, u16* buffer, u8 count, u32 lba,
                                               bool no_retry) {
    data_28(block, opcode(no_retry, ATA_CMD_READ_SECTORS, ATA_CMD_READ_SECTORS_NORETRY), command_protocol::pio_in,
            buffer, count);
    // The address has to follow data_28, whose reset would wipe it, and it also supplies the
    // device byte that selects the drive.
    put_lba28(block, lba);
    return block;
}

// The count rule is that of the LBA form: 0 asks for 256 sectors. Only the address step differs,
// and it leaves the LBA bit clear so that the drive reads the registers as cylinder, head and
// sector.
command_block& cmd_ATA::build_read_sectors_chs(command_block& block, u16* buffer, u8 count, u16 cylinder, u8 head,
                                               u8 sector, bool no_retry) {
    data_28(block, opcode(no_retry, ATA_CMD_READ_SECTORS, ATA_CMD_READ_SECTORS_NORETRY), command_protocol::pio_in,
            buffer, count);
    put_chs(block, cylinder, head, sector);
    return block;
}

command_block& cmd_ATA::build_read_log_ext(command_block& block, u16* buffer, u16 count, u8 log_address,
                                           u16 page) {
    // The zero address clears all six LBA bytes and sets the device byte; the log registers are
    // then filled over it. Doing this in the other order would lose the log address and page.
    data_48(block, ATA_CMD_READ_LOG_EXT, command_protocol::pio_in, buffer, count, 0, 0);
    block.lba_low = log_address;
    block.lba_mid = static_cast<u8>(page);
    // The page is split between LBA mid and its high-order byte, not between neighbouring
    // registers: page 0x0102 gives 0x02 in lba_mid and 0x01 in lba_mid_exp.
    block.lba_mid_exp = static_cast<u8>(page >> 8);
    return block;
}

// The count is 16 bits wide, and 0 means 65536 sectors. No retry choice is offered, since the
// 48-bit commands have a single opcode.
command_block& cmd_ATA::build_read_sectors_ext(command_block& block, u16* buffer, u16 count, u32 lba_low_part,
                                               u16 lba_high_part) {
    return data_48(block, ATA_CMD_READ_SECTORS_EXT, command_protocol::pio_in, buffer, count, lba_low_part,
                   lba_high_part);
}

// The buffer is the source here and is referred to, not copied, so it must stay valid and
// unchanged until the command has finished.
command_block& cmd_ATA::build_write_sectors_ext(command_block& block, u16* buffer, u16 count, u32 lba_low_part,
                                                u16 lba_high_part) {
    return data_48(block, ATA_CMD_WRITE_SECTORS_EXT, command_protocol::pio_out, buffer, count, lba_low_part,
                   lba_high_part);
}

command_block& cmd_ATA::build_write_sectors(command_block& block, u16* buffer, u8 count, bool chs,
                                            bool no_retry) {
    // Uses the cursor exactly as build_read_sectors does, so a read followed by a write without
    // moving the cursor returns to the same sectors.
    if (chs)
        return build_write_sectors_chs(block, buffer, count, static_cast<u16>(cursor_cylinder), cursor_head,
                                       cursor_sector, no_retry);
    return build_write_sectors_lba(block, buffer, count, static_cast<u32>(cursor_lba), no_retry);
}

// With a count of 0 the drive expects 256 sectors, and the length says so, so the caller's buffer
// must really contain that much data.
command_block& cmd_ATA::build_write_sectors_lba(command_block& block, u16* buffer, u8 count, u32 lba,
                                                bool no_retry) {
    data_28(block, opcode(no_retry, ATA_CMD_WRITE_SECTORS, ATA_CMD_WRITE_SECTORS_NORETRY),
            command_protocol::pio_out, buffer, count);
    put_lba28(block, lba);
    return block;
}

// For a write, an address in the wrong form would hit other sectors: the values must fit the
// geometry the drive is currently using, which is not checked here.
command_block& cmd_ATA::build_write_sectors_chs(command_block& block, u16* buffer, u8 count, u16 cylinder,
                                                u8 head, u8 sector, bool no_retry) {
    data_28(block, opcode(no_retry, ATA_CMD_WRITE_SECTORS, ATA_CMD_WRITE_SECTORS_NORETRY),
            command_protocol::pio_out, buffer, count);
    put_chs(block, cylinder, head, sector);
    return block;
}

namespace {

// A multiple of 0 would move nothing per DRQ block, and the data phase could
// never end; such a drive is served one sector at a time instead.
u8 sectors_per_block(u8 multiple) { return multiple ? multiple : 1; }

}  // namespace

// The block size comes from current_multiple(), while the _lba and _chs forms take it as an
// argument. It must match the value the drive was last given by SET MULTIPLE MODE, or host and
// drive disagree on where the DRQ blocks end.
command_block& cmd_ATA::build_read_multiple(command_block& block, u16* buffer, u8 count, bool chs) {
    if (chs)
        return build_read_multiple_chs(block, buffer, count, current_multiple(), static_cast<u16>(cursor_cylinder),
                                       cursor_head, cursor_sector);
    return build_read_multiple_lba(block, buffer, count, current_multiple(), static_cast<u32>(cursor_lba));
}

command_block& cmd_ATA::build_read_multiple_lba(command_block& block, u16* buffer, u8 count, u8 multiple,
                                                u32 lba) {
    data_28(block, ATA_CMD_READ_MULTIPLE, command_protocol::pio_in, buffer, count);
    // The drive raises DRQ once per group of sectors. With a multiple of 16, a count of 40 moves
    // in groups of 16, 16 and 8, while the total length stays as data_28 set it.
    block.sectors_per_drq = sectors_per_block(multiple);
    put_lba28(block, lba);
    return block;
}

// The multiple changes the grouping of the transfer alone; count and address mean the same as in
// READ SECTORS.
command_block& cmd_ATA::build_read_multiple_chs(command_block& block, u16* buffer, u8 count, u8 multiple,
                                                u16 cylinder, u8 head, u8 sector) {
    data_28(block, ATA_CMD_READ_MULTIPLE, command_protocol::pio_in, buffer, count);
    block.sectors_per_drq = sectors_per_block(multiple);
    put_chs(block, cylinder, head, sector);
    return block;
}

command_block& cmd_ATA::build_write_multiple(command_block& block, u16* buffer, u8 count, bool chs) {
    // The cursor and the current multiple are both taken at the moment of building, so a later
    // change to either does not affect a block already filled.
    if (chs)
        return build_write_multiple_chs(block, buffer, count, current_multiple(), static_cast<u16>(cursor_cylinder),
                                        cursor_head, cursor_sector);
    return build_write_multiple_lba(block, buffer, count, current_multiple(), static_cast<u32>(cursor_lba));
}

command_block& cmd_ATA::build_write_multiple_lba(command_block& block, u16* buffer, u8 count, u8 multiple,
                                                 u32 lba) {
    data_28(block, ATA_CMD_WRITE_MULTIPLE, command_protocol::pio_out, buffer, count);
    // Set after data_28 because its reset would discard the value. The helper turns a multiple of
    // 0 into 1.
    block.sectors_per_drq = sectors_per_block(multiple);
    put_lba28(block, lba);
    return block;
}

// Takes the multiple before the cylinder, head and sector; several arguments are small integers,
// so a swapped pair may compile unnoticed.
command_block& cmd_ATA::build_write_multiple_chs(command_block& block, u16* buffer, u8 count, u8 multiple,
                                                 u16 cylinder, u8 head, u8 sector) {
    data_28(block, ATA_CMD_WRITE_MULTIPLE, command_protocol::pio_out, buffer, count);
    block.sectors_per_drq = sectors_per_block(multiple);
    put_chs(block, cylinder, head, sector);
    return block;
}

command_block& cmd_ATA::build_read_long(command_block& block, u16* buffer, u16 extra_words, bool chs,
                                        bool no_retry) {
    // There is no count argument: a long read covers the single sector at the cursor, plus the
    // extra words.
    if (chs)
        return build_read_long_chs(block, buffer, extra_words, static_cast<u16>(cursor_cylinder), cursor_head,
                                   cursor_sector, no_retry);
    return build_read_long_lba(block, buffer, extra_words, static_cast<u32>(cursor_lba), no_retry);
}

command_block& cmd_ATA::build_read_long_lba(command_block& block, u16* buffer, u16 extra_words, u32 lba,
                                            bool no_retry) {
    // The separate long protocol is used because the length is generally not a whole number of
    // sectors, unlike that of an ordinary PIO read.
    long_28(block, opcode(no_retry, ATA_CMD_READ_LONG, ATA_CMD_READ_LONG_NORETRY), command_protocol::pio_in_long,
            buffer, extra_words);
    put_lba28(block, lba);
    return block;
}

// The buffer must hold sector_words plus extra_words, as in the LBA form.
command_block& cmd_ATA::build_read_long_chs(command_block& block, u16* buffer, u16 extra_words, u16 cylinder,
                                            u8 head, u8 sector, bool no_retry) {
    long_28(block, opcode(no_retry, ATA_CMD_READ_LONG, ATA_CMD_READ_LONG_NORETRY), command_protocol::pio_in_long,
            buffer, extra_words);
    put_chs(block, cylinder, head, sector);
    return block;
}

command_block& cmd_ATA::build_write_long(command_block& block, u16* buffer, u16 extra_words, bool chs,
                                         bool no_retry) {
    // As with the long read, one sector at the cursor is addressed.
    if (chs)
        return build_write_long_chs(block, buffer, extra_words, static_cast<u16>(cursor_cylinder), cursor_head,
                                    cursor_sector, no_retry);
    return build_write_long_lba(block, buffer, extra_words, static_cast<u32>(cursor_lba), no_retry);
}

command_block& cmd_ATA::build_write_long_lba(command_block& block, u16* buffer, u16 extra_words, u32 lba,
                                             bool no_retry) {
    // The extra words follow the sector data in the caller's buffer, and the drive receives them
    // as supplied; nothing is calculated or added here.
    long_28(block, opcode(no_retry, ATA_CMD_WRITE_LONG, ATA_CMD_WRITE_LONG_NORETRY),
            command_protocol::pio_out_long, buffer, extra_words);
    put_lba28(block, lba);
    return block;
}

command_block& cmd_ATA::build_write_long_chs(command_block& block, u16* buffer, u16 extra_words, u16 cylinder,
                                             u8 head, u8 sector, bool no_retry) {
    long_28(block, opcode(no_retry, ATA_CMD_WRITE_LONG, ATA_CMD_WRITE_LONG_NORETRY),
            command_protocol::pio_out_long, buffer, extra_words);
    // Fills in the device byte that long_28, like data_28, leaves open.
    put_chs(block, cylinder, head, sector);
    return block;
}

// ---- DMA data commands -------------------------------------------------

command_block& cmd_ATA::build_read_dma(command_block& block, u16* buffer, u8 count, bool chs, bool no_retry) {
    // The cursor rules are those of the PIO form; only the opcodes and the protocol differ, so the
    // same arguments address the same sectors.
    if (chs)
        return build_read_dma_chs(block, buffer, count, static_cast<u16>(cursor_cylinder), cursor_head,
                                  cursor_sector, no_retry);
    return build_read_dma_lba(block, buffer, count, static_cast<u32>(cursor_lba), no_retry);
}

// The buffer and length are recorded just as for PIO. Nothing is prepared for the DMA engine here,
// so that remains the task of whatever issues the block.
command_block& cmd_ATA::build_read_dma_lba(command_block& block, u16* buffer, u8 count, u32 lba, bool no_retry) {
    data_28(block, opcode(no_retry, ATA_CMD_READ_DMA, ATA_CMD_READ_DMA_NORETRY), command_protocol::dma_in, buffer,
            count);
    put_lba28(block, lba);
    return block;
}

command_block& cmd_ATA::build_read_dma_chs(command_block& block, u16* buffer, u8 count, u16 cylinder, u8 head,
                                           u8 sector, bool no_retry) {
    data_28(block, opcode(no_retry, ATA_CMD_READ_DMA, ATA_CMD_READ_DMA_NORETRY), command_protocol::dma_in, buffer,
            count);
    put_chs(block, cylinder, head, sector);
    return block;
}

// Takes the same arguments as build_read_sectors_ext and differs in opcode and protocol, so a
// caller can switch between PIO and DMA without recomputing anything.
command_block& cmd_ATA::build_read_dma_ext(command_block& block, u16* buffer, u16 count, u32 lba_low_part,
                                           u16 lba_high_part) {
    return data_48(block, ATA_CMD_READ_DMA_EXT, command_protocol::dma_in, buffer, count, lba_low_part,
                   lba_high_part);
}

// The direction is carried by the protocol as well as the opcode. The two must match, since the
// protocol tells the host which way the data flows.
command_block& cmd_ATA::build_write_dma_ext(command_block& block, u16* buffer, u16 count, u32 lba_low_part,
                                            u16 lba_high_part) {
    return data_48(block, ATA_CMD_WRITE_DMA_EXT, command_protocol::dma_out, buffer, count, lba_low_part,
                   lba_high_part);
}

command_block& cmd_ATA::build_write_dma(command_block& block, u16* buffer, u8 count, bool chs, bool no_retry) {
    // The _lba branch is limited to 28 bits; sectors beyond that need build_write_dma_ext, which
    // takes its address from the caller and not from the cursor.
    if (chs)
        return build_write_dma_chs(block, buffer, count, static_cast<u16>(cursor_cylinder), cursor_head,
                                   cursor_sector, no_retry);
    return build_write_dma_lba(block, buffer, count, static_cast<u32>(cursor_lba), no_retry);
}

command_block& cmd_ATA::build_write_dma_lba(command_block& block, u16* buffer, u8 count, u32 lba,
                                            bool no_retry) {
    data_28(block, opcode(no_retry, ATA_CMD_WRITE_DMA, ATA_CMD_WRITE_DMA_NORETRY), command_protocol::dma_out,
            buffer, count);
    put_lba28(block, lba);
    return block;
}

// Device ends up with the drive select and the head but no LBA bit, as in the other CHS builders.
command_block& cmd_ATA::build_write_dma_chs(command_block& block, u16* buffer, u8 count, u16 cylinder, u8 head,
                                            u8 sector, bool no_retry) {
    data_28(block, opcode(no_retry, ATA_CMD_WRITE_DMA, ATA_CMD_WRITE_DMA_NORETRY), command_protocol::dma_out,
            buffer, count);
    put_chs(block, cylinder, head, sector);
    return block;
}

// ---- Addressing, verify and seek ---------------------------------------

command_block& cmd_ATA::build_write_uncorrectable_ext(command_block& block, u32 lba_low_part, u16 lba_high_part,
                                                      u16 count, u8 feature) {
    data_48(block, ATA_CMD_WRITE_UNCORRECTABLE_EXT, command_protocol::non_data, nullptr, count, lba_low_part,
            lba_high_part);
    // Must follow data_48, which sets its own masks. They are replaced because this command passes
    // a byte in features, and the same register set is read back after success and after an error.
    set_masks(block, addressed_ext | features, addressed_ext | features, addressed_ext | features);
    block.features = feature;
    return block;
}

command_block& cmd_ATA::build_read_native_max_address(command_block& block) {
    start(block);
    // Success reads back the address registers because they hold the answer: the highest native
    // sector. Bits 24 to 27 of it are in device, which is part of that set.
    set_masks(block, addressed, address | command, readback_address);
    // The LBA bit asks for the answer as an LBA; plain_device() would leave it clear.
    block.device = ATA_DEV_OBS | ATA_DEV_LBA | device_select;
    block.command = ATA_CMD_READ_NATIVE_MAX_ADDRESS;
    return block;
}

command_block& cmd_ATA::build_read_native_max_address_ext(command_block& block) {
    data_48(block, ATA_CMD_READ_NATIVE_MAX_ADDRESS_EXT, command_protocol::non_data, nullptr, 0, 0, 0);
    // The default masks of data_48 would fetch just the status after success and lose the 48-bit
    // answer, so the extended address set is read back in both cases.
    set_masks(block, addressed_ext, readback_address_ext, readback_address_ext);
    return block;
}

command_block& cmd_ATA::build_set_max_address_ext(command_block& block, u32 lba_low_part, u16 lba_high_part,
                                                  bool volatile_value) {
    data_48(block, ATA_CMD_SET_MAX_ADDRESS_EXT, command_protocol::non_data, nullptr, volatile_value ? 1 : 0,
            lba_low_part, lba_high_part);
    return block;
}

command_block& cmd_ATA::build_set_max_address(command_block& block, u32 lba, bool volatile_value) {
    data_28(block, ATA_CMD_SET_MAX_ADDRESS, command_protocol::non_data, nullptr, volatile_value ? 1 : 0);
    put_lba28(block, lba);
    return block;
}

command_block& cmd_ATA::build_read_verify(command_block& block, u8 count, bool chs, bool no_retry) {
    // Verification reads on the drive without moving data to the host, so there is no buffer to
    // supply, and the cursor stays where it is.
    if (chs)
        return build_read_verify_chs(block, count, static_cast<u16>(cursor_cylinder), cursor_head, cursor_sector,
                                     no_retry);
    return build_read_verify_lba(block, count, static_cast<u32>(cursor_lba), no_retry);
}

// A count of 0 still asks the drive for 256 sectors, although no length is recorded. A failure
// brings back the address registers, which tell the caller where it stopped.
command_block& cmd_ATA::build_read_verify_lba(command_block& block, u8 count, u32 lba, bool no_retry) {
    data_28(block, opcode(no_retry, ATA_CMD_READ_VERIFY_SECTORS, ATA_CMD_READ_VERIFY_SECTORS_NORETRY),
            command_protocol::non_data, nullptr, count);
    put_lba28(block, lba);
    return block;
}

// The 48-bit form of the verify, where a count of 0 covers 65536 sectors.
command_block& cmd_ATA::build_read_verify_ext(command_block& block, u16 count, u32 lba_low_part,
                                              u16 lba_high_part) {
    return data_48(block, ATA_CMD_READ_VERIFY_SECTORS_EXT, command_protocol::non_data, nullptr, count,
                   lba_low_part, lba_high_part);
}

command_block& cmd_ATA::build_read_verify_chs(command_block& block, u8 count, u16 cylinder, u8 head, u8 sector,
                                              bool no_retry) {
    data_28(block, opcode(no_retry, ATA_CMD_READ_VERIFY_SECTORS, ATA_CMD_READ_VERIFY_SECTORS_NORETRY),
            command_protocol::non_data, nullptr, count);
    // Without this step the block would have no device byte, so it is needed even though no data
    // is moved.
    put_chs(block, cylinder, head, sector);
    return block;
}

command_block& cmd_ATA::build_seek(command_block& block, bool chs) {
    // A seek has no count and no retry choice; the cursor address is all that it needs.
    if (chs)
        return build_seek_chs(block, static_cast<u16>(cursor_cylinder), cursor_head, cursor_sector);
    return build_seek_lba(block, static_cast<u32>(cursor_lba));
}

command_block& cmd_ATA::build_seek_lba(command_block& block, u32 lba) {
    start(block);
    // Count is not written because a seek addresses one position. After an error just status and
    // error are read back, not the address.
    set_masks(block, address | command, readback_status, readback_error);
    put_lba28(block, lba);
    block.command = ATA_CMD_SEEK;
    return block;
}

// Starts from start() and not data_28, so put_chs provides the device byte as well as the
// position.
command_block& cmd_ATA::build_seek_chs(command_block& block, u16 cylinder, u8 head, u8 sector) {
    start(block);
    set_masks(block, address | command, readback_status, readback_error);
    put_chs(block, cylinder, head, sector);
    block.command = ATA_CMD_SEEK;
    return block;
}

// ---- SMART -------------------------------------------------------------

command_block& cmd_ATA::build_smart_set_operations(command_block& block, bool enable) {
    // Both directions use the same registers; the subcommand in features is what tells them apart.
    return smart(block, enable ? SMART_ENABLE_OPERATIONS : SMART_DISABLE_OPERATIONS, smart_write, readback_status,
                 readback_error);
}

// ATA drives return the signature unchanged in LBA mid and high when healthy and a different pair
// when a threshold is exceeded. Reading status alone would miss that, since the command itself
// succeeds either way.
command_block& cmd_ATA::build_smart_return_status(command_block& block) {
    // The verdict comes back in LBA mid and high.
    return smart(block, SMART_RETURN_STATUS, smart_write, lba_mid | lba_high | command, readback_error);
}

command_block& cmd_ATA::build_smart_read_data(command_block& block, u16* buffer) {
    smart(block, SMART_READ_DATA, smart_write, readback_status, readback_error);
    // The data fields are added after smart(), whose reset would clear them. The buffer must hold
    // one sector.
    block.protocol = command_protocol::pio_in;
    block.buffer = buffer;
    block.length_words = sector_words;
    return block;
}

// Differs from the attribute read in its subcommand alone, so thresholds and attributes arrive as
// two separate sectors that the caller has to match up.
command_block& cmd_ATA::build_smart_read_thresholds(command_block& block, u16* buffer) {
    smart(block, SMART_READ_THRESHOLDS, smart_write, readback_status, readback_error);
    block.protocol = command_protocol::pio_in;
    block.buffer = buffer;
    block.length_words = sector_words;
    return block;
}

command_block& cmd_ATA::build_smart_read_log(command_block& block, u16* buffer, u8 count, u8 log_address) {
    // The full task file is written because the log address goes into LBA low and the sector count
    // into count, neither of which smart_write contains.
    smart(block, SMART_READ_LOG, taskfile, readback_status, readback_error);
    block.protocol = command_protocol::pio_in;
    block.buffer = buffer;
    // The length follows the count, with 0 taken as 256 sectors, so the buffer must be sized for
    // the whole log read.
    block.length_words = sectors_to_words(count8_sectors(count));
    block.count = count;
    block.lba_low = log_address;
    return block;
}

command_block& cmd_ATA::build_smart_execute_offline(command_block& block, u8 subcommand) {
    // LBA low is added to the mask because it carries the test to run. LBA mid and high are read
    // back after both outcomes, as a drive may report the result of a self-test there.
    smart(block, SMART_EXECUTE_OFFLINE, smart_write | lba_low, lba_mid | lba_high | command,
          lba_mid | lba_high | command | features);
    block.lba_low = subcommand;
    return block;
}

command_block& cmd_ATA::build_smart_write_thresholds(command_block& block, u16* buffer) {
    smart(block, SMART_WRITE_THRESHOLDS, smart_write, readback_status, readback_error);
    // The same registers as the threshold read, but the sector flows to the drive: the caller must
    // supply a full sector in the drive's own layout, as nothing is checked or completed here.
    block.protocol = command_protocol::pio_out;
    block.buffer = buffer;
    block.length_words = sector_words;
    return block;
}

// ---- DEVICE CONFIGURATION ----------------------------------------------

command_block& cmd_ATA::build_dco_restore(command_block& block) { return dco(block, DCO_RESTORE, readback_error); }

// No data phase follows, so the block from dco() is complete as it stands.
command_block& cmd_ATA::build_dco_freeze_lock(command_block& block) {
    return dco(block, DCO_FREEZE_LOCK, readback_error);
}

command_block& cmd_ATA::build_dco_identify(command_block& block, u16* buffer) {
    dco(block, DCO_IDENTIFY, readback_error);
    // The reply is one sector in the caller's buffer; protocol, buffer and length have to be set
    // after dco(), which resets the block.
    block.protocol = command_protocol::pio_in;
    block.buffer = buffer;
    block.length_words = sector_words;
    return block;
}

command_block& cmd_ATA::build_dco_set(command_block& block, u16* buffer) {
    // A refused setting reports the offending word and bit in the count and
    // LBA registers.
    dco(block, DCO_SET, features | count | lba_mid | lba_high | command);
    // Sends one sector from the caller's buffer, which has to stay valid until the command has
    // finished.
    block.protocol = command_protocol::pio_out;
    block.buffer = buffer;
    block.length_words = sector_words;
    return block;
}

// ---- Vendor sector write -----------------------------------------------

command_block& cmd_ATA::build_vendor_sector_write(command_block& block, const u8* data, u16 word) {
    // The sector as bytes: the word in bytes 0-1 (low byte first), the data
    // in bytes 2-33, zeros after.  Bytes 2k and 2k+1 travel as data word k,
    // low byte first.
    u32 words = std::max<u32>(sector_words, 1 + vendor_sector_data_bytes / 2);
    // The size is raised, if need be, to the word plus the data words, 1 + 32 / 2 = 17 for 32 data
    // bytes, so the loop below cannot run past the end even with a tiny sector_words. Zeroing it
    // all removes the contents of an earlier call.
    vendor_sector.assign(words, 0);
    vendor_sector[0] = word;
    // Bytes are paired low first: data bytes 0x12 and 0x34 become 0x3412 in word 1. Null data
    // skips the loop and leaves zeros; otherwise the pointer must give access to all
    // vendor_sector_data_bytes bytes, since no length is passed.
    for (unsigned i = 0; data && i < vendor_sector_data_bytes; i += 2)
        vendor_sector[1 + i / 2] = static_cast<u16>(data[i] | (data[i + 1] << 8));

    start(block);
    block.protocol = command_protocol::pio_out;
    set_masks(block, cmd_dev, readback_status, readback_error);
    // The block points into this object's own vendor_sector, not at the caller's data. A second
    // call of this builder on the same object rewrites that storage, so the first block has to be
    // finished by then.
    block.buffer = vendor_sector.data();
    // The announced length is the plain sector size, even where the storage was made larger to fit
    // the data.
    block.length_words = sector_words;
    block.device = plain_device();
    block.command = ATA_CMD_VENDOR_SECTOR_WRITE;
    return block;
}
