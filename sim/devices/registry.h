// Device models by name, for machine descriptions: a PCI function's "model"
// names the model that takes over the function and builds its devices
// (channels, drives) from the rest of the function's description.
#pragma once

#include <functional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace sim {

class machine;
class pci_function;

using model_factory = std::function<void(machine&, pci_function&, const nlohmann::json&)>;

void register_model(const std::string& name, model_factory factory);
const model_factory* find_model(const std::string& name);

// Registers the models of sim/devices (called once by the description loader).
void register_builtin_models();

}  // namespace sim
