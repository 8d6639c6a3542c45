#include "ata/bounded_command.h"

#include "hw/timer.h"
#include "platform/platform.h"

namespace {

constexpr u8 status_err = 0x01;

// The runtime's processor clock: it needs no calibration and no controller,
// so the command model can bound its own waits; its resolution of one BIOS
// tick is plenty against a limit of seconds.
u32 elapsed_ms(u32 start) {
    u64 counts = platform::processor_clock() - start;
    return static_cast<u32>(counts * timer::us_per_bios_tick / timer::clock_counts_per_tick / 1000);
}

}  // namespace

command_outcome finish_command(cmd_ATA& drive, command_block& block) {
    if (block.state == command_state::not_issued) return command_outcome::not_issued;
    u32 limit_ms = drive.command_timeout();
    bool bounded = limit_ms != 0 && platform::installed() != nullptr;
    u32 start = bounded ? platform::processor_clock() : 0;
    while (block.is_pending()) {
        drive.service(block);
        if (!block.is_pending()) break;
        if (bounded && elapsed_ms(start) > limit_ms) return command_outcome::timed_out;
    }
    return (block.status & status_err) ? command_outcome::failed : command_outcome::done;
}
