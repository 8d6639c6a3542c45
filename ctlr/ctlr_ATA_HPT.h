// The HighPoint chips.  The HPT366 serves one channel per PCI function, the
// HPT370, HPT372A and HPT302 both channels of one function, and the HPT371
// and HPT374 classes drive the chip's second channel as their only one.
// Every class but the HPT366 clears the low 24 bits of configuration dword
// 58h at start; the HPT302 family also acknowledges each channel's
// interrupt in a byte of the chip beside the channel's bus-master registers.
//
// The one-channel classes hook their line into ctlr::hook only; their
// destructors release it.
#pragma once

#include "ctlr/ctlr_ATA.h"

namespace hpt {
// Configuration dword whose low 24 bits are cleared at start.
constexpr u32 config_58 = 0x58;
constexpr u32 config_58_keep = 0xFF000000;
// Interrupt acknowledge byte, relative to the channel's bus-master base.
constexpr u16 bm_interrupt_ack = 0x89;
constexpr u8 bm_interrupt_ack_bit = 0x04;
}  // namespace hpt

class ctlr_ATA_HPT_366 : public ctlr_ATA {
public:
    ctlr_ATA_HPT_366(int index, const char* name, const pci_record* record);
    ~ctlr_ATA_HPT_366() override;
    const char* class_name() const override;
    int class_name_length() const override;
    ctlr_ATA_HPT_366* as_ctlr_ATA_HPT_366() override;
    // The channel's bases are the function's BARs whatever its class code says.
    int is_compat_channel(int ch) override;
};

class ctlr_ATA_HPT_370 : public ctlr_ATA {
public:
    ctlr_ATA_HPT_370(int index, const char* name, const pci_record* record);
    ~ctlr_ATA_HPT_370() override;
    const char* class_name() const override;
    int class_name_length() const override;
    ctlr_ATA_HPT_370* as_ctlr_ATA_HPT_370() override;
};

class ctlr_ATA_HPT_302 : public ctlr_ATA {
public:
    ctlr_ATA_HPT_302(int index, const char* name, const pci_record* record);
    ~ctlr_ATA_HPT_302() override;
    const char* class_name() const override;
    int class_name_length() const override;
    ctlr_ATA_HPT_302* as_ctlr_ATA_HPT_302() override;
    int service_interrupt(int irq) override;

protected:
    // For the one-channel class: no record, no channels.
    ctlr_ATA_HPT_302(int index, const char* name);
};

class ctlr_ATA_HPT_371 : public ctlr_ATA_HPT_302 {
public:
    ctlr_ATA_HPT_371(int index, const char* name, const pci_record* record);
    ~ctlr_ATA_HPT_371() override;
    const char* class_name() const override;
    int class_name_length() const override;
    ctlr_ATA_HPT_371* as_ctlr_ATA_HPT_371() override;
    // The channel's bases are the function's BARs whatever its class code says.
    int is_compat_channel(int ch) override;
};
