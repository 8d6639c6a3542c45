// The ATI SB600 and SB700 in legacy (IDE) operation: window chips whose
// BAR5 window is the AHCI register file.  A chip the BIOS left in AHCI mode
// (GHC.AE set) is switched to legacy operation at construction and put back
// at destruction; the SB700 reaches part of its register file through its
// configuration index/data pair at 78h/7Ch instead of the window, exactly
// where its switch and restore need it.
//
// The engine polls of both have limits of their own: the HBA reset 1 s, a
// port's CR or FR 500 ms; a poll that reaches its limit goes on with the
// next step.  Without a usable window neither switch nor restore does
// anything.
#pragma once

#include "sata/ctlr_SA_AHCI.h"

// AHCI registers of the window (offsets of port p: + 0x80 * p).
namespace ati_ahci {
constexpr u32 GHC = 0x04;
constexpr u32 GHC_HR = 1u << 0, GHC_IE = 1u << 1, GHC_AE = 1u << 31;
constexpr u32 PORT_STRIDE = 0x80;
constexpr u32 PxIE = 0x114, PxCMD = 0x118, PxSSTS = 0x128, PxSCTL = 0x12C, PxSERR = 0x130;
constexpr u32 PxCMD_ST = 1u << 0, PxCMD_FRE = 1u << 4, PxCMD_FR = 1u << 14, PxCMD_CR = 1u << 15;
constexpr u32 SCTL_COMRESET = 0x301, SCTL_IDLE = 0x300;  // IPM 3 with DET 1, then DET 0
constexpr u32 SSTS_DET_PRESENT = 1u << 0;
constexpr int ports = 6;  // the restore and the switch touch AHCI ports 0-5
constexpr u32 port(u32 reg, int p) { return reg + PORT_STRIDE * static_cast<u32>(p); }
}  // namespace ati_ahci

// What both ATI classes share: the serial-ATA registers at the AHCI port
// offsets and the bounded polls.
class ctlr_SA_ATI : public ctlr_SA_AHCI {
public:
    static constexpr u32 hr_limit_ms = 1000;
    static constexpr u32 engine_limit_ms = 500;

    u32 read_sstatus(int port) override;
    u32 read_serror(int port) override;
    void write_serror(int port, u32 value) override;
    u32 read_scontrol(int port) override;
    void write_scontrol(int port, u32 value) override;

protected:
    ctlr_SA_ATI(int index, const char* name, const pci_record* record, u32 window_size);

    // Reads `read()` until `done(value)` holds or more than `limit_ms` have
    // passed; answers whether it held.
    template <class Read, class Done>
    bool poll(Read read, Done done, u32 limit_ms);
};

class ctlr_SA_ATI_SB600 : public ctlr_SA_ATI {
public:
    static constexpr u32 window_size = 768;

    ctlr_SA_ATI_SB600(int index, const char* name, const pci_record* record);
    ~ctlr_SA_ATI_SB600() override;
    const char* class_name() const override;
    int class_name_length() const override;
    virtual ctlr_SA_ATI_SB600* as_ctlr_SA_ATI_SB600();

private:
    void switch_to_legacy();
    void restore();
};

class ctlr_SA_ATI_SB700 : public ctlr_SA_ATI {
public:
    static constexpr u32 window_size = 1024;
    static constexpr u32 index_register = 0x78, data_register = 0x7C;

    ctlr_SA_ATI_SB700(int index, const char* name, const pci_record* record);
    ~ctlr_SA_ATI_SB700() override;
    const char* class_name() const override;
    int class_name_length() const override;
    virtual ctlr_SA_ATI_SB700* as_ctlr_SA_ATI_SB700();

    // A register of the AHCI file: through the window (through_mmio 1) or
    // through the configuration index/data pair (0).
    u32 read_hba_dword(u32 offset, int through_mmio);
    void write_hba_dword(u32 offset, u32 value, int through_mmio);

private:
    void switch_to_legacy();
    void restore();
    void restore_port(int p);
    void select_hba_register(u32 offset);

    u32 saved_port_ie[ati_ahci::ports];
    u32 saved_port_cmd[ati_ahci::ports];
};
