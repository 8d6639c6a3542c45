#include "sata/ctlr_SA_VIA8237.h"

#include "sata/scr_io.h"

namespace {
constexpr int bar5_dword = 9;
constexpr u32 io_base_mask = 0xFFFE;
}  // namespace

ctlr_SA_VIA8237::ctlr_SA_VIA8237(int index, const char* name, const pci_record* record)
    : ctlr_SA(index, name, record), scr_base(0) {
    pci.header[bar5_dword] &= io_base_mask;
    scr_base = pci.header[bar5_dword];
    leave_out_ports_without_bases();
    hook_irq(channel_irq[0], 0);
}

ctlr_SA_VIA8237::~ctlr_SA_VIA8237() { unhook_irq(); }

const char* ctlr_SA_VIA8237::class_name() const { return "Ctlr_SA_VIA8237"; }
int ctlr_SA_VIA8237::class_name_length() const { return 15; }
ctlr_SA_VIA8237* ctlr_SA_VIA8237::as_ctlr_SA_VIA8237() { return this; }

u32 ctlr_SA_VIA8237::scr_port_base(int port) const {
    if (!scr_base || !channel_present(port)) return 0;
    return scr_base + scr_port_stride * static_cast<u32>(port);
}

u32 ctlr_SA_VIA8237::read_sstatus(int port) { return scr_io::read(scr_port_base(port), scr_io::sstatus); }
u32 ctlr_SA_VIA8237::read_serror(int port) { return scr_io::read(scr_port_base(port), scr_io::serror); }
void ctlr_SA_VIA8237::write_serror(int port, u32 value) { scr_io::write(scr_port_base(port), scr_io::serror, value); }
u32 ctlr_SA_VIA8237::read_scontrol(int port) { return scr_io::read(scr_port_base(port), scr_io::scontrol); }
void ctlr_SA_VIA8237::write_scontrol(int port, u32 value) {
    scr_io::write(scr_port_base(port), scr_io::scontrol, value);
}
