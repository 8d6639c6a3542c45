// The ATI SB600 and SB700: their serial-ATA registers, and the switch from
// AHCI to legacy operation and back.
#include "sata/ctlr_SA_ATI.h"

#include "hw/pci.h"

using namespace ati_ahci;

namespace {
constexpr u32 switch_settle_ms = 1;        // SB600: after the HBA reset
constexpr u32 engine_settle_ms = 25;       // after each engine or GHC change
constexpr u32 restore_reset_settle_ms = 100;
constexpr u32 comreset_hold_ms = 1;
constexpr u32 comreset_settle_ms = 50;
constexpr u32 legacy_settle_ms = 10;       // SB700: after GHC := IE
}  // namespace

// --- both

ctlr_SA_ATI::ctlr_SA_ATI(int index, const char* name, const pci_record* record, u32 window_size)
    : ctlr_SA_AHCI(index, name, record, window_size) {}

u32 ctlr_SA_ATI::read_sstatus(int p) { return read_scr(p, port(PxSSTS, physical_port(p))); }
u32 ctlr_SA_ATI::read_serror(int p) { return read_scr(p, port(PxSERR, physical_port(p))); }
void ctlr_SA_ATI::write_serror(int p, u32 v) { write_scr(p, port(PxSERR, physical_port(p)), v); }
u32 ctlr_SA_ATI::read_scontrol(int p) { return read_scr(p, port(PxSCTL, physical_port(p))); }
void ctlr_SA_ATI::write_scontrol(int p, u32 v) { write_scr(p, port(PxSCTL, physical_port(p)), v); }

template <class Read, class Done>
bool ctlr_SA_ATI::poll(Read read, Done done, u32 limit_ms) {
    timer_mark mark;
    clock.start(mark);
    while (!done(read()))
        if (clock.elapsed_ms(mark) > limit_ms) return false;
    return true;
}

// --- SB600

ctlr_SA_ATI_SB600::ctlr_SA_ATI_SB600(int index, const char* name, const pci_record* record)
    : ctlr_SA_ATI(index, name, record, window_size) {
    switch_to_legacy();
}

ctlr_SA_ATI_SB600::~ctlr_SA_ATI_SB600() { restore(); }

const char* ctlr_SA_ATI_SB600::class_name() const { return "Ctlr_SA_ATI_SB600"; }
int ctlr_SA_ATI_SB600::class_name_length() const { return 17; }
ctlr_SA_ATI_SB600* ctlr_SA_ATI_SB600::as_ctlr_SA_ATI_SB600() { return this; }

void ctlr_SA_ATI_SB600::switch_to_legacy() {
    if (!window_usable()) return;
    auto ghc = [this] { return read_window(GHC); };
    auto reset_done = [](u32 v) { return (v & GHC_HR) == 0; };
    saved_ghc = ghc();
    if (saved_ghc & GHC_AE) {
        write_window(GHC, GHC_HR);
        poll(ghc, reset_done, hr_limit_ms);
        clock.wait_ms(switch_settle_ms);
    }
    write_window(GHC, GHC_IE);
}

void ctlr_SA_ATI_SB600::restore() {
    if (!window_usable() || !(saved_ghc & GHC_AE)) return;
    auto ghc = [this] { return read_window(GHC); };
    write_window(GHC, GHC_HR);
    clock.wait_ms(engine_settle_ms);
    poll(ghc, [](u32 v) { return (v & GHC_HR) == 0; }, hr_limit_ms);
    clock.wait_ms(restore_reset_settle_ms);
    write_window(GHC, saved_ghc);
}

// --- SB700

ctlr_SA_ATI_SB700::ctlr_SA_ATI_SB700(int index, const char* name, const pci_record* record)
    : ctlr_SA_ATI(index, name, record, window_size), saved_port_ie{}, saved_port_cmd{} {
    switch_to_legacy();
}

ctlr_SA_ATI_SB700::~ctlr_SA_ATI_SB700() { restore(); }

const char* ctlr_SA_ATI_SB700::class_name() const { return "Ctlr_SA_ATI_SB700"; }
int ctlr_SA_ATI_SB700::class_name_length() const { return 17; }
ctlr_SA_ATI_SB700* ctlr_SA_ATI_SB700::as_ctlr_SA_ATI_SB700() { return this; }

void ctlr_SA_ATI_SB700::select_hba_register(u32 offset) {
    platform::outl(pci::config_address_port, pci.config_address + index_register);
    platform::outl(pci::config_data_port, offset);
    platform::outl(pci::config_address_port, pci.config_address + data_register);
}

u32 ctlr_SA_ATI_SB700::read_hba_dword(u32 offset, int through_mmio) {
    if (through_mmio) return read_window(offset);
    select_hba_register(offset);
    u32 v = platform::inl(pci::config_data_port);
    platform::outl(pci::config_address_port, 0);
    return v;
}

void ctlr_SA_ATI_SB700::write_hba_dword(u32 offset, u32 value, int through_mmio) {
    if (through_mmio) {
        write_window(offset, value);
        return;
    }
    select_hba_register(offset);
    platform::outl(pci::config_data_port, value);
    platform::outl(pci::config_address_port, 0);
}

namespace {
constexpr int mmio = 1, by_index = 0;
}

void ctlr_SA_ATI_SB700::switch_to_legacy() {
    if (!window_usable()) return;
    saved_ghc = read_hba_dword(GHC, by_index);
    if (!(saved_ghc & GHC_AE)) return;
    for (int p = 0; p < ports; ++p) {
        const u32 cmd = port(PxCMD, p);
        auto read_cmd = [this, cmd] { return read_hba_dword(cmd, mmio); };
        saved_port_ie[p] = read_hba_dword(port(PxIE, p), mmio);
        saved_port_cmd[p] = read_cmd();
        write_hba_dword(cmd, read_cmd() & ~PxCMD_ST, mmio);
        clock.wait_ms(engine_settle_ms);
        poll(read_cmd, [](u32 v) { return (v & PxCMD_CR) == 0; }, engine_limit_ms);
        write_hba_dword(cmd, read_cmd() & ~PxCMD_FRE, mmio);
        clock.wait_ms(engine_settle_ms);
        poll(read_cmd, [](u32 v) { return (v & PxCMD_FR) == 0; }, engine_limit_ms);
    }
    write_hba_dword(GHC, saved_ghc & ~GHC_IE, mmio);
    clock.wait_ms(engine_settle_ms);
    write_hba_dword(GHC, 0, mmio);
    write_hba_dword(GHC, GHC_HR, mmio);
    poll([this] { return read_hba_dword(GHC, mmio); }, [](u32 v) { return (v & GHC_HR) == 0; }, hr_limit_ms);
    write_hba_dword(GHC, GHC_IE, mmio);
    clock.wait_ms(legacy_settle_ms);
}

void ctlr_SA_ATI_SB700::restore() {
    if (!window_usable() || !(saved_ghc & GHC_AE)) return;
    write_hba_dword(GHC, GHC_HR, mmio);
    clock.wait_ms(engine_settle_ms);
    poll([this] { return read_hba_dword(GHC, by_index); }, [](u32 v) { return (v & GHC_HR) == 0; }, hr_limit_ms);
    clock.wait_ms(restore_reset_settle_ms);
    write_hba_dword(GHC, saved_ghc & ~GHC_IE, by_index);
    for (int p = 0; p < ports; ++p) restore_port(p);
    write_hba_dword(GHC, saved_ghc, by_index);
}

void ctlr_SA_ATI_SB700::restore_port(int p) {
    const u32 cmd = port(PxCMD, p);
    auto read_cmd = [this, cmd] { return read_hba_dword(cmd, by_index); };
    write_hba_dword(port(PxSCTL, p), SCTL_COMRESET, by_index);
    clock.wait_ms(comreset_hold_ms);
    write_hba_dword(port(PxSCTL, p), SCTL_IDLE, by_index);
    clock.wait_ms(comreset_settle_ms);
    write_hba_dword(port(PxSERR, p), read_hba_dword(port(PxSERR, p), mmio), by_index);
    // A port without a device gets only the COMRESET and the SError clear.
    if (!(read_hba_dword(port(PxSSTS, p), by_index) & SSTS_DET_PRESENT)) return;
    write_hba_dword(cmd, read_hba_dword(cmd, mmio) | PxCMD_FRE, by_index);
    clock.wait_ms(engine_settle_ms);
    poll(read_cmd, [](u32 v) { return (v & PxCMD_FR) != 0; }, engine_limit_ms);
    if (saved_port_cmd[p] & PxCMD_ST) {
        write_hba_dword(cmd, read_cmd() | PxCMD_ST, by_index);
        clock.wait_ms(engine_settle_ms);
        poll(read_cmd, [](u32 v) { return (v & PxCMD_CR) != 0; }, engine_limit_ms);
    }
    write_hba_dword(cmd, saved_port_cmd[p], by_index);
    write_hba_dword(port(PxIE, p), saved_port_ie[p], by_index);
}
