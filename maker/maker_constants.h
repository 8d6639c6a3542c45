// Guard constants of the maker's drives.  The drives compare them; the driver
// sends them and the simulated drives check them, and both sides read them
// from here so the two can never drift apart.  Each constant is a function so
// that the value in force can later come from a setting instead of the
// built-in default.
//
// This module stands on its own: it includes nothing of the driver library.
#pragma once

#include <array>
#include <cstdint>

namespace maker {

// Three bytes, sent in LBA low, LBA mid and LBA high (first byte in LBA low)
// by the keyed IDENTIFY and the keyed vendor reads.
using access_code = std::array<std::uint8_t, 3>;

// The access code in force.
access_code vendor_access_code();

}  // namespace maker
