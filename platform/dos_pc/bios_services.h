// The BIOS, DOS and multiplex services the programs call through real-mode
// interrupts (DPMI 0300h), answered the same way by every backend: the video
// BIOS from the text console, the DOS time of day and version, the Windows
// checks, and the expanded-memory manager's install check.
#pragma once

#include <functional>

#include "platform/dos_pc/text_console.h"
#include "platform/platform.h"

namespace dos_pc {

enum class emm386_state { absent, loaded, other_answer };
enum class windows_state { none, enhanced, nt };

struct dos_facts {
    emm386_state emm386 = emm386_state::absent;
    windows_state windows = windows_state::none;
    std::function<platform::dos_time()> time_of_day;
};

// Answers the call in place; 0 as the host's call itself succeeded.
int real_mode_service(u8 vector, platform::rm_registers* r, text_console& console, const dos_facts& facts);

}  // namespace dos_pc
