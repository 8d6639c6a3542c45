// The standard download: the whole download image (descriptor and payloads)
// in one DOWNLOAD MICROCODE command, a watch of up to six minutes while the
// drive stores and activates it, then the drive's interface put back as it
// was (soft reset, the transfer mode and the multiple count found before).
// Also the post-download countdown of "-a".
#pragma once

#include "hw/types.h"

class cmd_ATA;

// Limits of the waits, in whole seconds that may pass.
constexpr u32 download_wait_limit_s = 360;
constexpr u32 restore_wait_limit_s = 15;
// With the ROM module the drive is polled and reselected this often once
// the data phase is over.
constexpr u32 rom_reselect_interval_ms = 250;

// 0 when the drive took the firmware, 1 when it did not.  rom_included: the
// package carries the ROM module ("-r"); the drive then runs polled.
int standard_download(cmd_ATA& drive, bool rom_included, u8* image, u32 length);

// Counts n seconds down on the status line; n <= 0 does nothing.
void delay_seconds(int n);
