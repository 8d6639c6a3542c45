#include "sata/ctlr_SA_Promise_20579.h"

#include "ctlr/ide_registers.h"

namespace {

using namespace ata_register;
using namespace promise_reg;

constexpr int ports_20579 = 2;
constexpr int ports_40518 = 4;
constexpr int chip_port_40518[ports_40518] = {3, 1, 0, 2};
constexpr u32 reset_hold_us = 6;
constexpr u32 reset_settle_ms = 3;

}  // namespace

// --- 20579

ctlr_SA_Promise_20579::ctlr_SA_Promise_20579(int index, const char* name) : ctlr_SA_Promise_20318(index, name) {
    acknowledges_pending = true;
}

ctlr_SA_Promise_20579::ctlr_SA_Promise_20579(int index, const char* name, const pci_record* record)
    : ctlr_SA_Promise_20579(index, name) {
    if (!take_window(record, ports_20579)) return;
    register_window.write32(hotplug, hotplug_init_20579);
    init_ports();
    phy_startup();
    hook_line();
}

ctlr_SA_Promise_20579::~ctlr_SA_Promise_20579() { release_devices(ports_20579); }

const char* ctlr_SA_Promise_20579::class_name() const { return "Ctlr_SA_Promise_20579"; }
int ctlr_SA_Promise_20579::class_name_length() const { return 21; }
ctlr_SA_Promise_20579* ctlr_SA_Promise_20579::as_ctlr_SA_Promise_20579() { return this; }
int ctlr_SA_Promise_20579::hotplug_supported() { return 1; }
int ctlr_SA_Promise_20579::hotplug_state(int port) { return read_hotplug_state(port); }
void ctlr_SA_Promise_20579::ack_hotplug(int port) { acknowledge_hotplug(port); }
void ctlr_SA_Promise_20579::init_phy() { phy_startup(); }

// --- 40518

ctlr_SA_Promise_40518::ctlr_SA_Promise_40518(int index, const char* name, const pci_record* record)
    : ctlr_SA_Promise_20579(index, name) {
    if (!take_window(record, ports_40518)) return;
    register_window.write32(hotplug, hotplug_init_40518);
    init_ports();
    phy_startup();
    hook_line();
}

ctlr_SA_Promise_40518::~ctlr_SA_Promise_40518() { release_devices(channel_count); }

const char* ctlr_SA_Promise_40518::class_name() const { return "Ctlr_SA_Promise_40518"; }
int ctlr_SA_Promise_40518::class_name_length() const { return 21; }
ctlr_SA_Promise_40518* ctlr_SA_Promise_40518::as_ctlr_SA_Promise_40518() { return this; }

int ctlr_SA_Promise_40518::physical_port(int port) {
    return port >= 0 && port < ports_40518 ? chip_port_40518[port] : port;
}

int ctlr_SA_Promise_40518::soft_reset(int port) {
    if (!valid_port(port)) return 1;
    const u32 r = port_control + port_offset(port);
    pulse_port_reset(r);
    write_sequence(port);
    register_window.write16(r, static_cast<u16>(physical_port(port)));
    // Whatever the reset raises is acknowledged without a status read.
    irq_off[port] = 1;
    write_register(port, device_control, ATA_DC_SRST);
    clock.wait_us(reset_hold_us);
    write_register(port, device_control, 0);
    clock.wait_ms(reset_settle_ms);
    timer_mark mark;
    clock.start(mark);
    stop_dma(port);
    clear_bm_interrupt(port);
    int s = read_register(port, status);
    while (s != ATA_SR_NONE && (s & ATA_SR_BSY)) {
        if (clock.elapsed_s(mark) > reset_more_than_s) break;
        s = read_register(port, status);
    }
    irq_off[port] = 0;
    return (s == ATA_SR_NONE || (s & (ATA_SR_BSY | ATA_SR_DRQ))) ? 1 : 0;
}

// --- 20570

ctlr_SA_Promise_20570::ctlr_SA_Promise_20570(int index, const char* name, const pci_record* record)
    : ctlr_SA_Promise_20579(index, name) {
    if (!take_window(record, ports_20579)) return;
    register_window.write32(hotplug, hotplug_init_20579);
    init_ports();
    hook_line();
}

ctlr_SA_Promise_20570::~ctlr_SA_Promise_20570() { release_devices(ports_20579); }

const char* ctlr_SA_Promise_20570::class_name() const { return "Ctlr_SA_Promise_20570"; }
int ctlr_SA_Promise_20570::class_name_length() const { return 21; }
ctlr_SA_Promise_20570* ctlr_SA_Promise_20570::as_ctlr_SA_Promise_20570() { return this; }
int ctlr_SA_Promise_20570::hotplug_supported() { return 0; }
int ctlr_SA_Promise_20570::hotplug_state(int) { return 0; }
void ctlr_SA_Promise_20570::ack_hotplug(int) {}
void ctlr_SA_Promise_20570::init_phy() {}

dev** ctlr_SA_Promise_20570::probe_devices(bool spin_up, u8 check_mode, const char* model) {
    command_block block;
    delete_devices(ports_20579);
    rebuild_device_list();
    // The same discovery as every serial-ATA controller, without the marks.
    for (int p = 0; p < channel_count; ++p) probe_port(block, p, spin_up, check_mode, model);
    rebuild_device_list();
    return get_devices();
}
