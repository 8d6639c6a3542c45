// The serial-ATA status, error and control registers of a port as three
// 32-bit I/O registers from a base (SStatus +0, SError +4, SControl +8).
// A base of 0 is no register block: it reads 0 and takes no writes, so that
// nothing reaches the ports of the ISA DMA controller and the page registers.
#pragma once

#include "hw/types.h"
#include "platform/platform.h"

namespace scr_io {

constexpr u32 sstatus = 0x0, serror = 0x4, scontrol = 0x8;

inline u32 read(u32 base, u32 reg) { return base ? platform::inl(static_cast<u16>(base + reg)) : 0; }

inline void write(u32 base, u32 reg, u32 value) {
    if (base) platform::outl(static_cast<u16>(base + reg), value);
}

}  // namespace scr_io
