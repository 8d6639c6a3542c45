// The Promise PDC20269's memory-mapped registers: a 16 KB window at BAR5
// (decoded while the command register's memory space bit is set).  Byte
// 1101h holds channel 0's devices in hardware reset while its bit 3 is clear
// and channel 1's while bit 2 is clear; it powers on as 0Eh, both released.
// Other bytes of the window read 0 and ignore writes; every write is logged.
#include <nlohmann/json.hpp>

#include "sim/devices/ide_chip_models.h"
#include "sim/devices/pci_ide.h"
#include "sim/machine.h"

namespace sim {

namespace {

constexpr u32 window_size = 0x4000;
constexpr u32 channel_reset = 0x1101;
constexpr u8 channel_running[2] = {0x08, 0x04};
constexpr u8 power_on_reset_byte = 0x0E;

class pdc20269_chip : public ide_chip, public mmio_device {
public:
    explicit pdc20269_chip(pci_ide& ide) : ide_chip(ide), window_(ide, this, window_size) {}

    void remap() override { window_.remap(); }

    u32 mmio_read(u32 offset, int width) override {
        u32 v = 0;
        for (int i = 0; i < width; ++i)
            if (offset + u32(i) == channel_reset) v |= u32(reset_byte_) << (8 * i);
        return v;
    }
    void mmio_write(u32 offset, int width, u32 value) override {
        for (int i = 0; i < width; ++i) {
            u8 b = static_cast<u8>(value >> (8 * i));
            log_chip_write(ide_, "pdc20269", "bar5", offset + u32(i), b);
            if (offset + u32(i) != channel_reset) continue;
            reset_byte_ = b;
            for (int ch = 0; ch < 2; ++ch) ide_.channel(ch).hardware_reset(!(b & channel_running[ch]));
        }
    }

private:
    u8 reset_byte_ = power_on_reset_byte;
    chip_window window_;
};

}  // namespace

std::unique_ptr<ide_chip> make_pdc20269_chip(pci_ide& ide, const nlohmann::json&) {
    return std::make_unique<pdc20269_chip>(ide);
}

}  // namespace sim
