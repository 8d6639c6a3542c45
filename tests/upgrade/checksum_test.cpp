#include <gtest/gtest.h>

#include "hw/checksum.h"

namespace {

TEST(RunningChecksum, FoldsItsOwnBitsIntoEachStep) {
    EXPECT_EQ(running_checksum("a", 1), 0x0061);
    EXPECT_EQ(running_checksum("ab", 2), 0x00A3);
    EXPECT_EQ(running_checksum("abc", 3), 0x0164);
    // The running sum continues where it left off, and order matters.
    EXPECT_EQ(running_checksum("c", 1, running_checksum("ab", 2)), 0x0164);
    EXPECT_NE(running_checksum("cba", 3), 0x0164);
    // A zero step is a step with the value 0.
    EXPECT_EQ(running_checksum_zero_steps(0x0164, 2), running_checksum("\0\0", 2, 0x0164));
    // Values above a byte count in full (TFSL block numbers).
    EXPECT_EQ(running_checksum_step(0x0000, 256), 0x0100);
    EXPECT_EQ(running_checksum_step(0xFFFF, 0xAA), 0xFFFF);  // 0xFFFF + (0xAA ^ 0xAA) wraps to 16 bits
    EXPECT_EQ(running_checksum_step(0xFFFF, 0x00), 0x00A9);
}

}  // namespace
