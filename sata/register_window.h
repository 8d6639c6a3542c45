// A chip's memory-mapped register window as the serial-ATA chip classes
// reach it: a DPMI physical-address mapping and one LDT selector whose base
// is the mapped linear address, every access a far access through it.
//
// open() takes the window or leaves nothing behind: a window that cannot be
// mapped, or whose descriptor cannot be allocated or given its base and
// limit, is closed, and a closed window is never read or written (reads give
// all ones).  The owner closes it in its destructor.
#pragma once

#include "hw/types.h"
#include "platform/platform.h"

struct register_window_access {
    platform::mem_info window;  // size 0 while nothing is mapped
    u32 selector = 0;           // 0 while there is none

    bool open(u32 physical, u32 size);
    void close();
    bool is_open() const { return selector != 0; }

    u8 read8(u32 offset) const { return is_open() ? platform::peekb(sel(), offset) : 0xFF; }
    u16 read16(u32 offset) const { return is_open() ? platform::peekw(sel(), offset) : 0xFFFF; }
    u32 read32(u32 offset) const { return is_open() ? platform::peekl(sel(), offset) : 0xFFFFFFFFu; }
    void write8(u32 offset, u8 value) const {
        if (is_open()) platform::pokeb(sel(), offset, value);
    }
    void write16(u32 offset, u16 value) const {
        if (is_open()) platform::pokew(sel(), offset, value);
    }
    void write32(u32 offset, u32 value) const {
        if (is_open()) platform::pokel(sel(), offset, value);
    }

private:
    u16 sel() const { return static_cast<u16>(selector); }
};
