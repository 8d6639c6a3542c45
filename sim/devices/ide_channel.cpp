/*
 * Turns port accesses into register and data traffic for two drives on one cable, and derives the
 * interrupt line from them. Reads go to the selected drive, or to drive 0 standing in for an
 * absent drive 1, while register writes other than data and commands reach both. Register writes,
 * control writes and reset changes end in device_changed(), which updates the line and lets the
 * bus-master engine move data. Resets come in two halves, assert and release, and the release
 * times drive 0 by how drive 1 behaves.
 */
#include "sim/devices/ide_channel.h"

#include <nlohmann/json.hpp>

#include "sim/devices/bus_master.h"
#include "sim/machine.h"

namespace sim {

using namespace ata;

ide_channel::ide_channel(machine& m, std::string name) : m_(m), name_(std::move(name)) {}

// The port space holds a pointer to this object, so its ranges must go first.
ide_channel::~ide_channel() { unmap(); }

void ide_channel::set_drive(int position, std::unique_ptr<ata_device> drive) {
    drives_[position & 1] = std::move(drive);
    if (drives_[position & 1]) drives_[position & 1]->attach(this, position & 1);
}

void ide_channel::map(u16 command_base, u16 control_base) {
    // Must come before the new bases are stored, because unmap() releases the ranges by the old
    // ones.
    unmap();
    command_base_ = command_base;
    control_base_ = control_base;
    m_.ports().map(command_base_, 8, this);
    m_.ports().map(static_cast<u16>(control_base_ + CONTROL_OFFSET), 1, this);
    mapped_ = true;
}

void ide_channel::unmap() {
    if (!mapped_) return;
    m_.ports().unmap(command_base_, 8, this);
    m_.ports().unmap(static_cast<u16>(control_base_ + CONTROL_OFFSET), 1, this);
    mapped_ = false;
}

ata_device* ide_channel::on_bus(int position) {
    ata_device* d = drives_[position & 1].get();
    // With no reachable_ callback set, a drive that is present counts as reachable.
    return d && (!reachable_ || reachable_(position & 1)) ? d : nullptr;
}

ata_device* ide_channel::answering() { return on_bus(selected()); }

// Device 0 answers for an absent device 1 unless the bus is set to float.
static bool device0_stands_in(int sel, ata_device* d0, ata_device* d1, absent_slave_mode mode) {
    return sel == 1 && !d1 && d0 && mode == absent_slave_mode::device0_answers;
}

u8 ide_channel::read_byte(int reg) {
    bool hob = control_ & CTL_HOB;
    if (ata_device* d = answering()) return reg == REG_STATUS ? d->read_status() : d->read_register(reg, hob);
    if (device0_stands_in(selected(), on_bus(0), on_bus(1), absent_slave_)) {
        // Status reads zero, even with device 0's link lost, so a poll sees neither BSY nor DRDY
        // for the absent device though the other registers show device 0's contents.
        if (reg == REG_STATUS) return 0x00;
        if (drives_[0]->link_lost()) return STATUS_LINK_LOST;
        return drives_[0]->read_register(reg, hob);
    }
    return 0xFF;
}

u16 ide_channel::read_word() {
    if (ata_device* d = answering()) return d->read_data();
    return 0xFFFF;
}

u32 ide_channel::port_read(u16 port, int width) {
    if (port == command_base_ && width == 2) return read_word();  // the data phase's path
    if (port >= command_base_ && port < command_base_ + 8) {
        int reg = port - command_base_;
        if (reg == REG_DATA) {
            // A byte read still takes a whole word from the drive and drops the high half; a dword
            // takes two words, the first in the low half.
            u32 v = read_word();
            if (width == 4) v |= u32(read_word()) << 16;
            return width == 1 ? (v & 0xFF) : v;
        }
        u32 v = 0;
        // A wide read covers consecutive registers, with 0xFF past the last: a word read at offset
        // 7 with status 0x50 gives 0xFF50.
        for (int i = 0; i < width; ++i) v |= u32(reg + i < 8 ? read_byte(reg + i) : 0xFF) << (8 * i);
        return v;
    }
    // Alternate status: the status without acknowledging anything.
    u32 v;
    if (ata_device* d = answering()) v = d->status();
    else if (device0_stands_in(selected(), on_bus(0), on_bus(1), absent_slave_)) v = 0x00;
    else v = 0xFF;
    for (int i = 1; i < width; ++i) v |= 0xFFu << (8 * i);
    return v;
}

// The selected device is taken afresh for every word: an interrupt handler
// run between two words may select the other one.
u32 ide_channel::read_words(u16 port, u16* out, u32 count, read_pace& pace) {
    if (port != command_base_) return 0;
    for (u32 i = 0; i < count;) {
        out[i++] = read_word();
        // Asked after the word is stored, so the count returned on an early stop includes it.
        if (!pace.next()) return i;
    }
    return count;
}

u32 ide_channel::write_words(u16 port, const u16* in, u32 count, write_pace& pace) {
    if (port != command_base_) return 0;
    for (u32 i = 0; i < count;) {
        // With no drive answering the word is dropped but still counted, so the caller's transfer
        // runs to its end.
        if (ata_device* d = answering()) d->write_data(in[i]);
        ++i;
        if (!pace.next()) return i;
    }
    return count;
}

void ide_channel::write_byte(int reg, u8 value) {
    control_ &= static_cast<u8>(~CTL_HOB);  // a command block write ends a HOB read-back
    if (reg == REG_COMMAND) {
        if (value == CMD_EXECUTE_DEVICE_DIAGNOSTIC) {
            // Both devices run it, whichever is selected; device 0 reports.
            partner_wait w = device1_wait(diagnostic_pdiag_limit_ns);
            // Selecting device 0 makes the reads that follow show its result; w tells it how long
            // to wait and whether device 1 failed.
            select_ = 0;
            if (drives_[0]) drives_[0]->diagnose(w.failed, w.ns);
            if (drives_[1]) drives_[1]->diagnose(false);
        } else if (ata_device* d = answering()) {
            d->command(value);
        } else {
            m_.log_event({{"event", "ata_command_ignored"},
                          {"drive", name_ + (selected() ? " slave" : " master")},
                          {"command", value},
                          {"absent", true}});
        }
    } else {
        // Selected or not, each drive present gets the value, so parameters written before a
        // change of selection have reached the newly selected drive too.
        for (auto& d : drives_)
            if (d) d->latch(reg, value);
        if (reg == REG_DEVICE) select_ = value;
    }
    device_changed();
}

// A device 1 that passes in time sets the wait itself; one that is late or fails costs the full
// limit. With a limit of 100, ready at 100 gives 100 and no failure, ready at 101 gives 100 and
// failed.
ide_channel::partner_wait ide_channel::device1_wait(u64 limit_ns) const {
    if (!drives_[1]) return {};
    const ata_device& d1 = *drives_[1];
    u64 ready = d1.reset_delay_ns();
    if (d1.asserts_pdiag() && ready <= limit_ns) return {ready, false};
    return {limit_ns, true};
}

void ide_channel::release_reset(bool hardware) {
    // Device 1 runs its diagnostics on its own time and asserts PDIAG- once
    // it passed; device 0 posts its code and clears BSY only after that, or
    // after the time-out with the device-1-failed bit.  After a hardware reset
    // device 0 also listens for device 1's DASP-; with no device 1 it gives up
    // at the end of that window.
    partner_wait w = device1_wait(reset_pdiag_limit_ns);
    if (hardware && !drives_[1]) w.ns = dasp_window_ns;
    if (drives_[0]) drives_[0]->reset_release(w.failed, w.ns);
    if (drives_[1]) drives_[1]->reset_release(false);
}

void ide_channel::hardware_reset(bool asserted) {
    // Only a change of level acts, so repeating an assert does not reset the drives again.
    if (asserted == hardware_reset_) return;
    hardware_reset_ = asserted;
    if (asserted) {
        m_.log_event({{"event", "ata_reset"}, {"channel", name_}, {"kind", "hardware"}});
        select_ = 0;
        control_ = 0;
        for (auto& d : drives_)
            if (d) d->reset_assert();
    } else {
        release_reset(true);
    }
    device_changed();
}

void ide_channel::write_control(u8 value) {
    u8 old = control_;
    control_ = value;
    // While the hardware reset is held, the value is stored but an SRST edge neither starts nor
    // ends a reset.
    if (hardware_reset_) {
        device_changed();
        return;
    }
    // SRST works on its edges: writing 0x04, 0x04, 0x00 asserts once and releases once.
    if (!(old & CTL_SRST) && (value & CTL_SRST)) {
        m_.log_event({{"event", "ata_reset"}, {"channel", name_}, {"kind", "software"}});
        select_ = 0;
        for (auto& d : drives_)
            if (d) d->reset_assert();
    } else if ((old & CTL_SRST) && !(value & CTL_SRST)) {
        release_reset(false);
    }
    device_changed();
}

void ide_channel::port_write(u16 port, int width, u32 value) {
    if (port >= command_base_ && port < command_base_ + 8) {
        int reg = port - command_base_;
        if (reg == REG_DATA) {
            if (ata_device* d = answering()) {
                d->write_data(static_cast<u16>(width == 1 ? (value & 0xFF) : value));
                if (width == 4) d->write_data(static_cast<u16>(value >> 16));
            }
            return;
        }
        // Ascending order matters: the word 0x20E0 written at offset 6 selects the drive with 0xE0
        // before command 0x20 goes to it.
        for (int i = 0; i < width && reg + i < 8; ++i) write_byte(reg + i, static_cast<u8>(value >> (8 * i)));
        return;
    }
    write_control(static_cast<u8>(value));
}

void ide_channel::device_changed() {
    ata_device* d = answering();
    // The line follows the selected drive alone, so changing the selection can drop it while the
    // other drive's interrupt stays pending.
    bool level = !(control_ & CTL_NIEN) && d && d->interrupt_pending();
    if (level != line_) {
        line_ = level;
        // The engine's interrupt bit is set before on_intrq runs, so a handler called from there
        // already finds it.
        if (level && bm_) bm_->interrupt();
        if (on_intrq) on_intrq();
        m_.touch();
    }
    // Done even when the line has not moved, since the change may be a drive starting to request
    // DMA.
    if (bm_) bm_->service();
}

void ide_channel::dma_done() {
    if (bm_) bm_->device_done();
}

ata_device* ide_channel::dma_device() {
    ata_device* d = answering();
    return d && d->dma_requested() ? d : nullptr;
}

}  // namespace sim
