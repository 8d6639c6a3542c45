/*
 * Puts a block back to a blank non-data command and tells whether one is under way.
 */
#include "ata/command_block.h"

void command_block::reset() {
    state = command_state::prepared;
    protocol = command_protocol::non_data;
    write_mask = regmask::all;
    ok_read_mask = regmask::all;
    error_read_mask = regmask::all;
    // Only the pointer is dropped; the memory is not freed here.
    buffer = nullptr;
    length_words = 0;
    words_done = 0;
    sectors_per_drq = 1;
    status = 0;
    error = 0;
    features = 0;
    features_exp = 0;
    count = 0;
    count_exp = 0;
    lba_low = 0;
    lba_low_exp = 0;
    lba_mid = 0;
    lba_mid_exp = 0;
    lba_high = 0;
    lba_high_exp = 0;
    device = 0;
    command = 0;
    owner = nullptr;
}

bool command_block::is_pending() const {
    // A prepared block does not count, so this is false right after reset().
    return state == command_state::issued || state == command_state::in_progress;
}
