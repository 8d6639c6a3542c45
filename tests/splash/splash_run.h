// Runs show_splash in a real-mode machine with a recording BIOS and DOS, and
// enters video_hook afterwards as an INT 10h from a caller would.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tests/splash/real_mode_machine.h"
#include "tests/splash/splash_files.h"

namespace splash_test {

constexpr uint8_t previous_trap = 0xF0;   // the stand-in previous INT 10h handler

class splash_run {
public:
    static constexpr uint16_t psp = 0x1000;
    static constexpr uint16_t image = psp + 0x10;
    // Where DOS says INT 10h pointed before: a stub "int F0h; iret".
    static constexpr uint16_t previous_segment = 0xC000, previous_offset = 0x1234;
    static constexpr uint16_t caller_segment = 0x0700, caller_offset = 0x0000;
    static constexpr uint16_t stack_segment = 0x0800, stack_top = 0x0400;
    static constexpr uint16_t buffer_segment = 0x0900, buffer_offset = 0x0010;

    splash_run();

    // What the INT 10h palette call found at ES:DX, and the hook's vector
    // at the moment INT 21h 2510h was made.
    std::vector<uint8_t> palette_seen;
    uint16_t vector_at_install_offset = 0, vector_at_install_segment = 0;

    // Enters video_hook with the caller's registers (and, when given, the six
    // buffer bytes at ES:DI) and runs until it returns to the caller.
    // Answers the calls that reached the previous handler.
    std::vector<interrupt_call> call_video(registers caller, const std::optional<std::string>& buffer = {});
    registers returned;          // registers as the caller got them back
    std::string buffer_after() const;
    std::vector<uint8_t> hook_start() const;   // the hook's first two bytes

    real_mode_machine m;
    registers caller_template() const;
};

}  // namespace splash_test
