// The host bus adapter as a whole: its PCI function (ABAR decoding, INTx),
// the generic host control registers, the HBA reset, the BIOS's presets and
// the register log.
#include "sim/devices/ahci.h"

#include "sim/description.h"
#include "sim/devices/registry.h"
#include "sim/devices/sata_devices.h"

namespace sim {

using nlohmann::json;
using namespace ahci;

namespace {

// Maps a PCI function to the adapter behind it, for of(). Every adapter, embedded or not, enters
// itself in build() and leaves in its destructor. The function-local static is constructed on
// first use.
std::map<pci_function*, ahci_hba*>& owners() {
    static std::map<pci_function*, ahci_hba*> m;
    return m;
}

constexpr u32 ABAR_OFFSET = 0x24;  // BAR5
constexpr u16 PCI_CMD_MEMORY = 0x0002, PCI_CMD_BUS_MASTER = 0x0004, PCI_CMD_INTX_DISABLE = 0x0400;
constexpr u32 NCS_32_SLOTS = 31;
constexpr u32 ISS_GEN2 = 2;

// Where the BIOS puts each port's command list and received-FIS area.
constexpr u32 BIOS_CLB_BASE = 0x4000, BIOS_FB_BASE = 0xC000;
// A command list is 32 headers of 32 bytes. With 32 ports the lists run from 0x4000 up to exactly
// 0xC000, where the received-FIS areas begin, so neither base can move without checking the other.
constexpr u32 CLB_SIZE = 0x400;
// PxCMD as the BIOS leaves a port with a device (spun up, powered, FIS
// receive and command list running) and one without.
constexpr u32 BIOS_CMD_RUNNING = PxCMD_ST | PxCMD_SUD | PxCMD_POD | PxCMD_FRE;
constexpr u32 BIOS_CMD_IDLE = PxCMD_SUD | PxCMD_POD;
constexpr u32 BIOS_SCTL = 0x300;

u32 number_or(const json& d, const char* key, u32 fallback) {
    return d.contains(key) ? json_number(d.at(key)) : fallback;
}

}  // namespace

// The standalone form hooks the function's configuration writes, since the command register, BAR5
// and the interrupt line all decide where the adapter decodes and whether it interrupts. The hook
// captures this, so the destructor has to remove it.
ahci_hba::ahci_hba(machine& m, pci_function& f, const json& d) : m_(m), f_(f) {
    build(d);
    f_.on_write = [this](u32, int, u32) {
        remap();
        update_intx();
    };
    remap();
    update_intx();
}

ahci_hba::ahci_hba(machine& m, pci_function& f, const json& d, ahci_embedding embedding)
    : m_(m), f_(f), embedding_(std::move(embedding)), embedded_(true) {
    build(d);
    remap();
    update_intx();
}

void ahci_hba::build(const json& d) {
    owners()[&f_] = this;
    const json& hba = d.contains("hba") ? d.at("hba") : json::object();
    const json& port_list = d.contains("ports") ? d.at("ports") : json::array();
    // The port count defaults to the number of port descriptions but at least 1, so an empty
    // description still yields a one-port adapter.
    u32 count = number_or(hba, "ports", std::max<u32>(1, static_cast<u32>(port_list.size())));
    if (count < 1 || count > MAX_PORTS) throw stop("an AHCI adapter has 1 to 32 ports");
    if (port_list.size() > count) throw stop("more port descriptions than the adapter's \"ports\"");
    // By default the low count bits are set, for example 6 ports give 0x3F. A full 32 is handled
    // apart because shifting a 32-bit value by 32 is undefined.
    pi_ = number_or(hba, "implemented", count == 32 ? 0xFFFFFFFFu : (1u << count) - 1);
    // Widened to 64 bits before multiplying: 5,000,000 microseconds is 5,000,000,000 ns, which
    // does not fit in a u32. The fallback divides the default back into microseconds.
    options_.hr_ns = u64(number_or(hba, "hr_us", static_cast<u32>(options_.hr_ns / ns_per_us))) * ns_per_us;
    options_.cr_ns = u64(number_or(hba, "cr_us", static_cast<u32>(options_.cr_ns / ns_per_us))) * ns_per_us;
    options_.fr_ns = u64(number_or(hba, "fr_us", static_cast<u32>(options_.fr_ns / ns_per_us))) * ns_per_us;
    options_.fr_never_sets = hba.value("fr_never_sets", false);
    options_.cr_never_drops = hba.value("cr_never_drops", false);
    options_.fr_never_drops = hba.value("fr_never_drops", false);
    options_.stale_signature = hba.value("stale_signature", false);
    options_.hr_stuck = hba.value("hr_stuck", false);
    options_.err_sets_dhrs = hba.value("err_sets_dhrs", false);
    options_.dps_never_sets = hba.value("dps_never_sets", false);
    // The port count is stored zero-based: 6 ports give 5 | 31 << 8 | 2 << 20 = 0x00201F05. CAP
    // must be complete before the loop below, because each port's constructor reads CAP_SSS from
    // it.
    cap_ = (count - 1) | NCS_32_SLOTS << CAP_NCS_SHIFT | ISS_GEN2 << CAP_ISS_SHIFT;
    if (hba.value("staggered_spin_up", false)) cap_ |= CAP_SSS;
    if (hba.value("ahci_only", false)) cap_ |= CAP_SAM;

    for (u32 p = 0; p < count; ++p) {
        // Ports past the end of the list, and null entries, get an empty description, so a list
        // can skip a port without shifting the ones after it.
        const json& pd = p < port_list.size() && !port_list[p].is_null() ? port_list[p] : json::object();
        ports_.push_back(std::make_unique<ahci_port>(m_, *this, static_cast<int>(p), pd));
        // With an embedding the owner alone supplies devices and a "drive" in the description is
        // not looked at. A null result leaves the port empty.
        if (embedding_.device_of_port) {
            ahci_port& port = *ports_.back();
            if (auto dev = embedding_.device_of_port(static_cast<int>(p), port.link())) port.attach(std::move(dev));
        } else if (pd.contains("drive") && !pd.at("drive").is_null()) {
            ahci_port& port = *ports_.back();
            std::string name = "port " + std::to_string(p);
            port.attach(make_sata_device(m_, name, pd.at("drive"), port.link()));
        }
    }
    // This needs the devices attached, since a port's default PxCMD depends on having one. It also
    // precedes power-on, so the first FIS from a device finds FIS receive and its area already set
    // up.
    apply_bios(d.contains("bios") ? d.at("bios") : json::object());
    for (auto& p : ports_) p->link().power_on();
}

// An embedded adapter has no write hook of its own, so its owner has to call this after changing
// the command register, BAR5 or the interrupt registers. Otherwise the decoding and the interrupt
// line stay as they were.
void ahci_hba::config_written() {
    remap();
    update_intx();
}

void ahci_hba::tell_ghc() {
    if (embedding_.ghc_changed) embedding_.ghc_changed();
}

// Undoes everything that still points at this object: the write hook (only if this adapter set
// it), the pending reset event, the raised interrupt line and the memory window.
ahci_hba::~ahci_hba() {
    flush_reads();
    if (!embedded_) f_.on_write = nullptr;
    if (hr_event_) m_.clock().cancel(hr_event_);
    if (level_ && line_ >= 0) m_.pic().lower(line_);
    if (mapped_) m_.memory().unmap_device(this);
    ports_.clear();
    owners().erase(&f_);
}

ahci_hba* ahci_hba::of(pci_function* f) {
    auto it = owners().find(f);
    return it == owners().end() ? nullptr : it->second;
}

void ahci_hba::apply_bios(const json& bios) {
    std::string mode = bios.value("mode", std::string("ahci"));
    // In legacy mode the ports keep their constructor state and no BIOS areas are recorded. AE
    // still reads 1 on an AHCI-only adapter, which cannot leave AHCI mode.
    if (mode == "legacy") {
        ghc_ = (cap_ & CAP_SAM) ? GHC_AE : 0;
        return;
    }
    if (mode != "ahci") throw stop("unknown \"bios\" mode \"" + mode + "\"");
    ghc_ = GHC_AE | (bios.value("interrupts", true) ? GHC_IE : 0);
    const json& presets = bios.contains("ports") ? bios.at("ports") : json::array();
    for (size_t p = 0; p < ports_.size(); ++p) {
        // Ports missing from PI get neither a preset nor memory areas, yet their index still
        // counts, so port p's areas do not depend on which others are implemented.
        if (!(pi_ & (1u << p))) continue;
        const json& preset = p < presets.size() && !presets[p].is_null() ? presets[p] : json::object();
        ahci_port& port = *ports_[p];
        u32 clb = BIOS_CLB_BASE + static_cast<u32>(p) * CLB_SIZE;
        u32 fb = BIOS_FB_BASE + static_cast<u32>(p) * RFIS_SIZE;
        u32 cmd = number_or(preset, "cmd", port.device() ? BIOS_CMD_RUNNING : BIOS_CMD_IDLE);
        port.bios_preset(clb, fb, cmd, number_or(preset, "ie", 0), number_or(preset, "sctl", BIOS_SCTL));
        bios_areas_[clb] = CLB_SIZE;
        bios_areas_[fb] = RFIS_SIZE;
    }
}

bool ahci_hba::bus_master_enabled() const { return (f_.word(0x04) & PCI_CMD_BUS_MASTER) != 0; }

// --- decoding and the interrupt line

void ahci_hba::remap() {
    // Decoding needs the memory space bit, a memory BAR (bit 0 clear) and a nonzero base. The low
    // four bits are type flags, not address.
    u32 bar = f_.dword(ABAR_OFFSET);
    u32 base = bar & ~0xFu;
    bool want = (f_.word(0x04) & PCI_CMD_MEMORY) && !(bar & 1) && base != 0;
    // A window that stays put is left alone, so unrelated configuration writes cause no remapping.
    // When the base moves, the old window goes first and the next block maps the new one.
    if (mapped_ && (!want || base != abar_)) {
        m_.memory().unmap_device(this);
        mapped_ = false;
    }
    if (want && !mapped_) {
        u32 writable = 0;
        for (u32 i = 0; i < 4; ++i) writable |= u32(f_.write_mask()[ABAR_OFFSET + i]) << (8 * i);
        u32 size = writable ? (~writable & ~0xFu) + 1 : PORT_BASE + PORT_SIZE * static_cast<u32>(ports_.size());
        abar_ = base;
        m_.memory().map_device(abar_, size, this);
        mapped_ = true;
    }
}

// Recomputes the level from scratch and touches the interrupt controller only on a change, so it
// may be called freely after anything that could matter.
void ahci_hba::update_intx() {
    u8 line = f_.byte(0x3C);
    // A line of 16 or more, such as 0xFF, or an interrupt pin of 0 means the function is not
    // routed, and -1 stands for that.
    int want_line = line < 16 && f_.byte(0x3D) != 0 ? line : -1;
    bool level = want_line >= 0 && (ghc_ & GHC_IE) && is_ != 0 && !(f_.word(0x04) & PCI_CMD_INTX_DISABLE);
    // The old line is lowered before the new one is raised, and line_ is updated only afterwards,
    // so moving from 10 to 11 while active releases 10 first.
    if (level_ && (want_line != line_ || !level)) m_.pic().lower(line_);
    if (level && (!level_ || want_line != line_)) m_.pic().raise(want_line);
    line_ = want_line;
    level_ = level;
    m_.touch();
}

// Only adds bits to IS. A port whose own condition has ended keeps its bit here until software
// writes a 1 to it.
void ahci_hba::port_interrupt_changed() {
    for (size_t p = 0; p < ports_.size(); ++p)
        if (ports_[p]->interrupt_pending()) is_ |= 1u << p;
    update_intx();
}

// --- registers

u32 ahci_hba::read_register(u32 offset) {
    switch (offset) {
    case CAP: return cap_;
    case GHC: return ghc_;
    case IS: return is_;
    case PI: return pi_;
    case VS: return VERSION_1_3;
    default: break;
    }
    if (offset < PORT_BASE) return 0;
    // Offset 0x1A8 is 0xA8 past the port base, hence port 1, register 0x28 (PxSSTS). Offsets
    // beyond the last port read 0.
    u32 p = (offset - PORT_BASE) / PORT_SIZE;
    if (p >= ports_.size()) return 0;
    return ports_[p]->read((offset - PORT_BASE) % PORT_SIZE);
}

void ahci_hba::write_register(u32 offset, u32 value) {
    switch (offset) {
    case GHC: write_ghc(value); return;
    case IS:
        // Write 1 to clear, then collect again: a port that still has an enabled PxIS bit sets its
        // IS bit straight back. Software must therefore clear PxIS before IS for the line to drop.
        is_ &= ~value;
        port_interrupt_changed();
        return;
    case CAP:
    case PI:
    case VS: return;
    default: break;
    }
    if (offset < PORT_BASE) return;
    u32 p = (offset - PORT_BASE) / PORT_SIZE;
    if (p >= ports_.size()) return;
    ports_[p]->write((offset - PORT_BASE) % PORT_SIZE, value);
}

void ahci_hba::write_ghc(u32 value) {
    if (ghc_ & GHC_HR) return;  // nothing is taken while the reset runs
    // On an adapter with CAP_SAM, AE is forced to 1 whatever is written.
    u32 ae = (cap_ & CAP_SAM) ? GHC_AE : (value & GHC_AE);
    ghc_ = (ghc_ & ~(GHC_IE | GHC_AE)) | (value & GHC_IE) | ae;
    if (value & GHC_HR) {
        ghc_ |= GHC_HR;
        m_.log_event({{"event", "ahci_hba_reset"}, {"stuck", options_.hr_stuck}});
        // A stuck reset schedules nothing, so HR stays set and the check at the top ignores every
        // later GHC write. An event id of 0 means none is pending.
        if (!options_.hr_stuck) hr_event_ = m_.clock().schedule_in(options_.hr_ns, [this] {
            hr_event_ = 0;
            reset_done();
        });
    }
    update_intx();
    tell_ghc();
}

void ahci_hba::reset_done() {
    // Rebuilding GHC from nothing is what clears HR, and it also drops IE, so software has to
    // enable interrupts again after a reset.
    ghc_ = (cap_ & CAP_SAM) ? GHC_AE : 0;
    is_ = 0;
    for (auto& p : ports_) p->hba_reset((cap_ & CAP_SSS) != 0);
    update_intx();
    tell_ghc();
}

// --- the bus side, with the register log

void ahci_hba::flush_reads() {
    if (!last_read_count_) return;
    json e = {{"event", "ahci_read"}, {"offset", last_read_offset_}, {"value", last_read_value_}};
    if (last_read_count_ > 1) e["repeat"] = last_read_count_;
    last_read_count_ = 0;
    last_read_offset_ = ~0u;
    m_.log_event(std::move(e));
}

void ahci_hba::log_access(bool read, u32 offset, u32 value) {
    if (read && offset == last_read_offset_ && value == last_read_value_) {
        ++last_read_count_;
        return;
    }
    flush_reads();
    if (read) {
        last_read_offset_ = offset;
        last_read_value_ = value;
        last_read_count_ = 1;
        return;
    }
    m_.log_event({{"event", "ahci_write"}, {"offset", offset}, {"value", value}});
}

u32 ahci_hba::read_by_index(u32 offset) {
    flush_reads();
    u32 v = read_register(offset & ~3u);
    m_.log_event({{"event", "ahci_index_read"}, {"offset", offset}, {"value", v}});
    return v;
}

void ahci_hba::write_by_index(u32 offset, u32 value) {
    flush_reads();
    m_.log_event({{"event", "ahci_index_write"}, {"offset", offset}, {"value", value}});
    write_register(offset & ~3u, value);
}

void ahci_hba::log_fault(const std::string& what, u32 offset, u32 value) {
    flush_reads();
    ++faults_seen_;
    m_.log_event({{"event", "ahci_fault"}, {"fault", what}, {"offset", offset}, {"value", value}});
}

// A narrow or unaligned read still answers from its dword: a byte read at 0x129 reads 0x128 and
// returns bits 8 to 15. The fault entry carries the width in place of a value, and the access log
// shows the whole dword.
u32 ahci_hba::mmio_read(u32 offset, int width) {
    u32 dword = offset & ~3u;
    if (width != 4 || offset & 3) log_fault("access narrower than a dword", offset, static_cast<u32>(width));
    u32 v = read_register(dword);
    log_access(true, dword, v);
    if (width == 4 && !(offset & 3)) return v;
    v >>= 8 * (offset & 3);
    return width == 1 ? (v & 0xFF) : width == 2 ? (v & 0xFFFF) : v;
}

void ahci_hba::mmio_write(u32 offset, int width, u32 value) {
    // Only an aligned dword write reaches a register. Anything else is logged as a fault and
    // changes nothing.
    if (width != 4 || offset & 3) {
        log_fault("access narrower than a dword", offset, value);
        return;
    }
    // Logged before it is carried out, so events the write sets off follow it in the log.
    log_access(false, offset, value);
    write_register(offset, value);
}

void register_ahci_model() {
    register_model("ahci", [](machine& m, pci_function& f, const json& d) { m.add_device<ahci_hba>(m, f, d); });
}

}  // namespace sim
