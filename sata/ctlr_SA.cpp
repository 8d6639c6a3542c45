// Construction, the port device table, the interrupt service, COMRESET and
// device creation of the serial-ATA controller base.
#include "sata/ctlr_SA.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "ata/dev_SA.h"
#include "ata/ata_commands.h"
#include "ata/dev_SA_VK.h"
#include "ctlr/ide_registers.h"
#include "platform/platform.h"

namespace {

using namespace ata_register;

constexpr u32 io_base_mask = 0xFFFE;
constexpr int io_bars = 5;  // BAR0-BAR4 are I/O bases; BAR5 is kept as found
constexpr u32 pci_command_offset = 4;
constexpr u16 pci_command_interrupt_disable = 0x0400;

// Word 0 of a packet device's IDENTIFY data, set before its IDENTIFY PACKET
// DEVICE data arrive so that it reads as one at once.
constexpr u16 packet_device_word0 = 0x8000;

struct port_key {
    const char* key;
    const char* display;
    bool packet;
    bool vendor;
};
constexpr port_key sa_keys[] = {
    {"Dev_SA", "SATA Device %d", false, false},
    {"Dev_SA_ATAPI", "Serial ATAPI Device %d", true, false},
    {"Dev_SA_VK", "Corvane SATA Device %d", false, true},
};

const port_key* find_key(const char* key) {
    if (!key) return nullptr;
    for (const port_key& k : sa_keys)
        if (std::strcmp(k.key, key) == 0) return &k;
    return nullptr;
}

}  // namespace

ctlr_SA::signature_kind ctlr_SA::kind_of_signature(const task_file_shadow& s) {
    if (s.count != 1 || s.lba_low != 1) return signature_kind::none;
    if (s.lba_mid == ATA_SIG_ATA_MID && s.lba_high == ATA_SIG_ATA_HIGH) return signature_kind::ata;
    if (s.lba_mid == ATA_SIG_PACKET_MID && s.lba_high == ATA_SIG_PACKET_HIGH) return signature_kind::packet;
    return signature_kind::none;
}

ctlr_SA::ctlr_SA(int index, const char* name)
    : ctlr_ATA(index, name), port_devices(nullptr), inline_devices{nullptr, nullptr},
      interrupt_disable_cleared(false), interrupt_disable_restored(false) {}

ctlr_SA::ctlr_SA(int index, const char* name, const pci_record* record)
    : ctlr_ATA(index, name), port_devices(nullptr), inline_devices{nullptr, nullptr},
      interrupt_disable_cleared(false), interrupt_disable_restored(false) {
    point_at_storage();
    // Port devices live in port_devices; the position table stays unset, so
    // that nothing of ctlr_ATA walks it with a port count a chip class may
    // raise past its inline size.
    drives = nullptr;
    port_devices = inline_devices;
    pci = *record;
    channel_count = inline_ports;
    for (int p = 0; p < inline_ports; ++p) {
        channel_irq[p] = 0;
        irq_off[p] = 0;
        prd_segment[p] = prd_selector[p] = buffer_segment[p] = buffer_selector[p] = -1;
        dma_bytes[p] = 0;
        dma_to_memory[p] = 0;
        polled[p] = 1;
        port_devices[p] = nullptr;
    }
    for (int bar = 0; bar < io_bars; ++bar) pci.header[4 + bar] &= io_base_mask;
    for (int p = 0; p < inline_ports; ++p) channel_irq[p] = pci.interrupt_line();
    clear_interrupt_disable();
}

ctlr_SA::~ctlr_SA() {
    delete_port_devices();
    port_devices = nullptr;
    restore_interrupt_disable();
}

const char* ctlr_SA::class_name() const { return "Ctlr_SA"; }
int ctlr_SA::class_name_length() const { return 7; }
ctlr_SA* ctlr_SA::as_ctlr_SA() { return this; }

// --- the function's Interrupt Disable bit

void ctlr_SA::write_pci_command(u16 value) {
    platform::outl(pci::config_address_port, pci.config_address + pci_command_offset);
    platform::outw(pci::config_data_port, value);
    platform::outl(pci::config_address_port, 0);
}

void ctlr_SA::clear_interrupt_disable() {
    u16 command = static_cast<u16>(pci.header[1]);
    if (!(command & pci_command_interrupt_disable)) return;
    write_pci_command(command & ~pci_command_interrupt_disable);
    interrupt_disable_cleared = true;
}

void ctlr_SA::restore_interrupt_disable() {
    u16 command = static_cast<u16>(pci.header[1]);
    if (!interrupt_disable_cleared || interrupt_disable_restored) return;
    interrupt_disable_restored = true;
    write_pci_command(command);
}

void ctlr_SA::leave_out_ports_without_bases() {
    for (int p = 0; p < inline_ports && p < channel_count; ++p)
        if (!pci.bar(2 * p) || !pci.bar(2 * p + 1)) absent_channels = static_cast<u8>(absent_channels | (1u << p));
}

// --- the port device table

int ctlr_SA::port_table_size() const { return channel_count; }

dev_SA* ctlr_SA::port_device(int port) const {
    if (!port_devices || port < 0 || port >= port_table_size()) return nullptr;
    return port_devices[port];
}

dev_SA* ctlr_SA::take_port_device(int port) {
    if (!port_devices || port < 0 || port >= port_table_size()) return nullptr;
    // The interrupt service reaches devices through this table; once the
    // entry is clear it cannot reach the device any more.
    bool was_on = platform::interrupts_enabled();
    platform::disable_interrupts();
    dev_SA* d = port_devices[port];
    port_devices[port] = nullptr;
    if (was_on) platform::enable_interrupts();
    return d;
}

void ctlr_SA::delete_port_device(int port) { delete static_cast<dev*>(take_port_device(port)); }

void ctlr_SA::delete_port_devices() {
    if (!port_devices) return;
    for (int p = 0; p < port_table_size(); ++p) delete_port_device(p);
}

// --- registers and interrupts

int ctlr_SA::read_register(int port, unsigned reg) { return ctlr_ATA::read_register(port, reg) & 0xFFFF; }

int ctlr_SA::write_register(int port, unsigned reg, int value) {
    return ctlr_ATA::write_register(port, reg, value) & 0xFFFF;
}

int ctlr_SA::bm_interrupt_pending(int port) { return ctlr_ATA::bm_interrupt_pending(port); }

int ctlr_SA::service_interrupt(int) {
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

// --- the link reset

int ctlr_SA::hard_reset(int port) {
    if (!irq_off || port < 0 || port >= channel_count) return 1;
    irq_off[port] = 1;
    write_scontrol(port, scontrol_det_comreset);
    clock.wait_ms(1);
    write_scontrol(port, 0);
    clock.wait_ms(2);
    timer_mark mark;
    clock.start(mark);
    stop_dma(port);
    clear_bm_interrupt(port);
    int s = read_register(port, status);
    while (s != ATA_SR_NONE && (s & ATA_SR_BSY)) {
        if (clock.elapsed_s(mark) > comreset_more_than_s) break;
        s = read_register(port, status);
    }
    irq_off[port] = 0;
    return (s == ATA_SR_NONE || (s & (ATA_SR_BSY | ATA_SR_DRQ))) ? 1 : 0;
}

// --- the port operations

int ctlr_SA::port_channel(int port) { return port; }
int ctlr_SA::port_at(int ch, int) { return ch; }
bool ctlr_SA::phy_ready(int port) { return (read_sstatus(port) & sstatus_det_mask) == sstatus_det_established; }
int ctlr_SA::hotplug_supported() { return 0; }
int ctlr_SA::hotplug_state(int) { return 0; }
void ctlr_SA::ack_hotplug(int) {}
void ctlr_SA::init_phy() {}
int ctlr_SA::physical_port(int port) { return port; }

// --- device creation

dev* ctlr_SA::create_device(const char* key, int position, int index, int port, int drive) {
    const port_key* k = find_key(key);
    if (!k) return ctlr_ATA::create_device(key, position, index, port, drive);
    char display[40];
    std::snprintf(display, sizeof display, k->display, position);
    if (k->vendor) return new (std::nothrow) dev_SA_VK(index, display, this, port, drive != 0);
    dev_SA* d = new (std::nothrow) dev_SA(index, display, this, port, drive != 0);
    if (d && k->packet) d->identify_data()[0] = packet_device_word0;
    return d;
}

dev* ctlr_SA::convert_device(const char* key, int position, dev* existing) {
    dev_SA* old = existing ? existing->as_dev_SA() : nullptr;
    if (!old) return ctlr_ATA::convert_device(key, position, existing);
    const port_key* k = find_key(key);
    if (!k) return nullptr;
    char display[40];
    std::snprintf(display, sizeof display, k->display, position);
    if (k->vendor) return new (std::nothrow) dev_SA_VK(existing->get_index(), display, old);
    dev_SA* d = new (std::nothrow) dev_SA(existing->get_index(), display, old);
    if (d && k->packet) d->identify_data()[0] = packet_device_word0;
    return d;
}

dev* ctlr_SA::attach_device(const char* key, int port, int) {
    if (!key || !port_devices || port < 0 || port >= channel_count) return nullptr;
    int n = device_count - (port_devices[port] ? 1 : 0);
    dev* d = create_device(key, port, n, port, 0);
    dev_SA* sa = d ? d->as_dev_SA() : nullptr;
    if (!sa) {
        delete d;
        return nullptr;
    }
    delete_port_device(port);
    port_devices[port] = sa;
    device_count = n + 1;
    rebuild_device_list();
    return d;
}

int ctlr_SA::rebuild_device_list() {
    if (!renew_device_list()) return 0;
    int n = 0;
    for (int p = 0; port_devices && p < channel_count && n < device_count; ++p)
        if (port_devices[p]) devices[n++] = port_devices[p];
    return device_count;
}

// --- discovery

void ctlr_SA::settle_port(int port) {
    timer_mark mark;
    clock.start(mark);
    int s = read_register(port, alternate_status);
    while (s != ATA_SR_NONE && (s & ATA_SR_BSY)) {
        if (clock.elapsed_s(mark) > port_settle_more_than_s) break;
        s = read_register(port, alternate_status);
    }
    write_register(port, device, ATA_SEL_MASTER);
}

void ctlr_SA::spin_up(int ch, int first_select, u8 poll_select) {
    if (first_select >= 0) write_register(ch, device, first_select);
    write_register(ch, features, SETFEATURES_SPIN_UP);
    write_register(ch, command, ATA_CMD_SET_FEATURES);
    int s = read_register(ch, status);
    for (u32 waits = 0; (s & ATA_SR_BSY) && waits < spin_up_polls; ++waits) {
        clock.wait_ms(1);
        write_register(ch, device, poll_select);
        s = read_register(ch, status);
    }
}

void ctlr_SA::spin_up_port(int p) { spin_up(p, -1, 0x00); }

void ctlr_SA::spin_up_position(int ch, int drive) {
    const u8 select = drive ? ATA_SEL_SLAVE : ATA_SEL_MASTER;
    spin_up(ch, select, select);
}

bool ctlr_SA::discover_port_device(command_block& block, int p, bool packet, u8 check_mode, const char* model) {
    return discover_port_device(block, p, p, 0, packet, check_mode, model);
}

bool ctlr_SA::discover_port_device(command_block& block, int p, int ch, int drive, bool packet, u8 check_mode,
                                   const char* model) {
    dev* created = create_device(packet ? "Dev_SA_ATAPI" : "Dev_SA", p, device_count, ch, drive);
    dev_SA* d = created ? created->as_dev_SA() : nullptr;
    if (!d) {
        delete created;
        return false;
    }
    port_devices[p] = d;
    if (packet)
        d->build_identify_packet_device(block);
    else
        d->build_identify_device(block);
    timer_mark mark;
    clock.start(mark);
    while (block.is_pending()) {
        d->service(block);
        if (clock.elapsed_s(mark) > identify_more_than_s) break;
    }
    const bool failed = block.state == command_state::prepared || block.state == command_state::not_issued ||
                        block.is_pending() || (block.status & ATA_SR_ERR) ||
                        clock.elapsed_s(mark) > identify_more_than_s;
    if (failed) {
        delete_port_device(p);
        return true;
    }
    ++device_count;
    if (d->is_maker_drive(check_mode, model) == 1) {
        dev* n = convert_device("Dev_SA_VK", p, d);
        dev_SA* converted = n ? n->as_dev_SA() : nullptr;
        if (converted) {
            delete_port_device(p);
            port_devices[p] = converted;
        } else {
            delete n;
        }
    }
    return true;
}

dev** ctlr_SA::probe_devices(bool spin_up, u8 check_mode, const char* model) {
    command_block block;
    delete_port_devices();
    device_count = 0;
    rebuild_device_list();
    for (int p = 0; p < channel_count; ++p) {
        platform::put_string(" i");
        probe_port(block, p, spin_up, check_mode, model);
    }
    rebuild_device_list();
    return get_devices();
}

void ctlr_SA::probe_port(command_block& block, int p, bool spin_up, u8 check_mode, const char* model) {
    if (spin_up && channel_present(p)) spin_up_port(p);
    if (!phy_ready(p)) return;
    soft_reset(p);
    task_file_shadow signature{};
    if (!read_signature(p, 0, &signature)) return;
    const signature_kind kind = kind_of_signature(signature);
    if (kind == signature_kind::none) return;
    if (!discover_port_device(block, p, kind == signature_kind::packet, check_mode, model)) return;
    settle_port(p);
}
