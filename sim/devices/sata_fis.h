// Frame information structures of the Serial ATA transport layer, as the
// devices and host adapters of the simulated PC exchange them over a link:
// the FIS types and the layouts of the register, PIO Setup and DMA Activate
// FISes (Serial ATA 2.6, section 10.3), and the serial-ATA status, control
// and error register fields (section 14.1).
#pragma once

#include <vector>

#include "sim/types.h"

namespace sim::sata {

// FIS types (byte 0).
constexpr u8 FIS_REG_H2D = 0x27;
constexpr u8 FIS_REG_D2H = 0x34;
constexpr u8 FIS_DMA_ACTIVATE = 0x39;
constexpr u8 FIS_DATA = 0x46;
constexpr u8 FIS_PIO_SETUP = 0x5F;
constexpr u8 FIS_SET_DEVICE_BITS = 0xA1;

// Byte 1 flags.
constexpr u8 FIS_H2D_C = 0x80;  // Register H2D: the command register is written
constexpr u8 FIS_I = 0x40;      // D2H, PIO Setup, Set Device Bits: interrupt
constexpr u8 FIS_PIO_D = 0x20;  // PIO Setup: data moves device to host
constexpr u8 FIS_PMP_MASK = 0x0F;

// Device control byte of a Register H2D FIS.
constexpr u8 CONTROL_SRST = 0x04;
constexpr u8 CONTROL_HOB = 0x80;

// Largest payload of one Data FIS.
constexpr u32 DATA_FIS_MAX = 8192;

struct reg_h2d {
    u8 type, flags, command, features;
    u8 lba_low, lba_mid, lba_high, device;
    u8 lba_low_exp, lba_mid_exp, lba_high_exp, features_exp;
    u8 count, count_exp, icc, control;
    u8 reserved[4];
};
static_assert(sizeof(reg_h2d) == 20, "a Register H2D FIS is five dwords");

struct reg_d2h {
    u8 type, flags, status, error;
    u8 lba_low, lba_mid, lba_high, device;
    u8 lba_low_exp, lba_mid_exp, lba_high_exp, reserved1;
    u8 count, count_exp, reserved2[2];
    u8 reserved3[4];
};
static_assert(sizeof(reg_d2h) == 20, "a Register D2H FIS is five dwords");

struct pio_setup {
    u8 type, flags, status, error;
    u8 lba_low, lba_mid, lba_high, device;
    u8 lba_low_exp, lba_mid_exp, lba_high_exp, reserved1;
    u8 count, count_exp, reserved2, e_status;
    u16 transfer_count;
    u8 reserved3[2];
};
static_assert(sizeof(pio_setup) == 20, "a PIO Setup FIS is five dwords");

// A FIS on the wire: its bytes, type first.
using fis = std::vector<u8>;

template <class T>
fis to_fis(const T& layout) {
    const u8* p = reinterpret_cast<const u8*>(&layout);
    return fis(p, p + sizeof(T));
}
template <class T>
T from_fis(const fis& f) {
    T layout{};
    u8* p = reinterpret_cast<u8*>(&layout);
    for (size_t i = 0; i < sizeof(T) && i < f.size(); ++i) p[i] = f[i];
    return layout;
}

// SStatus fields.
constexpr u32 SSTATUS_DET_MASK = 0x00F;
constexpr u32 DET_NONE = 0x0;         // no device, no communication
constexpr u32 DET_PRESENT = 0x1;      // device detected, no communication
constexpr u32 DET_ESTABLISHED = 0x3;  // device detected, communication established
constexpr u32 DET_OFFLINE = 0x4;      // interface disabled
constexpr u32 SSTATUS_SPD_SHIFT = 4;
constexpr u32 SSTATUS_IPM_SHIFT = 8;
constexpr u32 IPM_ACTIVE = 0x1;

// SControl fields.
constexpr u32 SCONTROL_DET_MASK = 0x00F;
constexpr u32 SCONTROL_DET_COMRESET = 0x1;
constexpr u32 SCONTROL_DET_OFFLINE = 0x4;
constexpr u32 SCONTROL_SPD_SHIFT = 4;

// SError bits: the error half and the diagnostics half.
constexpr u32 SERR_ERR_T = 1u << 8;    // transient data integrity error
constexpr u32 SERR_ERR_C = 1u << 9;    // persistent communication error
constexpr u32 SERR_DIAG_N = 1u << 16;  // PhyRdy changed
constexpr u32 SERR_DIAG_C = 1u << 21;  // CRC error
constexpr u32 SERR_DIAG_X = 1u << 26;  // exchanged: COMINIT received

}  // namespace sim::sata
