// Builds machines in code for tests: the same description format as the
// JSON files, assembled step by step.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/description.h"

namespace sim {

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
    const nlohmann::json& description() const { return d_; }
    std::unique_ptr<machine> build() const { return build_machine(d_); }

private:
    nlohmann::json d_;
};

}  // namespace sim
