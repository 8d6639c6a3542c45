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
    return {{"model", "ata_disk"}, {"model_text", "GENERIC ATA DISK"}, {"serial", "SIM0001"},
            {"firmware", "1.00"},  {"sectors", 1000000},               {"options", options},
            {"faults", faults}};
}

// A PIIX-class function in compatibility mode with its bus master, as on
// the default machine.
inline json ide_function(json primary_master, json secondary_master = nullptr) {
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
            {"channels", {{{"master", primary_master}, {"slave", nullptr}},
                          {{"master", secondary_master}, {"slave", nullptr}}}}};
}

struct rig {
    std::unique_ptr<sim::machine> m;
    ctlr_list list = nullptr;

    explicit rig(json primary_master, json secondary_master = nullptr) {
        sim::machine_builder b;
        // The host bridge and the multi-function ISA bridge whose second
        // function the IDE function is, as on the default machine.
        b.pci({{"bus", 0}, {"device", 0}, {"function", 0}, {"vendor_id", "0x8086"}, {"device_id", "0x1237"},
               {"class", "0x06"}, {"subclass", "0x00"}, {"header_type", "0x00"}});
        b.pci({{"bus", 0}, {"device", 1}, {"function", 0}, {"vendor_id", "0x8086"}, {"device_id", "0x7110"},
               {"class", "0x06"}, {"subclass", "0x01"}, {"header_type", "0x80"}});
        b.pci(ide_function(primary_master, secondary_master));
        m = b.build();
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
