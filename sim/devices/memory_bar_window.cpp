/*
 * Keeps a device mapped at its BAR's address by comparing the registers with the recorded mapping,
 * so calls that find nothing changed do nothing.
 */
#include "sim/devices/memory_bar_window.h"

namespace sim {

namespace {
constexpr u16 PCI_CMD_MEMORY = 0x0002;
}  // namespace

void memory_bar_window::follow(const pci_function& f, u32 bar_offset) {
    const u32 bar = f.dword(bar_offset);
    const u32 base = bar & ~0xFu;
    const bool want = (f.word(0x04) & PCI_CMD_MEMORY) && !(bar & 1) && base != 0;
    // The old mapping goes first; a moved BAR is then mapped afresh below.
    if (mapped_ && (!want || base != base_)) unmap();
    if (want && !mapped_) {
        base_ = base;
        bus_.map_device(base_, size_, device_);
        mapped_ = true;
    }
}

void memory_bar_window::unmap() {
    if (!mapped_) return;
    bus_.unmap_device(device_);
    mapped_ = false;
}

}  // namespace sim
