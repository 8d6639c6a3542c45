/*
 * Decodes each access to the register window into the pending register, a port block, the link
 * registers of a serial port or a plain cell. A port block forwards to a shadow port or, where the
 * variant has one, to the IDE channel and its bus-master engine. Interrupt changes come back
 * through callbacks into interrupt_changed, which feeds the latch and recomputes the INTx level;
 * configuration writes recompute both the window mapping and that level. What the ports do not
 * hold themselves is kept in port_control_, prd_, latch_ and cells_, and reads combine it with
 * live state.
 */
#include "sim/devices/promise_sata.h"

#include "sim/description.h"
#include "sim/devices/ata_registers.h"
#include "sim/devices/drive_registry.h"
#include "sim/devices/registry.h"

namespace sim {

using nlohmann::json;
using namespace promise;

namespace {

// Maps a function to its model for of(). The constructor adds the entry and the destructor removes
// it; the map is built on first use, so it does not depend on initialization order between source
// files.
std::map<pci_function*, promise_sata*>& owners() {
    static std::map<pci_function*, promise_sata*> m;
    return m;
}

constexpr u32 BAR3_OFFSET = 0x1C;
constexpr u16 PCI_CMD_BUS_MASTER = 0x0004, PCI_CMD_INTX_DISABLE = 0x0400;
constexpr int PARALLEL_PORT = 2;
constexpr u16 pata_control_port = 0x10;  // any port past the command block reaches the control register

struct variant_row {
    u16 first, last;
    promise_variant variant;
};
// Each row is an inclusive id range followed by serial port count, latched pending and parallel
// channel. Id 0x3376 falls in 0x3375 to 0x3376 and gives two serial ports, live pending bits and
// an IDE channel.
constexpr variant_row variants[] = {
    {0x3318, 0x3319, {4, false, false}},                                  // 20318, 20319
    {0x3371, 0x3371, {2, false, true}}, {0x3375, 0x3376, {2, false, true}},  // 20371, 20375, 20376
    {0x3574, 0x3574, {2, true, false}}, {0x3571, 0x3571, {2, true, false}},  // 20579, 20571
    {0x3515, 0x3515, {4, true, false}}, {0x3519, 0x3519, {4, true, false}},  // 40515, 40519
    {0x3577, 0x3577, {4, true, false}}, {0x3D17, 0x3D18, {4, true, false}},  // 779, 40517, 40518
    {0x3570, 0x3570, {2, true, false}}, {0x3D73, 0x3D74, {2, true, false}},  // 20570, 20573, 20574
    {0x3D75, 0x3D75, {2, true, true}},                                       // 20575
};

}  // namespace

// A null out only asks whether the id is known; when the id is not found, out is left untouched.
bool promise_variant_of(u16 device_id, promise_variant* out) {
    for (const variant_row& r : variants)
        if (device_id >= r.first && device_id <= r.last) {
            if (out) *out = r.variant;
            return true;
        }
    return false;
}

promise_sata::promise_sata(machine& m, pci_function& f, const json& d)
    : m_(m), f_(f), log_(m, "promise_access"), window_(m.memory(), this, WINDOW_SIZE) {
    if (!promise_variant_of(f_.word(0x02), &variant_)) throw stop("\"promise_sata\" does not know this device id");
    owners()[&f_] = this;
    const u8 empty = static_cast<u8>(d.contains("empty_status") ? json_number(d.at("empty_status")) : 0xFF);
    const json& list = d.contains("ports") ? d.at("ports") : json::array();
    if (list.size() > static_cast<size_t>(variant_.serial_ports)) throw stop("more ports than the chip has");
    for (int p = 0; p < variant_.serial_ports; ++p) {
        // The list may be shorter than the chip: remaining ports are still built, from a null
        // description, so their registers exist.
        const json& pd = static_cast<size_t>(p) < list.size() ? list[static_cast<size_t>(p)] : json();
        ports_.push_back(std::make_unique<sata_shadow_port>(m_, "port " + std::to_string(p), pd, empty));
        ports_.back()->on_intrq = [this, p] { interrupt_changed(p); };
    }
    if (variant_.parallel) {
        pata_ = std::make_unique<ide_channel>(m_, "pata");
        pata_bm_ = std::make_unique<bus_master_channel>(m_, "pata");
        pata_bm_->attach(pata_.get());
        // Evaluated whenever the engine asks, so a later change of the command register's bus
        // master bit counts without rewiring.
        pata_bm_->enabled = [this] { return (f_.word(0x04) & PCI_CMD_BUS_MASTER) != 0; };
        pata_->set_bus_master(pata_bm_.get());
        const json& pd = d.contains("pata") ? d.at("pata") : json::object();
        const char* positions[2] = {"master", "slave"};
        for (int i = 0; i < 2; ++i) {
            if (!pd.contains(positions[i]) || pd.at(positions[i]).is_null()) continue;
            const json& dd = pd.at(positions[i]);
            const std::string model = dd.value("model", std::string("ata_disk"));
            const drive_factory* make = find_drive_model(model);
            if (!make) throw stop("unknown drive model \"" + model + "\"");
            pata_->set_drive(i, (*make)(m_, std::string("pata ") + positions[i], dd));
        }
        pata_->on_intrq = [this] { interrupt_changed(PARALLEL_PORT); };
    } else if (d.contains("pata")) {
        throw stop("this chip has no parallel channel");
    }
    // Written straight into the cell, so the power-on value causes no hardware_reset call.
    cells_[STARTUP] = STARTUP_PATA_RUN;
    // The callback ignores which register was written: BAR3, the command register and the
    // interrupt line and pin all feed these two steps, and repeating them with unchanged values
    // gives the same result.
    f_.on_write = [this](u32, int, u32) {
        remap();
        update_intx();
    };
    remap();
    update_intx();
}

promise_sata::~promise_sata() {
    log_.flush();
    // The callbacks capture this, so they are cleared before the members go; the interrupt line is
    // released too, since the PIC would otherwise keep a level driven by a destroyed device.
    f_.on_write = nullptr;
    if (line_ >= 0) m_.pic().drive(line_, this, false);
    window_.unmap();
    if (pata_) pata_->on_intrq = nullptr;
    for (auto& p : ports_) p->on_intrq = nullptr;
    owners().erase(&f_);
}

promise_sata* promise_sata::of(pci_function* f) {
    auto it = owners().find(f);
    return it == owners().end() ? nullptr : it->second;
}

int promise_sata::chip_ports() const { return variant_.serial_ports + (variant_.parallel ? 1 : 0); }

u32 promise_sata::cell(u32 offset) const {
    auto it = cells_.find(offset & ~3u);
    return it == cells_.end() ? 0 : it->second;
}

// --- decoding and the line

void promise_sata::remap() { window_.follow(f_, BAR3_OFFSET); }

// Port 2 is the IDE channel only when pata_ exists; on a four-port chip it is an ordinary serial
// port. An index past the serial ports reads as not asserted.
bool promise_sata::port_interrupt(int p) const {
    if (p == PARALLEL_PORT && pata_) return pata_->intrq();
    return p < static_cast<int>(ports_.size()) && ports_[static_cast<size_t>(p)]->intrq();
}

// Bit p stands for port p, so ports 0 and 2 asserted give 0x5. Latched variants return latch_
// instead, which can still hold a bit whose port has already gone quiet.
u32 promise_sata::pending() const {
    u32 live = 0;
    for (int p = 0; p < chip_ports(); ++p)
        if (port_interrupt(p)) live |= 1u << p;
    return variant_.latched_pending ? latch_ : live;
}

// Runs on a port's change callback. A falling interrupt leaves its latch bit alone, but the INTx
// level must still be recomputed because live variants follow the port.
void promise_sata::interrupt_changed(int p) {
    if (port_interrupt(p)) latch_ |= 1u << p;
    update_intx();
}

void promise_sata::update_intx() {
    const u8 line = f_.byte(0x3C);
    const int want = line < 16 && f_.byte(0x3D) != 0 ? line : -1;
    const bool level = want >= 0 && pending() != 0 && !(f_.word(0x04) & PCI_CMD_INTX_DISABLE);
    if (line_ >= 0 && line_ != want) m_.pic().drive(line_, this, false);
    line_ = want;
    if (line_ >= 0) m_.pic().drive(line_, this, level);
    m_.touch();
}

void promise_sata::follow_pata_reset() {
    // The argument is the asserted state of reset, the inverse of the run bit: a clear bit 14
    // passes true.
    if (pata_) pata_->hardware_reset(!(cell(STARTUP) & STARTUP_PATA_RUN));
}

// --- registers

u32 promise_sata::mmio_read(u32 offset, int width) {
    // The register is read once and that value is logged, because reading again could advance the
    // data register or acknowledge an interrupt.
    const u32 v = read(offset, width);
    log_.read(offset, width, v);
    return v;
}

void promise_sata::mmio_write(u32 offset, int width, u32 value) {
    log_.write(offset, width, value);
    write(offset, width, value);
}

u32 promise_sata::read(u32 offset, int width) {
    if ((offset & ~3u) == PENDING) return mmio_lane(pending(), offset, width);
    // With four chip ports the blocks fill 0x200 to 0x3FF, ending right below SCR; with three they
    // end at 0x37F and the rest are cells. Offset 0x2A0 gives port 1 and block offset 0x20.
    if (offset >= TASK_FILE && offset < TASK_FILE + PORT_STRIDE * static_cast<u32>(chip_ports())) {
        const int p = static_cast<int>((offset - TASK_FILE) / PORT_STRIDE);
        return read_port(p, offset - TASK_FILE - PORT_STRIDE * static_cast<u32>(p), width);
    }
    // Bounded by the serial ports only, so the IDE channel has no link registers. Offset 0x504 is
    // SError of port 1, while 0x50C is past SControl and falls through to a cell.
    if (offset >= SCR && offset < SCR + SCR_STRIDE * static_cast<u32>(ports_.size()) &&
        (offset & (SCR_STRIDE - 1)) < SCONTROL + 4) {
        sata_link& link = ports_[(offset - SCR) / SCR_STRIDE]->link();
        switch ((offset & (SCR_STRIDE - 1)) & ~3u) {
        case SSTATUS: return mmio_lane(link.sstatus(), offset, width);
        case SERROR: return mmio_lane(link.serror(), offset, width);
        default: return mmio_lane(link.scontrol(), offset, width);
        }
    }
    return mmio_lane(cell(offset), offset, width);
}

void promise_sata::write(u32 offset, int width, u32 value) {
    if ((offset & ~3u) == PENDING) {
        // On live variants the write is dropped, since the bits can only change through the ports.
        if (variant_.latched_pending) {
            // The bits latch the rising edge of a port's interrupt: one still
            // asserted sets its bit again only once it has fallen and risen.
            latch_ &= ~mmio_merge(0, offset, width, value);
            update_intx();
        }
        return;
    }
    if (offset >= TASK_FILE && offset < TASK_FILE + PORT_STRIDE * static_cast<u32>(chip_ports())) {
        const int p = static_cast<int>((offset - TASK_FILE) / PORT_STRIDE);
        write_port(p, offset - TASK_FILE - PORT_STRIDE * static_cast<u32>(p), width, value);
        return;
    }
    if (offset >= SCR && offset < SCR + SCR_STRIDE * static_cast<u32>(ports_.size()) &&
        (offset & (SCR_STRIDE - 1)) < SCONTROL + 4) {
        sata_link& link = ports_[(offset - SCR) / SCR_STRIDE]->link();
        switch ((offset & (SCR_STRIDE - 1)) & ~3u) {
        case SSTATUS: return;
        // The merge starts from 0 rather than from the current SError, so bytes outside a narrow
        // access carry no ones and clear nothing.
        case SERROR: link.clear_serror(mmio_merge(0, offset, width, value)); return;
        default: link.write_scontrol(mmio_merge(link.scontrol(), offset, width, value)); return;
        }
    }
    cells_[offset & ~3u] = mmio_merge(cell(offset), offset, width, value);
    // A write to any byte of this dword passes the merged run bit on, even when the bit did not
    // change.
    if ((offset & ~3u) == STARTUP) follow_pata_reset();
}

u32 promise_sata::read_port(int p, u32 at, int width) {
    const bool parallel = p == PARALLEL_PORT && pata_;
    // Only dword-aligned offsets reach the task file: 0x1C is register 7, while 0x1D falls through
    // to the cell at the end. Register 0 is the data port and moves 16 bits; the others move a
    // byte.
    if (at < CONTROL_BLOCK && (at & 3) == 0) {
        const int reg = static_cast<int>(at / 4);
        if (parallel) return reg == 0 ? pata_->port_read(0, 2) : pata_->port_read(static_cast<u16>(reg), 1);
        sata_shadow_port& s = *ports_[static_cast<size_t>(p)];
        return reg == 0 ? s.read_data() : s.read_register(reg);
    }
    if (at == CONTROL_BLOCK)
        return parallel ? pata_->port_read(pata_control_port, 1) : ports_[static_cast<size_t>(p)]->alternate_status();
    if ((at & ~3u) == PRD_ADDRESS) return mmio_lane(prd_[p], at, width);
    if ((at & ~3u) == PORT_CONTROL) {
        // The run bit shows only while it is both stored and backed by an active engine, and the
        // interrupt bit is the port's live state, not the latch. After writing 0x80, a finished
        // engine with its interrupt asserted reads 0x08000000.
        u32 v = port_control_[p] & ~(PC_RUN | PC_INTERRUPT);
        const bool running = parallel ? (pata_bm_->status() & bm::ST_ACTIVE) != 0
                                      : ports_[static_cast<size_t>(p)]->dma_active();
        if ((port_control_[p] & PC_RUN) && running) v |= PC_RUN;
        if (port_interrupt(p)) v |= PC_INTERRUPT;
        return mmio_lane(v, at, width);
    }
    // Rebuilds the window offset so that port cells share one map with the others and cell() finds
    // them by the same key.
    const u32 offset = TASK_FILE + PORT_STRIDE * static_cast<u32>(p) + at;
    return mmio_lane(cell(offset), offset, width);
}

void promise_sata::write_port(int p, u32 at, int width, u32 value) {
    const bool parallel = p == PARALLEL_PORT && pata_;
    if (at < CONTROL_BLOCK && (at & 3) == 0) {
        const int reg = static_cast<int>(at / 4);
        if (parallel) {
            pata_->port_write(static_cast<u16>(reg), reg == 0 ? 2 : 1, reg == 0 ? (value & 0xFFFF) : (value & 0xFF));
            return;
        }
        sata_shadow_port& s = *ports_[static_cast<size_t>(p)];
        if (reg == 0) s.write_data(static_cast<u16>(value));
        else s.write_register(reg, static_cast<u8>(value));
        return;
    }
    if (at == CONTROL_BLOCK) {
        if (parallel) pata_->port_write(pata_control_port, 1, value & 0xFF);
        else ports_[static_cast<size_t>(p)]->write_device_control(static_cast<u8>(value));
        return;
    }
    if ((at & ~3u) == PRD_ADDRESS) {
        prd_[p] = mmio_merge(prd_[p], at, width, value);
        // The IDE engine has byte registers, so the address goes over low byte first: 0x12345678
        // is written as 0x78, 0x56, 0x34, 0x12. A serial port instead receives prd_ when its
        // engine starts.
        if (parallel)
            for (int i = 0; i < 4; ++i) pata_bm_->write(bm::REG_PRD + i, static_cast<u8>(prd_[p] >> (8 * i)));
        return;
    }
    if ((at & ~3u) == PORT_CONTROL) {
        // Merging with the stored value keeps the run and reset bits when a narrow write misses
        // their byte, so such a write makes no false edge.
        write_port_control(p, mmio_merge(port_control_[p], at, width, value));
        return;
    }
    const u32 offset = TASK_FILE + PORT_STRIDE * static_cast<u32>(p) + at;
    cells_[offset & ~3u] = mmio_merge(cell(offset), offset, width, value);
}

// Acts on edges between the stored and new values: from 0, writing 0x80 starts a transfer to
// memory and 0xC0 one to the drive, and going from 0xC0 to 0x40 stops it. The stored run bit
// outlives the engine, so another start needs a write with it clear first.
void promise_sata::write_port_control(int p, u32 value) {
    const u32 old = port_control_[p];
    port_control_[p] = value & ~PC_INTERRUPT;
    const bool parallel = p == PARALLEL_PORT && pata_;
    const bool to_memory = !(value & PC_TO_DRIVE);
    // Reset is handled before run, so one write raising both resets the port and then starts its
    // engine. On the IDE channel this clears the engine's command only; the channel's own reset
    // goes through STARTUP.
    if ((value & PC_RESET) && !(old & PC_RESET)) {
        if (parallel) pata_bm_->write(bm::REG_COMMAND, 0);
        else ports_[static_cast<size_t>(p)]->port_reset();
    }
    if ((value & PC_RUN) && !(old & PC_RUN)) {
        if (parallel) pata_bm_->write(bm::REG_COMMAND, bm::CMD_START | (to_memory ? bm::CMD_TO_MEMORY : 0));
        else ports_[static_cast<size_t>(p)]->start_dma(prd_[p], to_memory);
    } else if (!(value & PC_RUN) && (old & PC_RUN)) {
        if (parallel) pata_bm_->write(bm::REG_COMMAND, to_memory ? bm::CMD_TO_MEMORY : 0);
        else ports_[static_cast<size_t>(p)]->stop_dma();
    }
    m_.touch();
}

}  // namespace sim
