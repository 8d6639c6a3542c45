// Common names of the DOS machine that the platform backends keep in process
// memory (the DPMI host's bookkeeping, the BIOS and DOS answers, the text
// console), shared by the simulated PC and the hardware backend.
#pragma once

#include <cstdint>
#include <stdexcept>

namespace dos_pc {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Raised out of a program run when the machine underneath cannot go on (the
// key script is used up, an access goes through a selector that does not
// exist).  Programs catch only their own thrown texts, so this ends the run.
struct stop : std::runtime_error {
    using std::runtime_error::runtime_error;
};

}  // namespace dos_pc
