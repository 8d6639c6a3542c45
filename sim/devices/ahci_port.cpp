// One port of the host bus adapter: its registers, the command list engine
// (command headers, command FISes and PRD tables fetched from physical
// memory), the received-FIS area, and what the port does with each FIS the
// device sends.
#include <algorithm>

#include "sim/devices/ahci.h"
#include "sim/devices/sata_fis.h"

namespace sim {

using nlohmann::json;
using namespace ahci;
using namespace sata;

namespace {

constexpr u32 CLB_ALIGN_MASK = ~0x3FFu;
constexpr u32 FB_ALIGN_MASK = ~0xFFu;
constexpr u32 CMD_WRITABLE = PxCMD_ST | PxCMD_SUD | PxCMD_POD | PxCMD_FRE;
constexpr u32 IE_WRITABLE = 0xFDC000FF;
constexpr u32 CFIS_MIN = 20, CFIS_MAX = 64;
// The device is resetting: what PxTFD shows once COMINIT has been seen.
constexpr u32 TFD_RESETTING = STS_BSY;

// Assembles a little-endian dword byte by byte, so neither the host's byte order nor the buffer's
// alignment matters.
u32 get32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

}  // namespace

ahci_port::ahci_port(machine& m, ahci_hba& hba, int index, const json& d)
    : m_(m), hba_(hba), index_(index),
      link_(m, "port " + std::to_string(index), d.contains("link") ? d.at("link") : json()) {
    link_.set_host(this);
    // While this is set, link changes drive PxTFD, and the next Register D2H FIS loads PxSIG and
    // clears it. Every path that resets the device has to set it again.
    awaiting_signature_ = true;
    // Without staggered spin-up the port's SUD reads 1.
    if (!(hba_.cap() & CAP_SSS)) cmd_ |= PxCMD_SUD;
}

// The scheduled events capture this, so they must be cancelled. The link is detached from the
// device here because device_ is destroyed before link_.
ahci_port::~ahci_port() {
    if (cr_event_) m_.clock().cancel(cr_event_);
    if (fr_event_) m_.clock().cancel(fr_event_);
    link_.set_device(nullptr);
    link_.set_host(nullptr);
}

void ahci_port::attach(std::unique_ptr<sata_device_end> device) {
    device_ = std::move(device);
    link_.set_device(device_.get());
}

// Call after any change that may affect the port's interrupt; the adapter then collects all ports
// again and updates its line.
void ahci_port::changed() {
    m_.touch();
    hba_.port_interrupt_changed();
}

u32 ahci_port::interrupt_status() const {
    // The connect and PhyRdy changes are the SError diagnostics they mirror.
    u32 s = is_;
    if (link_.serror() & SERR_DIAG_X) s |= PxIS_PCS;
    if (link_.serror() & SERR_DIAG_N) s |= PxIS_PRCS;
    return s;
}

void ahci_port::set_is(u32 bits) {
    is_ |= bits;
    changed();
}

// --- registers

u32 ahci_port::read(u32 offset) {
    switch (offset) {
    case PxCLB: return clb_;
    case PxCLBU: return clbu_;
    case PxFB: return fb_;
    case PxFBU: return fbu_;
    case PxIS: return interrupt_status();
    case PxIE: return ie_;
    case PxCMD: return cmd_;
    case PxTFD: return tfd_;
    case PxSIG: return sig_;
    case PxSSTS: return link_.sstatus();
    case PxSCTL: return link_.scontrol();
    case PxSERR: return link_.serror();
    case PxSACT: return sact_;
    case PxCI: return ci_;
    default: return 0;
    }
}

void ahci_port::write(u32 offset, u32 value) {
    switch (offset) {
    case PxCLB:
    case PxCLBU:
        // The fault is only recorded; the new base still takes effect, and the next command header
        // is fetched from it.
        if (cmd_ & (PxCMD_ST | PxCMD_CR)) hba_.log_fault("command list base written while the port runs", offset, value);
        if (offset == PxCLB) clb_ = value & CLB_ALIGN_MASK;
        else clbu_ = value;
        return;
    case PxFB:
    case PxFBU:
        if (cmd_ & (PxCMD_FRE | PxCMD_FR)) hba_.log_fault("FIS base written while FIS receive runs", offset, value);
        if (offset == PxFB) fb_ = value & FB_ALIGN_MASK;
        else fbu_ = value;
        return;
    case PxIS:
        // Clears latched bits only. PCS and PRCS are computed from SError, so writing them here
        // has no effect and they last until PxSERR is cleared.
        is_ &= ~value;
        changed();
        return;
    case PxIE:
        ie_ = value & IE_WRITABLE;
        changed();
        return;
    case PxCMD: write_cmd(value); return;
    case PxSCTL:
        if (cmd_ & PxCMD_ST) hba_.log_fault("PxSCTL written while PxCMD.ST is set", offset, value);
        // Only the step into COMRESET resets the task file and signature; rewriting PxSCTL with
        // DET already 1 does not. This comes before the link sees the write, so a link change
        // reported from that call finds awaiting_signature_ set.
        if ((value & SCONTROL_DET_MASK) == SCONTROL_DET_COMRESET && (link_.scontrol() & SCONTROL_DET_MASK) != 1) {
            awaiting_signature_ = true;
            tfd_ = TFD_NO_DEVICE;
            sig_ = 0xFFFFFFFF;
        }
        link_.write_scontrol(value);
        changed();
        return;
    case PxSERR:
        link_.clear_serror(value);
        changed();
        return;
    case PxSACT:
        if (cmd_ & PxCMD_ST) sact_ |= value;
        return;
    case PxCI:
        if (!(cmd_ & PxCMD_ST)) {
            // Zeros set nothing; a command issued to a stopped port is a fault.
            if (value) hba_.log_fault("PxCI written while PxCMD.ST is clear", offset, value);
            return;
        }
        // Writing can only add slots: a 0 bit leaves an issued command alone. Bits go away when a
        // command ends, when ST is cleared or on an HBA reset.
        ci_ |= value;
        try_fetch();
        return;
    default: return;
    }
}

// Works on edges between the old and the new value, so writing the same bits again restarts
// nothing. CR and FR are not writable here and follow later from the scheduled events.
void ahci_port::write_cmd(u32 value) {
    const u32 old = cmd_;
    u32 writable = CMD_WRITABLE;
    // Without staggered spin-up SUD is read-only and stays 1, so its edge below never fires on
    // such an adapter.
    if (!(hba_.cap() & CAP_SSS)) writable &= ~PxCMD_SUD;
    cmd_ = (cmd_ & ~writable) | (value & writable);
    if ((cmd_ & PxCMD_ST) && !(old & PxCMD_ST)) {
        if (!(cmd_ & PxCMD_FRE)) hba_.log_fault("PxCMD.ST set without PxCMD.FRE", PxCMD, value);
        // Setting ST again is how software recovers a port stopped by an error.
        halted_ = false;
        schedule_cr(true);
    } else if (!(cmd_ & PxCMD_ST) && (old & PxCMD_ST)) {
        // Stopping the list engine drops every issued command.
        ci_ = 0;
        sact_ = 0;
        halted_ = false;
        command_ = command_state();
        schedule_cr(false);
    }
    if ((cmd_ & PxCMD_FRE) && !(old & PxCMD_FRE)) schedule_fr(true);
    if (!(cmd_ & PxCMD_FRE) && (old & PxCMD_FRE)) {
        if (cmd_ & PxCMD_ST) hba_.log_fault("PxCMD.FRE cleared while PxCMD.ST is set", PxCMD, value);
        schedule_fr(false);
    }
    if ((cmd_ & PxCMD_SUD) && !(old & PxCMD_SUD)) {
        // Spinning up a port of a staggered adapter starts its link.
        awaiting_signature_ = true;
        tfd_ = TFD_NO_DEVICE;
        link_.comreset_pulse();
    }
    changed();
}

// A new change replaces one still pending. If ST is set and cleared again within cr_ns, the first
// event is cancelled and CR never rises.
void ahci_port::schedule_cr(bool on) {
    if (cr_event_) m_.clock().cancel(cr_event_);
    cr_event_ = 0;
    if (!on && hba_.options().cr_never_drops) return;
    cr_event_ = m_.clock().schedule_in(hba_.options().cr_ns, [this, on] {
        cr_event_ = 0;
        cmd_ = on ? (cmd_ | PxCMD_CR) : (cmd_ & ~PxCMD_CR);
        m_.touch();
        // Commands may have been issued between ST being set and CR following, and fetching waits
        // for both, so the list is looked at again now.
        try_fetch();
    });
}

// FR is only what software sees. Whether a FIS is stored depends on FRE, so a port with
// fr_never_sets still receives.
void ahci_port::schedule_fr(bool on) {
    if (fr_event_) m_.clock().cancel(fr_event_);
    fr_event_ = 0;
    if (on && hba_.options().fr_never_sets) return;
    if (!on && hba_.options().fr_never_drops) return;
    fr_event_ = m_.clock().schedule_in(hba_.options().fr_ns, [this, on] {
        fr_event_ = 0;
        cmd_ = on ? (cmd_ | PxCMD_FR) : (cmd_ & ~PxCMD_FR);
        m_.touch();
    });
}

// The list and FIS base registers survive, everything else starts over. With staggered spin-up the
// link is held off until software sets SUD; otherwise a COMRESET goes out at once.
void ahci_port::hba_reset(bool staggered_spin_up) {
    if (cr_event_) m_.clock().cancel(cr_event_);
    if (fr_event_) m_.clock().cancel(fr_event_);
    cr_event_ = fr_event_ = 0;
    is_ = ie_ = 0;
    cmd_ = staggered_spin_up ? 0 : PxCMD_SUD;
    tfd_ = TFD_NO_DEVICE;
    sig_ = 0xFFFFFFFF;
    sact_ = ci_ = 0;
    halted_ = false;
    command_ = command_state();
    awaiting_signature_ = true;
    link_.preset(0, 0);
    if (staggered_spin_up) link_.hold_off();
    else link_.comreset_pulse();
}

void ahci_port::bios_preset(u32 clb, u32 fb, u32 cmd, u32 ie, u32 sctl) {
    clb_ = clb & CLB_ALIGN_MASK;
    fb_ = fb & FB_ALIGN_MASK;
    ie_ = ie & IE_WRITABLE;
    // CR and FR are masked out of the preset and derived from ST and FRE, without the usual delay,
    // so the port starts out already running.
    cmd_ = cmd & CMD_WRITABLE;
    if (!(hba_.cap() & CAP_SSS)) cmd_ |= PxCMD_SUD;
    if (cmd_ & PxCMD_FRE) cmd_ |= PxCMD_FR;
    if (cmd_ & PxCMD_ST) cmd_ |= PxCMD_CR;
    link_.preset(sctl, 0);
}

// --- the link

void ahci_port::link_changed() {
    // Until the signature arrives, PxTFD shows 0x80 (busy) when a device is detected and 0x7F when
    // not. After that the status belongs to the device's FISes and a link change leaves it alone.
    if (awaiting_signature_) {
        u32 det = link_.sstatus() & SSTATUS_DET_MASK;
        tfd_ = (det == DET_PRESENT || det == DET_ESTABLISHED) ? TFD_RESETTING : TFD_NO_DEVICE;
    }
    changed();
}

void ahci_port::receive_error(u32) {
    // A FIS lost to a CRC error stops the port as a fatal interface error.
    halt(PxIS_IFS);
}

// Leaves PxCI and the current command in place, so software can see which slot failed. Nothing
// more is fetched until ST is cleared and set again or the HBA is reset.
void ahci_port::halt(u32 cause) {
    halted_ = true;
    m_.log_event({{"event", "ahci_port_halted"}, {"port", index_}, {"cause", cause}, {"ci", ci_}});
    set_is(cause);
}

// --- the command list

void ahci_port::try_fetch() {
    // Called whenever one of these conditions may have changed. One command is carried out at a
    // time, so a slot in progress blocks the next.
    if (!(cmd_ & PxCMD_ST) || !(cmd_ & PxCMD_CR) || halted_ || command_.slot >= 0 || !ci_) return;
    // The no-device value 0x7F has DRQ (0x08) set, so an empty port never fetches.
    if ((tfd_ & STS_BSY) || (tfd_ & STS_DRQ)) return;
    if (!hba_.bus_master_enabled()) return;
    int slot = 0;
    while (!(ci_ & (1u << slot))) ++slot;
    start_command(slot);
}

void ahci_port::start_command(int slot) {
    memory_bus& mem = m_.memory();
    u8 header[16];
    // With the list at 0x4000, slot 3 has its header at 0x4060. Only the low halves of the list
    // and table addresses are used.
    const u32 at = clb_ + static_cast<u32>(slot) * HEADER_SIZE;
    mem.read(at, header, sizeof header);
    const u32 dw0 = get32(header);
    const u32 table = get32(header + 8);
    command_ = command_state();
    command_.slot = slot;
    command_.header = at;
    command_.prdt = table + TABLE_PRDT;
    command_.prdtl = dw0 >> 16;
    // Zeroes the byte count in the header before any data moves. The slot must be set by now, or
    // store_prdbc does nothing.
    store_prdbc();

    // The length field counts dwords and is clamped: 5 gives 20 bytes, 0 also gives 20, and 31
    // (124 bytes) gives 64.
    u32 length = std::clamp<u32>((dw0 & CFL_MASK) * 4, CFIS_MIN, CFIS_MAX);
    fis cfis(length);
    mem.read(table, cfis.data(), length);
    cfis.resize(sizeof(reg_h2d));
    m_.log_event({{"event", "ahci_command"}, {"port", index_}, {"slot", slot}, {"header", dw0},
                  {"prdtl", command_.prdtl}, {"table", table}});
    if (cfis[0] != FIS_REG_H2D) {
        hba_.log_fault("command FIS of an unknown type", PxCI, cfis[0]);
        halt(PxIS_HBFS);
        return;
    }
    // A FIS with C clear writes the control register. Setting SRST there resets the device, whose
    // next Register FIS brings a new signature.
    if (!(cfis[1] & FIS_H2D_C) && (cfis[15] & CONTROL_SRST)) awaiting_signature_ = true;
    const bool clear_on_ok = dw0 & HEADER_C;
    const bool delivered = link_.established();
    link_.to_device(cfis);
    // Clear busy upon R_OK: the slot is done once the FIS went out.
    if (clear_on_ok && delivered && command_.slot == slot) end_command(true);
}

// Callers set PxTFD first, because try_fetch tests it. The next command may start before this
// returns, so command_ must not be taken for the old one afterwards.
void ahci_port::end_command(bool clear_ci) {
    if (command_.slot >= 0 && clear_ci) ci_ &= ~(1u << command_.slot);
    command_ = command_state();
    m_.touch();
    try_fetch();
}

void ahci_port::store_prdbc() {
    if (command_.slot < 0) return;
    u8 bytes[4] = {static_cast<u8>(command_.prdbc), static_cast<u8>(command_.prdbc >> 8),
                   static_cast<u8>(command_.prdbc >> 16), static_cast<u8>(command_.prdbc >> 24)};
    m_.memory().write(command_.header + 4, bytes, 4);
}

template <class Move>
u32 ahci_port::walk_prdt(u32 length, Move move) {
    u32 done = 0;
    while (done < length && command_.entry < command_.prdtl) {
        u8 e[PRD_SIZE];
        m_.memory().read(command_.prdt + command_.entry * PRD_SIZE, e, PRD_SIZE);
        const u32 flags = get32(e + 12);
        // The byte count is stored as size minus one: 0x1FF means 512 bytes.
        const u32 size = (flags & PRD_DBC_MASK) + 1;
        const u32 n = std::min(size - command_.offset, length - done);
        move(get32(e) + command_.offset, done, n);
        command_.offset += n;
        command_.prdbc += n;
        done += n;
        if (command_.offset == size) {
            if (flags & PRD_I) set_is(PxIS_DPS);
            ++command_.entry;
            command_.offset = 0;
        }
    }
    return done;
}

u32 ahci_port::to_memory(const u8* data, u32 length) {
    return walk_prdt(length, [&](u32 at, u32 from, u32 n) { m_.memory().write(at, data + from, n); });
}

u32 ahci_port::from_memory(u8* out, u32 length) {
    return walk_prdt(length, [&](u32 at, u32 to, u32 n) { m_.memory().read(at, out + to, n); });
}

void ahci_port::send_data(u32 length) {
    if (command_.slot < 0) return;
    fis data(4 + length);
    data[0] = FIS_DATA;
    // Fewer bytes than asked for may come back when the table ends, so the FIS is cut to its
    // 4-byte header plus what was read. With nothing read, no FIS is sent.
    u32 n = from_memory(data.data() + 4, length);
    data.resize(4 + n);
    // Stored before sending, since the device may end the command from within to_device, after
    // which the slot is gone.
    store_prdbc();
    if (n) link_.to_device(data);
}

// --- FISes from the device

void ahci_port::write_rfis(u32 offset, const fis& f) {
    // Without FRE the FIS is not stored, though the caller has already updated PxTFD from it.
    if (!(cmd_ & PxCMD_FRE)) return;
    m_.memory().write(fb_ + offset, f.data(), static_cast<u32>(std::min<size_t>(f.size(), sizeof(reg_d2h))));
    m_.log_event({{"event", "ahci_rfis"}, {"port", index_}, {"address", fb_ + offset}, {"type", f[0]}});
}

void ahci_port::signature_from(const fis& f) {
    if (!awaiting_signature_) return;
    // Cleared even when the stale-signature option keeps PxSIG unchanged, so link changes stop
    // overriding PxTFD either way.
    awaiting_signature_ = false;
    if (hba_.options().stale_signature) return;
    const reg_d2h d = from_fis<reg_d2h>(f);
    // An ATA disk's count 1 and LBA bytes 1, 0, 0 give 0x00000101; a packet device's 1, 1, 0x14,
    // 0xEB give 0xEB140101.
    sig_ = u32(d.count) | u32(d.lba_low) << 8 | u32(d.lba_mid) << 16 | u32(d.lba_high) << 24;
}

void ahci_port::receive(const fis& f) {
    if (f.empty()) return;
    m_.touch();
    switch (f[0]) {
    case FIS_REG_D2H: {
        const reg_d2h d = from_fis<reg_d2h>(f);
        // Error in bits 8 to 15, status below: error 0x04 with status 0x51 reads 0x0451.
        tfd_ = u32(d.error) << 8 | d.status;
        signature_from(f);
        write_rfis(RFIS_D2H, f);
        const bool interrupt = (d.flags & FIS_I) && (cmd_ & PxCMD_FRE);
        if (d.status & STS_ERR) {
            // Set directly rather than through set_is, so that DHRS and TFES become visible
            // together in halt.
            if (interrupt && hba_.options().err_sets_dhrs) is_ |= PxIS_DHRS;
            halt(PxIS_TFES);
            return;
        }
        if (interrupt) set_is(PxIS_DHRS);
        // A FIS with neither busy nor DRQ ends the running command. With none running, as after a
        // signature FIS, it may have cleared the busy state that held back issued commands, so
        // fetching is tried.
        if (command_.slot >= 0 && !(d.status & (STS_BSY | STS_DRQ))) end_command(true);
        else try_fetch();
        return;
    }
    case FIS_PIO_SETUP: {
        const pio_setup p = from_fis<pio_setup>(f);
        tfd_ = u32(p.error) << 8 | p.status;
        write_rfis(RFIS_PIO_SETUP, f);
        if (p.flags & FIS_I) set_is(PxIS_PSS);
        // A PIO Setup carries two statuses: the one shown now and the one that applies once its
        // data has moved. The second is kept for the Data FIS that follows on a transfer to the
        // host.
        command_.e_status = p.e_status;
        if (p.flags & FIS_PIO_D) {
            command_.pio_in = true;
            return;
        }
        send_data(p.transfer_count);
        tfd_ = (tfd_ & ~0xFFu) | p.e_status;
        changed();
        return;
    }
    case FIS_DATA: {
        if (command_.slot < 0) {
            hba_.log_fault("Data FIS without a command", PxCI, static_cast<u32>(f.size()));
            return;
        }
        const u32 length = static_cast<u32>(f.size() - 4);
        const u32 moved = to_memory(f.data() + 4, length);
        store_prdbc();
        // The bytes that fit have already been written and counted in the header when the overflow
        // stops the port.
        if (moved < length) {
            halt(PxIS_OFS);
            return;
        }
        // Data of a DMA read changes no status; the device's closing Register FIS ends that
        // command.
        if (!command_.pio_in) return;
        command_.pio_in = false;
        tfd_ = (tfd_ & ~0xFFu) | command_.e_status;
        if (command_.e_status & STS_ERR) {
            halt(PxIS_TFES);
            return;
        }
        // The last PIO block may end the command without a Register FIS. While more blocks follow,
        // the ending status has busy or DRQ set and the slot stays active.
        if (!(command_.e_status & (STS_BSY | STS_DRQ))) end_command(true);
        changed();
        return;
    }
    // The device is ready for data to be written. The most one Data FIS may hold is offered, and
    // the PRD table limits it further.
    case FIS_DMA_ACTIVATE: send_data(DATA_FIS_MAX); return;
    case FIS_SET_DEVICE_BITS:
        if (f.size() > 1 && (f[1] & FIS_I)) set_is(PxIS_SDBS);
        return;
    default: set_is(PxIS_UFS); return;
    }
}

}  // namespace sim
