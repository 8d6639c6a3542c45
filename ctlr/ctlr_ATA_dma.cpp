// SFF-8038i bus-master DMA of the IDE controller.  The program's memory has
// no known physical address, so every transfer goes through a bounce buffer
// in DOS conventional memory (physical address = segment x 16), described to
// the engine by a PRD table in a second such block.
#include <cstdint>

#include "ctlr/ctlr_ATA.h"
#include "ctlr/ide_registers.h"
#include "platform/platform.h"

namespace {

constexpr u32 paragraph = 16;
constexpr u32 pci_command_offset = 0x04;
constexpr u16 PCI_COMMAND_BUS_MASTER = 0x0004;
constexpr u32 max_paragraphs = 0xFFFF;

// Offset of a pointer within the program's data segment.
u32 data_offset(const void* p) { return static_cast<u32>(reinterpret_cast<std::uintptr_t>(p)); }

// Bytes from a physical address to the next 64 KB boundary; 0 on a boundary.
u32 to_boundary(u32 address) { return (PRD_BOUNDARY - address % PRD_BOUNDARY) % PRD_BOUNDARY; }

}  // namespace

// --- the function's bus-master enable (PCI command bit 2)

namespace {
u16 read_pci_command(const pci_record& r) {
    platform::outl(pci::config_address_port, r.config_address + pci_command_offset);
    u16 value = platform::inw(pci::config_data_port);
    platform::outl(pci::config_address_port, 0);
    return value;
}
void write_pci_command(const pci_record& r, u16 value) {
    platform::outl(pci::config_address_port, r.config_address + pci_command_offset);
    platform::outw(pci::config_data_port, value);
    platform::outl(pci::config_address_port, 0);
}
}  // namespace

void ctlr_ATA::enable_bus_mastering() {
    if (bus_mastering_enabled_here || !(pci.config_address & pci::config_enable)) return;
    u16 command = read_pci_command(pci);
    if (command & PCI_COMMAND_BUS_MASTER) return;
    pci_command_found = command;
    write_pci_command(pci, static_cast<u16>(command | PCI_COMMAND_BUS_MASTER));
    bus_mastering_enabled_here = true;
}

void ctlr_ATA::restore_bus_mastering() {
    if (!bus_mastering_enabled_here) return;
    write_pci_command(pci, pci_command_found);
    bus_mastering_enabled_here = false;
}

// --- the engine's registers

int ctlr_ATA::bm_interrupt_pending(int ch) {
    int base = busmaster_base(ch);
    if (!base) return 0;
    return platform::inb(static_cast<u16>(base + BM_STATUS)) & BM_STATUS_IRQ;
}

void ctlr_ATA::clear_bm_interrupt(int ch) {
    int base = busmaster_base(ch);
    if (!base) return;
    u16 port = static_cast<u16>(base + BM_STATUS);
    platform::outb(port, static_cast<u8>((platform::inb(port) & BM_STATUS_DMA_CAPABLE) | BM_STATUS_IRQ));
}

int ctlr_ATA::dma_allowed(int ch) { return busmaster_base(ch) != 0; }

int ctlr_ATA::bm_active(int ch) {
    int base = busmaster_base(ch);
    if (!base) return 0;
    return platform::inb(static_cast<u16>(base + BM_STATUS)) & BM_STATUS_ACTIVE;
}

int ctlr_ATA::bm_error(int ch) {
    int base = busmaster_base(ch);
    if (!base) return 0;
    return platform::inb(static_cast<u16>(base + BM_STATUS)) & BM_STATUS_ERROR;
}

void ctlr_ATA::clear_bm_error(int ch) {
    int base = busmaster_base(ch);
    if (!base) return;
    u16 port = static_cast<u16>(base + BM_STATUS);
    platform::outb(port, static_cast<u8>((platform::inb(port) & BM_STATUS_DMA_CAPABLE) | BM_STATUS_ERROR));
}

int ctlr_ATA::bm_command_status(int ch) {
    int base = busmaster_base(ch);
    if (!base) return 0;
    return (platform::inb(static_cast<u16>(base + BM_COMMAND)) << 8) | platform::inb(static_cast<u16>(base + BM_STATUS));
}

void ctlr_ATA::set_prd_address(int ch, u32 address) {
    int base = busmaster_base(ch);
    if (!base) return;
    platform::outl(static_cast<u16>(base + BM_PRD_ADDRESS), address);
}

void ctlr_ATA::start_dma(int ch) {
    int base = busmaster_base(ch);
    if (!base || ch >= channel_count) return;
    platform::outb(static_cast<u16>(base + BM_COMMAND), dma_to_memory[ch] ? BM_CMD_READ | BM_CMD_START : BM_CMD_START);
}

void ctlr_ATA::stop_dma(int ch) {
    int base = busmaster_base(ch);
    if (!base || ch >= channel_count) return;
    platform::outb(static_cast<u16>(base + BM_COMMAND), dma_to_memory[ch] ? BM_CMD_READ : 0);
}

int ctlr_ATA::setup_dma(int ch, void* buffer, int words, int to_memory) {
    // Without an engine the bus-master ports are someone else's (the ISA
    // DMA controller's, for a base of 0): nothing may be written there.
    // Classes whose engine is not at an I/O base say so through dma_allowed.
    if (ch < 0 || ch >= channel_count || !dma_allowed(ch)) return 1;
    return setup_bounce_dma(ch, buffer, words, to_memory, sizeof(prd_entry));
}

int ctlr_ATA::setup_bounce_dma(int ch, void* buffer, int words, int to_memory, u32 entry_bytes) {
    const int i = channel_table_index(ch);
    if (i < 0 || i >= channel_count || !dma_bytes || entry_bytes < sizeof(prd_entry)) return 1;
    if (words <= 0 || bm_active(ch)) return 1;
    free_dma(ch);
    enable_bus_mastering();
    const u32 length = static_cast<u32>(words) * 2;
    dma_bytes[i] = length;

    const u32 buffer_paragraphs = (length + paragraph - 1) / paragraph;
    u16 selector = 0;
    int segment = buffer_paragraphs > max_paragraphs
                      ? -1
                      : platform::allocate_dos_memory(static_cast<u16>(buffer_paragraphs), &selector);
    if (segment < 0) {
        free_dma(ch);
        return 1;
    }
    buffer_segment[i] = segment;
    buffer_selector[i] = selector;
    if (!to_memory && buffer) platform::movedata(platform::data_selector(), data_offset(buffer), selector, 0, length);

    // Regions may not cross a 64 KB boundary: a head up to the first
    // boundary (unless the whole buffer fits below it), then whole 64 KB
    // pieces, the last one shorter.
    const u32 B = static_cast<u32>(segment) * paragraph;
    u32 head = to_boundary(B);
    if (head >= length) head = 0;
    const u32 n = (length - head + PRD_BOUNDARY - 1) / PRD_BOUNDARY + (head ? 1 : 0);

    // Paragraph-aligned blocks start a multiple of 16 bytes below a
    // boundary, so twice the table's paragraphs less one always leave room
    // for the table moved up to the boundary.
    const u32 table_bytes = n * entry_bytes;
    const u32 table_paragraphs = 2 * ((table_bytes + paragraph - 1) / paragraph) - 1;
    u16 table_selector = 0;
    int table_segment = table_paragraphs > max_paragraphs
                            ? -1
                            : platform::allocate_dos_memory(static_cast<u16>(table_paragraphs), &table_selector);
    if (table_segment < 0) {
        free_dma(ch);
        return 1;
    }
    prd_segment[i] = table_segment;
    prd_selector[i] = table_selector;
    const u32 T = static_cast<u32>(table_segment) * paragraph;
    u32 offset = to_boundary(T);
    if (offset >= table_bytes) offset = 0;

    for (u32 e = 0; e < n; ++e) {
        prd_entry entry{};
        if (e == 0) {
            entry.address = B;
            entry.count = static_cast<u16>(head);
        } else {
            entry.address = (B + e * PRD_BOUNDARY) & ~(PRD_BOUNDARY - 1);
            entry.count = 0;
        }
        if (e == n - 1) {
            entry.count = static_cast<u16>(length - head);
            entry.flags = PRD_END_OF_TABLE;
        }
        const u32 at = offset + e * entry_bytes;
        platform::movedata(platform::data_selector(), data_offset(&entry), table_selector, at, sizeof(prd_entry));
        for (u32 b = sizeof(prd_entry); b < entry_bytes; ++b) platform::pokeb(table_selector, at + b, 0);
    }
    set_prd_address(ch, T + offset);
    dma_to_memory[i] = to_memory ? 1 : 0;
    stop_dma(ch);
    clear_bm_error(ch);
    clear_bm_interrupt(ch);
    return 0;
}

void ctlr_ATA::finish_dma(int ch, void* buffer, int words) {
    const int i = channel_table_index(ch);
    if (i < 0 || i >= channel_count || !dma_bytes) return;
    while (bm_active(ch)) {
    }
    u32 asked = words > 0 ? static_cast<u32>(words) * 2 : 0;
    if (dma_bytes[i] > asked) dma_bytes[i] = asked;
    if (dma_to_memory[i] && buffer && buffer_selector[i] != -1 && dma_bytes[i])
        platform::movedata(static_cast<u16>(buffer_selector[i]), 0, platform::data_selector(), data_offset(buffer),
                           dma_bytes[i]);
    dma_bytes[i] = 0;
}

void ctlr_ATA::free_dma(int ch) {
    const int i = channel_table_index(ch);
    if (i < 0 || i >= channel_count || !dma_bytes) return;
    // The engine may still be writing into the blocks.
    if (bm_active(ch)) return;
    dma_bytes[i] = 0;
    if (buffer_selector[i] != -1) {
        platform::free_dos_memory(static_cast<u16>(buffer_selector[i]));
        buffer_segment[i] = buffer_selector[i] = -1;
    }
    if (prd_selector[i] != -1) {
        platform::free_dos_memory(static_cast<u16>(prd_selector[i]));
        prd_segment[i] = prd_selector[i] = -1;
    }
}

int ctlr_ATA::reserved_query() { return 0; }
int ctlr_ATA::veto_transfer_mode(int, u8, int) { return 1; }
