#include "sim/devices/irq_sharer.h"

#include <vector>

#include "sim/description.h"

namespace sim {

using nlohmann::json;

namespace {

std::map<pci_function*, irq_sharer*>& owners() {
    static std::map<pci_function*, irq_sharer*> m;
    return m;
}
std::vector<irq_sharer*>& live() {
    static std::vector<irq_sharer*> v;
    return v;
}

constexpr u32 BAR0_OFFSET = 0x10;
constexpr u16 bar_ports = 16;
constexpr u8 ocw3_read_isr = 0x0B, nonspecific_eoi = 0x20;

u8 vector_of_line(int line) { return static_cast<u8>(line < 8 ? 0x08 + line : 0x70 + line - 8); }

}  // namespace

irq_sharer::irq_sharer(machine& m, pci_function& f, const json& d) : m_(m), f_(f) {
    owners()[&f_] = this;
    live().push_back(this);
    base_ = static_cast<u16>(f_.dword(BAR0_OFFSET) & 0xFFFC);
    if (!(f_.dword(BAR0_OFFSET) & 1) || base_ == 0) throw stop("\"irq_sharer\" needs an I/O BAR0");
    m_.ports().map(base_, bar_ports, this);
    const u8 line = f_.byte(0x3C);
    if (line >= 16 || f_.byte(0x3D) == 0) throw stop("\"irq_sharer\" needs an interrupt line");
    line_ = line;
    const json& irq = d.contains("interrupts") ? d.at("interrupts") : json::object();
    count_ = irq.contains("count") ? json_number(irq.at("count")) : 10;
    first_ns_ = u64(irq.contains("first_ms") ? json_number(irq.at("first_ms")) : 50) * ns_per_ms;
    period_ns_ = u64(irq.contains("period_ms") ? json_number(irq.at("period_ms")) : 20) * ns_per_ms;

    // The resident driver's handler, entered straight from the vector.
    platform::pm_vector wrapper;
    if (m_.make_wrapper(&irq_sharer::handler, &wrapper) != 0) throw stop("no wrapper for the sharer's handler");
    m_.set_pm_vector(vector_of_line(line_), wrapper);
    pic_pair& pic = m_.pic();
    if (line_ >= 8) pic.set_masks(static_cast<u8>(pic.master().imr & ~0x04), static_cast<u8>(pic.slave().imr & ~(1u << (line_ - 8))));
    else pic.set_masks(static_cast<u8>(pic.master().imr & ~(1u << line_)), pic.slave().imr);
    if (count_) schedule(first_ns_);
}

irq_sharer::~irq_sharer() {
    if (event_) m_.clock().cancel(event_);
    if (line_ >= 0) m_.pic().drive(line_, this, false);
    m_.ports().unmap(base_, bar_ports, this);
    owners().erase(&f_);
    for (auto it = live().begin(); it != live().end(); ++it)
        if (*it == this) {
            live().erase(it);
            break;
        }
}

irq_sharer* irq_sharer::of(pci_function* f) {
    auto it = owners().find(f);
    return it == owners().end() ? nullptr : it->second;
}

void irq_sharer::schedule(u64 after_ns) {
    event_ = m_.clock().schedule_in(after_ns, [this] {
        event_ = 0;
        pending_ = true;
        ++raised_;
        m_.log_event({{"event", "sharer_raise"}, {"n", raised_}});
        drive();
    });
}

void irq_sharer::drive() {
    m_.pic().drive(line_, this, pending_);
    m_.touch();
}

u32 irq_sharer::port_read(u16 port, int) { return port == base_ && pending_ ? ST_PENDING : 0; }

void irq_sharer::port_write(u16 port, int, u32 value) {
    if (port != base_ || !(value & ST_PENDING) || !pending_) return;
    pending_ = false;
    ++served_;
    m_.log_event({{"event", "sharer_served"}, {"n", served_}});
    drive();
    if (raised_ < count_) schedule(period_ns_);
}

// Runs as the resident driver's code: through the platform, like any program.
void irq_sharer::handler() {
    for (irq_sharer* s : live()) s->enter();
}

void irq_sharer::enter() {
    ++entries_;
    if (platform::inb(base_) & ST_PENDING) platform::outb(base_, ST_PENDING);
    const bool slave = line_ >= 8;
    platform::outb(slave ? 0xA0 : 0x20, ocw3_read_isr);
    const u8 isr = platform::inb(slave ? 0xA0 : 0x20);
    if (!(isr & (1u << (line_ & 7)))) return;
    if (slave) platform::outb(0xA0, nonspecific_eoi);
    platform::outb(0x20, nonspecific_eoi);
}

}  // namespace sim
