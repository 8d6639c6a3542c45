// The chip models of sim/devices, for make_ide_chip.
#pragma once

#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "sim/devices/ide_chip.h"

namespace sim {

std::unique_ptr<ide_chip> make_cmd64x_chip(pci_ide& ide, const nlohmann::json& options);
std::unique_ptr<ide_chip> make_hpt_chip(pci_ide& ide, const nlohmann::json& options);
std::unique_ptr<ide_chip> make_pdc20269_chip(pci_ide& ide, const nlohmann::json& options);

// A chip register written by the program, for the event log.
void log_chip_write(pci_ide& ide, const char* chip, const char* space, u32 offset, u8 value);

}  // namespace sim
