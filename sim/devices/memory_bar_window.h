// A device's window behind a memory BAR: decoded on the memory bus while
// the function's command register has memory space enabled and the BAR
// holds a memory address other than 0; moved when the BAR moves.
#pragma once

#include "sim/memory_bus.h"
#include "sim/pci_bus.h"
#include "sim/types.h"

namespace sim {

class memory_bar_window {
public:
    memory_bar_window(memory_bus& bus, mmio_device* device, u32 size) : bus_(bus), device_(device), size_(size) {}
    ~memory_bar_window() { unmap(); }
    memory_bar_window(const memory_bar_window&) = delete;
    memory_bar_window& operator=(const memory_bar_window&) = delete;

    // Follows the function's BAR at configuration offset `bar_offset`.
    void follow(const pci_function& f, u32 bar_offset);
    void unmap();

private:
    memory_bus& bus_;
    mmio_device* device_;
    u32 size_;
    bool mapped_ = false;
    u32 base_ = 0;
};

}  // namespace sim
