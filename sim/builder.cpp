#include "sim/builder.h"

#include <nlohmann/json.hpp>

namespace sim {

using nlohmann::json;

machine_builder::machine_builder() : d_(json::parse(R"({"name": "test", "pci": []})")) {}

machine_builder& machine_builder::set(const std::string& key, json value) {
    d_[key] = std::move(value);
    return *this;
}

machine_builder& machine_builder::cpu(bool cpuid, bool tsc, double mhz) {
    json& c = d_["cpu"];
    c["cpuid"] = cpuid;
    c["tsc"] = tsc;
    c["tsc_mhz"] = mhz;
    return *this;
}

machine_builder& machine_builder::env(const std::string& name, const std::string& value) {
    d_["environment"][name] = value;
    return *this;
}

machine_builder& machine_builder::page_tables(const std::string& frames, const std::string& reach) {
    json& p = d_["page_tables"];
    p["frames"] = frames;
    p["reach"] = reach;
    return *this;
}

machine_builder& machine_builder::pci(json function) {
    d_["pci"].push_back(std::move(function));
    return *this;
}

json machine_builder::piix_ide_function(const ide_channel_drives& primary, const ide_channel_drives& secondary) {
    json f = json::parse(R"({
        "bus": 0, "device": 1, "function": 1, "vendor_id": "0x8086", "device_id": "0x7111",
        "class": "0x01", "subclass": "0x01", "prog_if": "0x8A",
        "bars": [0, 0, 0, 0, {"value": "0xF001", "size": 16}],
        "interrupt_line": 14, "interrupt_pin": 1, "model": "pci_ide",
        "channels": [{}, {}]})");
    f["channels"][0]["master"] = primary.master;
    f["channels"][0]["slave"] = primary.slave;
    f["channels"][1]["master"] = secondary.master;
    f["channels"][1]["slave"] = secondary.slave;
    return f;
}

machine_builder& machine_builder::piix_bridges() {
    pci(json::parse(R"({"bus": 0, "device": 0, "function": 0, "vendor_id": "0x8086", "device_id": "0x1237",
                        "class": "0x06", "subclass": "0x00", "header_type": "0x00"})"));
    return pci(json::parse(R"({"bus": 0, "device": 1, "function": 0, "vendor_id": "0x8086", "device_id": "0x7110",
                               "class": "0x06", "subclass": "0x01", "header_type": "0x80"})"));
}

machine_builder machine_builder::piix_pc(const ide_channel_drives& primary, const ide_channel_drives& secondary) {
    machine_builder b;
    b.piix_bridges().pci(piix_ide_function(primary, secondary));
    return b;
}

}  // namespace sim
