// A chip's memory-mapped register window: a DPMI physical address mapping
// of the memory BAR's range with an LDT selector over it, limit size - 1.
// Registers are then reached through the selector, never a plain pointer.
#pragma once

#include "hw/types.h"
#include "platform/platform.h"

// Maps `size` bytes at the base of a memory BAR into `window` and gives
// `selector` a descriptor over them.  An I/O BAR or a base of 0 is no window
// (mapping it would give a selector over memory that is not the chip's: at
// 0, DOS's own), nor is a range the host would not map or describe: then
// nothing is held, `window` is cleared, `selector` is 0 and the answer false.
bool map_register_window(u32 bar, u32 size, platform::mem_info& window, u32& selector);
// Gives back what map_register_window took; harmless when it took nothing.
void release_register_window(platform::mem_info& window, u32& selector);
// The memory BAR's base: the BAR without its four flag bits.
constexpr u32 memory_bar_base(u32 bar) { return bar & ~0xFu; }
