// The Marvell 6081 run as two native IDE channels with its serial-ATA
// registers at BAR5 + 80h x port, built as the VIA 8237 is.  Nothing in the
// system chooses it; it is constructed by hand.
#pragma once

#include "sata/ctlr_SA.h"

class ctlr_SA_MV6081 : public ctlr_SA {
public:
    static constexpr u32 scr_port_stride = 0x80;

    ctlr_SA_MV6081(int index, const char* name, const pci_record* record);
    ~ctlr_SA_MV6081() override;
    const char* class_name() const override;
    int class_name_length() const override;

    u32 read_sstatus(int port) override;
    u32 read_serror(int port) override;
    void write_serror(int port, u32 value) override;
    u32 read_scontrol(int port) override;
    void write_scontrol(int port, u32 value) override;

    // Declared after the operations of ctlr_SA.
    virtual ctlr_SA_MV6081* as_ctlr_SA_MV6081();

private:
    u32 scr_port_base(int port) const;

    u32 scr_base;
};
