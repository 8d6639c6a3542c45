// A PCI function that shares its level-triggered INTx line with others
// (model "irq_sharer"), together with the resident handler its own driver
// installed on the line before any program ran.
//
// It raises its line `count` times, the first after `first_ms` and the next
// `period_ms` after the previous one was served, and keeps the line asserted
// until its status register (BAR0, an I/O BAR of 16 ports) is acknowledged
// by writing 1.  The handler stands in the line's vector from power-on:
// when entered it acknowledges a pending request, counts it as served and,
// when the line is still in service at the interrupt controllers, sends the
// end-of-interrupt; then it returns (it chains to nothing).
#pragma once

#include <nlohmann/json.hpp>

#include "sim/machine.h"

namespace sim {

class irq_sharer : public device, public port_device {
public:
    static constexpr u8 ST_PENDING = 0x01;

    irq_sharer(machine& m, pci_function& f, const nlohmann::json& description);
    ~irq_sharer() override;

    static irq_sharer* of(pci_function* f);

    unsigned raised() const { return raised_; }
    unsigned served() const { return served_; }
    unsigned handler_entries() const { return entries_; }
    bool asserted() const { return pending_; }
    u16 base() const { return base_; }

    u32 port_read(u16 port, int width) override;
    void port_write(u16 port, int width, u32 value) override;

private:
    static void handler();
    void enter();
    void schedule(u64 after_ns);
    void drive();

    machine& m_;
    pci_function& f_;
    u16 base_ = 0;
    int line_ = -1;
    unsigned count_ = 0, raised_ = 0, served_ = 0, entries_ = 0;
    u64 first_ns_ = 0, period_ns_ = 0;
    u64 event_ = 0;
    bool pending_ = false;
};

}  // namespace sim
