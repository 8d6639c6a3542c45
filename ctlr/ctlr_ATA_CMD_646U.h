// The CMD PCI646U, PCI648 and PCI649: a task-file IDE controller whose
// channels also report their interrupts in MRDMODE, a byte of the chip beside
// the bus-master registers that both channels share, and in one
// configuration byte per channel.  Both are acknowledged with the bus
// master's interrupt bit.
#pragma once

#include "ctlr/ctlr_ATA.h"

class ctlr_ATA_CMD_646U : public ctlr_ATA {
public:
    // MRDMODE, at the function's bus-master base + 1.
    static constexpr u16 MRDMODE = 1;
    static constexpr u8 MRDMODE_INTR_CH0 = 0x04;  // write 1 to clear
    static constexpr u8 MRDMODE_INTR_CH1 = 0x08;
    static constexpr u8 MRDMODE_BLOCK_CH0 = 0x10;  // the channel's interrupt kept from the line
    static constexpr u8 MRDMODE_BLOCK_CH1 = 0x20;
    // Configuration bytes holding channel 0's and channel 1's interrupt flag.
    static constexpr u32 CFR = 0x50;
    static constexpr u32 ARTTIM23 = 0x57;

    ctlr_ATA_CMD_646U(int index, const char* name, const pci_record* record);
    ~ctlr_ATA_CMD_646U() override;
    const char* class_name() const override;
    int class_name_length() const override;
    ctlr_ATA_CMD_646U* as_ctlr_ATA_CMD_646U() override;

    int bm_interrupt_pending(int ch) override;
    void clear_bm_interrupt(int ch) override;

private:
    u16 mrdmode_port() const;  // 0 without a bus master
};
