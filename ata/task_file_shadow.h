// The last values written to or read from a drive's task-file registers.
// The 16-bit fields keep the register byte in their low byte; the high byte
// stays 0.  The drive's register access keeps it current; the controller's
// signature read fills a record of the same layout.
#pragma once

#include "hw/types.h"

struct task_file_shadow {
    u8 status;
    u8 error;
    u16 features;
    u16 count;
    u16 lba_low;
    u16 lba_mid;
    u16 lba_high;
    u8 device;
    u8 command;
};
static_assert(sizeof(task_file_shadow) == 14, "task-file shadow layout");
