// Construction, the register window, register and DMA access, the serial-ATA
// registers, the interrupt service and the PHY start-up of the Promise 20318
// design.
#include "sata/ctlr_SA_Promise_20318.h"

#include "ata/dev_SA.h"
#include "ctlr/ide_registers.h"

namespace {

using namespace ata_register;
using namespace promise_reg;

constexpr u32 io_base_mask = 0xFFFE;
constexpr u32 memory_base_mask = 0xFFFFFFF0;
constexpr int bar0 = 4, bar2 = 6, bar3 = 7;
constexpr u32 pci_bar_io = 0x01;
constexpr unsigned last_task_file_register = 515;

// The PHY start-up's fixed registers (chip ports 0 and 1).
constexpr u32 phy_readback[] = {0x46C, 0x56C, 0x404, 0x504};
constexpr u32 phy_setup[] = {0x414, 0x514};
constexpr u32 phy_setup_value = 0x10005;
constexpr u32 phy_port_control[] = {0x260, 0x2E0};
constexpr u32 startup_bits = 0x3000;  // bits 12 and 13
constexpr u32 phy_pulse_bit = 1u << 12;
struct phy_link {
    u32 scontrol, sstatus;
};
constexpr phy_link phy_links[] = {{0x408, 0x400}, {0x508, 0x500}};
constexpr int phy_tries = 10;
constexpr u32 comreset_gen1 = 0x11, release_gen1 = 0x10;
constexpr u32 sstatus_det_low_bits = 0x3;
constexpr u32 status_port0 = 0x21C, status_port1 = 0x29C;
constexpr u32 no_status = 0xFF;
constexpr u32 drive_status_wait_ms = 100;
constexpr u32 hotplug_ack_clear = 0x300;  // bits 8 and 9
constexpr u32 hotplug_ack_port = 0x11;
constexpr u32 port_control_reset_clear = 0xFFFFF77F;  // bits 7 and 11

}  // namespace

ctlr_SA_Promise_20318::ctlr_SA_Promise_20318(int index, const char* name)
    : ctlr_SA(index, name), tables(), parallel_drives{nullptr, nullptr} {}

ctlr_SA_Promise_20318::ctlr_SA_Promise_20318(int index, const char* name, const pci_record* record)
    : ctlr_SA_Promise_20318(index, name) {
    if (!take_window(record, 4)) return;
    init_ports();
    hook_line();
}

bool ctlr_SA_Promise_20318::take_window(const pci_record* record, int ports) {
    lay_out_ports(tables, 0, 1);
    if (!record) return false;
    pci = *record;
    const u32 raw = record->header[bar3];
    pci.header[bar0] &= io_base_mask;
    pci.header[bar2] &= io_base_mask;
    pci.header[bar3] &= memory_base_mask;
    // A BAR3 of 0 or an I/O BAR is no register window: a selector over it
    // would reach whatever lies at that address.
    const u32 physical = (raw & pci_bar_io) ? 0 : raw & memory_base_mask;
    if (!register_window.open(physical, window_size)) return false;
    channel_count = ports;
    return true;
}

void ctlr_SA_Promise_20318::init_ports() {
    for (int p = 0; p < channel_count; ++p) {
        write_sequence(p);
        register_window.write16(port_control + port_offset(p), static_cast<u16>(physical_port(p)));
    }
}

void ctlr_SA_Promise_20318::hook_line() {
    if (window_open()) hook_irq(pci.interrupt_line(), 0);
}

ctlr_SA_Promise_20318::~ctlr_SA_Promise_20318() {
    release_devices(channel_count);
    release_dma_blocks();
    register_window.close();
    // The tables live in this object: the bases' destructors find none.
    channel_count = 0;
    port_devices = nullptr;
    drives = nullptr;
    channel_irq = irq_off = prd_segment = prd_selector = buffer_segment = buffer_selector = nullptr;
    dma_bytes = nullptr;
    dma_to_memory = polled = nullptr;
}

void ctlr_SA_Promise_20318::release_devices(int ports) {
    delete_devices(ports);
    unhook_irq();
}

void ctlr_SA_Promise_20318::delete_devices(int ports) {
    if (port_devices)
        for (int p = 0; p < ports && p < channel_count; ++p) delete_port_device(p);
    if (has_parallel()) {
        delete_drive(0);
        delete_drive(1);
    }
    // The flat list named the devices just deleted.
    delete[] devices;
    devices = nullptr;
    device_count = 0;
    current = -1;
}

const char* ctlr_SA_Promise_20318::class_name() const { return "Ctlr_SA_Promise_20318"; }
int ctlr_SA_Promise_20318::class_name_length() const { return 21; }
ctlr_SA_Promise_20318* ctlr_SA_Promise_20318::as_ctlr_SA_Promise_20318() { return this; }

int ctlr_SA_Promise_20318::command_base(int) { return 0; }
int ctlr_SA_Promise_20318::control_base(int) { return 0; }
int ctlr_SA_Promise_20318::busmaster_base(int) { return 0; }

bool ctlr_SA_Promise_20318::channel_polled(int port) { return !hook || !valid_port(port); }

// --- registers

int ctlr_SA_Promise_20318::read_register(int port, unsigned reg) {
    reg &= 0xFFFF;
    if (!valid_port(port)) return reg == data ? 0xFFFF : ATA_SR_NONE;
    const u32 base = task_file + port_offset(port);
    if (reg == data) return register_window.read16(base);
    if (reg <= last_task_file_register) return register_window.read8(base + register_stride * reg);
    return register_window.read8(control_regs + port_offset(port));
}

int ctlr_SA_Promise_20318::write_register(int port, unsigned reg, int value) {
    reg &= 0xFFFF;
    if (reg == data) {
        if (valid_port(port)) register_window.write16(task_file + port_offset(port), static_cast<u16>(value));
        return static_cast<u16>(value);
    }
    if (valid_port(port)) {
        const u32 at = reg <= last_task_file_register ? task_file + port_offset(port) + register_stride * reg
                                                      : control_regs + port_offset(port);
        register_window.write8(at, static_cast<u8>(value));
    }
    return static_cast<u8>(value);
}

void ctlr_SA_Promise_20318::write_sequence(int port) {
    register_window.write8(sequence_stride * static_cast<u32>(physical_port(port)), 1);
}

u32 ctlr_SA_Promise_20318::read_port_control(int port) {
    return valid_port(port) ? register_window.read32(port_control + port_offset(port)) : 0;
}

void ctlr_SA_Promise_20318::write_port_control(int port, u32 value) {
    if (valid_port(port)) register_window.write32(port_control + port_offset(port), value);
}

// --- the DMA engine

int ctlr_SA_Promise_20318::bm_interrupt_pending(int port) { return (read_port_control(port) & pc_interrupt) ? 1 : 0; }
void ctlr_SA_Promise_20318::clear_bm_interrupt(int) {}
int ctlr_SA_Promise_20318::dma_allowed(int port) { return valid_port(port) ? 1 : 0; }
int ctlr_SA_Promise_20318::bm_active(int port) { return (read_port_control(port) & pc_dma_run) ? 1 : 0; }
int ctlr_SA_Promise_20318::bm_error(int) { return 0; }
void ctlr_SA_Promise_20318::clear_bm_error(int) {}

int ctlr_SA_Promise_20318::bm_command_status(int port) {
    const u32 v = read_port_control(port);
    return static_cast<int>(((v & 0xFF) << 8 | v >> 24) & 0xFFFF);
}

void ctlr_SA_Promise_20318::set_prd_address(int port, u32 address) {
    if (valid_port(port)) register_window.write32(prd_address + port_offset(port), address);
}

void ctlr_SA_Promise_20318::start_dma(int port) {
    if (!valid_port(port)) return;
    const u8 p = static_cast<u8>(physical_port(port));
    register_window.write8(port_control + port_offset(port),
                           static_cast<u8>(dma_to_memory[port] ? pc_dma_run | p : pc_dma_run | pc_to_drive | p));
}

void ctlr_SA_Promise_20318::stop_dma(int port) {
    if (!valid_port(port)) return;
    const u8 p = static_cast<u8>(physical_port(port));
    register_window.write8(port_control + port_offset(port), static_cast<u8>(dma_to_memory[port] ? p : pc_to_drive | p));
}

// --- serial-ATA registers

u32 ctlr_SA_Promise_20318::read_sstatus(int port) {
    return valid_port(port) ? register_window.read32(scr + scr_offset(port) + sstatus) : 0;
}
u32 ctlr_SA_Promise_20318::read_serror(int port) {
    return valid_port(port) ? register_window.read32(scr + scr_offset(port) + serror) : 0;
}
void ctlr_SA_Promise_20318::write_serror(int port, u32 value) {
    if (valid_port(port)) register_window.write32(scr + scr_offset(port) + serror, value);
}
u32 ctlr_SA_Promise_20318::read_scontrol(int port) {
    return valid_port(port) ? register_window.read32(scr + scr_offset(port) + scontrol) : 0;
}
void ctlr_SA_Promise_20318::write_scontrol(int port, u32 value) {
    if (valid_port(port)) register_window.write32(scr + scr_offset(port) + scontrol, value);
}

int ctlr_SA_Promise_20318::hotplug_supported() { return 0; }
int ctlr_SA_Promise_20318::hotplug_state(int) { return 0; }
void ctlr_SA_Promise_20318::ack_hotplug(int) {}
void ctlr_SA_Promise_20318::init_phy() {}

// --- the interrupt service

int ctlr_SA_Promise_20318::service_interrupt(int) {
    if (!window_open() || channel_count == 0) return 0;
    const u32 pending_bits = register_window.read32(pending);
    int handled = 0;
    for (int i = 0; i < channel_count; ++i) {
        if (!(pending_bits & (1u << physical_port(i)))) continue;
        service_port(i);
        handled = 1;
    }
    return handled;
}

void ctlr_SA_Promise_20318::service_port(int i) {
    if (i == parallel_port && has_parallel()) {
        if (interrupts_enabled(i)) service_parallel_port();
    } else if (interrupts_enabled(i)) {
        read_register(i, status);
        if (dev_SA* d = port_device(i)) static_cast<dev*>(d)->on_interrupt();
    }
    clear_bm_interrupt(i);
    if (acknowledges_pending) register_window.write32(pending, 1u << physical_port(i));
    write_sequence(i);
}

// --- the PHY start-up of the 20579 line

void ctlr_SA_Promise_20318::wait_10ms() {
    timer_mark mark;
    clock.start(mark);
    while (clock.elapsed_ms(mark) < 10) {
    }
}

void ctlr_SA_Promise_20318::pulse_port_reset(u32 at) {
    register_window.write32(at, register_window.read32(at) & port_control_reset_clear);
    const u32 v = register_window.read32(at);
    register_window.write32(at, v | pc_port_reset);
    register_window.write32(at, v & ~pc_port_reset);
    register_window.read32(at);
}

void ctlr_SA_Promise_20318::phy_startup() {
    if (!window_open()) return;
    register_window_access& w = register_window;
    for (u32 at : phy_readback) {
        w.write32(at, w.read32(at));
        w.read32(at);
    }
    for (u32 at : phy_setup) {
        w.read32(at);
        w.write32(at, phy_setup_value);
        w.read32(at);
    }
    for (u32 at : phy_port_control) pulse_port_reset(at);
    const u32 s = w.read32(startup);
    w.write32(startup, s & ~startup_bits);
    wait_10ms();
    w.write32(startup, (s & ~startup_bits) | startup_bits);
    w.read32(startup);
    wait_10ms();
    for (const phy_link& link : phy_links)
        for (int attempt = 0; attempt < phy_tries; ++attempt) {
            w.read32(link.scontrol);
            wait_10ms();
            w.write32(link.scontrol, comreset_gen1);
            w.read32(link.scontrol);
            wait_10ms();
            w.write32(link.scontrol, release_gen1);
            w.read32(link.scontrol);
            wait_10ms();
            if (w.read32(link.sstatus) & sstatus_det_low_bits) break;
        }
    timer_mark mark;
    clock.start(mark);
    while (clock.elapsed_ms(mark) < drive_status_wait_ms && w.read32(status_port0) == no_status &&
           w.read32(status_port1) == no_status) {
    }
    ack_hotplug(0);
    ack_hotplug(1);
    const u32 pulse = w.read32(phy_pulse);
    w.write32(phy_pulse, pulse | phy_pulse_bit);
    w.write32(phy_pulse, pulse & ~phy_pulse_bit);
    const u32 pending_bits = w.read32(pending);
    for (int i = 0; i < channel_count; ++i) {
        if (!(pending_bits & (1u << physical_port(i)))) continue;
        // The line is not hooked yet, so the port runs polled; the status
        // read still takes back the drive's interrupt.
        if (!interrupts_enabled(i)) read_register(i, status);
        service_port(i);
    }
}

int ctlr_SA_Promise_20318::read_hotplug_state(int port) {
    if (!valid_port(port)) return 0;
    const u32 v = register_window.read32(hotplug);
    const int p = physical_port(port);
    return ((v & (0x10u << p)) ? 1 : 0) | ((v & (0x100u << p)) ? 2 : 0) | ((v & (1u << p)) ? 4 : 0);
}

void ctlr_SA_Promise_20318::acknowledge_hotplug(int port) {
    if (!window_open()) return;
    const u32 v = register_window.read32(hotplug);
    register_window.write32(hotplug, (v & ~hotplug_ack_clear) | hotplug_init_20579 | hotplug_ack_port << physical_port(port));
}
