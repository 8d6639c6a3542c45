// A serial-ATA port that a chip shows at a position of one of its IDE
// channels: the drive sits at the position and is reached through the
// channel's task file, while the port's link carries only its physical
// layer, as the chip's serial-ATA status and control registers show it.
// COMRESET holds the drive in reset until the link is up again; FISes
// from a host adapter's own engine are not carried to the drive (they are
// logged and dropped).
#pragma once

#include <string>

#include "sim/devices/ata_device.h"
#include "sim/devices/sata_link.h"

namespace sim {

class machine;

class sata_position : public sata_device_end {
public:
    sata_position(machine& m, std::string name, ata_device& drive) : m_(m), name_(std::move(name)), drive_(drive) {}

    void comreset() override;
    void link_up() override;
    void receive(const sata::fis& f) override;

private:
    machine& m_;
    std::string name_;
    ata_device& drive_;
    bool in_reset_ = false;  // a COMRESET holds the drive; the power-on link-up does not reset it
};

}  // namespace sim
