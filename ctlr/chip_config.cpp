#include "ctlr/chip_config.h"

#include "platform/platform.h"

namespace chip_config {

namespace {
constexpr u32 dword_of(u32 offset) { return offset & ~3u; }
constexpr u16 lane_port(u32 offset) { return static_cast<u16>(pci::config_data_port + (offset & 3)); }
}  // namespace

u8 and_byte(const pci_record& record, u32 offset, u8 keep) {
    platform::outl(pci::config_address_port, record.config_address | dword_of(offset));
    u8 value = platform::inb(lane_port(offset));
    platform::outb(lane_port(offset), static_cast<u8>(value & keep));
    platform::outl(pci::config_address_port, 0);
    return value;
}

u32 and_dword(const pci_record& record, u32 offset, u32 keep) {
    platform::outl(pci::config_address_port, record.config_address | dword_of(offset));
    u32 value = platform::inl(pci::config_data_port);
    platform::outl(pci::config_data_port, value & keep);
    platform::outl(pci::config_address_port, 0);
    return value;
}

}  // namespace chip_config
