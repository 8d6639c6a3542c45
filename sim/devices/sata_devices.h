// Devices behind serial-ATA links, by model name, for machine
// descriptions: a port's "drive" names the model that is built behind the
// port's link.  Models of their own (a port multiplier, say) register here;
// every other name is a task-file drive model carried by the serial-ATA
// front end.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/devices/sata_link.h"

namespace sim {

class machine;

// name: the device's name in the log ("port 0"); description: its object.
using sata_device_factory =
    std::function<std::unique_ptr<sata_device_end>(machine&, const std::string& name, const nlohmann::json&, sata_link&)>;

void register_sata_device_model(const std::string& model, sata_device_factory factory);
// The factory for names without a model of their own.
void register_sata_front_end(sata_device_factory factory);

// Builds the device a description names; throws sim::stop for an unknown model.
std::unique_ptr<sata_device_end> make_sata_device(machine& m, const std::string& name, const nlohmann::json& d,
                                                  sata_link& link);

}  // namespace sim
