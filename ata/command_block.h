// One ATA command held as a plain value: the register bytes to write, the
// data-phase protocol, the caller's data buffer, which registers to read back
// and the progress and result of the command.  A builder of the command model
// fills it, a drive object issues and serves it.  The block owns nothing: its
// buffer belongs to the caller, and blocks are copied, reused and dropped
// freely (callers keep them on their stack).
#pragma once

#include "hw/types.h"

class cmd_ATA;

enum class command_state : u32 {
    prepared = 0,     // freshly reset, filled by a builder
    issued = 1,       // registers written, the drive is working
    in_progress = 2,  // the drive showed not busy; data moving or finishing
    complete = 3,     // finished; the read-back registers are in the block
    aborted = 4,      // an abort reset the drive
    not_issued = 5,   // refused before anything reached the command register
};

enum class command_protocol : u32 {
    non_data = 0,
    device_reset = 1,
    device_diagnostic = 2,
    pio_in = 3,
    pio_out = 4,
    pio_in_long = 5,   // READ LONG: whole sectors, then the remaining words
    pio_out_long = 6,  // WRITE LONG
    dma_in = 7,
    dma_out = 8,
};

// A set of task-file registers.  On write each bit names the register written
// from the block byte of the same name; on read-back bit 0 is the error
// register and bit 6 stands for the status, which is always read.
using register_mask = u16;

namespace regmask {
constexpr register_mask features = 0x0001;  // error on read
constexpr register_mask count = 0x0002;
constexpr register_mask lba_low = 0x0004;
constexpr register_mask lba_mid = 0x0008;
constexpr register_mask lba_high = 0x0010;
constexpr register_mask device = 0x0020;
constexpr register_mask command = 0x0040;  // status on read
constexpr register_mask features_exp = 0x0100;
constexpr register_mask count_exp = 0x0200;
constexpr register_mask lba_low_exp = 0x0400;
constexpr register_mask lba_mid_exp = 0x0800;
constexpr register_mask lba_high_exp = 0x1000;
// Any of these makes the read-back include the previous (48-bit) bytes.
constexpr register_mask previous_bytes = 0xFF00;
constexpr register_mask all = 0xFFFF;
}  // namespace regmask

struct command_block {
    command_block() { reset(); }

    // Back to a freshly made block; every builder starts here, so nothing of
    // an earlier command survives into the next.
    void reset();

    // True while the drive still has to be served: issued or in progress.
    bool is_pending() const;

    command_state state;
    command_protocol protocol;
    register_mask write_mask;
    register_mask ok_read_mask;
    register_mask error_read_mask;
    u16* buffer;  // borrowed; null sends zeros or drops what is read
    u32 length_words;
    u32 words_done;
    u8 sectors_per_drq;
    u8 status;
    u8 error;
    u8 features;
    u8 features_exp;
    u8 count;
    u8 count_exp;
    u8 lba_low;
    u8 lba_low_exp;
    u8 lba_mid;
    u8 lba_mid_exp;
    u8 lba_high;
    u8 lba_high_exp;
    u8 device;
    u8 command;
    cmd_ATA* owner;  // the model that built the block, then the drive that issued it
};
