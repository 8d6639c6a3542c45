#include "sata/ctlr_SA_Promise_81518.h"

#include "ata/dev_SA.h"
#include "ctlr/ide_registers.h"

namespace {

using namespace ata_register;
using namespace pdc81518_reg;

constexpr int bar0 = 4, bar2 = 6, bar3 = 7;
constexpr u32 bar0_mask = 0xFFF00000;
constexpr u32 bar3_mask = 0xFF00;
constexpr u32 pci_bar_io = 0x01;
constexpr unsigned last_task_file_register = 515;

}  // namespace

ctlr_SA_Promise_81518::ctlr_SA_Promise_81518(int index, const char* name, const pci_record* record)
    : ctlr_SA(index, name) {
    lay_out_ports(tables, 0, 1);
    if (!record) return;
    pci = *record;
    const u32 raw = record->header[bar0];
    pci.header[bar0] &= bar0_mask;
    pci.header[bar2] = 0;
    pci.header[bar3] &= bar3_mask;
    // A BAR0 of 0 or an I/O BAR is no register window.
    const u32 physical = (raw & pci_bar_io) ? 0 : raw & bar0_mask;
    if (!register_window.open(physical, window_size)) return;
    channel_count = max_ports;
    register_window.write8(enable, enable_on);
    hook_irq(pci.interrupt_line(), 0);
}

ctlr_SA_Promise_81518::~ctlr_SA_Promise_81518() {
    if (port_devices)
        for (int p = 0; p < channel_count; ++p) delete_port_device(p);
    delete[] devices;
    devices = nullptr;
    device_count = 0;
    current = -1;
    unhook_irq();
    if (window_open()) register_window.write8(enable, enable_off);
    release_dma_blocks();
    register_window.close();
    // The tables live in this object: the bases' destructors find none.
    channel_count = 0;
    port_devices = nullptr;
    channel_irq = irq_off = prd_segment = prd_selector = buffer_segment = buffer_selector = nullptr;
    dma_bytes = nullptr;
    dma_to_memory = polled = nullptr;
}

const char* ctlr_SA_Promise_81518::class_name() const { return "Ctlr_SA_Promise_81518"; }
int ctlr_SA_Promise_81518::class_name_length() const { return 21; }
ctlr_SA_Promise_81518* ctlr_SA_Promise_81518::as_ctlr_SA_Promise_81518() { return this; }

int ctlr_SA_Promise_81518::command_base(int) { return 0; }
int ctlr_SA_Promise_81518::control_base(int) { return 0; }
int ctlr_SA_Promise_81518::busmaster_base(int) { return 0; }
bool ctlr_SA_Promise_81518::channel_polled(int port) { return !hook || !valid_port(port); }

// --- registers

int ctlr_SA_Promise_81518::read_register(int port, unsigned reg) {
    reg &= 0xFFFF;
    if (!valid_port(port)) return reg == data ? 0xFFFF : ATA_SR_NONE;
    if (reg == data) return register_window.read16(block(port) + task_file);
    if (reg <= last_task_file_register) return register_window.read8(block(port) + task_file + register_stride * reg);
    return register_window.read8(block(port) + control_regs);
}

int ctlr_SA_Promise_81518::write_register(int port, unsigned reg, int value) {
    reg &= 0xFFFF;
    if (reg == data) {
        if (valid_port(port)) register_window.write16(block(port) + task_file, static_cast<u16>(value));
        return static_cast<u16>(value);
    }
    if (!valid_port(port)) return static_cast<u8>(value);
    // An idle port's drive is told of every interrupt of the line; the
    // notice must not be taken for the end of the command written now.
    if (reg == command)
        if (dev_SA* d = port_device(port)) static_cast<dev_ATA*>(d)->clear_interrupt();
    const u32 at = reg <= last_task_file_register ? block(port) + task_file + register_stride * reg
                                                  : block(port) + control_regs;
    register_window.write8(at, static_cast<u8>(value));
    return static_cast<u8>(value);
}

// --- the bus masters

u8 ctlr_SA_Promise_81518::read_bm_status(int port) {
    return valid_port(port) ? register_window.read8(block(port) + bm_status) : 0;
}

int ctlr_SA_Promise_81518::bm_interrupt_pending(int port) {
    if (!valid_port(port)) return 0;
    if (register_window.read8(block(port) + bm_command) & cmd_start) return read_bm_status(port) != 0 ? 1 : 0;
    return (read_register(port, alternate_status) & ATA_SR_BSY) ? 0 : 1;
}

void ctlr_SA_Promise_81518::clear_bm_interrupt(int port) {
    if (!valid_port(port)) return;
    const u8 s = read_bm_status(port);
    if (s & (st_error | st_interrupt))
        register_window.write8(block(port) + bm_status, static_cast<u8>(s & (st_error | st_interrupt)));
    if (read_register(port, status) & ATA_SR_ERR) read_register(port, error);
}

int ctlr_SA_Promise_81518::dma_allowed(int port) { return valid_port(port) ? 1 : 0; }
int ctlr_SA_Promise_81518::bm_active(int port) { return read_bm_status(port) & st_active; }
int ctlr_SA_Promise_81518::bm_error(int) { return 0; }

void ctlr_SA_Promise_81518::clear_bm_error(int port) {
    if (valid_port(port)) register_window.write8(block(port) + bm_status, st_error);
}

int ctlr_SA_Promise_81518::bm_command_status(int port) { return read_bm_status(port); }

void ctlr_SA_Promise_81518::set_prd_address(int port, u32 address) {
    if (!valid_port(port)) return;
    register_window.write32(block(port) + bm_prd_upper, 0);
    register_window.write32(block(port) + bm_prd, address);
}

void ctlr_SA_Promise_81518::start_dma(int port) {
    if (valid_port(port))
        register_window.write8(block(port) + bm_command, dma_to_memory[port] ? cmd_start | cmd_to_memory : cmd_start);
}

void ctlr_SA_Promise_81518::stop_dma(int port) {
    if (valid_port(port)) register_window.write8(block(port) + bm_command, dma_to_memory[port] ? cmd_to_memory : 0);
}

// --- serial-ATA registers

u32 ctlr_SA_Promise_81518::read_sstatus(int port) {
    return valid_port(port) ? register_window.read32(block(port) + sstatus) : 0;
}
u32 ctlr_SA_Promise_81518::read_serror(int port) {
    return valid_port(port) ? register_window.read32(block(port) + serror) : 0;
}
void ctlr_SA_Promise_81518::write_serror(int port, u32 value) {
    if (valid_port(port)) register_window.write32(block(port) + serror, value);
}
u32 ctlr_SA_Promise_81518::read_scontrol(int port) {
    return valid_port(port) ? register_window.read32(block(port) + scontrol) : 0;
}
void ctlr_SA_Promise_81518::write_scontrol(int port, u32 value) {
    if (valid_port(port)) register_window.write32(block(port) + scontrol, value);
}

// --- the interrupt service

int ctlr_SA_Promise_81518::service_interrupt(int) {
    int handled = 0;
    for (int p = 0; p < channel_count; ++p) {
        if (!bm_interrupt_pending(p)) continue;
        if (interrupts_enabled(p)) {
            read_register(p, status);
            if (dev_SA* d = port_device(p)) static_cast<dev*>(d)->on_interrupt();
        }
        clear_bm_interrupt(p);
        handled = 1;
    }
    return handled;
}
