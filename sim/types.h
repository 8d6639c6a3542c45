// Common names of the simulated PC.
#pragma once

#include <cstdint>
#include <string>

#include "platform/dos_pc/types.h"

namespace sim {

using dos_pc::u16;
using dos_pc::u32;
using dos_pc::u64;
using dos_pc::u8;

constexpr u64 ns_per_us = 1000;
constexpr u64 ns_per_ms = 1000000;
constexpr u64 ns_per_s = 1000000000;

// Raised out of a program run when the simulated PC cannot go on: the key
// script is used up, the virtual time limit is passed, or a description is
// wrong.  Programs catch only their own thrown texts, so this ends the run.
using stop = dos_pc::stop;

// Allows `skip` calls, then refuses `count` calls (count < 0: every later one).
struct fault_switch {
    int skip = 0;
    int count = 0;
    bool trip() {
        if (count == 0) return false;
        if (skip > 0) {
            --skip;
            return false;
        }
        if (count > 0) --count;
        return true;
    }
    void always() { skip = 0; count = -1; }
    void once() { skip = 0; count = 1; }
    void off() { skip = 0; count = 0; }
};

}  // namespace sim
