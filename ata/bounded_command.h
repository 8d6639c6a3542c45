// Serving a command that a reader has just built and issued, for at most the
// drive's command time-out.  The service step itself has no limit, so a drive
// that never completes would keep its sender waiting for ever; the vendor
// readers and the recognition's keyed IDENTIFY use this instead and take an
// expired command as no answer.
#pragma once

#include "ata/cmd_ATA.h"

enum class command_outcome {
    not_issued,  // refused before it reached the drive
    failed,      // ended with ERR
    timed_out,   // still pending when the command time-out ran out
    done,        // ended without ERR
};

// Polls `cmd_ATA::service` while the block is pending, for at most the
// drive's command time-out (0: no limit; without an installed platform there
// is no clock and no limit either).  An expired block is left as it stands:
// the drive is not reset.
command_outcome finish_command(cmd_ATA& drive, command_block& block);
