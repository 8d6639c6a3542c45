/*
 * Holds the drive in reset from COMRESET to the next link_up; a link_up without a COMRESET before
 * it changes nothing.
 */
#include "sim/devices/sata_position.h"

#include "sim/machine.h"

namespace sim {

void sata_position::comreset() {
    in_reset_ = true;
    drive_.reset_assert();
}

void sata_position::link_up() {
    if (!in_reset_) return;
    in_reset_ = false;
    drive_.reset_release(false);
}

void sata_position::receive(const sata::fis& f) {
    m_.log_event({{"event", "sata_fis_not_carried"}, {"port", name_}, {"type", f.empty() ? 0 : f[0]}});
}

}  // namespace sim
