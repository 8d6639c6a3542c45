#include "sata/ctlr_SA_Serverworks_Frodo.h"

#include "ctlr/ide_registers.h"
#include "hw/register_window.h"

namespace {

constexpr int bar5_dword = 9;
constexpr u32 pci_subsystem_id = 0x2E;

// The engine's command values (SFF-8038i encoding: bit 0 start, bit 3 the
// transfer goes to memory) and the status bits that a write keeps.
constexpr u16 command_start_to_memory = 0x09, command_start_to_device = 0x01;
constexpr u16 command_stop_to_memory = 0x08, command_stop_to_device = 0x00;
constexpr u16 status_kept = 0x60;

}  // namespace

ctlr_SA_Serverworks_Frodo::ctlr_SA_Serverworks_Frodo(int index, const char* name, const pci_record* record)
    : ctlr_SA(index, name), register_window(), register_selector(0), ports() {
    lay_out_ports(ports, 0, 0);
    pci = *record;
    const int port_count = pci.config_word(pci_subsystem_id) == eight_port_subsystem ? 8 : 4;
    // Without a usable window the controller has no ports at all: every
    // access would go through a selector that reaches nothing.
    if (!map_window()) return;
    channel_count = port_count;
    clear_interrupt_disable();
    hook_irq(pci.interrupt_line(), 0);
}

ctlr_SA_Serverworks_Frodo::~ctlr_SA_Serverworks_Frodo() {
    delete_port_devices();
    unhook_irq();
    release_register_window(register_window, register_selector);
    // The DMA blocks live in this class's storage: give them back here, so
    // the bases' destructors find no port left to look at.
    for (int p = 0; p < max_ports; ++p) {
        if (ports.buffer_selector[p] != -1) platform::free_dos_memory(static_cast<u16>(ports.buffer_selector[p]));
        if (ports.prd_selector[p] != -1) platform::free_dos_memory(static_cast<u16>(ports.prd_selector[p]));
        ports.buffer_selector[p] = ports.buffer_segment[p] = ports.prd_selector[p] = ports.prd_segment[p] = -1;
    }
    channel_count = 0;
}

bool ctlr_SA_Serverworks_Frodo::map_window() {
    const u32 bar5 = pci.header[bar5_dword];
    pci.header[bar5_dword] = memory_bar_base(bar5);
    return map_register_window(bar5, window_size, register_window, register_selector);
}

const char* ctlr_SA_Serverworks_Frodo::class_name() const { return "Ctlr_SA_Serverworks_Frodo"; }
int ctlr_SA_Serverworks_Frodo::class_name_length() const { return 25; }
ctlr_SA_Serverworks_Frodo* ctlr_SA_Serverworks_Frodo::as_ctlr_SA_Serverworks_Frodo() { return this; }

int ctlr_SA_Serverworks_Frodo::command_base(int) { return 0; }
int ctlr_SA_Serverworks_Frodo::control_base(int) { return 0; }
int ctlr_SA_Serverworks_Frodo::busmaster_base(int) { return 0; }

bool ctlr_SA_Serverworks_Frodo::block_of(int port, u32& block) const {
    if (!register_selector || port < 0 || port >= channel_count) return false;
    block = port_block_stride * static_cast<u32>(port);
    return true;
}

// --- the task file

int ctlr_SA_Serverworks_Frodo::read_register(int port, unsigned reg) {
    u32 block;
    reg &= 0xFFFF;
    if (!block_of(port, block)) return reg == ata_register::data ? 0xFFFF : ATA_SR_NONE;
    const u16 sel = static_cast<u16>(register_selector);
    if (reg == ata_register::data) return platform::peekw(sel, block + data_offset);
    if (reg < ata_register::control_block) return platform::peekl(sel, block + register_stride * reg) & 0xFF;
    return platform::peekl(sel, block + control_offset) & 0xFF;
}

int ctlr_SA_Serverworks_Frodo::write_register(int port, unsigned reg, int value) {
    u32 block;
    reg &= 0xFFFF;
    if (!block_of(port, block)) return reg == ata_register::data ? static_cast<u16>(value) : static_cast<u8>(value);
    const u16 sel = static_cast<u16>(register_selector);
    if (reg == ata_register::data) {
        platform::pokew(sel, block + data_offset, static_cast<u16>(value));
        return static_cast<u16>(value);
    }
    const u32 offset = reg < ata_register::control_block ? block + register_stride * reg : block + control_offset;
    platform::pokel(sel, offset, static_cast<u32>(value) & 0xFF);
    return value & 0xFF;
}

// --- the bus-master engine in the block

u16 ctlr_SA_Serverworks_Frodo::read_bm_status(u32 block) {
    return platform::peekw(static_cast<u16>(register_selector), block + bm_status_offset);
}

void ctlr_SA_Serverworks_Frodo::write_bm_status(u32 block, u16 value) {
    platform::pokew(static_cast<u16>(register_selector), block + bm_status_offset, value);
}

int ctlr_SA_Serverworks_Frodo::bm_interrupt_pending(int port) {
    u32 block;
    if (!block_of(port, block)) return 0;
    if (read_bm_status(block) & BM_STATUS_IRQ) return 1;
    const u32 global = platform::peekl(static_cast<u16>(register_selector), global_interrupt_status);
    return (global >> port) & 1;
}

void ctlr_SA_Serverworks_Frodo::clear_bm_interrupt(int port) {
    u32 block;
    if (!block_of(port, block)) return;
    write_bm_status(block, static_cast<u16>((read_bm_status(block) & status_kept) | BM_STATUS_IRQ));
}

int ctlr_SA_Serverworks_Frodo::dma_allowed(int port) {
    u32 block;
    return block_of(port, block) ? 1 : 0;
}

int ctlr_SA_Serverworks_Frodo::bm_active(int port) {
    u32 block;
    return block_of(port, block) ? read_bm_status(block) & BM_STATUS_ACTIVE : 0;
}

int ctlr_SA_Serverworks_Frodo::bm_error(int port) {
    u32 block;
    return block_of(port, block) ? read_bm_status(block) & BM_STATUS_ERROR : 0;
}

void ctlr_SA_Serverworks_Frodo::clear_bm_error(int port) {
    u32 block;
    if (!block_of(port, block)) return;
    write_bm_status(block, static_cast<u16>((read_bm_status(block) & status_kept) | BM_STATUS_ERROR));
}

int ctlr_SA_Serverworks_Frodo::bm_command_status(int port) {
    u32 block;
    if (!block_of(port, block)) return 0;
    const u16 command = platform::peekw(static_cast<u16>(register_selector), block + bm_command_offset);
    return static_cast<u16>((command << 8) | read_bm_status(block));
}

void ctlr_SA_Serverworks_Frodo::set_prd_address(int port, u32 address) {
    u32 block;
    if (block_of(port, block)) platform::pokel(static_cast<u16>(register_selector), block + bm_prd_offset, address);
}

void ctlr_SA_Serverworks_Frodo::start_dma(int port) {
    u32 block;
    if (!block_of(port, block)) return;
    platform::pokew(static_cast<u16>(register_selector), block + bm_command_offset,
                    dma_to_memory[port] ? command_start_to_memory : command_start_to_device);
}

void ctlr_SA_Serverworks_Frodo::stop_dma(int port) {
    u32 block;
    if (!block_of(port, block)) return;
    platform::pokew(static_cast<u16>(register_selector), block + bm_command_offset,
                    dma_to_memory[port] ? command_stop_to_memory : command_stop_to_device);
}

// The ports learn of their interrupts through the hook alone.
bool ctlr_SA_Serverworks_Frodo::channel_polled(int) { return hook == nullptr; }

// --- the serial-ATA registers in the block

u32 ctlr_SA_Serverworks_Frodo::read_sstatus(int port) {
    u32 block;
    return block_of(port, block) ? platform::peekl(static_cast<u16>(register_selector), block + sstatus_offset) : 0;
}

u32 ctlr_SA_Serverworks_Frodo::read_serror(int port) {
    u32 block;
    return block_of(port, block) ? platform::peekl(static_cast<u16>(register_selector), block + serror_offset) : 0;
}

void ctlr_SA_Serverworks_Frodo::write_serror(int port, u32 value) {
    u32 block;
    if (block_of(port, block)) platform::pokel(static_cast<u16>(register_selector), block + serror_offset, value);
}

u32 ctlr_SA_Serverworks_Frodo::read_scontrol(int port) {
    u32 block;
    return block_of(port, block) ? platform::peekl(static_cast<u16>(register_selector), block + scontrol_offset) : 0;
}

void ctlr_SA_Serverworks_Frodo::write_scontrol(int port, u32 value) {
    u32 block;
    if (block_of(port, block)) platform::pokel(static_cast<u16>(register_selector), block + scontrol_offset, value);
}
