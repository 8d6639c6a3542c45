#include "sim/devices/ide_chip.h"

#include <nlohmann/json.hpp>

#include "sim/devices/ide_chip_models.h"
#include "sim/devices/pci_ide.h"
#include "sim/machine.h"

namespace sim {

namespace {

// A chip with nothing of its own beyond SFF-8038i.  The Acard ATP865's byte
// 4Ah and the HighPoint dword 58h are ordinary configuration bytes that
// keep what is written.
class plain_chip : public ide_chip {
public:
    using ide_chip::ide_chip;
};

}  // namespace

namespace {
constexpr u32 bar5 = 0x24;
}  // namespace

chip_window::chip_window(pci_ide& ide, mmio_device* device, u32 size)
    : ide_(ide), window_(ide.host().memory(), device, size) {}

void chip_window::remap() { window_.follow(ide_.function(), bar5); }

void log_chip_write(pci_ide& ide, const char* chip, const char* space, u32 offset, u8 value) {
    ide.host().log_event(
        {{"event", "chip_register_write"}, {"chip", chip}, {"space", space}, {"offset", offset}, {"value", value}});
}

std::unique_ptr<ide_chip> make_ide_chip(pci_ide& ide, const std::string& name, const nlohmann::json& options) {
    if (name == "plain" || name == "acard" || name == "sis963" || name == "csb5")
        return std::make_unique<plain_chip>(ide);
    if (name == "cmd64x") return make_cmd64x_chip(ide, options);
    if (name == "hpt") return make_hpt_chip(ide, options);
    if (name == "pdc20269") return make_pdc20269_chip(ide, options);
    if (name == "sil311x") return make_sil311x_chip(ide, options);
    if (name == "ati_sata") return make_ati_sata_chip(ide, options);
    if (name == "intel_sata") return make_intel_sata_chip(ide, options);
    throw stop("unknown \"chip\" value \"" + name + "\"");
}

}  // namespace sim
