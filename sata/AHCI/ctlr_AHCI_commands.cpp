// The command path of the AHCI driver: the emulated task-file registers, the
// translation of a command register write into a Register Host-to-Device
// FIS with its PRD table, the issue of command slot 0, and the emulated bus
// master over the port's data buffer.
#include <cstring>

#include "ata/ata_commands.h"
#include "ctlr/ide_registers.h"
#include "hw/scatter_list.h"
#include "platform/platform.h"
#include "sata/AHCI/ahci_registers.h"
#include "sata/AHCI/ctlr_AHCI.h"

using namespace ahci_reg;
using namespace ata_register;

namespace {

constexpr u32 sector_bytes = 512;
constexpr u32 sector_words = 256;
constexpr u32 max_count28 = 256;
constexpr u32 max_count48 = 65536;
constexpr u32 engine_more_than_ms = 500;
constexpr u32 issue_more_than_ms = 10;
constexpr u8 device_slave_bit = 0x10;

// Rows of the translation table.
enum class sizing {
    count28,        // count; 0 is 256
    count48,        // previous count and count; 0 is 65536
    count,          // count as it stands (previous byte cleared)
    count16,        // previous count and count as they stand
    download,       // LBA low and count
    one,            // a single block
    count_or_one,   // count; 0 is one block
    count_plus_one, // count + 1
};

struct opcode_row {
    u8 opcode;
    pio_emulation pio;
    sizing size;
    bool dma;
    bool to_drive;
    bool clears_previous_count = false;  // a 28-bit command: the previous count byte is dropped
};

constexpr opcode_row rows[] = {
    {ATA_CMD_READ_SECTORS, pio_emulation::data_in, sizing::count28, false, false, true},
    {ATA_CMD_READ_SECTORS_NORETRY, pio_emulation::data_in, sizing::count28, false, false, true},
    {0x5C, pio_emulation::data_in, sizing::count, false, false, true},
    {0xAB, pio_emulation::data_in, sizing::count, false, false, true},
    {0xCF, pio_emulation::data_in, sizing::count, false, false, true},
    {0xFA, pio_emulation::data_in, sizing::count, false, false, true},
    {ATA_CMD_READ_SECTORS_EXT, pio_emulation::data_in, sizing::count48, false, false},
    {ATA_CMD_WRITE_SECTORS, pio_emulation::data_out, sizing::count28, false, true, true},
    {ATA_CMD_WRITE_SECTORS_NORETRY, pio_emulation::data_out, sizing::count28, false, true, true},
    {0x5E, pio_emulation::data_out, sizing::count, false, true, true},
    {0x9A, pio_emulation::data_out, sizing::count, false, true, true},
    {0xAA, pio_emulation::data_out, sizing::count, false, true, true},
    {0xFB, pio_emulation::data_out, sizing::count, false, true, true},
    {ATA_CMD_WRITE_SECTORS_EXT, pio_emulation::data_out, sizing::count48, false, true},
    {ATA_CMD_DOWNLOAD_MICROCODE, pio_emulation::data_out, sizing::download, false, true},
    {ATA_CMD_READ_LOG_EXT, pio_emulation::data_in, sizing::count16, false, false},
    {ATA_CMD_IDENTIFY_PACKET_DEVICE, pio_emulation::data_in, sizing::one, false, false},
    {0xC0, pio_emulation::data_in, sizing::one, false, false},
    {0xC1, pio_emulation::data_in, sizing::one, false, false},
    {ATA_CMD_IDENTIFY_DEVICE, pio_emulation::data_in, sizing::one, false, false},
    {ATA_CMD_READ_MULTIPLE, pio_emulation::data_in, sizing::count28, false, false},
    {ATA_CMD_WRITE_MULTIPLE, pio_emulation::data_out, sizing::count28, false, true},
    {0xF2, pio_emulation::data_out, sizing::count_plus_one, false, true},
    {0xF4, pio_emulation::data_out, sizing::count_plus_one, false, true},
    {ATA_CMD_VENDOR_SECTOR_WRITE, pio_emulation::data_out, sizing::count_plus_one, false, true},
    {ATA_CMD_READ_DMA, pio_emulation::none, sizing::count28, true, false, true},
    {ATA_CMD_READ_DMA_NORETRY, pio_emulation::none, sizing::count28, true, false, true},
    {ATA_CMD_READ_DMA_EXT, pio_emulation::none, sizing::count48, true, false},
    {ATA_CMD_WRITE_DMA, pio_emulation::none, sizing::count28, true, true, true},
    {ATA_CMD_WRITE_DMA_NORETRY, pio_emulation::none, sizing::count28, true, true, true},
    {ATA_CMD_WRITE_DMA_EXT, pio_emulation::none, sizing::count48, true, true},
};

constexpr u8 unsupported[] = {ATA_CMD_READ_LONG,      ATA_CMD_READ_LONG_NORETRY, ATA_CMD_WRITE_LONG,
                              ATA_CMD_WRITE_LONG_NORETRY, 0x8E, ATA_CMD_EXECUTE_DEVICE_DIAGNOSTIC,
                              ATA_CMD_DEVICE_CONFIGURATION};

void put32(u8* at, u32 v) { std::memcpy(at, &v, 4); }

}  // namespace

// --- registers

int ctlr_AHCI::write_register(int port, unsigned reg, int value) {
    if (!valid_port(port)) return 0;
    ahci_port_state& s = port_state[port];
    const u8 byte = static_cast<u8>(value);
    switch (reg) {
    case command: {
        if (!port_has_buffers(port)) {
            // A port the driver never started refuses every command.
            s.shadow[status] = TFD_NO_DEVICE_STATUS;
            return byte;
        }
        s.written[command] = byte;
        translate_command(port);
        if (s.pio == pio_emulation::data_out)
            notify(port);
        else
            issue_slot0(port);
        std::memset(s.written, 0, sizeof s.written);
        std::memset(s.written_previous, 0, sizeof s.written_previous);
        s.device_written = 0;
        return byte;
    }
    case device_control:
        hob_selected[port] = (byte & ATA_DC_HOB) ? 1 : 0;
        return byte;
    case data: {
        const u16 word = static_cast<u16>(value);
        if (!s.data || s.pio != pio_emulation::data_out || s.word_index >= s.command_bytes / 2) return word;
        s.data[s.word_index++] = word;
        if ((s.word_index * 2) % (s.sectors_per_block * sector_bytes) == 0) {
            ++s.blocks_signalled;
            if (s.blocks_signalled < s.total_blocks) {
                notify(port);
                s.shadow[status] = STATUS_DATA_READY;
            } else {
                s.shadow[status] = ATA_SR_BSY;
                issue_slot0(port);
            }
        }
        return word;
    }
    case features:
    case count:
    case lba_low:
    case lba_mid:
    case lba_high:
    case device:
        s.written_previous[reg] = s.written[reg];
        s.written[reg] = byte;
        if (reg == device) s.device_written = 1;
        return byte;
    default: return 0;
    }
}

int ctlr_AHCI::read_register(int port, unsigned reg) {
    if (!valid_port(port)) return 0;
    ahci_port_state& s = port_state[port];
    switch (reg) {
    case data: {
        if (!s.data || s.pio != pio_emulation::data_in || s.word_index >= s.command_bytes / 2) return 0;
        const u16 word = s.data[s.word_index++];
        if ((s.word_index * 2) % (s.sectors_per_block * sector_bytes) == 0) {
            s.shadow[status] = s.blocks_signalled < s.total_blocks ? STATUS_DATA_READY : fis_area[port][RFIS_PIO_STATUS];
            ++s.blocks_signalled;
            notify(port);
        }
        return word;
    }
    case status:
    case alternate_status:
        serve_if_busy(port);
        return s.shadow[status];
    case device:
        // Until the next command the register reads what was written to it
        // (an AHCI port has no slave: selecting one reads 0).
        if (s.device_written) return (s.written[device] & device_slave_bit) ? 0 : s.written[device];
        return s.shadow[device];
    case error:
    case count:
    case lba_low:
    case lba_mid:
    case lba_high:
        if (hob_selected[port] && reg >= count) return s.shadow_previous[reg];
        return s.shadow[reg];
    default: return 0;
    }
}

// --- translation

void ctlr_AHCI::translate_command(int port) {
    ahci_port_state& s = port_state[port];
    const u8 opcode = s.written[command];
    for (u8 op : unsupported)
        if (opcode == op) throw ahci_text::not_supported;

    const u8 status_before = s.shadow[status];
    s.blocks_signalled = 0;
    s.word_index = 0;
    s.total_blocks = 1;
    s.shadow[status] = ATA_SR_BSY;
    s.sectors_per_block = 1;
    s.pio = pio_emulation::none;
    dma_active[port] = 0;
    bool to_drive = false;
    bool dma = false;

    const opcode_row* row = nullptr;
    for (const opcode_row& r : rows)
        if (r.opcode == opcode) row = &r;
    const u8 features_byte = s.written[features];
    opcode_row smart{ATA_CMD_SMART, pio_emulation::none, sizing::count, false, false};
    if (opcode == ATA_CMD_SMART) {
        if (features_byte == SMART_READ_DATA || features_byte == SMART_READ_LOG || features_byte == 0xDB)
            smart = {ATA_CMD_SMART, pio_emulation::data_in, sizing::count_or_one, false, false};
        else if (features_byte == 0xD6)
            smart = {ATA_CMD_SMART, pio_emulation::data_out, sizing::count, false, true};
        row = &smart;
    }

    u32 blocks = 1;
    if (row) {
        if (row->clears_previous_count) s.written_previous[count] = 0;
        const u32 count8 = s.written[count];
        const u32 count16 = s.written_previous[count] * 256u + count8;
        switch (row->size) {
        case sizing::count28: blocks = count8 ? count8 : max_count28; break;
        case sizing::count48: blocks = count16 ? count16 : max_count48; break;
        case sizing::count: blocks = count8; break;
        case sizing::count16: blocks = count16; break;
        case sizing::download: blocks = s.written[lba_low] * 256u + count8; break;
        case sizing::one: blocks = 1; break;
        case sizing::count_or_one: blocks = count8 ? count8 : 1; break;
        case sizing::count_plus_one: blocks = count8 + 1; break;
        }
        s.pio = row->pio;
        dma = row->dma;
        to_drive = row->to_drive;
        if (blocks == 0) {
            // A data command without blocks goes out as non-data.
            s.pio = pio_emulation::none;
            dma = false;
            to_drive = false;
        }
    } else if (opcode == ATA_CMD_SET_MULTIPLE_MODE) {
        s.sectors_per_block = s.written[count];
    }
    s.total_blocks = row ? blocks : 1;
    const u32 data_bytes = s.total_blocks * s.sectors_per_block * sector_bytes;
    if (data_bytes > data_buffer_bytes) {
        // Refused before anything reaches the adapter.
        s.shadow[status] = status_before;
        s.pio = pio_emulation::none;
        throw ahci_text::too_large;
    }
    if (dma) dma_active[port] = 1;
    s.command_bytes = data_bytes;
    s.to_drive = to_drive;

    // A drive error sets TFES alone on most adapters: without its enable
    // the error would never reach the service and the command would only
    // end at its time-out.
    u32 ie = prd(port, PxIE) | PxIE_TFEE;
    ie = dma_active[port] ? (ie & ~PxIE_DPE) : (ie | PxIE_DPE);
    if (s.pio == pio_emulation::data_out) {
        ie &= ~PxIE_DPE;
        s.shadow[status] = STATUS_DATA_READY;
    }
    pwr(port, PxIE, ie);

    u8* fis = command_table[port];
    std::memset(fis, 0, FIS_H2D_BYTES);
    fis[0] = FIS_REG_H2D;
    fis[1] = FIS_H2D_C;
    fis[2] = s.written[command];
    fis[3] = s.written[features];
    fis[4] = s.written[lba_low];
    fis[5] = s.written[lba_mid];
    fis[6] = s.written[lba_high];
    fis[7] = s.written[device];
    fis[8] = s.written_previous[lba_low];
    fis[9] = s.written_previous[lba_mid];
    fis[10] = s.written_previous[lba_high];
    fis[11] = s.written_previous[features];
    fis[12] = s.written[count];
    fis[13] = s.written_previous[count];
    put32(command_list[port], HEADER_CFL_H2D | (to_drive ? HEADER_W : 0));
    put32(command_list[port] + HEADER_PRDBC, 0);
    build_prd_table(port, data_bytes);
}

void ctlr_AHCI::build_prd_table(int port, u32 bytes) {
    const scatter_list_t& runs = data_runs[port];
    u8* prd_at = command_table[port] + TABLE_PRDT;
    u32 covered = 0, entries = 0;
    for (const sg_entry& run : runs) {
        if (covered >= bytes) break;
        if (entries == max_prd_entries) throw ahci_text::out_of_prds;
        const u32 n = run.length < bytes - covered ? run.length : bytes - covered;
        u8* e = prd_at + entries * PRD_BYTES;
        put32(e, run.physical);
        put32(e + 4, 0);
        put32(e + 8, 0);
        put32(e + 12, (n - 1) & PRD_DBC_MASK);
        covered += run.length;
        ++entries;
    }
    if (covered < bytes) throw ahci_text::out_of_prds;
    if (entries) {
        u8* last = prd_at + (entries - 1) * PRD_BYTES + 12;
        u32 flags;
        std::memcpy(&flags, last, 4);
        put32(last, flags | PRD_I);
    }
    u32 dw0;
    std::memcpy(&dw0, command_list[port], 4);
    put32(command_list[port], (dw0 & 0xFFFF) | (entries << HEADER_PRDTL_SHIFT));
}

// --- issue

void ctlr_AHCI::issue_slot0(int port) {
    const u32 cmd = prd(port, PxCMD);
    const bool stopped_on_error = !(cmd & PxCMD_CR) && (prd(port, PxTFD) & ATA_SR_ERR);
    if (stopped_on_error || (prd(port, PxCI) & 1)) {
        pwr(port, PxCMD, prd(port, PxCMD) & ~PxCMD_ST);
        timer_mark mark;
        clock.start(mark);
        while (prd(port, PxCI) || (prd(port, PxCMD) & PxCMD_CR)) {
            if (clock.elapsed_ms(mark) > engine_more_than_ms) {
                hard_reset(port);
                break;
            }
        }
        pwr(port, PxCMD, prd(port, PxCMD) | PxCMD_ST);
        wait_cmd(port, PxCMD_CR, true, engine_more_than_ms);
    }
    unmask_irq();
    pwr(port, PxCI, 1);
    timer_mark mark;
    clock.start(mark);
    while (prd(port, PxCI) & 1)
        if (clock.elapsed_ms(mark) > issue_more_than_ms) break;
}

// --- the emulated bus master

int ctlr_AHCI::setup_dma(int port, void* buffer, int words, int to_memory) {
    if (!port_has_buffers(port) || words < 0 || static_cast<u32>(words) * 2 > data_buffer_bytes) return 1;
    if (!to_memory && buffer) std::memcpy(port_state[port].data, buffer, static_cast<u32>(words) * 2);
    dma_to_memory[port] = to_memory ? 1 : 0;
    return 0;
}

void ctlr_AHCI::finish_dma(int port, void* buffer, int words) {
    if (!port_has_buffers(port) || !dma_to_memory[port] || !buffer || words < 0) return;
    const u32 bytes = static_cast<u32>(words) * 2;
    std::memcpy(buffer, port_state[port].data, bytes < data_buffer_bytes ? bytes : data_buffer_bytes);
}

int ctlr_AHCI::bm_active(int port) {
    if (!valid_port(port)) return 0;
    serve_if_busy(port);
    return static_cast<int>(dma_active[port]);
}

int ctlr_AHCI::bm_interrupt_pending(int port) { return valid_port(port) ? port_state[port].completed : 0; }
void ctlr_AHCI::clear_bm_interrupt(int port) {
    if (valid_port(port)) port_state[port].completed = 0;
}
void ctlr_AHCI::start_dma(int) {}
void ctlr_AHCI::stop_dma(int) {}
void ctlr_AHCI::free_dma(int) {}
