// Builds machines in code for tests: the same description format as the
// JSON files, assembled step by step.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/description.h"

namespace sim {

// The drives of one IDE channel, as descriptions (null: no drive).
struct ide_channel_drives {
    nlohmann::json master = nullptr;
    nlohmann::json slave = nullptr;
};

class machine_builder {
public:
    machine_builder();

    machine_builder& set(const std::string& key, nlohmann::json value);
    machine_builder& cpu(bool cpuid, bool tsc, double mhz = 1000);
    machine_builder& time_of_day(const std::string& t) { return set("time_of_day", t); }
    machine_builder& keys(const std::string& k) { return set("keys", k); }
    machine_builder& env(const std::string& name, const std::string& value);
    machine_builder& page_tables(const std::string& frames, const std::string& reach = "reachable");
    machine_builder& pci(nlohmann::json function);
    // The PCI IDE function of the default machine: a PIIX-class function at
    // 0:1.1 in compatibility mode with its bus master at F000h.
    static nlohmann::json piix_ide_function(const ide_channel_drives& primary,
                                            const ide_channel_drives& secondary = {});
    // The host bridge and the multi-function ISA bridge in front of it.
    machine_builder& piix_bridges();
    // The default machine's layout with the given drives.
    static machine_builder piix_pc(const ide_channel_drives& primary, const ide_channel_drives& secondary = {});

    const nlohmann::json& description() const { return d_; }
    std::unique_ptr<machine> build() const { return build_machine(d_); }

private:
    nlohmann::json d_;
};

}  // namespace sim
