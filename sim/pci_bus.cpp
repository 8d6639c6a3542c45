/*
 * Answers port accesses in the 0CF8h-0CFFh range by finding a PCI function and reading or writing
 * its configuration bytes. A dword write to the address port latches bus, device, function and
 * register; a later data port access decodes that latch and goes to the chosen function. Writes
 * from the program pass through per-byte masks, while the model's own setters store bytes
 * directly.
 */
#include "sim/pci_bus.h"

namespace sim {

pci_function::pci_function() {
    mask_.fill(0xFF);
    for (u32 i : {0x00u, 0x01u, 0x02u, 0x03u, 0x08u, 0x09u, 0x0Au, 0x0Bu, 0x0Eu}) mask_[i] = 0;
    // Status bits are write-one-to-clear on hardware; keep them fixed here.
    mask_[0x06] = mask_[0x07] = 0;
    // Base address registers are fixed until a size is given.
    for (u32 i = 0x10; i < 0x28; ++i) mask_[i] = 0;
    for (u32 i = 0x2C; i < 0x30; ++i) mask_[i] = 0;
    mask_[0x3D] = 0;
}

u16 pci_function::word(u32 o) const { return static_cast<u16>(byte(o) | byte(o + 1) << 8); }
u32 pci_function::dword(u32 o) const { return word(o) | static_cast<u32>(word(o + 2)) << 16; }
void pci_function::set_word(u32 o, u16 v) {
    set_byte(o, static_cast<u8>(v));
    set_byte(o + 1, static_cast<u8>(v >> 8));
}
void pci_function::set_dword(u32 o, u32 v) {
    set_word(o, static_cast<u16>(v));
    set_word(o + 2, static_cast<u16>(v >> 16));
}

// The mask leaves the low size bits and the type bits fixed, so writing all ones reads back the
// size. With value 0xC001 and size 0x20 the writable bits are 0xFFFFFFE0, and a sizing write reads
// back 0xFFFFFFE1. Size 0 makes the whole register read-only.
void pci_function::set_bar(int index, u32 value, u32 size) {
    u32 o = 0x10 + 4 * static_cast<u32>(index);
    set_dword(o, value);
    u32 type_bits = (value & 1) ? 0x3u : 0xFu;
    u32 writable = size ? ~(size - 1) & ~type_bits : 0;
    for (u32 i = 0; i < 4; ++i) mask_[o + i] = static_cast<u8>(writable >> (8 * i));
}

u32 pci_function::config_read(u32 offset, int width) {
    if (on_read) on_read(offset, width);
    u32 v = 0;
    for (int i = 0; i < width; ++i) v |= static_cast<u32>(byte(offset + static_cast<u32>(i))) << (8 * i);
    return v;
}

void pci_function::config_write(u32 offset, int width, u32 value) {
    for (int i = 0; i < width; ++i) {
        u32 o = (offset + static_cast<u32>(i)) & 0xFF;
        u8 b = static_cast<u8>(value >> (8 * i));
        // A bit survives if it is neither writable nor cleared by a written 1. With mask 0, clear
        // mask 0x80 and stored 0x90, writing 0x80 leaves 0x10.
        u8 kept = static_cast<u8>(config_[o] & ~mask_[o] & ~(clear_[o] & b));
        config_[o] = static_cast<u8>(kept | (b & mask_[o]));
    }
    if (on_write) on_write(offset, width, value);
}

pci_bus::pci_bus(port_bus& ports) : ports_(ports) { ports_.map(address_port, 8, this); }
pci_bus::~pci_bus() { ports_.unmap(address_port, 8, this); }

// The bus owns the function; adding at an occupied address destroys the previous one, so pointers
// from find() to it go stale.
void pci_bus::add(u8 bus, u8 device, u8 function, std::unique_ptr<pci_function> f) {
    functions_[std::make_tuple(bus, device, function)] = std::move(f);
}

pci_function* pci_bus::find(u8 bus, u8 device, u8 function) {
    auto it = functions_.find(std::make_tuple(bus, device, function));
    return it == functions_.end() ? nullptr : it->second.get();
}

pci_function* pci_bus::selected(u32* offset) {
    // Bit 31 enables configuration cycles. Latch 0x80001004 selects bus 0, device 2, function 0,
    // offset 4.
    if (!(address_ & 0x80000000u)) return nullptr;
    *offset = address_ & 0xFC;
    return find(static_cast<u8>(address_ >> 16), static_cast<u8>((address_ >> 11) & 0x1F),
                static_cast<u8>((address_ >> 8) & 7));
}

u32 pci_bus::port_read(u16 port, int width) {
    if (port == address_port && width == 4) return address_;
    if (port < data_port) return width == 1 ? 0xFF : width == 2 ? 0xFFFF : 0xFFFFFFFF;
    u32 offset;
    pci_function* f = selected(&offset);
    u32 ones = width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    // An absent function reads as all ones, which is how a bus scan recognises an empty slot.
    if (!f) return ones;
    return f->config_read(offset + (port - data_port), width) & ones;
}

void pci_bus::port_write(u16 port, int width, u32 value) {
    if (port == address_port && width == 4) {
        address_ = value;
        return;
    }
    if (port < data_port) return;
    u32 offset;
    if (pci_function* f = selected(&offset)) f->config_write(offset + (port - data_port), width, value);
}

}  // namespace sim
