// A packet device (a CD-ROM drive, say) on an IDE channel: it answers the
// packet signature after reset, IDENTIFY PACKET DEVICE, and DEVICE RESET
// even while busy; it aborts IDENTIFY DEVICE, leaving its signature in the
// registers, as the ATA standard has packet devices do.
#pragma once

#include <string>

#include "sim/devices/ata_device.h"
#include "sim/devices/identify_data.h"

namespace sim {

class atapi_device : public ata_device {
public:
    atapi_device(machine& m, std::string name, const nlohmann::json& description);
    identify_data identify() const;

protected:
    void execute(u8 code) override;
    bool accepts_while_busy(u8 code) const override { return code == ata::CMD_DEVICE_RESET; }
    virtual void build_identify(identify_data& id) const;

private:
    std::string model_, serial_, firmware_;
};

}  // namespace sim
