// Drive models by name, for the "model" of a drive in a channel's
// description ("ata_disk", "atapi", and those that later models add).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "sim/devices/ata_device.h"

namespace sim {

class machine;

// name: the drive's position ("primary master"); description: its JSON object.
using drive_factory = std::function<std::unique_ptr<ata_device>(machine&, const std::string& name, const nlohmann::json&)>;

void register_drive_model(const std::string& model, drive_factory factory);
const drive_factory* find_drive_model(const std::string& model);

}  // namespace sim
