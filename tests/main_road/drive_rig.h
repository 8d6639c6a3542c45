// A simulated PC with one PCI IDE function and the drives described by
// readable fields, installed for the test, with the controllers made and
// probed the way the upgrade program does it.
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ata/cmd_ATA.h"
#include "ata/dev.h"
#include "ctlr/controller_factory.h"
#include "ctlr/ctlr.h"
#include "platform/platform.h"
#include "sim/builder.h"
#include "sim/devices/ata_disk.h"
#include "sim/devices/pci_ide.h"

namespace main_road {

using nlohmann::json;

inline json disk(json options = json::object(), json faults = json::array()) {
    json d = R"({"model": "ata_disk", "model_text": "GENERIC ATA DISK", "serial": "SIM0001", "firmware": "1.00",
                 "sectors": 1000000})"_json;
    d["options"] = options;
    d["faults"] = faults;
    return d;
}

inline json ide_function(json primary_master, json secondary_master = nullptr) {
    return sim::machine_builder::piix_ide_function({primary_master, nullptr}, {secondary_master, nullptr});
}

struct rig {
    std::unique_ptr<sim::machine> m;
    ctlr_list list = nullptr;

    explicit rig(json primary_master, json secondary_master = nullptr) {
        m = sim::machine_builder::piix_pc({primary_master, nullptr}, {secondary_master, nullptr}).build();
        platform::install(&m->backend());
        list = detect_controllers(nullptr, 0);
        if (list && list[0]) list[0]->probe_devices(false, 0, "");
    }
    ~rig() {
        release_controller_list(list);
        platform::install(nullptr);
    }
    rig(const rig&) = delete;
    rig& operator=(const rig&) = delete;

    // The drive object at a position of the controller's list.
    cmd_ATA* drive(int index) {
        if (!list || !list[0]) return nullptr;
        dev* d = list[0]->select_device(index);
        return d ? d->as_cmd_ATA() : nullptr;
    }
    sim::ata_disk& disk_at(int ch) {
        auto* ide = sim::pci_ide::of(m->pci().find(0, 1, 1));
        return dynamic_cast<sim::ata_disk&>(*ide->channel(ch).drive(0));
    }
    std::string output() const { return m->console().captured(); }
    double virtual_s() const { return static_cast<double>(m->clock().now()) / 1e9; }
};

}  // namespace main_road
