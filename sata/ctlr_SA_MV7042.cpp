// Construction and chip reset, register access through the window, the
// port-multiplier commands, the basic DMA engine and discovery of the
// Marvell four-port controller.
#include "sata/ctlr_SA_MV7042.h"

#include <new>

#include "ata/dev_SA.h"
#include "ctlr/ide_registers.h"
#include "hw/register_window.h"

namespace {

using namespace ata_register;

// Window layout.
constexpr u32 window_address_mask = 0xFFF00000;
constexpr u32 port_bases[8] = {0x22000, 0x24000, 0x26000, 0x28000, 0x32000, 0x34000, 0x36000, 0x38000};

// Port registers, from the port's base.
constexpr u32 EDMA_ERR_CAUSE = 0x08, EDMA_ERR_MASK = 0x0C, EDMA_CMD = 0x28;
constexpr u32 SHADOW_DATA = 0x100, SHADOW_STRIDE = 4, SHADOW_CONTROL = 0x120;
constexpr u32 BDMA_CMD = 0x224, BDMA_STATUS = 0x228, BDMA_PRD_LOW = 0x22C, BDMA_PRD_HIGH = 0x230;
constexpr u32 SSTATUS = 0x300, SERROR = 0x304, SCONTROL = 0x308;
constexpr u32 PHY_MODE3 = 0x310, PHY_MODE4 = 0x314, PHY_MODE2 = 0x330;
constexpr u32 INTERFACE_CONTROL = 0x344, FIS_CAUSE = 0x364;
constexpr u32 EDMA_DISABLE = 0x2, EDMA_ATA_RESET = 0x4;
constexpr u32 EDMA_ERR_MASK_VALUE = 0xFDDFF198;
constexpr u32 BDMA_TO_DEVICE = 0x1, BDMA_TO_MEMORY = 0x9, BDMA_STOP_TO_MEMORY = 0x8, BDMA_STOP = 0x0;
constexpr u32 BDMA_ACTIVE = 0x1;
constexpr u32 IFCTL_PMP_MASK = 0xF;

// Global registers.
constexpr u32 PCI_MAIN_COMMAND = 0xD30;
constexpr u32 STOP_MASTER = 0x4, MASTER_EMPTY = 0x8, GLOBAL_RESET = 0x10;
constexpr u32 PCIE_IRQ_CAUSE = 0x1900, PCIE_IRQ_MASK = 0x1910, MAIN_IRQ_MASK = 0x1D64;
constexpr u32 GPIO_PORT_CONTROL = 0x104F0, RESET_CONFIG = 0x180D8;
constexpr u32 HC0_REG_0C = 0x2000C, HC0_REG_10 = 0x20010, HC0_IRQ_CAUSE = 0x20014;
constexpr u32 RESET_CONFIG_PHY_VALUES = 0x1;
constexpr u32 GPIO_VALUE = 0x60, PCIE_IRQ_MASK_VALUE = 0x70A;
constexpr u32 HC_IRQ_PORT_BITS = 0x101;

// PHY set-up values.
constexpr u32 PHY2_FORCE = 0x80000000, PHY2_BIT16 = 0x00010000;
constexpr u32 PHY3_KEEP = 0x806FFFFF, PHY3_SET = 0x2A800000;
constexpr u32 PHY4_KEEP = 0xA21C0003, PHY4_SET = 0x4;
constexpr u32 PHY2_KEEP = 0x3CF00FE0, PHY2_SET = 0x900F;
constexpr u32 AMPLITUDE_SHIFT = 8, PRE_EMPHASIS_SHIFT = 5, PHY_FIELD_MASK = 0x7;

// SControl values of the chip reset, and of a multiplier port's COMRESET.
constexpr u32 SCONTROL_COMRESET = 0xF301, SCONTROL_RELEASE = 0xF300;
constexpr u32 PSCR_COMRESET = 0x301, PSCR_RELEASE = 0x300;

// Port-multiplier commands and registers.
constexpr u8 CMD_READ_PM = 0xE4, CMD_WRITE_PM = 0xE8;
constexpr u32 GSCR_PRODUCT = 0, GSCR_REVISION = 1, GSCR_PORTS = 2;
constexpr u32 PSCR_SSTATUS = 0, PSCR_SERROR = 1, PSCR_SCONTROL = 2;
constexpr u32 SII_3726 = 0x37261095, SII_4726 = 0x47261095;
constexpr int SII_3726_PORTS = 5;
constexpr u32 PM_SIG_MID = 0x69, PM_SIG_HIGH = 0x96;
constexpr u32 sstatus_det_present = 0x1;  // device detected, no communication yet

// Waits, in whole seconds that may pass, and pauses.
constexpr u32 master_empty_more_than_s = 5;
constexpr u32 soft_reset_more_than_s = 20;
constexpr u32 pm_command_more_than_s = 5;
constexpr u32 identify_more_than_s = 5;
constexpr u32 reset_pulse_us = 5, srst_us = 10, scontrol_us = 1000, edma_release_us = 1000;
constexpr u32 det_recheck_us = 5000, pm_comreset_us = 1000, pm_link_up_us = 20000;
constexpr u32 phy_step_us = 200;

constexpr u16 PCI_COMMAND_IO_MEMORY_MASTER = 0x7;
constexpr u32 PCI_BAR_IO = 0x1;

constexpr int byte_bits = 8;
int chip_port_of(int value) { return value & 0xFF; }
int pm_port_of(int value) { return (value >> byte_bits) & 0xFF; }
int with_pm_port(int value, int pm_port) { return (value & ~0xFF00) | (pm_port << byte_bits); }

}  // namespace

ctlr_SA_MV7042::ctlr_SA_MV7042(int index, const char* name, const pci_record* record)
    : ctlr_SA(index, name), register_window(), register_selector(0), pm_device_count(0), pm_devices(nullptr) {
    channel_count = chip_ports;
    pci = *record;
    lay_out_ports(tables, 1, 1);
    for (int p = 0; p < chip_ports; ++p) {
        pm_port_count[p] = 0;
        phy_amplitude[p] = 0;
        phy_pre_emphasis[p] = 0;
    }

    const u16 command = static_cast<u16>(pci.header[1] | PCI_COMMAND_IO_MEMORY_MASTER);
    write_pci_command(command);
    pci.header[1] = (pci.header[1] & 0xFFFF0000u) | command;

    // The window is the megabyte BAR0 lies in.
    const u32 bar0 = pci.bar(0);
    map_register_window((bar0 & window_address_mask) | (bar0 & PCI_BAR_IO), window_bytes, register_window,
                        register_selector);
    // Without a window there is nothing to reset and no port to drive.
    if (!window_usable()) {
        channel_count = 0;
        return;
    }
    reset_chip();
}

ctlr_SA_MV7042::~ctlr_SA_MV7042() {
    delete_pm_devices();
    release_register_window(register_window, register_selector);
}

const char* ctlr_SA_MV7042::class_name() const { return "Ctlr_SA_MV7042"; }
int ctlr_SA_MV7042::class_name_length() const { return 14; }
ctlr_SA_MV7042* ctlr_SA_MV7042::as_ctlr_SA_MV7042() { return this; }

// --- construction

void ctlr_SA_MV7042::reset_chip() {
    wr32(MAIN_IRQ_MASK, 0);
    for (int p = 0; p < chip_ports; ++p) {
        const u32 base = port_base(p);
        wr32(base + EDMA_CMD, EDMA_DISABLE);
        rd32(base + EDMA_CMD);
        wr32(base + EDMA_ERR_MASK, 0);
        if (rd32(RESET_CONFIG) & RESET_CONFIG_PHY_VALUES) {
            const u32 phy = rd32(base + PHY_MODE2);
            phy_amplitude[p] = static_cast<u8>((phy >> AMPLITUDE_SHIFT) & PHY_FIELD_MASK);
            phy_pre_emphasis[p] = static_cast<u8>((phy >> PRE_EMPHASIS_SHIFT) & PHY_FIELD_MASK);
        }
    }

    // The global reset waits for the PCI master to drain: bit 3 reads 1
    // once nothing is in flight.
    wr32(PCI_MAIN_COMMAND, STOP_MASTER);
    rd32(PCI_MAIN_COMMAND);
    timer_mark mark;
    clock.start(mark);
    while (!(rd32(PCI_MAIN_COMMAND) & MASTER_EMPTY))
        if (clock.elapsed_s(mark) > master_empty_more_than_s) break;
    u32 value = rd32(PCI_MAIN_COMMAND) | GLOBAL_RESET;
    wr32(PCI_MAIN_COMMAND, value);
    rd32(PCI_MAIN_COMMAND);
    clock.wait_us(reset_pulse_us);
    value &= ~(STOP_MASTER | GLOBAL_RESET);
    wr32(PCI_MAIN_COMMAND, value);
    rd32(PCI_MAIN_COMMAND);
    clock.wait_us(reset_pulse_us);

    wr32(MAIN_IRQ_MASK, 0);
    wr32(PCIE_IRQ_CAUSE, 0);
    wr32(PCIE_IRQ_MASK, 0);
    wr32(GPIO_PORT_CONTROL, GPIO_VALUE);
    wr32(PCIE_IRQ_MASK, PCIE_IRQ_MASK_VALUE);
    wr32(HC0_REG_0C, 0);
    wr32(HC0_REG_10, 0);

    for (int p = 0; p < chip_ports; ++p) write_scontrol(p, SCONTROL_COMRESET);
    clock.wait_us(scontrol_us);
    for (int p = 0; p < chip_ports; ++p) write_scontrol(p, SCONTROL_RELEASE);
    clock.wait_us(scontrol_us);
    for (int p = 0; p < chip_ports; ++p) clear_bm_error(p);
}

// --- window access

u32 ctlr_SA_MV7042::rd32(u32 offset) { return window_usable() ? platform::peekl(static_cast<u16>(register_selector), offset) : 0; }
void ctlr_SA_MV7042::wr32(u32 offset, u32 value) {
    if (window_usable()) platform::pokel(static_cast<u16>(register_selector), offset, value);
}
u8 ctlr_SA_MV7042::rd8(u32 offset) { return window_usable() ? platform::peekb(static_cast<u16>(register_selector), offset) : 0; }
void ctlr_SA_MV7042::wr8(u32 offset, u8 value) {
    if (window_usable()) platform::pokeb(static_cast<u16>(register_selector), offset, value);
}
u16 ctlr_SA_MV7042::rd16(u32 offset) { return window_usable() ? platform::peekw(static_cast<u16>(register_selector), offset) : 0; }
void ctlr_SA_MV7042::wr16(u32 offset, u16 value) {
    if (window_usable()) platform::pokew(static_cast<u16>(register_selector), offset, value);
}

bool ctlr_SA_MV7042::valid_port(int port) const {
    return port >= 0 && chip_port_of(port) < channel_count;
}

u32 ctlr_SA_MV7042::port_base(int port) {
    const int p = chip_port_of(port);
    return p < 8 ? port_bases[p] : 0;
}

int ctlr_SA_MV7042::channel_table_index(int port) { return port < 0 ? port : chip_port_of(port); }

// --- register interface

int ctlr_SA_MV7042::command_base(int) { return 0; }
int ctlr_SA_MV7042::control_base(int) { return 0; }
int ctlr_SA_MV7042::busmaster_base(int) { return 0; }

u32 ctlr_SA_MV7042::select_pm_port(int port, int pm_port) {
    const int p = chip_port_of(port);
    if (p >= chip_ports) return 0;
    const bool selectable = pm_port == control_port || (pm_port_count[p] > 0 && pm_port >= 0 && pm_port < pm_port_count[p]);
    if (!selectable) return static_cast<u32>(pm_port_count[p]);
    const u32 at = port_base(p) + INTERFACE_CONTROL;
    const u32 found = rd32(at);
    // Already selected: the write would change nothing (and a polling loop
    // would write it on every status read).
    if ((found & IFCTL_PMP_MASK) == static_cast<u32>(pm_port)) return found;
    wr32(at, (found & ~IFCTL_PMP_MASK) | static_cast<u32>(pm_port));
    return rd32(at);
}

int ctlr_SA_MV7042::read_register(int port, unsigned reg) {
    if (!valid_port(port)) return 0;
    select_pm_port(port, pm_port_of(port));
    const u32 base = port_base(port);
    if (reg == data) return rd16(base + SHADOW_DATA);
    if (reg >= error && reg <= status) return rd8(base + SHADOW_DATA + reg * SHADOW_STRIDE);
    if (reg == alternate_status) return rd8(base + SHADOW_CONTROL);
    return 0;
}

int ctlr_SA_MV7042::write_register(int port, unsigned reg, int value) {
    if (!valid_port(port)) return 0;
    select_pm_port(port, pm_port_of(port));
    const u32 base = port_base(port);
    if (reg == data) {
        wr16(base + SHADOW_DATA, static_cast<u16>(value));
        return static_cast<u16>(value);
    }
    if (reg >= features && reg <= command) {
        wr8(base + SHADOW_DATA + reg * SHADOW_STRIDE, static_cast<u8>(value));
        return static_cast<u8>(value);
    }
    if (reg == device_control) {
        wr8(base + SHADOW_CONTROL, static_cast<u8>(value));
        return static_cast<u8>(value);
    }
    return 0;
}

u32 ctlr_SA_MV7042::read_sstatus(int port) { return valid_port(port) ? rd32(port_base(port) + SSTATUS) : 0; }
u32 ctlr_SA_MV7042::read_serror(int port) { return valid_port(port) ? rd32(port_base(port) + SERROR) : 0; }
void ctlr_SA_MV7042::write_serror(int port, u32 value) {
    if (valid_port(port)) wr32(port_base(port) + SERROR, value);
}
u32 ctlr_SA_MV7042::read_scontrol(int port) { return valid_port(port) ? rd32(port_base(port) + SCONTROL) : 0; }
void ctlr_SA_MV7042::write_scontrol(int port, u32 value) {
    if (valid_port(port)) wr32(port_base(port) + SCONTROL, value);
}

// --- interrupts and resets

int ctlr_SA_MV7042::enable_interrupts(int port) {
    // Nothing would take the port's interrupts: it stays quiet and polled.
    disable_interrupts(port);
    return 0;
}

int ctlr_SA_MV7042::interrupts_enabled(int port) {
    if (!valid_port(port)) return 0;
    return irq_off[chip_port_of(port)] == 0;
}

bool ctlr_SA_MV7042::wait_not_busy(int port, unsigned reg, u32 more_than_s) {
    timer_mark mark;
    clock.start(mark);
    while (read_register(port, reg) & ATA_SR_BSY)
        if (clock.elapsed_s(mark) > more_than_s) return false;
    return true;
}

int ctlr_SA_MV7042::soft_reset(int port) {
    if (!valid_port(port)) return 0;
    write_register(port, device_control, ATA_DC_SRST | ATA_DC_NIEN);
    read_register(port, alternate_status);
    clock.wait_us(srst_us);
    write_register(port, device_control, 0);
    read_register(port, alternate_status);
    return wait_not_busy(port, status, soft_reset_more_than_s) ? 1 : 0;
}

int ctlr_SA_MV7042::hard_reset(int port) {
    if (!valid_port(port) || pm_port_of(port) != 0) return 1;
    const int result = ctlr_SA::hard_reset(port);
    irq_off[chip_port_of(port)] = 1;
    return result;
}

// --- basic DMA

void ctlr_SA_MV7042::clear_bm_interrupt(int port) {
    if (valid_port(port)) wr32(HC0_IRQ_CAUSE, ~(HC_IRQ_PORT_BITS << (port & 3)));
}

int ctlr_SA_MV7042::dma_allowed(int port) { return valid_port(port) ? 1 : 0; }

int ctlr_SA_MV7042::bm_active(int port) {
    if (!valid_port(port)) return 0;
    if (!(rd32(port_base(port) + BDMA_STATUS) & BDMA_ACTIVE)) return 0;
    return (read_register(port, status) & ATA_SR_BSY) ? 1 : 0;
}

int ctlr_SA_MV7042::bm_error(int port) { return read_register(port, status) & ATA_SR_ERR; }

void ctlr_SA_MV7042::clear_bm_error(int port) {
    if (!valid_port(port)) return;
    const u32 base = port_base(port);
    wr32(base + SERROR, 0xFFFFFFFF);
    wr32(base + FIS_CAUSE, 0);
    wr32(base + EDMA_ERR_CAUSE, 0);
    wr32(base + EDMA_ERR_MASK, EDMA_ERR_MASK_VALUE);
}

void ctlr_SA_MV7042::set_prd_address(int port, u32 address) {
    if (!valid_port(port)) return;
    wr32(port_base(port) + BDMA_PRD_LOW, address);
    wr32(port_base(port) + BDMA_PRD_HIGH, 0);
}

int ctlr_SA_MV7042::setup_dma(int port, void* buffer, int words, int to_memory) {
    constexpr u32 prd_entry_bytes = 16;
    if (!valid_port(port)) return 1;
    return setup_bounce_dma(port, buffer, words, to_memory, prd_entry_bytes);
}

void ctlr_SA_MV7042::start_dma(int port) {
    if (!valid_port(port)) return;
    wr32(port_base(port) + BDMA_CMD, dma_to_memory[chip_port_of(port)] ? BDMA_TO_MEMORY : BDMA_TO_DEVICE);
}

void ctlr_SA_MV7042::stop_dma(int port) {
    if (!valid_port(port)) return;
    wr32(port_base(port) + BDMA_CMD, dma_to_memory[chip_port_of(port)] ? BDMA_STOP_TO_MEMORY : BDMA_STOP);
}

// --- port multipliers

int ctlr_SA_MV7042::pm_command(int port, int pm_port, u32 reg, u32 value, u8 code, bool* done) {
    const int v = with_pm_port(port, control_port);
    for (unsigned r = features; r <= lba_high; ++r) write_register(v, r, 0);
    write_register(v, features, static_cast<int>(reg));
    write_register(v, count, static_cast<int>(value & 0xFF));
    write_register(v, lba_low, static_cast<int>((value >> 8) & 0xFF));
    write_register(v, lba_mid, static_cast<int>((value >> 16) & 0xFF));
    write_register(v, lba_high, static_cast<int>((value >> 24) & 0xFF));
    write_register(v, device, pm_port);
    write_register(v, device_control, 0);
    read_register(v, alternate_status);
    write_register(v, command, code);
    *done = wait_not_busy(port, status, pm_command_more_than_s);
    write_register(v, device_control, 0);
    return read_register(v, alternate_status);
}

u32 ctlr_SA_MV7042::pm_read(int port, int pm_port, u32 reg) {
    bool done = false;
    pm_command(port, pm_port, reg, 0, CMD_READ_PM, &done);
    if (!done) return 0;
    const int v = with_pm_port(port, control_port);
    return static_cast<u32>(read_register(v, count)) | static_cast<u32>(read_register(v, lba_low)) << 8 |
           static_cast<u32>(read_register(v, lba_mid)) << 16 | static_cast<u32>(read_register(v, lba_high)) << 24;
}

int ctlr_SA_MV7042::pm_write(int port, int pm_port, u32 reg, u32 value) {
    bool done = false;
    return pm_command(port, pm_port, reg, value, CMD_WRITE_PM, &done);
}

void ctlr_SA_MV7042::apply_phy_errata(int port) {
    if (!valid_port(port)) return;
    const int p = chip_port_of(port);
    const u32 base = port_base(p);
    u32 v = rd32(base + PHY_MODE2);
    wr32(base + PHY_MODE2, (v | PHY2_FORCE) & ~PHY2_BIT16);
    clock.wait_us(phy_step_us);
    v = rd32(base + PHY_MODE2);
    wr32(base + PHY_MODE2, (v & ~PHY2_FORCE) & ~PHY2_BIT16);
    clock.wait_us(phy_step_us);
    v = rd32(base + PHY_MODE3);
    wr32(base + PHY_MODE3, (v & PHY3_KEEP) | PHY3_SET);
    v = rd32(base + PHY_MODE4);
    wr32(base + PHY_MODE4, (((v | 0x1) & ~0x2u) & PHY4_KEEP) | PHY4_SET);
    v = rd32(base + PHY_MODE2);
    v &= ~(PHY_FIELD_MASK << AMPLITUDE_SHIFT | PHY_FIELD_MASK << PRE_EMPHASIS_SHIFT | PHY2_BIT16);
    v |= u32(phy_amplitude[p]) << AMPLITUDE_SHIFT | u32(phy_pre_emphasis[p]) << PRE_EMPHASIS_SHIFT;
    wr32(base + PHY_MODE2, (v & PHY2_KEEP) | PHY2_SET);
}

// --- the device list

void ctlr_SA_MV7042::delete_pm_devices() {
    if (!pm_devices) return;
    for (int i = 0; i < max_pm_devices; ++i) delete static_cast<dev*>(pm_devices[i]);
    delete[] pm_devices;
    pm_devices = nullptr;
    pm_device_count = 0;
}

int ctlr_SA_MV7042::rebuild_device_list() {
    if (!renew_device_list()) return 0;
    int n = 0;
    for (int p = 0; p < channel_count && n < device_count; ++p)
        if (port_devices[p]) devices[n++] = port_devices[p];
    for (int i = 0; pm_devices && i < pm_device_count && n < device_count; ++i)
        if (pm_devices[i]) devices[n++] = pm_devices[i];
    return device_count;
}

// --- discovery

dev* ctlr_SA_MV7042::probe_port(int port, u8 check_mode, const char* model) {
    if (!valid_port(port)) return nullptr;
    const u32 base = port_base(port);
    wr32(base + EDMA_CMD, EDMA_DISABLE);
    wr32(base + EDMA_ERR_MASK, EDMA_ERR_MASK_VALUE);

    dev* created = create_device("Dev_SA", port, device_count, port, 0);
    dev_SA* d = created ? created->as_dev_SA() : nullptr;
    if (!d) {
        delete created;
        return nullptr;
    }
    command_block block;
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
        delete static_cast<dev*>(d);
        d = nullptr;
    } else if (d->is_maker_drive(check_mode, model) == 1) {
        dev* n = convert_device("Dev_SA_VK", port, d);
        dev_SA* converted = n ? n->as_dev_SA() : nullptr;
        if (converted) {
            delete static_cast<dev*>(d);
            d = converted;
        } else {
            delete n;
        }
    }

    // The position settles (5 s at the most) before the next one is probed.
    settle_port(port);
    return d;
}

dev** ctlr_SA_MV7042::probe_devices(bool, u8 check_mode, const char* model) {
    delete_port_devices();
    delete_pm_devices();
    device_count = 0;
    rebuild_device_list();
    for (int p = 0; p < channel_count; ++p) {
        pm_port_count[p] = 0;
        u32 det = read_sstatus(p) & sstatus_det_mask;
        if (det == sstatus_det_present) {
            clock.wait_us(det_recheck_us);
            det = read_sstatus(p) & sstatus_det_mask;
        }
        if (det != sstatus_det_established) continue;

        const u32 base = port_base(p);
        if (rd32(base + EDMA_CMD) & EDMA_ATA_RESET) {
            wr32(base + EDMA_CMD, EDMA_DISABLE);
            rd32(base + EDMA_CMD);
            clock.wait_us(edma_release_us);
            apply_phy_errata(p);
        } else {
            wr32(base + EDMA_CMD, EDMA_DISABLE);
        }
        if (!soft_reset(with_pm_port(p, control_port))) continue;

        const int mid = read_register(p, lba_mid), high = read_register(p, lba_high);
        if (mid == 0 && high == 0) {
            if (dev* d = probe_port(p, check_mode, model)) {
                port_devices[p] = d->as_dev_SA();
                ++device_count;
            }
            continue;
        }
        if (mid != static_cast<int>(PM_SIG_MID) || high != static_cast<int>(PM_SIG_HIGH)) continue;

        int ports = static_cast<int>(pm_read(p, control_port, GSCR_PORTS));
        if (ports < 0) ports = 0;
        ports &= 0xF;
        const u32 id = pm_read(p, control_port, GSCR_PRODUCT);
        if (id == SII_3726) {
            ports = SII_3726_PORTS;
        } else if (id == SII_4726) {
            const u32 revision = (pm_read(p, control_port, GSCR_REVISION) >> 8) & 0xFF;
            ports -= revision <= 1 ? 1 : 2;
        }
        if (ports < 0) ports = 0;
        // The adjusted count, so that every port probed below can be selected.
        pm_port_count[p] = ports;

        for (int j = 0; j < ports; ++j) {
            pm_write(p, j, PSCR_SCONTROL, PSCR_COMRESET);
            clock.wait_us(pm_comreset_us);
            pm_write(p, j, PSCR_SCONTROL, PSCR_RELEASE);
            clock.wait_us(pm_link_up_us);
            if (pm_read(p, j, PSCR_SSTATUS) == 0) continue;
            pm_write(p, j, PSCR_SERROR, 0xFFFFFFFF);
            const int v = with_pm_port(p, j);
            if (!soft_reset(v)) continue;
            if (!pm_devices) {
                pm_devices = new (std::nothrow) dev_SA*[max_pm_devices]();
                if (!pm_devices) continue;
            }
            if (pm_device_count >= max_pm_devices) continue;
            if (dev* d = probe_port(v, check_mode, model)) {
                pm_devices[pm_device_count++] = d->as_dev_SA();
                ++device_count;
            }
        }
    }
    rebuild_device_list();
    return get_devices();
}
