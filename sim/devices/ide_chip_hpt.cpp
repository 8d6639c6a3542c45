// The HighPoint chips: a 256-byte bus-master space whose first 16 bytes are
// the SFF-8038i registers; the rest keep what is written, and writes of the
// channels' interrupt acknowledge bytes (+89h for the first channel, +91h
// for the second) are logged.  Configuration dword 58h is an ordinary one.
#include <nlohmann/json.hpp>

#include "sim/devices/ide_chip_models.h"
#include "sim/devices/pci_ide.h"

namespace sim {

namespace {

constexpr u32 sff_size = 16;
constexpr u32 space_size = 256;
constexpr u32 interrupt_ack[2] = {0x89, 0x91};

class hpt_chip : public ide_chip {
public:
    using ide_chip::ide_chip;

    u32 bus_master_size() const override { return space_size; }
    bool bus_master_read(u32 offset, u8& value) override {
        if (offset < sff_size || offset >= space_size) return false;
        value = space_[offset];
        return true;
    }
    bool bus_master_write(u32 offset, u8 value) override {
        if (offset < sff_size || offset >= space_size) return false;
        if (offset == interrupt_ack[0] || offset == interrupt_ack[1]) log_chip_write(ide_, "hpt", "bus_master", offset, value);
        space_[offset] = value;
        return true;
    }

private:
    u8 space_[space_size] = {};
};

}  // namespace

std::unique_ptr<ide_chip> make_hpt_chip(pci_ide& ide, const nlohmann::json&) { return std::make_unique<hpt_chip>(ide); }

}  // namespace sim
