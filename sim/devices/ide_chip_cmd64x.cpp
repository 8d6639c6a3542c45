// The CMD PCI646/648/649 family: MRDMODE at the bus-master base + 1, shared
// by both channels (bits 2 and 3 the channels' write-1-to-clear interrupt
// flags, set when the channel's INTRQ rises; bits 4 and 5 keep the channel's
// INTRQ from the function's line; the other bits keep what is written), and
// a write-1-to-clear interrupt flag per channel in configuration bytes 50h
// (bit 2, channel 0) and 57h (bit 4, channel 1).
#include <nlohmann/json.hpp>

#include "sim/description.h"
#include "sim/devices/ide_chip_models.h"
#include "sim/devices/pci_ide.h"

namespace sim {

namespace {

constexpr u32 MRDMODE = 1;
constexpr u8 MRDMODE_INTR[2] = {0x04, 0x08};
constexpr u8 MRDMODE_BLOCK[2] = {0x10, 0x20};
constexpr u8 MRDMODE_FLAGS = 0x0C;
constexpr u32 config_flag_byte[2] = {0x50, 0x57};
constexpr u8 config_flag_bit[2] = {0x04, 0x10};
constexpr u16 device_pci646 = 0x0646;
constexpr u8 pci646u_revision = 0x03;

class cmd64x_chip : public ide_chip {
public:
    cmd64x_chip(pci_ide& ide, const nlohmann::json& options) : ide_chip(ide) {
        pci_function& f = ide_.function();
        // A PCI646 described without a revision is the PCI646U.
        if (f.word(0x02) == device_pci646 && f.byte(0x08) == 0) f.set_byte(0x08, pci646u_revision);
        for (int ch = 0; ch < 2; ++ch) {
            f.clear_mask()[config_flag_byte[ch]] |= config_flag_bit[ch];
            f.write_mask()[config_flag_byte[ch]] &= static_cast<u8>(~config_flag_bit[ch]);
        }
        if (options.contains("mrdmode")) mrdmode_ = static_cast<u8>(json_number(options.at("mrdmode")));
        if (!options.value("pio_bm_interrupt", true))
            for (int ch = 0; ch < 2; ++ch) ide_.bus_master(ch).pio_sets_interrupt = false;
    }

    bool bus_master_read(u32 offset, u8& value) override {
        if (offset != MRDMODE) return false;
        value = mrdmode_;
        return true;
    }
    bool bus_master_write(u32 offset, u8 value) override {
        if (offset != MRDMODE) return false;
        log_chip_write(ide_, "cmd64x", "bus_master", offset, value);
        u8 flags = static_cast<u8>(mrdmode_ & MRDMODE_FLAGS & ~value);
        mrdmode_ = static_cast<u8>((value & ~MRDMODE_FLAGS) | flags);
        ide_.update_irqs();
        return true;
    }
    void intrq_changed(int ch, bool level) override {
        if (level && !level_[ch]) {
            mrdmode_ |= MRDMODE_INTR[ch];
            pci_function& f = ide_.function();
            f.set_byte(config_flag_byte[ch], static_cast<u8>(f.byte(config_flag_byte[ch]) | config_flag_bit[ch]));
        }
        level_[ch] = level;
    }
    bool intrq_blocked(int ch) const override { return mrdmode_ & MRDMODE_BLOCK[ch]; }

private:
    u8 mrdmode_ = 0;
    bool level_[2] = {false, false};
};

}  // namespace

std::unique_ptr<ide_chip> make_cmd64x_chip(pci_ide& ide, const nlohmann::json& options) {
    return std::make_unique<cmd64x_chip>(ide, options);
}

}  // namespace sim
