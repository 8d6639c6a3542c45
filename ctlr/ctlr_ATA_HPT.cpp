#include "ctlr/ctlr_ATA_HPT.h"

#include "ctlr/chip_config.h"
#include "platform/platform.h"

namespace {
// The chip's second channel's bus-master registers, from the function's.
constexpr u32 second_channel_busmaster = 8;
}  // namespace

// --- HPT366: the PCI function's own channel

ctlr_ATA_HPT_366::ctlr_ATA_HPT_366(int index, const char* name, const pci_record* record) : ctlr_ATA(index, name) {
    take_single_channel(*record, record->bar(0), record->bar(1), io_base(record->bar(4)));
}

ctlr_ATA_HPT_366::~ctlr_ATA_HPT_366() {
    delete_all_drives();
    drives = nullptr;
    unhook_irq();
}

const char* ctlr_ATA_HPT_366::class_name() const { return "Ctlr_ATA_HPT_366"; }
int ctlr_ATA_HPT_366::class_name_length() const { return 16; }
ctlr_ATA_HPT_366* ctlr_ATA_HPT_366::as_ctlr_ATA_HPT_366() { return this; }
int ctlr_ATA_HPT_366::is_compat_channel(int) { return 0; }

// --- HPT370

ctlr_ATA_HPT_370::ctlr_ATA_HPT_370(int index, const char* name, const pci_record* record)
    : ctlr_ATA(index, name, record) {
    chip_config::and_dword(pci, hpt::config_58, hpt::config_58_keep);
}

ctlr_ATA_HPT_370::~ctlr_ATA_HPT_370() {
    delete_all_drives();
    drives = nullptr;
}

const char* ctlr_ATA_HPT_370::class_name() const { return "Ctlr_ATA_HPT_370"; }
int ctlr_ATA_HPT_370::class_name_length() const { return 16; }
ctlr_ATA_HPT_370* ctlr_ATA_HPT_370::as_ctlr_ATA_HPT_370() { return this; }

// --- HPT372A and HPT302

ctlr_ATA_HPT_302::ctlr_ATA_HPT_302(int index, const char* name, const pci_record* record)
    : ctlr_ATA(index, name, record) {
    chip_config::and_dword(pci, hpt::config_58, hpt::config_58_keep);
}

ctlr_ATA_HPT_302::ctlr_ATA_HPT_302(int index, const char* name) : ctlr_ATA(index, name) {}

ctlr_ATA_HPT_302::~ctlr_ATA_HPT_302() {
    delete_all_drives();
    drives = nullptr;
}

const char* ctlr_ATA_HPT_302::class_name() const { return "Ctlr_ATA_HPT_302"; }
int ctlr_ATA_HPT_302::class_name_length() const { return 16; }
ctlr_ATA_HPT_302* ctlr_ATA_HPT_302::as_ctlr_ATA_HPT_302() { return this; }

int ctlr_ATA_HPT_302::service_interrupt(int irq) {
    for (int ch = 0; ch < channel_count; ++ch) {
        if (channel_irq[ch] != irq || !bm_interrupt_pending(ch)) continue;
        u16 port = static_cast<u16>(busmaster_base(ch) + hpt::bm_interrupt_ack);
        platform::outb(port, static_cast<u8>(platform::inb(port) | hpt::bm_interrupt_ack_bit));
    }
    return ctlr_ATA::service_interrupt(irq);
}

// --- HPT371 and HPT374: the chip's second channel as channel 0

ctlr_ATA_HPT_371::ctlr_ATA_HPT_371(int index, const char* name, const pci_record* record)
    : ctlr_ATA_HPT_302(index, name) {
    u32 busmaster = io_base(record->bar(4));
    take_single_channel(*record, record->bar(2), record->bar(3), busmaster ? busmaster + second_channel_busmaster : 0);
    chip_config::and_dword(pci, hpt::config_58, hpt::config_58_keep);
}

ctlr_ATA_HPT_371::~ctlr_ATA_HPT_371() {
    delete_all_drives();
    drives = nullptr;
    unhook_irq();
}

const char* ctlr_ATA_HPT_371::class_name() const { return "Ctlr_ATA_HPT_371"; }
int ctlr_ATA_HPT_371::class_name_length() const { return 16; }
ctlr_ATA_HPT_371* ctlr_ATA_HPT_371::as_ctlr_ATA_HPT_371() { return this; }
int ctlr_ATA_HPT_371::is_compat_channel(int) { return 0; }
