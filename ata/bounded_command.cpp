#include "ata/bounded_command.h"

#include "ctlr/ctlr.h"
#include "hw/timer.h"

namespace {
constexpr u8 status_err = 0x01;
}

command_outcome finish_command(cmd_ATA& drive, command_block& block) {
    if (block.state == command_state::not_issued) return command_outcome::not_issued;
    u32 limit_ms = drive.command_timeout();
    ctlr* owner = drive.controller();
    timer* clock = (owner && limit_ms) ? owner->get_timer() : nullptr;
    timer_mark mark;
    if (clock) clock->start(mark);
    while (block.is_pending()) {
        drive.service(block);
        if (!block.is_pending()) break;
        if (clock && clock->elapsed_ms(mark) > limit_ms) return command_outcome::timed_out;
    }
    return (block.status & status_err) ? command_outcome::failed : command_outcome::done;
}
