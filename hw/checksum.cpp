/*
 * Carries the caller's sum through one step per byte, so data can be summed in consecutive pieces.
 */
#include "hw/checksum.h"

u16 running_checksum(const void* data, u32 length, u16 sum) {
    const u8* p = static_cast<const u8*>(data);
    for (u32 i = 0; i < length; ++i) sum = running_checksum_step(sum, p[i]);
    return sum;
}

u16 running_checksum_zero_steps(u16 sum, u32 count) {
    for (u32 i = 0; i < count; ++i) sum = running_checksum_step(sum, 0);
    return sum;
}
