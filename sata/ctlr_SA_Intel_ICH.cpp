// Construction, the port mapping, the made-up serial-ATA registers, the
// channel reset, the interrupt service and discovery of the Intel ICH5 and
// ICH6 serial-ATA functions.
#include "sata/ctlr_SA_Intel_ICH.h"

#include "ata/ata_commands.h"
#include "ata/dev_ATA.h"
#include "ata/dev_SA.h"
#include "ctlr/ide_registers.h"
#include "platform/platform.h"

namespace {

using namespace ata_register;

struct compat_channel {
    u32 command_base;
    u32 control_base;
    int irq;
};
constexpr compat_channel compat_channels[2] = {{0x1F0, 0x3F4, 14}, {0x170, 0x374, 15}};
constexpr u32 io_base_mask = 0xFFFE;

}  // namespace

ctlr_SA_Intel_ICH5::ctlr_SA_Intel_ICH5(int index, const char* name, const pci_record* record)
    : ctlr_SA(index, name), port_map(0), position_devices{} {
    point_at_storage();
    port_devices = position_devices;
    pci = *record;
    channel_count = 2;
    data_by_string_io = true;
    for (int ch = 0; ch < 2; ++ch) {
        channel_irq[ch] = 0;
        irq_off[ch] = 0;
        prd_segment[ch] = prd_selector[ch] = buffer_segment[ch] = buffer_selector[ch] = -1;
        dma_bytes[ch] = 0;
        dma_to_memory[ch] = 0;
        polled[ch] = 1;
        channel_hooks[ch] = nullptr;
    }
    for (int p = 0; p < positions; ++p) drives[p] = port_devices[p] = nullptr;
    for (int ch = 0; ch < 2; ++ch) {
        if (is_compat_channel(ch)) {
            pci.header[4 + 2 * ch] = compat_channels[ch].command_base;
            pci.header[5 + 2 * ch] = compat_channels[ch].control_base;
            channel_irq[ch] = compat_channels[ch].irq;
        } else {
            // A native channel whose BARs name no I/O ports is left out.
            take_native_channel(ch, pci.bar(2 * ch), pci.bar(2 * ch + 1), pci.interrupt_line());
        }
    }
    pci.header[8] &= io_base_mask;
    // A native function found with Interrupt Disable set would raise no
    // INTx for its channels; the destructor puts the bit back.
    clear_interrupt_disable();
    port_map = read_config_byte(map_offset);
    if (channel_irq[0] != no_irq) channel_hooks[0] = hook_irq(channel_irq[0], 0);
    if (channel_irq[1] != no_irq && channel_irq[1] != channel_irq[0]) {
        hook = nullptr;
        channel_hooks[1] = hook_irq(channel_irq[1], 0);
    }
}

ctlr_SA_Intel_ICH5::~ctlr_SA_Intel_ICH5() {
    if (port_devices) {
        for (int p = 0; p < positions; ++p) delete_position_device(p);
        port_devices = nullptr;
    }
    delete_all_drives();
    drives = nullptr;
    for (int ch = inline_channels - 1; ch >= 0; --ch) {
        if (!channel_hooks[ch]) continue;
        hook = channel_hooks[ch];
        channel_hooks[ch] = nullptr;
        unhook_irq();
    }
}

const char* ctlr_SA_Intel_ICH5::class_name() const { return "Ctlr_SA_Intel_ICH5"; }
int ctlr_SA_Intel_ICH5::class_name_length() const { return 18; }
ctlr_SA_Intel_ICH5* ctlr_SA_Intel_ICH5::as_ctlr_SA_Intel_ICH5() { return this; }

int ctlr_SA_Intel_ICH5::port_table_size() const { return port_devices ? positions : 0; }

dev_ATA* ctlr_SA_Intel_ICH5::pata_device_at(int position) const {
    if (!drives || position < 0 || position >= positions) return nullptr;
    return drives[position];
}

void ctlr_SA_Intel_ICH5::delete_position_device(int position) { delete static_cast<dev*>(take_port_device(position)); }

// --- configuration space

void ctlr_SA_Intel_ICH5::select_config(u32 offset) {
    platform::outl(pci::config_address_port, pci.config_address + (offset & ~3u));
}

u8 ctlr_SA_Intel_ICH5::read_config_byte(u32 offset) {
    select_config(offset);
    u8 v = platform::inb(static_cast<u16>(pci::config_data_port + (offset & 3)));
    platform::outl(pci::config_address_port, 0);
    return v;
}

u16 ctlr_SA_Intel_ICH5::read_config_word(u32 offset) {
    select_config(offset);
    u16 v = platform::inw(static_cast<u16>(pci::config_data_port + (offset & 2)));
    platform::outl(pci::config_address_port, 0);
    return v;
}

u32 ctlr_SA_Intel_ICH5::read_config_dword(u32 offset) {
    select_config(offset);
    u32 v = platform::inl(pci::config_data_port);
    platform::outl(pci::config_address_port, 0);
    return v;
}

// --- the port mapping

int ctlr_SA_Intel_ICH5::combined_mode() { return port_map & 4; }
int ctlr_SA_Intel_ICH5::is_pata_channel(int ch) { return combined_mode() ? ch ^ map_b1() : 0; }
bool ctlr_SA_Intel_ICH5::is_sata_channel(int ch) { return !is_pata_channel(ch); }
int ctlr_SA_Intel_ICH5::is_slave_port(int port) { return combined_mode() ? port ^ map_b0() : 0; }
bool ctlr_SA_Intel_ICH5::is_master_port(int port) { return !is_slave_port(port); }
bool ctlr_SA_Intel_ICH5::has_sata_port(int ch, int drive) { return combined_mode() ? ch == map_b1() : drive == 0; }
int ctlr_SA_Intel_ICH5::port_channel(int port) { return combined_mode() ? map_b1() : port; }
int ctlr_SA_Intel_ICH5::port_at(int ch, int drive) { return map_b0() ^ (combined_mode() ? drive : ch); }

// --- the serial-ATA registers made up from the port enable and present bits

u32 ctlr_SA_Intel_ICH5::read_sstatus(int port) {
    const int p = physical_port(port);
    if (p < 0 || p > 3) return det_disabled;
    const u8 pcs = read_config_byte(pcs_offset);
    if (!(pcs & (1u << p))) return det_disabled;
    return (pcs & (1u << (4 + p))) ? det_established : det_none;
}

u32 ctlr_SA_Intel_ICH5::read_serror(int) { return 0; }
void ctlr_SA_Intel_ICH5::write_serror(int, u32) {}
u32 ctlr_SA_Intel_ICH5::read_scontrol(int) { return 0; }

void ctlr_SA_Intel_ICH5::write_scontrol(int port, u32 value) {
    const int p = physical_port(port);
    if (p < 0 || p > 7) return;
    const u16 pcs_port = static_cast<u16>(pci::config_data_port + (pcs_offset & 3));
    select_config(pcs_offset);
    const u8 c = platform::inb(pcs_port);
    const u8 enable = static_cast<u8>(1u << p);
    if (value == scontrol_det_comreset) {
        platform::outb(pcs_port, static_cast<u8>(c & ~enable));
        clock.wait_ms(enable_pulse_ms);
        platform::outb(pcs_port, static_cast<u8>(c | enable));
    } else if (value == 4) {
        platform::outb(pcs_port, static_cast<u8>(c & ~enable));
    }
    platform::outl(pci::config_address_port, 0);
}

int ctlr_SA_Intel_ICH5::hard_reset(int ch) {
    if (ch < 0 || ch > 1 || !irq_off) return 1;
    if (is_pata_channel(ch) || !channel_present(ch)) return 1;
    irq_off[ch] = 1;
    for (int drive = 0; drive < 2; ++drive)
        if (has_sata_port(ch, drive)) write_scontrol(port_at(ch, drive), scontrol_det_comreset);
    clock.wait_ms(reset_settle_ms);
    return await_channel_reset(ch);
}

// --- interrupts

int ctlr_SA_Intel_ICH5::service_interrupt(int irq) {
    int handled = 0;
    for (int ch = 0; ch < channel_count; ++ch) {
        if (channel_irq[ch] != irq || !bm_interrupt_pending(ch)) continue;
        if (interrupts_enabled(ch)) {
            if (is_sata_channel(ch)) {
                if (read_register(ch, status) != ATA_SR_NONE) {
                    const int drive = (read_register(ch, device) & ATA_DEV_DEV) ? 1 : 0;
                    if (dev_SA* d = port_devices[2 * ch + drive]) static_cast<dev*>(d)->on_interrupt();
                }
            } else if (read_register(ch, alternate_status) != ATA_SR_NONE) {
                const int position = 2 * ch + ((read_register(ch, device) & ATA_DEV_DEV) ? 1 : 0);
                if (drives[position])
                    drives[position]->on_interrupt();
                else
                    read_register(ch, status);
            }
        }
        clear_bm_interrupt(ch);
        handled = 1;
    }
    return handled;
}

// --- devices

dev* ctlr_SA_Intel_ICH5::attach_device(const char* key, int ch, int drive) {
    if (!key || ch < 0 || ch > 1 || !port_devices || !drives) return nullptr;
    const int position = 2 * ch + (drive != 0 ? 1 : 0);
    const bool serial = is_sata_channel(ch);
    const bool occupied = serial ? port_devices[position] != nullptr : drives[position] != nullptr;
    const int n = device_count - (occupied ? 1 : 0);
    dev* d = create_device(key, position, n, ch, drive);
    dev_SA* sa = (d && serial) ? d->as_dev_SA() : nullptr;
    dev_ATA* da = (d && !serial) ? d->as_dev_ATA() : nullptr;
    if (!sa && !da) {
        delete d;
        return nullptr;
    }
    if (serial) {
        delete_position_device(position);
        port_devices[position] = sa;
    } else {
        delete_drive(position);
        drives[position] = da;
    }
    device_count = n + 1;
    rebuild_device_list();
    return d;
}

int ctlr_SA_Intel_ICH5::rebuild_device_list() {
    if (!renew_device_list()) return 0;
    int n = 0;
    for (int p = 0; p < positions; ++p) {
        if (port_devices[p] && n < device_count) devices[n++] = port_devices[p];
        if (drives[p] && n < device_count) devices[n++] = drives[p];
    }
    for (int ch = 0; ch < 2; ++ch) {
        const bool held = port_devices[2 * ch] || port_devices[2 * ch + 1] || drives[2 * ch] || drives[2 * ch + 1];
        if (is_compat_channel(ch) && held) rehook_exclusive(ch);
    }
    return device_count;
}

void ctlr_SA_Intel_ICH5::settle_channel(int ch) {
    timer_mark mark;
    clock.start(mark);
    int s = read_register(ch, alternate_status);
    while (s != ATA_SR_NONE && (s & ATA_SR_BSY)) {
        if (clock.elapsed_s(mark) > channel_settle_more_than_s) break;
        s = read_register(ch, alternate_status);
    }
    const bool master = port_devices[2 * ch] || drives[2 * ch];
    const bool slave = port_devices[2 * ch + 1] || drives[2 * ch + 1];
    write_register(ch, device, (slave && !master) ? ATA_SEL_SLAVE : ATA_SEL_MASTER);
}

void ctlr_SA_Intel_ICH5::probe_sata_channel(command_block& block, int ch, u8 check_mode, const char* model) {
    int first = 0, last = 1;
    if (!has_sata_port(ch, 0) || !phy_ready(port_at(ch, 0))) first = 1;
    if (!has_sata_port(ch, 1) || !phy_ready(port_at(ch, 1))) last = 0;
    if (first > last) return;
    soft_reset(ch);
    // Both signatures are read before any IDENTIFY: its register writes
    // reach both positions and would overwrite the other's signature.
    task_file_shadow signatures[2] = {};
    int answered[2] = {0, 0};
    for (int k = first; k <= last; ++k) answered[k] = read_signature(ch, k, &signatures[k]);
    for (int k = first; k <= last; ++k) {
        if (!answered[k]) continue;
        const signature_kind kind = kind_of_signature(signatures[k]);
        if (kind == signature_kind::none) continue;
        // The other position's probe may have been the last to select a device.
        write_register(ch, device, k ? ATA_SEL_SLAVE : ATA_SEL_MASTER);
        discover_port_device(block, 2 * ch + k, ch, k, kind == signature_kind::packet, check_mode, model);
    }
    settle_channel(ch);
}

void ctlr_SA_Intel_ICH5::probe_pata_channel(command_block& block, int ch, u8 check_mode, const char* model) {
    soft_reset(ch);
    task_file_shadow signatures[2] = {};
    int answered[2];
    for (int m = 0; m < 2; ++m) answered[m] = read_signature(ch, m, &signatures[m]);
    for (int m = 0; m < 2; ++m)
        if (answered[m]) discover_position(block, ch, m, signatures[m], false, check_mode, model);
    settle_channel(ch);
}

dev** ctlr_SA_Intel_ICH5::probe_devices(bool spin_up, u8 check_mode, const char* model) {
    command_block block;
    for (int p = 0; p < positions; ++p) {
        delete_position_device(p);
        delete_drive(p);
    }
    device_count = 0;
    rebuild_device_list();
    for (int ch = 0; ch < channel_count; ++ch) {
        if (!channel_present(ch)) continue;
        if (spin_up) spin_up_port(ch);
        if (is_sata_channel(ch))
            probe_sata_channel(block, ch, check_mode, model);
        else
            probe_pata_channel(block, ch, check_mode, model);
    }
    rebuild_device_list();
    return get_devices();
}

// --- ICH6: four ports, the parallel channel chosen by map bit 1

ctlr_SA_Intel_ICH6::ctlr_SA_Intel_ICH6(int index, const char* name, const pci_record* record)
    : ctlr_SA_Intel_ICH5(index, name, record) {}

const char* ctlr_SA_Intel_ICH6::class_name() const { return "Ctlr_SA_Intel_ICH6"; }
int ctlr_SA_Intel_ICH6::class_name_length() const { return 18; }
ctlr_SA_Intel_ICH6* ctlr_SA_Intel_ICH6::as_ctlr_SA_Intel_ICH6() { return this; }

int ctlr_SA_Intel_ICH6::combined_mode() { return (port_map & 3) != 0; }
int ctlr_SA_Intel_ICH6::is_pata_channel(int ch) { return combined_mode() && ch == map_b1(); }
bool ctlr_SA_Intel_ICH6::is_sata_channel(int ch) { return !is_pata_channel(ch); }
int ctlr_SA_Intel_ICH6::is_slave_port(int port) { return port > 1; }
bool ctlr_SA_Intel_ICH6::is_master_port(int port) { return port <= 1; }
bool ctlr_SA_Intel_ICH6::has_sata_port(int ch, int) { return is_sata_channel(ch); }
int ctlr_SA_Intel_ICH6::port_channel(int port) { return port % 2; }
int ctlr_SA_Intel_ICH6::port_at(int ch, int drive) { return ch + 2 * drive; }
