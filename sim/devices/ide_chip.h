// The chip-specific part of a PCI IDE function: what a chip adds to the
// SFF-8038i register set (bytes of its own in the bus-master space or in a
// memory window, interrupt flags and masks, channel resets), chosen by the
// function's "chip" key.  The function model asks its chip on every access
// to the bus-master space, on every change of a channel's INTRQ and after
// every configuration write.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "sim/types.h"

namespace sim {

class pci_ide;

class ide_chip {
public:
    explicit ide_chip(pci_ide& ide) : ide_(ide) {}
    virtual ~ide_chip() = default;
    ide_chip(const ide_chip&) = delete;
    ide_chip& operator=(const ide_chip&) = delete;

    // Bytes decoded at BAR4 (the SFF-8038i registers are the first 16).
    virtual u32 bus_master_size() const { return 16; }
    // A byte of the bus-master space the chip answers itself; false leaves
    // it to the SFF-8038i registers.
    virtual bool bus_master_read(u32 offset, u8& value) {
        (void)offset;
        (void)value;
        return false;
    }
    virtual bool bus_master_write(u32 offset, u8 value) {
        (void)offset;
        (void)value;
        return false;
    }
    // A channel's INTRQ changed.
    virtual void intrq_changed(int ch, bool level) {
        (void)ch;
        (void)level;
    }
    // True while the chip keeps the channel's INTRQ from the function's line.
    virtual bool intrq_blocked(int ch) const {
        (void)ch;
        return false;
    }
    // The configuration space changed (BARs, command register).
    virtual void remap() {}
    // A configuration write (offset of its first byte, width, value), before
    // the function follows it with remap.
    virtual void config_written(u32 offset, int width, u32 value) {
        (void)offset;
        (void)width;
        (void)value;
    }
    // False while the chip keeps a channel's task file off the bus (its
    // ports float); the function then leaves the channel unmapped.
    virtual bool channel_decoded(int ch) const {
        (void)ch;
        return true;
    }

protected:
    pci_ide& ide_;
};

// The chip of a function: "plain" (nothing of its own), "cmd64x", "hpt",
// "acard", "pdc20269", "sis963" or "csb5"; options from "chip_options".
// Throws sim::stop for a name it does not know.
std::unique_ptr<ide_chip> make_ide_chip(pci_ide& ide, const std::string& name, const nlohmann::json& options);

}  // namespace sim
