// Data transfer modes as the command model and the controllers number them.
#pragma once

enum class transfer_mode : int {
    pio0 = 0,
    pio1,
    pio2,
    pio3,
    pio4,
    mwdma0 = 5,
    mwdma1,
    mwdma2,
    udma0 = 8,
    udma1,
    udma2,
    udma3,
    udma4,
    udma5,
    udma6,
    // One past the last mode: what a walk over the modes ends on when none fits.
    none = 15,
};

// Steps to the next mode.  It stops at `none`, so a walk that finds nothing
// cannot run into values that name no mode.
inline transfer_mode& operator++(transfer_mode& mode) {
    if (mode < transfer_mode::none) mode = static_cast<transfer_mode>(static_cast<int>(mode) + 1);
    return mode;
}
