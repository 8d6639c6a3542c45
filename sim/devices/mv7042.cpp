// The chip as a whole: its PCI function (BAR0 decoding), the global
// registers with the PCI master stop and the global soft reset, and the
// register log.  The ports are in mv7042_port.cpp.
#include "sim/devices/mv7042.h"

#include <map>

#include "sim/description.h"
#include "sim/devices/registry.h"

namespace sim {

using nlohmann::json;
using namespace mv;

namespace {

// Filled by the constructor and emptied by the destructor, so of() finds only live models. The
// static inside the function is built on first use, whatever the order of static initialisation
// elsewhere.
std::map<pci_function*, mv7042*>& owners() {
    static std::map<pci_function*, mv7042*> m;
    return m;
}

constexpr u32 BAR0_OFFSET = 0x10;
constexpr u16 PCI_CMD_BUS_MASTER = 0x0004;
// 22000h + 4 x 2000h = 2A000h, the first offset past the port registers.
constexpr u32 PORTS_END = PORT_BASE + PORT_STRIDE * PORTS;

}  // namespace

mv7042::mv7042(machine& m, pci_function& f, const json& d)
    : m_(m), f_(f), window_(m.memory(), this, WINDOW_SIZE) {
    owners()[&f_] = this;
    const json chip = d.contains("chip") && d.at("chip").is_object() ? d.at("chip") : json::object();
    phy_values_ = chip.value("phy_values", false);
    // The option is in microseconds while the clock counts nanoseconds, so 5 becomes 5000.
    if (chip.contains("drain_us")) drain_ns_ = u64(json_number(chip.at("drain_us"))) * ns_per_us;
    never_empty_ = chip.value("never_empty", false);
    const json port_list = d.contains("ports") ? d.at("ports") : json::array();
    if (!port_list.is_array() || port_list.size() > PORTS) throw stop("an mv7042 has at most 4 \"ports\"");
    for (int p = 0; p < PORTS; ++p) {
        const size_t i = static_cast<size_t>(p);
        // A missing or null entry still makes a port, one with no device. The register decoding
        // indexes ports_ directly and relies on all four being there.
        const json& pd = i < port_list.size() && !port_list[i].is_null() ? port_list[i] : json::object();
        ports_.push_back(std::make_unique<mv7042_port>(*this, p, pd));
    }
    for (auto& p : ports_) p->link().power_on();
    // Any configuration write may change the BAR or the command register, so each one re-evaluates
    // the window. The call after it covers a BAR that was already programmed.
    f_.on_write = [this](u32, int, u32) { remap(); };
    remap();
}

mv7042::~mv7042() {
    // The last run of reads is still unlogged here. The callback holds this and the window leads
    // to the ports, so both go before the ports are destroyed.
    flush_reads();
    f_.on_write = nullptr;
    window_.unmap();
    ports_.clear();
    owners().erase(&f_);
}

mv7042* mv7042::of(pci_function* f) {
    auto it = owners().find(f);
    return it == owners().end() ? nullptr : it->second;
}

bool mv7042::bus_master_enabled() const { return (f_.word(0x04) & PCI_CMD_BUS_MASTER) != 0; }

void mv7042::remap() { window_.follow(f_, BAR0_OFFSET); }

// --- the PCI master and the global soft reset

bool mv7042::master_empty() const {
    // The bit needs the stop request, no port with an active DMA engine, and the drain time
    // passed. Without the stop request an idle master does not show empty either.
    if (never_empty_ || !(main_command_ & STOP_MASTER)) return false;
    for (const auto& p : ports_)
        if (p->dma_in_flight()) return false;
    return m_.clock().now() >= empty_at_;
}

// Nothing is stored, because master_empty() looks at the ports on each call. A port calls this
// when its engine ends.
void mv7042::master_cycle_ended() { m_.touch(); }

u32 mv7042::read_global(u32 offset) {
    // Master empty is worked out at the read and is not part of main_command_. A register that was
    // never written reads 0.
    if (offset == PCI_MAIN_COMMAND) return main_command_ | (master_empty() ? MASTER_EMPTY : 0);
    if (offset == RESET_CONFIG) return phy_values_ ? RESET_CONFIG_PHY_VALUES : 0;
    for (const auto& r : globals_)
        if (r.first == offset) return r.second;
    return 0;
}

void mv7042::write_global(u32 offset, u32 value) {
    if (offset == RESET_CONFIG) return;
    if (offset != PCI_MAIN_COMMAND) {
        for (auto& r : globals_)
            if (r.first == offset) {
                r.second = value;
                return;
            }
        globals_.emplace_back(offset, value);
        return;
    }
    const u32 old = main_command_;
    // Only the two request bits are kept, so a written master-empty bit has no effect.
    main_command_ = value & (STOP_MASTER | GLOBAL_RESET);
    // Only the change from 0 to 1 starts the drain; writing the stop bit again while it is set
    // does not extend it.
    if ((value & STOP_MASTER) && !(old & STOP_MASTER)) {
        // The cycles still in flight drain before the master shows empty.
        empty_at_ = m_.clock().now() + drain_ns_;
        // The end of the drain changes what a read returns without any register access, so the
        // machine is touched at that moment.
        if (drain_ns_) m_.clock().schedule_in(drain_ns_, [this] { m_.touch(); });
    }
    // The reset also acts on the change from 0 to 1. Writing 14h sets stop and reset together:
    // with idle ports and no drain time it is taken at once, with a drain time it is refused. A
    // refused request stays stored too, so the bit must be written clear before the next try.
    if (!(value & GLOBAL_RESET) || (old & GLOBAL_RESET)) return;
    if (!master_empty()) {
        log_fault("global soft reset while the PCI master is not stopped and empty", offset, value);
        return;
    }
    m_.log_event({{"event", "mv7042_global_reset"}});
    // main_command_ is not cleared, so the master stays stopped after the reset until the host
    // clears the bit.
    globals_.clear();
    for (auto& p : ports_) p->global_reset();
}

// --- the bus side, with the register log

u32 mv7042::mmio_read(u32 offset, int width) {
    // Offset 24228h is 2228h past the port base: port 1, register 228h.
    u32 v;
    if (offset >= PORT_BASE && offset < PORTS_END)
        v = ports_[(offset - PORT_BASE) / PORT_STRIDE]->read((offset - PORT_BASE) % PORT_STRIDE, width);
    else
        v = read_global(offset);
    if (width == 1) v &= 0xFF;
    else if (width == 2) v &= 0xFFFF;
    log_access(true, offset, width, v);
    return v;
}

void mv7042::mmio_write(u32 offset, int width, u32 value) {
    if (width == 1) value &= 0xFF;
    else if (width == 2) value &= 0xFFFF;
    // Logged before it takes effect, so faults and events the write causes come after it in the
    // log.
    log_access(false, offset, width, value);
    if (offset >= PORT_BASE && offset < PORTS_END)
        ports_[(offset - PORT_BASE) / PORT_STRIDE]->write((offset - PORT_BASE) % PORT_STRIDE, width, value);
    else
        write_global(offset, value);
}

void mv7042::flush_reads() {
    if (!last_read_count_) return;
    json e = {{"event", "mv7042_read"}, {"offset", last_read_offset_}, {"value", last_read_value_}};
    if (last_read_count_ > 1) e["repeat"] = last_read_count_;
    last_read_count_ = 0;
    // No offset inside the window equals FFFFFFFFh, so the next read starts a new run.
    last_read_offset_ = ~0u;
    m_.log_event(std::move(e));
}

// A polling loop would flood the log, so a run of equal reads is only counted. Three reads of D30h
// with one value become a single event with repeat 3, written when a different read, a write, a
// fault or the destructor ends the run.
void mv7042::log_access(bool read, u32 offset, int width, u32 value) {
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
    m_.log_event({{"event", "mv7042_write"}, {"offset", offset}, {"width", width}, {"value", value}});
}

void mv7042::log_fault(const std::string& what, u32 offset, u32 value) {
    // The reads that led up to the fault are written out first, to keep the log in order.
    flush_reads();
    ++faults_seen_;
    m_.log_event({{"event", "mv7042_fault"}, {"fault", what}, {"offset", offset}, {"value", value}});
}

void register_mv7042_model() {
    register_model("mv7042", [](machine& m, pci_function& f, const json& d) { m.add_device<mv7042>(m, f, d); });
}

}  // namespace sim
