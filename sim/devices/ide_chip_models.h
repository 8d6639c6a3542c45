// The chip models of sim/devices, for make_ide_chip.
#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "sim/devices/ide_chip.h"
#include "sim/devices/memory_bar_window.h"
#include "sim/memory_bus.h"

namespace sim {

std::unique_ptr<ide_chip> make_cmd64x_chip(pci_ide& ide, const nlohmann::json& options);
std::unique_ptr<ide_chip> make_hpt_chip(pci_ide& ide, const nlohmann::json& options);
std::unique_ptr<ide_chip> make_pdc20269_chip(pci_ide& ide, const nlohmann::json& options);
// The serial-ATA chips of sata_ide.h, which their models name.
std::unique_ptr<ide_chip> make_sil311x_chip(pci_ide& ide, const nlohmann::json& options);
std::unique_ptr<ide_chip> make_ati_sata_chip(pci_ide& ide, const nlohmann::json& options);
// The Intel ICH and ULi serial-ATA chip of intel_sata.h.
std::unique_ptr<ide_chip> make_intel_sata_chip(pci_ide& ide, const nlohmann::json& options);

// A chip's memory window at BAR5, decoded while the command register's
// memory space bit is set and BAR5 is a memory BAR other than 0.
class chip_window {
public:
    chip_window(pci_ide& ide, mmio_device* device, u32 size);
    // Follows the configuration space.
    void remap();

private:
    pci_ide& ide_;
    memory_bar_window window_;
};

// A chip register written by the program, for the event log.
void log_chip_write(pci_ide& ide, const char* chip, const char* space, u32 offset, u8 value);

}  // namespace sim
