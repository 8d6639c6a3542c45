#include "sata/ctlr_SA_SIS.h"

#include "hw/pci.h"
#include "sata/scr_io.h"

namespace {
constexpr int bar5_dword = 9;
constexpr u32 io_base_mask = 0xFFFE;
}  // namespace

ctlr_SA_SIS::ctlr_SA_SIS(int index, const char* name, const pci_record* record)
    : ctlr_SA(index, name, record), scr_in_config(0), scr_in_io(0) {
    const u32 f = read_config(scr_control_offset);
    scr_in_io = (f & scr_io_bit) ? 1 : 0;
    scr_in_config = (f & scr_config_bit) ? 1 : 0;
    if (!scr_in_io && !scr_in_config) scr_in_config = 1;
    if (scr_in_io) pci.header[bar5_dword] &= ~1u;
    leave_out_ports_without_bases();
    hook_irq(channel_irq[0], 0);
}

ctlr_SA_SIS::~ctlr_SA_SIS() {
    delete_port_devices();
    unhook_irq();
}

const char* ctlr_SA_SIS::class_name() const { return "Ctlr_SA_SIS"; }
int ctlr_SA_SIS::class_name_length() const { return 11; }
ctlr_SA_SIS* ctlr_SA_SIS::as_ctlr_SA_SIS() { return this; }

u32 ctlr_SA_SIS::read_config(u32 offset) {
    platform::outl(pci::config_address_port, pci.config_address + offset);
    u32 v = platform::inl(pci::config_data_port);
    platform::outl(pci::config_address_port, 0);
    return v;
}

void ctlr_SA_SIS::write_config(u32 offset, u32 value) {
    platform::outl(pci::config_address_port, pci.config_address + offset);
    platform::outl(pci::config_data_port, value);
    platform::outl(pci::config_address_port, 0);
}

u32 ctlr_SA_SIS::io_port_base(int port) const {
    const u32 base = pci.header[bar5_dword] & io_base_mask;
    if (!base || !channel_present(port)) return 0;
    return base + (port ? io_port_stride : 0);
}

// With both bits set the configuration registers are used.
u32 ctlr_SA_SIS::read_sstatus(int port) {
    if (!channel_present(port)) return 0;
    if (scr_in_config) return read_config(config_sstatus[port ? 1 : 0]);
    return scr_io::read(io_port_base(port), scr_io::sstatus);
}

u32 ctlr_SA_SIS::read_serror(int port) {
    if (scr_in_config) return serror_in_config;
    return scr_io::read(io_port_base(port), scr_io::serror);
}

void ctlr_SA_SIS::write_serror(int port, u32 value) {
    if (!scr_in_config) scr_io::write(io_port_base(port), scr_io::serror, value);
}

u32 ctlr_SA_SIS::read_scontrol(int port) {
    if (!channel_present(port)) return 0;
    if (scr_in_config) return read_config(config_scontrol[port ? 1 : 0]);
    return scr_io::read(io_port_base(port), scr_io::scontrol);
}

void ctlr_SA_SIS::write_scontrol(int port, u32 value) {
    if (!channel_present(port)) return;
    if (scr_in_config) write_config(config_scontrol[port ? 1 : 0], value);
    else scr_io::write(io_port_base(port), scr_io::scontrol, value);
}
