// The emulated task file of the command-engine controller: register reads
// and writes, the command table that turns a command register write into a
// request block, the request issue and the data phase out of the port's
// buffers.
#include <cstring>

#include "ata/ata_commands.h"
#include "ata/dev_SA.h"
#include "ata/vendor_commands.h"
#include "ctlr/ide_registers.h"
#include "hw/scatter_list.h"
#include "platform/platform.h"
#include "sata/ctlr_SA_SI_3124.h"

using namespace sii_reg;
using namespace ata_register;

namespace {

constexpr u8 fis_type_h2d = 0x27;
constexpr u8 fis_h2d_command = 0x80;
constexpr u8 device_obsolete_bits = 0xE0;  // bits 5-7: the device register was written as one
constexpr u32 sector_words = 256;
constexpr u32 max_count28 = 256;
constexpr u32 max_count48 = 65536;
constexpr int any_features = -1;

// How many sectors a command moves, from its registers.
enum class sii_length {
    none,
    count28,    // count; 0 is 256
    count48,    // previous count and count; 0 is 65536
    one,        // one sector
    two,        // two sectors under a count of one (0xAB)
    microcode,  // count and LBA low (the block count's high byte)
    multiple,   // count28 in blocks of the multiple count
};

enum class sii_row_kind {
    non_data,
    engine_in,     // data in, the engine's own table carries it
    engine_out,    // data out, the engine's own table carries it
    protocol_in,   // data in, carried with control 0x0001 and protocol 0x0008
    refused,       // data out the engine cannot carry, or forms that cannot be told apart
};

struct sii_command_row {
    u8 command;
    int features;  // any_features: every value
    sii_row_kind kind;
    sii_length length;
};

// One row per command the command model builds (features rows before the
// row for any features).  Opcodes in no row are refused.
constexpr sii_command_row command_rows[] = {
    // Data in, through the engine's table.
    {ATA_CMD_READ_SECTORS, any_features, sii_row_kind::engine_in, sii_length::count28},
    {ATA_CMD_READ_SECTORS_NORETRY, any_features, sii_row_kind::engine_in, sii_length::count28},
    {ATA_CMD_READ_SECTORS_EXT, any_features, sii_row_kind::engine_in, sii_length::count48},
    {ATA_CMD_READ_LOG_EXT, any_features, sii_row_kind::engine_in, sii_length::count48},
    {ATA_CMD_READ_MULTIPLE, any_features, sii_row_kind::engine_in, sii_length::multiple},
    {ATA_CMD_IDENTIFY_DEVICE, any_features, sii_row_kind::engine_in, sii_length::one},
    {ATA_CMD_IDENTIFY_PACKET_DEVICE, any_features, sii_row_kind::engine_in, sii_length::one},
    {ATA_CMD_SMART, SMART_READ_DATA, sii_row_kind::engine_in, sii_length::one},
    {ATA_CMD_SMART, SMART_READ_THRESHOLDS, sii_row_kind::engine_in, sii_length::one},
    {ATA_CMD_SMART, SMART_READ_LOG, sii_row_kind::engine_in, sii_length::count28},
    {ATA_CMD_DEVICE_CONFIGURATION, DCO_IDENTIFY, sii_row_kind::engine_in, sii_length::one},
    // Data out, through the engine's table.
    {ATA_CMD_WRITE_SECTORS, any_features, sii_row_kind::engine_out, sii_length::count28},
    {ATA_CMD_WRITE_SECTORS_NORETRY, any_features, sii_row_kind::engine_out, sii_length::count28},
    {ATA_CMD_WRITE_SECTORS_EXT, any_features, sii_row_kind::engine_out, sii_length::count48},
    {ATA_CMD_DOWNLOAD_MICROCODE, any_features, sii_row_kind::engine_out, sii_length::microcode},
    {ATA_CMD_WRITE_MULTIPLE, any_features, sii_row_kind::engine_out, sii_length::multiple},
    {ATA_CMD_SMART, SMART_WRITE_LOG, sii_row_kind::engine_out, sii_length::count28},
    {ATA_CMD_SMART, SMART_WRITE_THRESHOLDS, sii_row_kind::engine_out, sii_length::one},
    {ATA_CMD_DEVICE_CONFIGURATION, DCO_SET, sii_row_kind::engine_out, sii_length::one},
    // Data in outside the engine's table: the protocol word carries it.
    {VK_CMD_IDENTITY_C0, any_features, sii_row_kind::protocol_in, sii_length::one},
    {VK_CMD_IDENTITY_C1, any_features, sii_row_kind::protocol_in, sii_length::one},
    {VK_CMD_READ_CF, any_features, sii_row_kind::protocol_in, sii_length::one},
    {VK_CMD_READ_FA, any_features, sii_row_kind::protocol_in, sii_length::one},
    {VK_CMD_READ_AB, any_features, sii_row_kind::protocol_in, sii_length::two},
    {VK_CMD_TRANSFER_8E, VK_TRANSFER_8E_READ, sii_row_kind::protocol_in, sii_length::one},
    {ATA_CMD_TRUSTED_RECEIVE, any_features, sii_row_kind::protocol_in, sii_length::one},
    // Data out the engine cannot carry; 0xF7, whose mode and sector-write
    // forms look alike; READ and WRITE LONG.
    {ATA_CMD_TRUSTED_SEND, any_features, sii_row_kind::refused, sii_length::none},
    {VK_CMD_WRITE_AA, any_features, sii_row_kind::refused, sii_length::none},
    {VK_CMD_WRITE_9A, any_features, sii_row_kind::refused, sii_length::none},
    {VK_CMD_WRITE_FB, any_features, sii_row_kind::refused, sii_length::none},
    {VK_CMD_TRANSFER_8E, any_features, sii_row_kind::refused, sii_length::none},
    {VK_CMD_MODE_F7, any_features, sii_row_kind::refused, sii_length::none},
    {ATA_CMD_READ_LONG, any_features, sii_row_kind::refused, sii_length::none},
    {ATA_CMD_READ_LONG_NORETRY, any_features, sii_row_kind::refused, sii_length::none},
    {ATA_CMD_WRITE_LONG, any_features, sii_row_kind::refused, sii_length::none},
    {ATA_CMD_WRITE_LONG_NORETRY, any_features, sii_row_kind::refused, sii_length::none},
    {ATA_CMD_DEVICE_CONFIGURATION, DCO_RESTORE, sii_row_kind::non_data, sii_length::none},
    {ATA_CMD_DEVICE_CONFIGURATION, DCO_FREEZE_LOCK, sii_row_kind::non_data, sii_length::none},
    {ATA_CMD_DEVICE_CONFIGURATION, any_features, sii_row_kind::refused, sii_length::none},
    // Without data (every other SMART subcommand among them).
    {ATA_CMD_SMART, any_features, sii_row_kind::non_data, sii_length::none},
    {ATA_CMD_NOP, any_features, sii_row_kind::non_data, sii_length::none},
    {ATA_CMD_DEVICE_RESET, any_features, sii_row_kind::non_data, sii_length::none},
    {ATA_CMD_EXECUTE_DEVICE_DIAGNOSTIC, any_features, sii_row_kind::non_data, sii_length::none},
    {ATA_CMD_SET_FEATURES, any_features, sii_row_kind::non_data, sii_length::none},
    {ATA_CMD_SET_MULTIPLE_MODE, any_features, sii_row_kind::non_data, sii_length::none},
    {ATA_CMD_STANDBY_IMMEDIATE, any_features, sii_row_kind::non_data, sii_length::none},
    {ATA_CMD_IDLE, any_features, sii_row_kind::non_data, sii_length::none},
    {ATA_CMD_SECURITY_ERASE_PREPARE, any_features, sii_row_kind::non_data, sii_length::none},
    {ATA_CMD_WRITE_UNCORRECTABLE_EXT, any_features, sii_row_kind::non_data, sii_length::none},
    {ATA_CMD_READ_NATIVE_MAX_ADDRESS, any_features, sii_row_kind::non_data, sii_length::none},
    {ATA_CMD_READ_NATIVE_MAX_ADDRESS_EXT, any_features, sii_row_kind::non_data, sii_length::none},
    {ATA_CMD_SET_MAX_ADDRESS, any_features, sii_row_kind::non_data, sii_length::none},
    {ATA_CMD_SET_MAX_ADDRESS_EXT, any_features, sii_row_kind::non_data, sii_length::none},
    {ATA_CMD_READ_VERIFY_SECTORS, any_features, sii_row_kind::non_data, sii_length::none},
    {ATA_CMD_READ_VERIFY_SECTORS_NORETRY, any_features, sii_row_kind::non_data, sii_length::none},
    {ATA_CMD_READ_VERIFY_SECTORS_EXT, any_features, sii_row_kind::non_data, sii_length::none},
    {ATA_CMD_SEEK, any_features, sii_row_kind::non_data, sii_length::none},
    {VK_CMD_COMMAND_55, any_features, sii_row_kind::non_data, sii_length::none},
    {VK_CMD_TFSL_ENTER, any_features, sii_row_kind::non_data, sii_length::none},
    {VK_CMD_TFSL_FETCH, any_features, sii_row_kind::non_data, sii_length::none},
};

const sii_command_row* find_row(u8 command, u8 features) {
    for (const sii_command_row& r : command_rows)
        if (r.command == command && (r.features == any_features || r.features == features)) return &r;
    return nullptr;
}

}  // namespace

void build_h2d_fis(const u8* r, const u8* prev, u8* fis) {
    std::memset(fis, 0, 20);
    fis[0] = fis_type_h2d;
    fis[1] = fis_h2d_command;
    fis[2] = r[command];
    fis[3] = r[features];
    fis[4] = r[lba_low];
    fis[5] = r[lba_mid];
    fis[6] = r[lba_high];
    fis[7] = r[device];
    fis[8] = prev[lba_low];
    fis[9] = prev[lba_mid];
    fis[10] = prev[lba_high];
    fis[11] = prev[features];
    fis[12] = r[count];
    fis[13] = prev[count];
}

void parse_d2h_fis(u8* image, u8* previous_image, const u8* fis) {
    image[status] = fis[2];
    image[alternate_status] = fis[2];
    image[error] = fis[3];
    image[lba_low] = fis[4];
    image[lba_mid] = fis[5];
    image[lba_high] = fis[6];
    image[device] = fis[7];
    image[count] = fis[12];
    previous_image[lba_low] = fis[8];
    previous_image[lba_mid] = fis[9];
    previous_image[lba_high] = fis[10];
    previous_image[count] = fis[13];
}

void ctlr_SA_SI_3124::read_returned_registers(int port) {
    sii_port_state& s = port_state[port];
    if (s.command_kind == sii_command_kind::reset) return;
    u8 fis[20];
    for (u32 i = 0; i < sizeof fis; ++i)
        fis[i] = platform::peekb(port_window.selector, s.register_offset + PORT_SLOT0_FIS + i);
    u8 image[sii_register_image] = {};
    u8 previous[sii_register_image] = {};
    parse_d2h_fis(image, previous, fis);
    for (unsigned r = error; r <= device; ++r) s.registers[r] = image[r];
    for (unsigned r = count; r <= lba_high; ++r) s.previous_registers[r] = previous[r];
}

// --- registers

void ctlr_SA_SI_3124::notify(int port) {
    if (dev_SA* d = port_device(port)) static_cast<dev*>(d)->on_interrupt();
}

u32 ctlr_SA_SI_3124::block_end(int port) const {
    // A read shows block blocks_done (counted from 1) once it is ready; a
    // write fills the block after the blocks_done it sent.
    const sii_port_state& s = port_state[port];
    const u32 block = s.command_kind == sii_command_kind::data_out ? s.blocks_done + 1 : s.blocks_done;
    const u32 end = block * s.words_per_block;
    return end < s.command_words ? end : s.command_words;
}

int ctlr_SA_SI_3124::read_register(int port, unsigned reg) {
    if (!valid_port(port)) return 0;
    sii_port_state& s = port_state[port];
    switch (reg) {
    case data: {
        // Words are served only while the current block is shown ready.
        if (s.command_kind != sii_command_kind::data_in || !(s.status & ATA_SR_DRQ) || !s.read_buffer ||
            s.read_index >= block_end(port))
            return 0;
        const u16 word = s.read_buffer[s.read_index++];
        if (s.read_index == block_end(port)) {
            if (s.blocks_done < s.blocks_total) {
                notify(port);
                ++s.blocks_done;
                s.status = STATUS_DATA;
            } else {
                s.status = STATUS_DONE;
                ++s.blocks_done;
                notify(port);
            }
        }
        return word;
    }
    case device: return (s.registers[device] & device_obsolete_bits) ? s.registers[device] : 0;
    case status:
    case alternate_status: return s.status;
    case error:
    case count:
    case lba_low:
    case lba_mid:
    case lba_high: return s.registers[reg];
    default: return 0;
    }
}

int ctlr_SA_SI_3124::write_register(int port, unsigned reg, int value) {
    const u8 byte = static_cast<u8>(value);
    if (!valid_port(port)) return reg == data ? (value & 0xFFFF) : byte;
    sii_port_state& s = port_state[port];
    switch (reg) {
    case command: dispatch(port, byte); return byte;
    case data: {
        const u16 word = static_cast<u16>(value);
        if (s.command_kind != sii_command_kind::data_out || !(s.status & ATA_SR_DRQ) || !s.write_buffer ||
            s.write_index >= block_end(port))
            return word;
        s.write_buffer[s.write_index++] = word;
        if (s.write_index == block_end(port)) {
            ++s.blocks_done;
            if (s.blocks_done < s.blocks_total) {
                notify(port);
                s.status = STATUS_DATA;
            } else {
                s.status = STATUS_BUSY;
                if (issue_request(port, s.write_buffer, s.write_index * 2)) fail_request(port);
            }
        }
        return word;
    }
    case device_control: return byte;  // nIEN, SRST and HOB mean nothing to the engine
    case features:
    case count:
    case lba_low:
    case lba_mid:
    case lba_high:
    case device:
        s.previous_registers[reg] = s.registers[reg];
        s.registers[reg] = byte;
        return byte;
    default: return byte;
    }
}

// --- the command register

void ctlr_SA_SI_3124::refuse(int port) {
    sii_port_state& s = port_state[port];
    s.command_kind = sii_command_kind::non_data;
    s.blocks_total = s.blocks_done = 0;
    s.command_words = 0;
    s.status = STATUS_ERROR;
    s.registers[error] = ERROR_ABRT;
    notify(port);
}

void ctlr_SA_SI_3124::fail_request(int port) {
    // No data phase follows a request that did not complete: the buffer's
    // old contents are never shown as data.
    refuse(port);
    port_state[port].pending_multiple = false;
}

void ctlr_SA_SI_3124::dispatch(int port, u8 c) {
    sii_port_state& s = port_state[port];
    s.blocks_done = 0;
    s.registers[command] = c;
    s.read_index = s.write_index = 0;
    s.pending_multiple = false;
    const sii_command_row* row = find_row(c, s.registers[features]);
    if (!s.usable || !row || row->kind == sii_row_kind::refused) return refuse(port);

    u32 sectors = 0;
    const u32 count28 = s.registers[count] ? s.registers[count] : max_count28;
    switch (row->length) {
    case sii_length::none: break;
    case sii_length::count28:
    case sii_length::multiple: sectors = count28; break;
    case sii_length::count48: {
        const u32 n = u32(s.previous_registers[count]) << 8 | s.registers[count];
        sectors = n ? n : max_count48;
        break;
    }
    case sii_length::one: sectors = 1; break;
    case sii_length::two: sectors = 2; break;
    case sii_length::microcode: sectors = u32(s.registers[lba_low]) << 8 | s.registers[count]; break;
    }
    // A command must fit its buffer, and READ/WRITE MULTIPLE need a multiple count.
    if (sectors > max_blocks) return refuse(port);
    u32 per_block = 1;
    if (row->length == sii_length::multiple) {
        per_block = s.multiple_bytes / sector_bytes;
        if (per_block == 0) return refuse(port);
    }

    std::memset(&request_block, 0, sizeof request_block);
    build_h2d_fis(s.registers, s.previous_registers, request_block.fis);
    s.status = STATUS_BUSY;
    s.words_per_block = per_block * sector_words;
    s.command_words = sectors * sector_words;
    s.blocks_total = (sectors + per_block - 1) / per_block;

    switch (row->kind) {
    case sii_row_kind::protocol_in:
        request_block.control = RB_CONTROL_PROTOCOL;
        request_block.protocol = RB_PROTOCOL_READ;
        [[fallthrough]];
    case sii_row_kind::engine_in:
        s.command_kind = sii_command_kind::data_in;
        if (c == ATA_CMD_IDENTIFY_DEVICE || row->kind == sii_row_kind::protocol_in) s.registers[count] = 1;
        if (issue_request(port, s.read_buffer, s.command_words * 2)) return fail_request(port);
        finish_command(port);
        return;
    case sii_row_kind::engine_out:
        s.command_kind = sii_command_kind::data_out;
        if (s.blocks_total > 0) {
            s.status = STATUS_DATA;
            return;
        }
        if (issue_request(port, nullptr, 0)) fail_request(port);
        return;
    case sii_row_kind::non_data:
    default:
        s.command_kind = sii_command_kind::non_data;
        s.blocks_total = 1;
        s.command_words = 0;
        if (c == ATA_CMD_SET_MULTIPLE_MODE) {
            // Taken only once the drive accepted it.
            s.pending_multiple_bytes = u32(s.registers[count]) * sector_bytes;
            s.pending_multiple = true;
        }
        if (issue_request(port, nullptr, 0)) fail_request(port);
        return;
    }
}

// --- the request issue

bool ctlr_SA_SI_3124::await_interrupt(int port) {
    timer_mark mark;
    clock.start(mark);
    for (u32 waits = 0; !interrupt_seen(port);) {
        clock.wait_ms(1);
        if (++waits > request_waits || clock.elapsed_ms(mark) > request_more_than_ms) return false;
    }
    return true;
}

int ctlr_SA_SI_3124::issue_request(int port, u16* buffer, u32 bytes) {
    if (!port_usable(port)) return 1;
    clear_interrupt_seen(port);
    request_block.transfer_count = 0;  // the engine writes what it moved
    scatter_list_t runs;
    if (bytes > 0 && buffer) {
        build_scatter_list(runs, buffer, bytes);
        if (runs.empty() || runs.size() > max_runs) return 1;
        for (std::size_t i = 0; i < runs.size(); ++i)
            request_block.sg[i] = sii_sg_entry{runs[i].physical, 0, runs[i].length, 0};
        request_block.sg[runs.size() - 1].flags = SG_LAST;
    } else {
        request_block.sg[0] = sii_sg_entry{0, 0, 0, SG_LAST};
    }
    const u8* block = reinterpret_cast<const u8*>(&request_block);
    for (u32 i = 0; i < sizeof request_block; ++i) pwr8(port, PORT_SLOT0 + i, block[i]);
    pwr8(port, PORT_EXEC_FIFO, 0);
    const bool completed = await_interrupt(port);
    clear_interrupt_seen(port);
    if (!completed) {
        // The port is initialised, so that a completion that comes late
        // cannot end the next request.
        reinitialise(port);
        return 1;
    }
    return 0;
}
