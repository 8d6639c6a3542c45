// The maker's running 16-bit checksum, shared by the firmware module files
// and the TFSL block and file sums.  Each step folds the sum's own bits
// 0xAA into the value, so the result depends on the order of the bytes.
#pragma once

#include "hw/types.h"

// One step: sum + ((sum AND 0xAA) XOR value), kept to 16 bits.  The value is
// a whole number so that block numbers above 255 count in full.
inline u16 running_checksum_step(u16 sum, u32 value) {
    return static_cast<u16>(sum + ((sum & 0xAAu) ^ value));
}

// Continues a sum over length bytes.
u16 running_checksum(const void* data, u32 length, u16 sum = 0);

// Continues a sum with count steps of value 0, in place of a field that holds
// the checksum itself.
u16 running_checksum_zero_steps(u16 sum, u32 count);
