// Task-file execution of a drive: register access through the controller,
// status waits, issue, service, abort and the reset with presence test.
#include "ata/dev_ATA.h"

#include "ata/ata_commands.h"
#include "ctlr/ctlr_ATA.h"
#include "ctlr/ide_registers.h"

namespace {

using namespace ata_register;

constexpr u8 status_busy_or_drq = ATA_SR_BSY | ATA_SR_DRQ;

bool is_dma(command_protocol p) { return p == command_protocol::dma_in || p == command_protocol::dma_out; }

// Writes of the previous (48-bit) bytes come first, then the current ones,
// the command last; each row is a write-mask bit, the register and the
// block's byte.
struct register_write {
    register_mask bit;
    unsigned reg;
    u8 command_block::*field;
};
// These rows hit the same registers as current_writes. A 48-bit task-file register keeps the last
// two bytes written, so sending this table second would swap the halves of the address and count.
constexpr register_write previous_writes[] = {
    {regmask::features_exp, features, &command_block::features_exp},
    {regmask::count_exp, count, &command_block::count_exp},
    {regmask::lba_low_exp, lba_low, &command_block::lba_low_exp},
    {regmask::lba_mid_exp, lba_mid, &command_block::lba_mid_exp},
    {regmask::lba_high_exp, lba_high, &command_block::lba_high_exp},
};
// Writing the command register starts the drive, so that row has to stay at the end: whatever the
// command needs must already be in the other registers.
constexpr register_write current_writes[] = {
    {regmask::features, features, &command_block::features},
    {regmask::count, count, &command_block::count},
    {regmask::lba_low, lba_low, &command_block::lba_low},
    {regmask::lba_mid, lba_mid, &command_block::lba_mid},
    {regmask::lba_high, lba_high, &command_block::lba_high},
    {regmask::device, device, &command_block::device},
    {regmask::command, command, &command_block::command},
};
// Read-back after completion: current bytes, then (with HOB) previous ones.
constexpr register_write current_reads[] = {
    {regmask::features, error, &command_block::error},
    {regmask::count, count, &command_block::count},
    {regmask::lba_low, lba_low, &command_block::lba_low},
    {regmask::lba_mid, lba_mid, &command_block::lba_mid},
    {regmask::lba_high, lba_high, &command_block::lba_high},
    {regmask::device, device, &command_block::device},
};
constexpr register_write previous_reads[] = {
    {regmask::count_exp, count, &command_block::count_exp},
    {regmask::lba_low_exp, lba_low, &command_block::lba_low_exp},
    {regmask::lba_mid_exp, lba_mid, &command_block::lba_mid_exp},
    {regmask::lba_high_exp, lba_high, &command_block::lba_high_exp},
};

// The one wait of the presence test: `step` pauses, writes the probe again
// and reads; it runs until `done` holds or more than `more_than_s` whole
// seconds have passed since the mark.
template <class Step, class Done>
int poll_whole_seconds(const timer& clock, const timer_mark& mark, u32 more_than_s, int value, Step step, Done done) {
    // The value is tested before the clock, so a good value counts even when it arrives late. A
    // limit of 31 gives up once elapsed_s reaches 32, a limit of 1 once it reaches 2. The last
    // value read is returned in both cases, so the caller has to test it again.
    while (!done(value)) {
        if (clock.elapsed_s(mark) > more_than_s) break;
        value = step();
    }
    return value;
}

}  // namespace

dev_ATA::dev_ATA(int index, const char* name, ctlr_ATA* controller, int port, bool slave)
    : dev(index, name),
      cmd_ATA(index, name, slave),
      port_index(static_cast<u32>(port)),
      interrupt_seen(0),
      owner_ctlr(controller) {}

dev_ATA::dev_ATA(int index, const char* name, dev_ATA* existing)
    : dev(index, name),
      cmd_ATA(index, name, existing->is_slave()),
      port_index(existing->port_index),
      interrupt_seen(0),
      owner_ctlr(existing->owner_ctlr) {
    // The IDENTIFY words are copied into this object, while the controller is shared with the
    // existing drive. An interrupt already noted there is not carried over, since interrupt_seen
    // starts at 0.
    const u16* words = existing->identify_data();
    for (unsigned i = 0; i < identify_word_count; ++i) identify_block[i] = words[i];
}

dev_ATA::~dev_ATA() = default;

const char* dev_ATA::class_name() const { return "Dev_ATA"; }
int dev_ATA::class_name_length() const { return 7; }
dev_ATA* dev_ATA::as_dev_ATA() { return this; }
ctlr* dev_ATA::controller() { return owner_ctlr; }
u32 dev_ATA::port() { return port_index; }

int dev_ATA::on_interrupt() {
    // This must be the primary status register: reading the alternate one would not make the drive
    // drop its interrupt line. No block is touched here; the data is moved later by service, which
    // looks at the flag.
    read_register(status);
    interrupt_seen = 1;
    return 1;
}

// Also called without a real interrupt, by issue, complete and build_soft_reset, to let the next
// service call pass its pending test when interrupts are enabled.
void dev_ATA::mark_interrupt() { interrupt_seen = 1; }
void dev_ATA::clear_interrupt() { interrupt_seen = 0; }
u32 dev_ATA::interrupt_pending() { return interrupt_seen; }

int dev_ATA::enable_interrupts() { return owner_ctlr->enable_interrupts(static_cast<int>(port_index)); }
int dev_ATA::disable_interrupts() { return owner_ctlr->disable_interrupts(static_cast<int>(port_index)); }
int dev_ATA::interrupts_enabled() { return owner_ctlr->interrupts_enabled(static_cast<int>(port_index)); }

u16 dev_ATA::write_register(unsigned reg, u16 value, bool shadow_only) {
    u8 low = static_cast<u8>(value);
    // The shadow takes the low byte only, while the controller gets all 16 bits, which the data
    // register needs. Registers without a shadow fall through to the default.
    switch (reg) {
    case features: shadow.features = low; break;
    case count: shadow.count = low; break;
    case lba_low: shadow.lba_low = low; break;
    case lba_mid: shadow.lba_mid = low; break;
    case lba_high: shadow.lba_high = low; break;
    case device: shadow.device = low; break;
    case command: shadow.command = low; break;
    default: break;
    }
    if (shadow_only) return value;
    return static_cast<u16>(owner_ctlr->write_register(static_cast<int>(port_index), reg, value));
}

u16 dev_ATA::read_register(unsigned reg, bool shadow_only) {
    if (shadow_only) {
        switch (reg) {
        case error: return shadow.error;
        case count: return shadow.count;
        case lba_low: return shadow.lba_low;
        case lba_mid: return shadow.lba_mid;
        case lba_high: return shadow.lba_high;
        case device: return shadow.device;
        case status:
        case alternate_status: return shadow.status;
        default: return 0;
        }
    }
    // Task-file registers answer with their low byte and refresh the shadow; a data read falls to
    // the default and keeps its full 16 bits. Both status registers share one shadow byte.
    u16 value = static_cast<u16>(owner_ctlr->read_register(static_cast<int>(port_index), reg));
    u8 low = static_cast<u8>(value);
    switch (reg) {
    case error: shadow.error = low; return low;
    case count: shadow.count = low; return low;
    case lba_low: shadow.lba_low = low; return low;
    case lba_mid: shadow.lba_mid = low; return low;
    case lba_high: shadow.lba_high = low; return low;
    case device: shadow.device = low; return low;
    case status:
    case alternate_status: shadow.status = low; return low;
    default: return value;
    }
}

int dev_ATA::select_drive() {
    // The device register may be written only while the channel is not busy, so on a time-out it
    // is left alone and 1 is returned.
    if (wait_status(0, ATA_SR_BSY, false)) return 1;
    write_register(device, static_cast<u16>(device_select | ATA_DEV_OBS));
    return 0;
}

// Polls without sleeping. With must_set 0 the first test holds for any status, so wait_status(0,
// ATA_SR_BSY, false) just waits for BSY to clear. Passing primary as true also acknowledges a
// pending interrupt; the alternate register leaves it standing.
int dev_ATA::wait_status(u8 must_set, u8 must_clear, bool primary) {
    const timer& clock = *owner_ctlr->get_timer();
    timer_mark mark;
    clock.start(mark);
    for (;;) {
        u8 s = static_cast<u8>(read_register(primary ? status : alternate_status));
        if ((s & must_set) == must_set && (s & must_clear) == 0) return 0;
        if (timeout_ms != 0 && clock.elapsed_ms(mark) > timeout_ms) return 1;
    }
}

// nIEN disables interrupts when set, so it is returned when the drive runs polled.
u8 dev_ATA::device_control_base() { return interrupts_enabled() ? 0 : ATA_DC_NIEN; }

bool dev_ATA::dma_possible() { return is_dma_supported() && owner_ctlr->dma_allowed(static_cast<int>(port_index)); }

command_block& dev_ATA::issue(command_block& block) {
    if (block.state == command_state::not_issued) return block;
    const int ch = static_cast<int>(port_index);
    block.owner = this;
    // Set in advance, so that each early return below reports a refusal; the state changes to
    // issued only after the command register has been written.
    block.state = command_state::not_issued;
    // The transfer is prepared before any register is written, so a non-zero answer leaves the
    // drive untouched.
    if (is_dma(block.protocol) &&
        owner_ctlr->setup_dma(ch, block.buffer, static_cast<int>(block.length_words),
                              block.protocol == command_protocol::dma_in ? 1 : 0))
        return block;
    // A drive still busy gets nothing written to its command register.
    if (select_drive()) return block;
    // The wait inside select_drive saw whichever drive was selected before. This one sees the
    // drive just selected, which may be busy itself.
    if (wait_status(0, ATA_SR_BSY, false)) return block;
    for (const register_write& w : previous_writes)
        if (block.write_mask & w.bit) write_register(w.reg, block.*w.field);
    for (const register_write& w : current_writes)
        if (block.write_mask & w.bit) write_register(w.reg, block.*w.field);
    block.state = command_state::issued;

    switch (block.protocol) {
    case command_protocol::device_reset:
    case command_protocol::pio_out:
        // The first DRQ block of a write goes out without waiting for an interrupt.
        owner_ctlr->get_timer()->wait_us(1);
        // Lets service run at once even in interrupt mode. If the drive is still busy then, the
        // flag stays set and a later service call tries again.
        mark_interrupt();
        service(block);
        break;
    case command_protocol::dma_in:
    case command_protocol::dma_out: owner_ctlr->start_dma(ch); break;
    default: break;
    }
    return block;
}

// Words of a DRQ block: whole sectors, up to sectors_per_drq of them, while
// words remain; a sector that is begun is moved whole.
static u32 drq_block_words(const command_block& block, u32 sector_words) {
    if (sector_words == 0) return 0;
    const u32 left = block.length_words - block.words_done;
    u32 sectors = (left + sector_words - 1) / sector_words;
    if (sectors > block.sectors_per_drq) sectors = block.sectors_per_drq;
    return sectors * sector_words;
}

// Room for words that are read and dropped, or sent as zeros.
static constexpr u32 spill_words = 256;

void dev_ATA::pio_in_phase(command_block& block) {
    if (!(block.status & ATA_SR_DRQ)) {
        block.state = command_state::complete;
        return;
    }
    const int ch = static_cast<int>(port_index);
    // Every word of the DRQ block is taken from the drive, but none is
    // stored past the block's length.
    auto take = [&](u32 words) {
        const u32 left = block.length_words - block.words_done;
        const u32 kept = words < left ? words : left;
        if (block.buffer && kept) owner_ctlr->read_data_block(ch, block.buffer + block.words_done, kept);
        u32 spilled = block.buffer ? words - kept : words;
        while (spilled) {
            u16 spill[spill_words];
            const u32 n = spilled < spill_words ? spilled : spill_words;
            owner_ctlr->read_data_block(ch, spill, n);
            spilled -= n;
        }
        block.words_done += kept;
    };
    if (block.words_done < block.length_words) take(drq_block_words(block, sector_words));
    if (block.protocol == command_protocol::pio_in_long && block.words_done < block.length_words)
        take(block.length_words - block.words_done);
    if (block.words_done >= block.length_words) block.state = command_state::complete;
}

void dev_ATA::pio_out_phase(command_block& block) {
    if (!(block.status & ATA_SR_DRQ) || block.words_done >= block.length_words) {
        block.state = command_state::complete;
        return;
    }
    const int ch = static_cast<int>(port_index);
    // The drive expects whole DRQ blocks; what lies past the block's length
    // goes out as zeros rather than being read from beyond the buffer.
    auto give = [&](u32 words) {
        const u32 left = block.length_words - block.words_done;
        const u32 kept = words < left ? words : left;
        if (block.buffer && kept) owner_ctlr->write_data_block(ch, block.buffer + block.words_done, kept);
        u32 zeros = block.buffer ? words - kept : words;
        static const u16 zero[spill_words] = {};
        while (zeros) {
            const u32 n = zeros < spill_words ? zeros : spill_words;
            owner_ctlr->write_data_block(ch, zero, n);
            zeros -= n;
        }
        block.words_done += kept;
    };
    give(drq_block_words(block, sector_words));
    if (block.protocol == command_protocol::pio_out_long && block.words_done < block.length_words)
        give(block.length_words - block.words_done);
}

// Advances a pending command by at most one step and does not wait for the drive, so it has to be
// called again until the block is no longer pending. A block issued by another drive is returned
// unchanged.
command_block& dev_ATA::service(command_block& block) {
    if (!owns(block)) return block;
    const int ch = static_cast<int>(port_index);
    if (interrupts_enabled()) {
        if (!interrupt_pending()) return block;
    } else {
        // The drive needs about 400 ns after a command or data block before BSY can be relied on.
        owner_ctlr->get_timer()->wait_us(1);
    }
    // While the bus master runs, the status stays unread and the interrupt flag stays set, so the
    // next call comes back to this test.
    if (is_dma(block.protocol) && owner_ctlr->bm_active(ch)) return block;
    block.status = static_cast<u8>(read_register(status));
    if (block.status == ATA_SR_NONE || (block.status & ATA_SR_BSY)) return block;
    const bool error_seen = block.status & ATA_SR_ERR;
    // Cleared only once the status is usable, so that a call which found the drive busy loses
    // nothing, and before data moves, so that an interrupt for the next block arriving meanwhile
    // is kept.
    clear_interrupt();
    block.state = command_state::in_progress;

    switch (block.protocol) {
    case command_protocol::pio_in:
    case command_protocol::pio_in_long: pio_in_phase(block); break;
    case command_protocol::pio_out:
    case command_protocol::pio_out_long: pio_out_phase(block); break;
    case command_protocol::dma_in:
    case command_protocol::dma_out:
        if (block.status & ATA_SR_DRQ) return block;
        owner_ctlr->stop_dma(ch);
        owner_ctlr->finish_dma(ch, block.buffer, static_cast<int>(block.length_words));
        block.state = command_state::complete;
        break;
    case command_protocol::non_data:
    case command_protocol::device_reset:
    case command_protocol::device_diagnostic: block.state = command_state::complete; break;
    }
    // An error goes to complete even when the data phase left words outstanding.
    if (block.state == command_state::complete || error_seen) complete(block);
    return block;
}

// Ends the command by reading the result registers into the block, or leaves it in progress when
// the drive is not ready for that.
void dev_ATA::complete(command_block& block) {
    block.status = static_cast<u8>(read_register(status));
    if (block.status & ATA_SR_BSY) {
        // Undoes a completion set by the data phase and marks the interrupt by hand, so the next
        // service call tries again.
        block.state = command_state::in_progress;
        mark_interrupt();
        return;
    }
    owner_ctlr->unmask_irq();
    // Reached after an error with data still on offer: the read-back is put off and the block
    // stays in progress.
    if (block.state != command_state::complete && (block.status & ATA_SR_DRQ)) return;
    const bool failed = block.status & ATA_SR_ERR;
    // On failure the error register is read whatever the builder asked for.
    register_mask reads = failed ? static_cast<register_mask>(block.error_read_mask | regmask::features)
                                 : block.ok_read_mask;
    for (const register_write& r : current_reads)
        if (reads & r.bit) block.*r.field = static_cast<u8>(read_register(r.reg));
    if (reads & regmask::previous_bytes) {
        // HOB reads the previous bytes; nIEN stays as the drive's mode has it.
        u8 base = device_control_base();
        write_register(device_control, static_cast<u16>(ATA_DC_HOB | base));
        for (const register_write& r : previous_reads)
            if (reads & r.bit) block.*r.field = static_cast<u8>(read_register(r.reg));
        // Without this write, later reads would keep returning the previous bytes.
        write_register(device_control, base);
    }
    // A failed command ends as complete too; the ERR bit in block.status and the error byte tell
    // it apart.
    block.state = command_state::complete;
}

// Resets the drive and waits for its presence test. The builder refills the block, so the fields
// of the aborted command are gone afterwards, and its verdict on presence is overwritten by
// aborted.
command_block& dev_ATA::abort(command_block& block) {
    if (!owns(block)) return block;
    build_soft_reset(block);
    block.state = command_state::aborted;
    return block;
}

bool dev_ATA::device_answers(u8 probe, u32 more_than_s, bool master) {
    const timer& clock = *owner_ctlr->get_timer();
    timer_mark mark;
    // Both polls below share this mark, so time spent waiting for the status is taken from the
    // time left for the echo.
    clock.start(mark);
    auto probe_and_read = [&](unsigned reg) {
        clock.wait_ms(1);
        // A busy drive may ignore a register write, so each retry selects it again before reading.
        write_register(device, probe);
        return static_cast<int>(read_register(reg));
    };
    write_register(device, probe);
    int s = read_register(status);
    s = poll_whole_seconds(
        clock, mark, more_than_s, s, [&] { return probe_and_read(status); },
        [&](int v) { return master ? (v == ATA_SR_NONE || !(v & ATA_SR_BSY)) : !(v & status_busy_or_drq); });
    // The poll may have stopped on a time-out, on a status meaning no device or, for the master,
    // with DRQ still set, so its result is tested again.
    if (s & status_busy_or_drq) return false;
    write_register(device, probe);
    int echo = read_register(device);
    if (!master)
        echo = poll_whole_seconds(
            clock, mark, more_than_s, echo, [&] { return probe_and_read(device); },
            [&](int v) { return v == probe; });
    // A quiet status alone proves little; a drive is taken as present when the device register
    // gives the written byte back. The master has one try, the slave is polled.
    return echo == (device_select | ATA_PROBE_MASTER);
}

command_block& dev_ATA::build_soft_reset(command_block& block) {
    // The qualified call fills the block through the command model; an unqualified one would call
    // this method again.
    cmd_ATA::build_soft_reset(block);
    block.state = command_state::not_issued;
    owner_ctlr->soft_reset(static_cast<int>(port_index));
    bool present = device_select == 0
                       ? device_answers(ATA_PROBE_MASTER, master_presence_more_than_s, true)
                       : device_answers(ATA_PROBE_SLAVE, slave_presence_more_than_s, false);
    if (present) {
        block.state = command_state::issued;
        // No interrupt is awaited after the reset, so the mark lets service finish the block.
        mark_interrupt();
    }
    return block;
}
