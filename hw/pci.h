// PCI configuration mechanism #1 and the bus scan that turns the PCI bus into
// a list of function snapshots, following PCI-to-PCI bridges and extra host
// bridges to decide how many buses exist.
#pragma once

#include "hw/types.h"

// A snapshot of one PCI function: where it is and its first 64 bytes of
// configuration space.
struct pci_record {
    u8 bus = 0;
    u8 device = 0;
    u8 function = 0;
    u32 config_address = 0;
    u32 header[16] = {};
    u8 header_type = 0;

    u16 vendor_id() const { return static_cast<u16>(header[0]); }
    u16 device_id() const { return static_cast<u16>(header[0] >> 16); }
    u8 config_byte(u32 offset) const { return static_cast<u8>(header[(offset >> 2) & 15] >> (8 * (offset & 3))); }
    u16 config_word(u32 offset) const {
        return static_cast<u16>(config_byte(offset) | config_byte(offset + 1) << 8);
    }
    u8 revision() const { return config_byte(0x08); }
    u8 prog_if() const { return config_byte(0x09); }
    u8 subclass() const { return config_byte(0x0A); }
    u8 base_class() const { return config_byte(0x0B); }
    u32 bar(int i) const { return header[4 + i]; }
    u8 interrupt_line() const { return config_byte(0x3C); }
};

namespace pci {
constexpr u16 config_address_port = 0xCF8;
constexpr u16 config_data_port = 0xCFC;
constexpr u32 config_enable = 0x80000000u;
constexpr u16 vendor_none = 0xFFFF;
constexpr u8 class_bridge = 0x06;
constexpr u8 subclass_host_bridge = 0x00;
constexpr u8 subclass_pci_bridge = 0x04;
constexpr u8 header_multi_function = 0x80;
constexpr u8 header_layout_mask = 0x7F;
constexpr u32 offset_header_type = 0x0E;
constexpr u32 offset_subordinate_bus = 0x1A;
}  // namespace pci

u32 pci_config_address(u16 bus, u16 device, u8 function);
pci_record* pci_read_header(pci_record* record);
pci_record* pci_record_create(u8 bus, u8 device, u8 function);
// The functions present, in scan order, closed by a record whose vendor id is
// 0xFFFF; released with delete[].  Null when the array cannot be had.
pci_record* pci_scan();
