/*
 * Emulates an eight-port SATA controller whose registers lie in one memory window that follows a
 * BAR. mmio_read() and mmio_write() log the access and pass it to read() and write(), which split
 * the offset into a port and a register and hand it to that port's sata_shadow_port or its entry
 * in engines_. Offsets that no register claims are plain storage in cells_. Port interrupts latch
 * a status flag and are merged by update_intx() onto one line, which is worked out again after a
 * configuration write.
 */
#include "sim/devices/promise_81518.h"

#include "sim/description.h"

namespace sim {

using nlohmann::json;
using namespace pdc81518;

namespace {

// Serves promise_81518::of; an entry lasts from constructor to destructor and does not own the
// model.
std::map<pci_function*, promise_81518*>& owners() {
    static std::map<pci_function*, promise_81518*> m;
    return m;
}

constexpr u32 BAR0_OFFSET = 0x10;
constexpr u16 PCI_CMD_INTX_DISABLE = 0x0400;

}  // namespace

promise_81518::promise_81518(machine& m, pci_function& f, const json& d)
    : m_(m), f_(f), log_(m, "promise_access"), window_(m.memory(), this, WINDOW_SIZE) {
    owners()[&f_] = this;
    const u8 empty = static_cast<u8>(d.contains("empty_status") ? json_number(d.at("empty_status")) : 0xFF);
    const json& list = d.contains("ports") ? d.at("ports") : json::array();
    if (list.size() > static_cast<size_t>(PORTS)) throw stop("the PDC81518 has eight ports");
    for (int p = 0; p < PORTS; ++p) {
        // All eight ports are created even when the list is shorter, so a port number decoded from
        // an offset is a valid index. The missing ones get a null description.
        const json& pd = static_cast<size_t>(p) < list.size() ? list[static_cast<size_t>(p)] : json();
        ports_.push_back(std::make_unique<sata_shadow_port>(m_, "port " + std::to_string(p), pd, empty));
        ports_.back()->on_intrq = [this, p] { interrupt_changed(p); };
    }
    f_.on_write = [this](u32, int, u32) {
        remap();
        update_intx();
    };
    remap();
    update_intx();
}

promise_81518::~promise_81518() {
    log_.flush();
    // The callbacks capture this, so they are detached before the members go, and the interrupt
    // line is released for other devices sharing it.
    f_.on_write = nullptr;
    if (line_ >= 0) m_.pic().drive(line_, this, false);
    window_.unmap();
    for (auto& p : ports_) p->on_intrq = nullptr;
    owners().erase(&f_);
}

promise_81518* promise_81518::of(pci_function* f) {
    auto it = owners().find(f);
    return it == owners().end() ? nullptr : it->second;
}

// Storage is kept by aligned dword; one that was never written reads as 0.
u32 promise_81518::cell(u32 offset) const {
    auto it = cells_.find(offset & ~3u);
    return it == cells_.end() ? 0 : it->second;
}

void promise_81518::remap() { window_.follow(f_, BAR0_OFFSET); }

void promise_81518::interrupt_changed(int p) {
    // Latches the rise only. When the port drops its interrupt the flag stays until software
    // writes a one to it, whereas the line follows the ports themselves.
    if (ports_[static_cast<size_t>(p)]->intrq()) engines_[p].flags |= ST_INTERRUPT;
    update_intx();
}

void promise_81518::update_intx() {
    const u8 line = f_.byte(0x3C);
    // An Interrupt Line of 16 or more, or an Interrupt Pin of 0, means no line.
    const int want = line < 16 && f_.byte(0x3D) != 0 ? line : -1;
    bool any = false;
    for (auto& p : ports_) any = any || p->intrq();
    const bool level = want >= 0 && any && !(f_.word(0x04) & PCI_CMD_INTX_DISABLE);
    // The old line is lowered before the new one is taken up. Moving from 11 to 10 with an
    // interrupt pending drives 11 low, then 10 high.
    if (line_ >= 0 && line_ != want) m_.pic().drive(line_, this, false);
    line_ = want;
    if (line_ >= 0) m_.pic().drive(line_, this, level);
    m_.touch();
}

u8 promise_81518::bm_status(int p) const {
    const sata_shadow_port& s = *ports_[static_cast<size_t>(p)];
    // flags holds just the interrupt latch; activity and error are asked of the port at each read.
    u8 v = engines_[p].flags;
    if (s.dma_active()) v |= ST_ACTIVE;
    if (s.dma_error()) v |= ST_ERROR;
    return v;
}

void promise_81518::write_command(int p, u8 value) {
    engine& e = engines_[p];
    const u8 old = e.command;
    e.command = static_cast<u8>(value & (CMD_START | CMD_TO_MEMORY));
    sata_shadow_port& s = *ports_[static_cast<size_t>(p)];
    // Acts on changes of the start bit. Writing it again while it is set does not restart the
    // transfer, and a new direction waits for the next start.
    if ((e.command & CMD_START) && !(old & CMD_START)) {
        // start_dma() takes the low 32 bits of the table address, so a nonzero upper half is
        // reported as a failure beforehand.
        s.fail_dma(e.prd_upper ? "PRD table above 4 GiB" : nullptr);
        s.start_dma(e.prd, (e.command & CMD_TO_MEMORY) != 0);
    } else if (!(e.command & CMD_START) && (old & CMD_START)) {
        s.stop_dma();
    }
    m_.touch();
}

u32 promise_81518::mmio_read(u32 offset, int width) {
    // Logged after the read because the entry includes the result; a write is logged before it
    // takes effect.
    const u32 v = read(offset, width);
    log_.read(offset, width, v);
    return v;
}

void promise_81518::mmio_write(u32 offset, int width, u32 value) {
    log_.write(offset, width, value);
    write(offset, width, value);
}

u32 promise_81518::read(u32 offset, int width) {
    if (offset >= PORT_BASE && offset < PORT_BASE + PORT_STRIDE * PORTS) {
        const int p = static_cast<int>((offset - PORT_BASE) / PORT_STRIDE);
        const u32 at = (offset - PORT_BASE) % PORT_STRIDE;
        sata_shadow_port& s = *ports_[static_cast<size_t>(p)];
        // One dword holds the command in bits 0-7 and the status in bits 16-23.
        if ((at & ~3u) == BM_COMMAND)
            return mmio_lane(u32(engines_[p].command) | u32(bm_status(p)) << 16, at, width);
        if ((at & ~3u) == BM_PRD) return mmio_lane(engines_[p].prd, at, width);
        if ((at & ~3u) == BM_PRD_UPPER) return mmio_lane(engines_[p].prd_upper, at, width);
        // Task file registers are four bytes apart, so TASK_FILE + 0x1C is register 7. Unaligned
        // offsets in this range fall through to the storage cells.
        if (at >= TASK_FILE && at < TASK_FILE + 0x20 && (at & 3) == 0) {
            const int reg = static_cast<int>((at - TASK_FILE) / 4);
            return reg == 0 ? s.read_data() : s.read_register(reg);
        }
        if (at == CONTROL_BLOCK) return s.alternate_status();
        if (at >= SCR && at < SCR + 0xC) {
            switch (at & ~3u) {
            case SCR: return mmio_lane(s.link().sstatus(), at, width);
            case SCR + 4: return mmio_lane(s.link().serror(), at, width);
            default: return mmio_lane(s.link().scontrol(), at, width);
            }
        }
    }
    return mmio_lane(cell(offset), offset, width);
}

void promise_81518::write(u32 offset, int width, u32 value) {
    if (offset >= PORT_BASE && offset < PORT_BASE + PORT_STRIDE * PORTS) {
        const int p = static_cast<int>((offset - PORT_BASE) / PORT_STRIDE);
        const u32 at = (offset - PORT_BASE) % PORT_STRIDE;
        sata_shadow_port& s = *ports_[static_cast<size_t>(p)];
        if ((at & ~3u) == BM_COMMAND) {
            const u32 v = mmio_merge(u32(engines_[p].command) | u32(bm_status(p)) << 16, at, width, value);
            // Marks the bytes really written: a one-byte write at BM_COMMAND + 2 gives 0x00FF0000.
            // Without it, a write to the command alone would carry the current status bits in v
            // and clear them as if ones had been written.
            const u32 touched = mmio_merge(0, at, width, 0xFFFFFFFFu);
            if (touched & 0xFF) write_command(p, static_cast<u8>(v));
            if (touched & 0xFF0000) {
                const u8 clear = static_cast<u8>((v >> 16) & (ST_ERROR | ST_INTERRUPT));
                engines_[p].flags &= static_cast<u8>(~clear);
                // The error state lives in the port, not in flags, so it has to be cleared there.
                if (clear & ST_ERROR) s.clear_dma_error();
                // Clearing the latch does not hide an interrupt the port still asserts; the bit is
                // set again at once.
                if (s.intrq()) engines_[p].flags |= ST_INTERRUPT & clear;
            }
            return;
        }
        if ((at & ~3u) == BM_PRD) {
            // Stored for the next start; a running transfer is not told.
            engines_[p].prd = mmio_merge(engines_[p].prd, at, width, value);
            return;
        }
        if ((at & ~3u) == BM_PRD_UPPER) {
            engines_[p].prd_upper = mmio_merge(engines_[p].prd_upper, at, width, value);
            return;
        }
        if (at >= TASK_FILE && at < TASK_FILE + 0x20 && (at & 3) == 0) {
            const int reg = static_cast<int>((at - TASK_FILE) / 4);
            if (reg == 0) s.write_data(static_cast<u16>(value));
            else s.write_register(reg, static_cast<u8>(value));
            return;
        }
        if (at == CONTROL_BLOCK) {
            s.write_device_control(static_cast<u8>(value));
            return;
        }
        if (at >= SCR && at < SCR + 0xC) {
            switch (at & ~3u) {
            // SStatus is read-only, and the write is not stored in the cells either.
            case SCR: return;
            // Merging into 0 leaves unwritten bytes zero, so they clear nothing. SControl below
            // merges into its present value instead, so a narrow write keeps the other bytes.
            case SCR + 4: s.link().clear_serror(mmio_merge(0, at, width, value)); return;
            default: s.link().write_scontrol(mmio_merge(s.link().scontrol(), at, width, value)); return;
            }
        }
    }
    cells_[offset & ~3u] = mmio_merge(cell(offset), offset, width, value);
}

}  // namespace sim
