#include "sata/ctlr_SA_ULi.h"

#include "platform/platform.h"

namespace {
constexpr int bar5_dword = 9;
constexpr u32 pci_command_offset = 4;
constexpr u16 PCI_CMD_MEMORY = 0x0002;
constexpr u16 PCI_CMD_INTX_DISABLE = 0x0400;
constexpr u32 sstatus_base = 0x128, port_stride = 0x80;
constexpr int window_ports = 4;
}  // namespace

ctlr_SA_ULi::ctlr_SA_ULi(int index, const char* name, const pci_record* record)
    : ctlr_SA_Intel_ICH6(index, name, record), register_window(), register_selector(0) {
    const u32 bar5 = pci.header[bar5_dword];
    pci.header[bar5_dword] = bar5 & ~0xFu;
    if (!map_register_window(bar5, window_size, register_window, register_selector)) return;
    const u16 command = static_cast<u16>(pci.header[1]);
    if (command & PCI_CMD_MEMORY) return;
    // From the word as the constructor left it: Interrupt Disable cleared.
    platform::outl(pci::config_address_port, pci.config_address + pci_command_offset);
    platform::outw(pci::config_data_port, static_cast<u16>((command & ~PCI_CMD_INTX_DISABLE) | PCI_CMD_MEMORY));
    platform::outl(pci::config_address_port, 0);
}

ctlr_SA_ULi::~ctlr_SA_ULi() { release_register_window(register_window, register_selector); }

const char* ctlr_SA_ULi::class_name() const { return "Ctlr_SA_ULi"; }
int ctlr_SA_ULi::class_name_length() const { return 11; }
ctlr_SA_ULi* ctlr_SA_ULi::as_ctlr_SA_ULi() { return this; }

u32 ctlr_SA_ULi::read_sstatus(int port) {
    const int p = physical_port(port);
    if (!register_selector || p < 0 || p >= window_ports) return det_none;
    return platform::peekl(static_cast<u16>(register_selector), sstatus_base + port_stride * static_cast<u32>(p));
}
