// The AHCI switch-off and restore of the Intel "(shadow)" parts, their AHCI
// register access and the made-up SStatus of the ICH8 and the ESB2.
#include "sata/ctlr_SA_Intel_ICH8.h"

#include "platform/platform.h"
#include "sata/AHCI/ahci_registers.h"

namespace {

using namespace ahci_reg;

constexpr int bar5_dword = 9;
constexpr u32 PCI_BAR_IO = 0x01;
constexpr u32 io_bar_flags = 0xF;
// Configuration dword ACh: bits 3:0 the BAR's configuration offset in
// dwords (4-9: BAR0-BAR5), bits 15:4 the pair's offset in that BAR in dwords.
constexpr u32 pair_bar_mask = 0xF, pair_first_bar = 4, pair_last_bar = 9;
constexpr u32 pair_offset_shift = 4, pair_offset_mask = 0xFFF;
constexpr u32 sctl_comreset = 0x301;
constexpr u32 ssts_det_mask = 0xF, ssts_det_offline = 0xF;
constexpr u32 ssts_present = 0x1;
constexpr u32 ich8_pcs_offset = 0x92;
constexpr u32 esb2_pcs_offset = 0x90;

}  // namespace

ctlr_SA_Intel_ICH8::ctlr_SA_Intel_ICH8(int index, const char* name, const pci_record* record)
    : ctlr_SA_Intel_ICH6(index, name, record), register_window(), register_selector(0), index_port(0), data_port(0),
      pair_ok(false), saved_ghc(0),
      saved_port_cmd{}, saved_port_ie{}, saved_port_sctl{} {
    // The record copy keeps BAR5 as found.
    map_register_window(record->header[bar5_dword], window_size, register_window, register_selector);
    locate_pair(*record);
    // Without a window there is no AHCI state to look at: the part is
    // treated as one found with AE clear.
    if (!register_selector) return;
    saved_ghc = read_ahci_register(GHC, 1);
    if (!(saved_ghc & GHC_AE)) return;
    switch_ahci_off();
}

ctlr_SA_Intel_ICH8::~ctlr_SA_Intel_ICH8() {
    if (register_selector && (saved_ghc & GHC_AE)) restore_ahci();
    release_register_window(register_window, register_selector);
}

const char* ctlr_SA_Intel_ICH8::class_name() const { return "Ctlr_SA_Intel_ICH8"; }
int ctlr_SA_Intel_ICH8::class_name_length() const { return 18; }
ctlr_SA_Intel_ICH8* ctlr_SA_Intel_ICH8::as_ctlr_SA_Intel_ICH8() { return this; }

void ctlr_SA_Intel_ICH8::locate_pair(const pci_record& found) {
    const u32 s = read_config_dword(pair_location_offset);
    const u32 bar_dword = s & pair_bar_mask;
    if (bar_dword < pair_first_bar || bar_dword > pair_last_bar) return;
    const u32 bar = found.header[bar_dword];
    if (!(bar & PCI_BAR_IO) || (bar & ~io_bar_flags) == 0) return;
    index_port = (bar & ~io_bar_flags) + ((s >> pair_offset_shift) & pair_offset_mask) * 4;
    data_port = index_port + 4;
    pair_ok = index_port + 4 <= 0xFFFC;
}

u32 ctlr_SA_Intel_ICH8::read_ahci_register(u32 offset, int through_window) {
    if (through_window || !pair_ok)
        return register_selector ? platform::peekl(static_cast<u16>(register_selector), offset) : 0;
    platform::outl(static_cast<u16>(index_port), offset);
    return platform::inl(static_cast<u16>(data_port));
}

void ctlr_SA_Intel_ICH8::write_ahci_register(u32 offset, u32 value, int through_window) {
    if (through_window || !pair_ok) {
        if (register_selector) platform::pokel(static_cast<u16>(register_selector), offset, value);
        return;
    }
    platform::outl(static_cast<u16>(index_port), offset);
    platform::outl(static_cast<u16>(data_port), value);
}

void ctlr_SA_Intel_ICH8::change_port_command(int port, u32 set, u32 clear, int through_window) {
    const u32 offset = port_register(port, PxCMD);
    write_ahci_register(offset, (read_ahci_register(offset, through_window) | set) & ~clear, through_window);
}

bool ctlr_SA_Intel_ICH8::await_bits(u32 offset, u32 mask, u32 want, u32 limit_ms, int through_window) {
    timer_mark mark;
    clock.start(mark);
    while ((read_ahci_register(offset, through_window) & mask) != want)
        if (clock.elapsed_ms(mark) > limit_ms) return false;
    return true;
}

void ctlr_SA_Intel_ICH8::switch_ahci_off() {
    const u32 pi = read_ahci_register(PI, 0);
    for (int i = 0; i < saved_ports; ++i) {
        saved_port_cmd[i] = saved_port_ie[i] = saved_port_sctl[i] = 0;
        if (!(pi & (1u << i))) continue;
        saved_port_cmd[i] = read_ahci_register(port_register(i, PxCMD), 1);
        saved_port_ie[i] = read_ahci_register(port_register(i, PxIE), 1);
        saved_port_sctl[i] = read_ahci_register(port_register(i, PxSCTL), 1);
        if (!(read_ahci_register(port_register(i, PxSSTS), 1) & ssts_present)) continue;
        change_port_command(i, 0, PxCMD_ST, 1);
        clock.wait_ms(settle_ms);
        await_bits(port_register(i, PxCMD), PxCMD_CR, 0, engine_limit_ms, 1);
        change_port_command(i, 0, PxCMD_FRE, 1);
        clock.wait_ms(settle_ms);
        await_bits(port_register(i, PxCMD), PxCMD_FR, 0, engine_limit_ms, 1);
    }
    write_ahci_register(GHC, saved_ghc & ~GHC_IE, 1);
    clock.wait_ms(settle_ms);
    write_ahci_register(GHC, 0, 1);
    write_ahci_register(GHC, GHC_HR, 1);
    await_bits(GHC, GHC_HR, 0, hba_reset_limit_ms, 1);
    clock.wait_ms(reset_done_ms);
}

void ctlr_SA_Intel_ICH8::restore_ahci() {
    const u32 pi = read_ahci_register(PI, 0);
    write_ahci_register(GHC, GHC_HR, 1);
    clock.wait_ms(settle_ms);
    await_bits(GHC, GHC_HR, 0, hba_reset_limit_ms, 0);
    clock.wait_ms(restore_reset_done_ms);
    write_ahci_register(GHC, saved_ghc & ~GHC_IE, 0);
    const bool staggered = (read_ahci_register(CAP, 0) & CAP_SSS) != 0;
    for (int i = 0; i < saved_ports; ++i) {
        if (!(pi & (1u << i))) continue;
        if (staggered) change_port_command(i, PxCMD_SUD, 0, 0);
        // The port's own SControl goes back before its engines may start.
        write_ahci_register(port_register(i, PxSCTL), sctl_comreset, 0);
        clock.wait_ms(comreset_hold_ms);
        write_ahci_register(port_register(i, PxSCTL), saved_port_sctl[i], 0);
        clock.wait_ms(link_settle_ms);
        const u32 serr = port_register(i, PxSERR);
        write_ahci_register(serr, read_ahci_register(serr, 0), 0);
        const u32 ssts = read_ahci_register(port_register(i, PxSSTS), 0);
        if ((ssts & ssts_present) && (ssts & ssts_det_mask) != ssts_det_offline) {
            change_port_command(i, PxCMD_FRE, 0, 0);
            clock.wait_ms(settle_ms);
            await_bits(port_register(i, PxCMD), PxCMD_FR, PxCMD_FR, engine_limit_ms, 0);
            write_ahci_register(serr, read_ahci_register(serr, 0), 0);
            if (saved_port_cmd[i] & PxCMD_ST) {
                change_port_command(i, PxCMD_ST, 0, 0);
                await_bits(port_register(i, PxCMD), PxCMD_CR, PxCMD_CR, engine_limit_ms, 0);
            }
        }
        write_ahci_register(port_register(i, PxCMD), saved_port_cmd[i], 0);
        write_ahci_register(port_register(i, PxIE), saved_port_ie[i], 0);
    }
    write_ahci_register(GHC, saved_ghc, 0);
}

u32 ctlr_SA_Intel_ICH8::read_sstatus(int port) {
    const int p = physical_port(port);
    if (p < 0 || p >= saved_ports) return det_disabled;
    const u16 pcs = read_config_word(ich8_pcs_offset);
    if (!(pcs & (1u << p))) return det_disabled;
    return (pcs & (1u << (8 + p))) ? det_established : det_none;
}

// --- ESB2

ctlr_SA_Intel_ESB2::ctlr_SA_Intel_ESB2(int index, const char* name, const pci_record* record)
    : ctlr_SA_Intel_ICH8(index, name, record) {}

const char* ctlr_SA_Intel_ESB2::class_name() const { return "Ctlr_SA_Intel_ESB2"; }
int ctlr_SA_Intel_ESB2::class_name_length() const { return 18; }
ctlr_SA_Intel_ESB2* ctlr_SA_Intel_ESB2::as_ctlr_SA_Intel_ESB2() { return this; }

u32 ctlr_SA_Intel_ESB2::read_sstatus(int port) {
    const int p = physical_port(port);
    const u32 v = read_config_dword(esb2_pcs_offset) >> 8;
    bool enabled = false, present = false;
    if (p >= 0 && p <= 3) {
        enabled = v & (1u << (8 + p));
        present = v & (1u << (12 + p));
    } else if (p == 4 || p == 5) {
        enabled = v & (1u << (p - 4));
        present = v & (1u << (p - 2));
    }
    if (!enabled) return det_disabled;
    return present ? det_established : det_none;
}
