// The VIA 8237 serial-ATA function: two ports presented as native IDE
// channels (task file at BAR0-BAR3 as recorded, bus master at BAR4), whose
// serial-ATA registers are 32-bit I/O registers at BAR5 + 80h x port.  The
// function's line is hooked chained for the controller's lifetime.
#pragma once

#include "sata/ctlr_SA.h"

class ctlr_SA_VIA8237 : public ctlr_SA {
public:
    static constexpr u32 scr_port_stride = 0x80;

    ctlr_SA_VIA8237(int index, const char* name, const pci_record* record);
    ~ctlr_SA_VIA8237() override;
    const char* class_name() const override;
    int class_name_length() const override;
    ctlr_SA_VIA8237* as_ctlr_SA_VIA8237() override;

    u32 read_sstatus(int port) override;
    u32 read_serror(int port) override;
    void write_serror(int port, u32 value) override;
    u32 read_scontrol(int port) override;
    void write_scontrol(int port, u32 value) override;

protected:
    // The I/O base of a port's registers; 0 for a port that is not there.
    u32 scr_port_base(int port) const;

    u32 scr_base;
};
