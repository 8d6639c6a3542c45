// Construction and destruction of the window chips, their interrupt service
// and their discovery.
#include "sata/ctlr_SA_AHCI.h"

#include "ata/ata_commands.h"
#include "ata/dev_SA.h"
#include "ctlr/ide_registers.h"
#include "hw/register_window.h"

namespace {

using namespace ata_register;

constexpr int bar5_dword = 4 + ctlr_SA_AHCI::bar5_index;

}  // namespace

ctlr_SA_AHCI::ctlr_SA_AHCI(int index, const char* name, const pci_record* record, u32 window_size)
    : ctlr_SA(index, name, record), saved_ghc(0), register_window(), register_selector(0), tables() {
    // Nothing is allocated yet: every port starts idle on the function's line.
    lay_out_ports(tables, 0, 1);
    for (int p = 0; p < window_ports; ++p) channel_irq[p] = pci.interrupt_line();
    const u32 bar5 = pci.header[bar5_dword];
    pci.header[bar5_dword] = memory_bar_base(bar5);
    map_register_window(bar5, window_size, register_window, register_selector);
    channel_count = window_ports;
    hook_irq(pci.interrupt_line(), 0);
}

ctlr_SA_AHCI::~ctlr_SA_AHCI() {
    delete_port_devices();
    port_devices = nullptr;
    unhook_irq();
    release_register_window(register_window, register_selector);
    give_back_port_tables();
}

// The base's destructor frees each channel's DMA memory through the tables,
// after this object's own storage is gone: it gets the two-entry storage
// back, with what channels 0 and 1 hold (entries 2 and 3 never hold any).
void ctlr_SA_AHCI::give_back_port_tables() {
    for (int ch = 0; ch < inline_ports; ++ch) {
        storage.irq[ch] = tables.irq[ch];
        storage.irq_off[ch] = tables.irq_off[ch];
        storage.prd_segment[ch] = tables.prd_segment[ch];
        storage.prd_selector[ch] = tables.prd_selector[ch];
        storage.buffer_segment[ch] = tables.buffer_segment[ch];
        storage.buffer_selector[ch] = tables.buffer_selector[ch];
        storage.dma_bytes[ch] = tables.dma_bytes[ch];
        storage.dma_to_memory[ch] = tables.dma_to_memory[ch];
        storage.polled[ch] = tables.polled[ch];
    }
    point_at_storage();
    drives = nullptr;
    channel_count = inline_ports;
}

const char* ctlr_SA_AHCI::class_name() const { return "Ctlr_SA_AHCI"; }
int ctlr_SA_AHCI::class_name_length() const { return 12; }
ctlr_SA_AHCI* ctlr_SA_AHCI::as_ctlr_SA_AHCI() { return this; }

u32 ctlr_SA_AHCI::read_window(u32 offset) {
    if (!window_usable()) return 0;
    return platform::peekl(static_cast<u16>(register_selector), offset);
}

void ctlr_SA_AHCI::write_window(u32 offset, u32 value) {
    if (window_usable()) platform::pokel(static_cast<u16>(register_selector), offset, value);
}

u32 ctlr_SA_AHCI::read_scr(int port, u32 offset) {
    return port >= 0 && port < channel_count ? read_window(offset) : 0;
}

void ctlr_SA_AHCI::write_scr(int port, u32 offset, u32 value) {
    if (port >= 0 && port < channel_count) write_window(offset, value);
}

int ctlr_SA_AHCI::service_interrupt(int) {
    int handled = 0;
    for (int j = 0; j < channel_count; ++j) {
        const int c = channel_of_port(j);
        if (!bm_interrupt_pending(c) || !interrupts_enabled(c)) continue;
        // The interrupt belongs to the drive the channel has selected.
        if (((read_register(c, device) & ATA_DEV_DEV) ? 1 : 0) != drive_of_port(j)) continue;
        read_register(c, status);
        if (dev_SA* d = port_device(j)) static_cast<dev*>(d)->on_interrupt();
        clear_bm_interrupt(c);
        handled = 1;
    }
    return handled;
}

dev** ctlr_SA_AHCI::probe_devices(bool spin_up, u8 check_mode, const char* model) {
    command_block block;
    delete_port_devices();
    device_count = 0;
    rebuild_device_list();
    for (int j = 0; j < channel_count; ++j) {
        const int c = channel_of_port(j), d = drive_of_port(j);
        if (spin_up) spin_up_position(c, d);
        if (!phy_ready(j)) continue;
        soft_reset(c);
        task_file_shadow signature{};
        if (!read_signature(c, d, &signature)) continue;
        if (signature.count != 1 || signature.lba_low != 1) continue;
        bool packet;
        if (signature.lba_mid == ATA_SIG_ATA_MID && signature.lba_high == ATA_SIG_ATA_HIGH) packet = false;
        else if (signature.lba_mid == ATA_SIG_PACKET_MID && signature.lba_high == ATA_SIG_PACKET_HIGH) packet = true;
        else continue;
        if (!discover_port_device(block, j, c, d, packet, check_mode, model)) continue;
        settle_port(c);
        // With no master, a selected master floats the bus (all ones, BSY
        // among them) and every later command's wait for the slave's
        // readiness would read that instead: the slave stays selected.
        const int master = j % 2, slave = master + 2;
        if (!port_device(master) && slave < channel_count && port_device(slave))
            write_register(c, device, ATA_SEL_SLAVE);
    }
    rebuild_device_list();
    return get_devices();
}
