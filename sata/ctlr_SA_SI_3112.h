// The SiI 3112 (two ports) and 3114 (four ports): window chips whose
// SControl, SStatus and SError lie at 0x100, 0x104 and 0x108 of each port's
// register block in BAR5, port p's block at 0x80 * p (ports 2 and 3 of the
// 3114 from 0x300).  The 3114 answers the 3112's type name.
#pragma once

#include "sata/ctlr_SA_AHCI.h"

class ctlr_SA_SI_3112 : public ctlr_SA_AHCI {
public:
    static constexpr u32 window_size = 512;

    ctlr_SA_SI_3112(int index, const char* name, const pci_record* record);
    const char* class_name() const override;
    int class_name_length() const override;
    ctlr_SA_SI_3112* as_ctlr_SA_SI_3112() override;
    u32 read_sstatus(int port) override;
    u32 read_serror(int port) override;
    void write_serror(int port, u32 value) override;
    u32 read_scontrol(int port) override;
    void write_scontrol(int port, u32 value) override;
};

class ctlr_SA_SI_3114 : public ctlr_SA_AHCI {
public:
    static constexpr u32 window_size = 1024;

    ctlr_SA_SI_3114(int index, const char* name, const pci_record* record);
    const char* class_name() const override;
    int class_name_length() const override;
    u32 read_sstatus(int port) override;
    u32 read_serror(int port) override;
    void write_serror(int port, u32 value) override;
    u32 read_scontrol(int port) override;
    void write_scontrol(int port, u32 value) override;
    virtual ctlr_SA_SI_3114* as_ctlr_SA_SI_3114();
};

// Window offsets of a SiI port's serial-ATA registers.
namespace sii_scr {
constexpr u32 SCONTROL = 0x100, SSTATUS = 0x104, SERROR = 0x108;
constexpr u32 PORT_STRIDE = 0x80;
constexpr u32 UPPER_PAIR = 0x200;  // ports 2-3 of the 3114: 0x300 + 0x80 * (p mod 2)
// The register's offset for port p (of a 3114 when `four_ports`).
constexpr u32 offset(u32 reg, int p, bool four_ports) {
    return reg + PORT_STRIDE * static_cast<u32>(p % 2) + ((four_ports && p >= 2) ? UPPER_PAIR : 0);
}
}  // namespace sii_scr
