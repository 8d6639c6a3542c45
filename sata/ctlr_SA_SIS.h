// The SiS 180 serial-ATA function: two ports presented as native IDE
// channels (task file at BAR0-BAR3 as recorded, bus master at BAR4), whose
// serial-ATA registers lie in configuration space or, as configuration
// dword 54h says, in I/O at BAR5 (+40h for the second port).  In
// configuration space the chip has no SError the driver may use: it reads
// FFFFFFFFh and takes no writes.
#pragma once

#include "sata/ctlr_SA.h"

class ctlr_SA_SIS : public ctlr_SA {
public:
    static constexpr u32 scr_control_offset = 0x54;
    static constexpr u32 scr_io_bit = 0x04000000;      // bit 26: registers in I/O at BAR5
    static constexpr u32 scr_config_bit = 0x40000000;  // bit 30: registers in configuration space
    static constexpr u32 config_sstatus[2] = {0xC0, 0xD0};
    static constexpr u32 config_scontrol[2] = {0xC8, 0xD8};
    static constexpr u32 io_port_stride = 0x40;
    static constexpr u32 serror_in_config = 0xFFFFFFFF;

    ctlr_SA_SIS(int index, const char* name, const pci_record* record);
    ~ctlr_SA_SIS() override;
    const char* class_name() const override;
    int class_name_length() const override;

    u32 read_sstatus(int port) override;
    u32 read_serror(int port) override;
    void write_serror(int port, u32 value) override;
    u32 read_scontrol(int port) override;
    void write_scontrol(int port, u32 value) override;

    // Declared after the operations of ctlr_SA.
    virtual ctlr_SA_SIS* as_ctlr_SA_SIS();

private:
    u32 read_config(u32 offset);
    void write_config(u32 offset, u32 value);
    // The I/O base of a port's registers; 0 for a port that is not there.
    u32 io_port_base(int port) const;

    u16 scr_in_config;
    u16 scr_in_io;
};
