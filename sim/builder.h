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
    machine_builder() : d_({{"name", "test"}, {"pci", nlohmann::json::array()}}) {}

    machine_builder& set(const std::string& key, nlohmann::json value) {
        d_[key] = std::move(value);
        return *this;
    }
    machine_builder& cpu(bool cpuid, bool tsc, double mhz = 1000) {
        d_["cpu"] = {{"cpuid", cpuid}, {"tsc", tsc}, {"tsc_mhz", mhz}};
        return *this;
    }
    machine_builder& time_of_day(const std::string& t) { return set("time_of_day", t); }
    machine_builder& keys(const std::string& k) { return set("keys", k); }
    machine_builder& env(const std::string& name, const std::string& value) {
        d_["environment"][name] = value;
        return *this;
    }
    machine_builder& page_tables(const std::string& frames, const std::string& reach = "reachable") {
        d_["page_tables"] = {{"frames", frames}, {"reach", reach}};
        return *this;
    }
    machine_builder& pci(nlohmann::json function) {
        d_["pci"].push_back(std::move(function));
        return *this;
    }
    // The PCI IDE function of the default machine: a PIIX-class function at
    // 0:1.1 in compatibility mode with its bus master at F000h.
    static nlohmann::json piix_ide_function(const ide_channel_drives& primary,
                                            const ide_channel_drives& secondary = {}) {
        return {{"bus", 0},
                {"device", 1},
                {"function", 1},
                {"vendor_id", "0x8086"},
                {"device_id", "0x7111"},
                {"class", "0x01"},
                {"subclass", "0x01"},
                {"prog_if", "0x8A"},
                {"bars", {0, 0, 0, 0, {{"value", "0xF001"}, {"size", 16}}}},
                {"interrupt_line", 14},
                {"interrupt_pin", 1},
                {"model", "pci_ide"},
                {"channels",
                 {{{"master", primary.master}, {"slave", primary.slave}},
                  {{"master", secondary.master}, {"slave", secondary.slave}}}}};
    }
    // The host bridge and the multi-function ISA bridge in front of it.
    machine_builder& piix_bridges() {
        pci({{"bus", 0}, {"device", 0}, {"function", 0}, {"vendor_id", "0x8086"}, {"device_id", "0x1237"},
             {"class", "0x06"}, {"subclass", "0x00"}, {"header_type", "0x00"}});
        return pci({{"bus", 0}, {"device", 1}, {"function", 0}, {"vendor_id", "0x8086"}, {"device_id", "0x7110"},
                    {"class", "0x06"}, {"subclass", "0x01"}, {"header_type", "0x80"}});
    }
    // The default machine's layout with the given drives.
    static machine_builder piix_pc(const ide_channel_drives& primary, const ide_channel_drives& secondary = {}) {
        machine_builder b;
        b.piix_bridges().pci(piix_ide_function(primary, secondary));
        return b;
    }

    const nlohmann::json& description() const { return d_; }
    std::unique_ptr<machine> build() const { return build_machine(d_); }

private:
    nlohmann::json d_;
};

}  // namespace sim
