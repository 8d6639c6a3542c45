// Machine descriptions: the JSON format of machines/README.md, turned into a
// configured machine with its PCI functions and device models.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "sim/machine.h"

namespace sim {

// Reads a number given as a JSON number or as a string ("0x1F0", "496").
u32 json_number(const nlohmann::json& v);

// Builds a machine from a description; throws sim::stop naming the problem.
std::unique_ptr<machine> build_machine(const nlohmann::json& description);
std::unique_ptr<machine> load_machine_file(const std::string& path);

// The built-in default machine (machines/default.json).
const char* default_machine_json();
std::unique_ptr<machine> default_machine();

// Adds one PCI function from its description to a machine (also used by
// tests that build machines in code).
pci_function& add_pci_function(machine& m, const nlohmann::json& function);

}  // namespace sim
