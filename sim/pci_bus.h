// PCI configuration space behind configuration mechanism #1: the address
// register at 0CF8h and the data window at 0CFCh-0CFFh with byte, word and
// dword lanes.  Each function is a 256-byte configuration space described by
// its header contents.
#pragma once

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <tuple>

#include "sim/port_bus.h"

namespace sim {

class pci_function {
public:
    pci_function();
    virtual ~pci_function() = default;

    std::array<u8, 256>& config() { return config_; }
    u8 byte(u32 offset) const { return config_[offset & 0xFF]; }
    u16 word(u32 offset) const;
    u32 dword(u32 offset) const;
    void set_byte(u32 offset, u8 v) { config_[offset & 0xFF] = v; }
    void set_word(u32 offset, u16 v);
    void set_dword(u32 offset, u32 v);

    // Bits a configuration write may change (1 = writable); the identity,
    // class and header type bytes are read-only.
    std::array<u8, 256>& write_mask() { return mask_; }
    // Bits a configuration write of 1 clears and of 0 leaves alone (status
    // flags of a chip); they are not in the write mask.
    std::array<u8, 256>& clear_mask() { return clear_; }
    // A base address register of the given size (a power of two): sizing
    // writes read back the size mask, as on a real function.
    void set_bar(int index, u32 value, u32 size);

    // Configuration cycles from the processor.
    virtual u32 config_read(u32 offset, int width);
    virtual void config_write(u32 offset, int width, u32 value);

    // Called after every configuration write with the bytes it addressed
    // (offset of the first, width) and the value written.
    std::function<void(u32, int, u32)> on_write;
    // Called before every configuration read with the bytes it addresses,
    // so a model can bring registers it keeps in configuration space up to
    // date (and log the access).
    std::function<void(u32, int)> on_read;

private:
    std::array<u8, 256> config_{};
    std::array<u8, 256> mask_{};
    std::array<u8, 256> clear_{};
};

class pci_bus : public port_device {
public:
    static constexpr u16 address_port = 0xCF8;
    static constexpr u16 data_port = 0xCFC;

    explicit pci_bus(port_bus& ports);
    ~pci_bus() override;

    void add(u8 bus, u8 device, u8 function, std::unique_ptr<pci_function> f);
    pci_function* find(u8 bus, u8 device, u8 function);
    u32 address() const { return address_; }

    u32 port_read(u16 port, int width) override;
    void port_write(u16 port, int width, u32 value) override;

private:
    pci_function* selected(u32* offset);

    port_bus& ports_;
    u32 address_ = 0;
    std::map<std::tuple<u8, u8, u8>, std::unique_ptr<pci_function>> functions_;
};

}  // namespace sim
