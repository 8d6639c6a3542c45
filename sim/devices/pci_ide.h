// A PCI IDE function: two channels, each in compatibility mode (fixed ports,
// IRQ 14 / 15) or in native mode (BAR0-BAR3, the function's interrupt line)
// as the programming interface byte says, and the SFF-8038i bus master
// behind BAR4.  A function whose class code is not 01h/01h has both channels
// native; a one-channel function (the layouts below) has its one channel
// native.  Programmable channels switch mode by a configuration write of the
// programming interface, and decoding follows BAR and command register
// writes.  The chip (ide_chip.h) adds what is its own; every configuration
// write is logged.  A native channel's interrupt is the function's INTx (held
// off by the command register's Interrupt Disable bit, shown in the status
// register's Interrupt Status bit), driven onto its line wired-OR with
// whatever else shares it.
//
// Built from the function's description (model "pci_ide"); tests reach it by
// its configuration space with pci_ide::of.
#pragma once

#include <map>
#include <memory>

#include <nlohmann/json_fwd.hpp>

#include "sim/devices/bus_master.h"
#include "sim/devices/ide_channel.h"
#include "sim/devices/ide_chip.h"
#include "sim/machine.h"

namespace sim {

// Which channels a function has: both; only the first (at BAR0/BAR1, bus
// master at BAR4); or only the chip's second one (at BAR2/BAR3, bus master
// at BAR4 + 8).
enum class ide_layout { two_channels, primary_only, secondary_only };

class pci_ide : public device, public port_device {
public:
    static constexpr u8 PI_NATIVE_0 = 0x01, PI_PROGRAMMABLE_0 = 0x02, PI_NATIVE_1 = 0x04, PI_PROGRAMMABLE_1 = 0x08,
                        PI_BUS_MASTER = 0x80;
    static constexpr u16 PCI_CMD_IO = 0x0001, PCI_CMD_BUS_MASTER = 0x0004, PCI_CMD_INTX_DISABLE = 0x0400;
    static constexpr u8 PCI_STATUS_INTERRUPT = 0x08;

    pci_ide(machine& m, pci_function& f, const nlohmann::json& description);
    ~pci_ide() override;

    // The model that owns a function's configuration space, or null.
    static pci_ide* of(pci_function* f);

    ide_channel& channel(int ch) { return *channels_[ch & 1]; }
    bus_master_channel& bus_master(int ch) { return *bm_[ch & 1]; }
    pci_function& function() { return f_; }
    machine& host() { return m_; }
    ide_layout layout() const { return layout_; }
    bool has_channel(int ch) const;
    bool native(int ch) const;
    int irq(int ch) const;  // -1: no line
    u16 bus_master_base() const { return bm_base_; }

    // Follows the configuration space (called after every configuration write).
    void remap();
    // Drives the function's lines from the channels' INTRQ as the chip lets them through.
    void update_irqs();

    u32 port_read(u16 port, int width) override;
    void port_write(u16 port, int width, u32 value) override;

private:
    machine& m_;
    pci_function& f_;
    u8 bus_, device_, function_;
    ide_layout layout_ = ide_layout::two_channels;
    std::unique_ptr<ide_chip> chip_;
    std::unique_ptr<ide_channel> channels_[2];
    std::unique_ptr<bus_master_channel> bm_[2];
    u16 bm_base_ = 0;
    u32 bm_size_ = 16;
    bool bm_mapped_ = false;
    std::map<int, bool> levels_;  // IRQ line -> level driven
};

// Registers "pci_ide" and the drive models "ata_disk" and "atapi".
void register_ide_models();

}  // namespace sim
