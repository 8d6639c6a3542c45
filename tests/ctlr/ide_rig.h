// Test rig for the IDE controller and its drives against the simulated PCI
// IDE function: describes the function and its drives as readable fields,
// builds and installs the machine, finds the function's PCI record the way
// the programs do, and makes the controller.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "ctlr/ctlr_ATA.h"
#include "hw/pci.h"
#include "platform/platform.h"
#include "sim/builder.h"
#include "sim/devices/ata_disk.h"
#include "sim/devices/pci_ide.h"

namespace ide_test {

using nlohmann::json;

inline json disk(const std::string& model = "GENERIC ATA DISK", json options = json::object(),
                 json faults = json::array()) {
    json d = R"({"model": "ata_disk", "serial": "SIM0001", "firmware": "1.00", "sectors": 1000000})"_json;
    d["model_text"] = model;
    d["options"] = options;
    d["faults"] = faults;
    return d;
}
inline json packet_device() { return R"({"model": "atapi"})"_json; }
inline json channel(json master, json slave = nullptr) {
    json c;
    c["master"] = master;
    c["slave"] = slave;
    return c;
}

struct function_options {
    std::string prog_if = "0x8A";  // both channels in compatibility mode
    int interrupt_line = 14;
    bool bus_master = true;
};

inline json ide_function(json channels, const function_options& o = {}) {
    json f = R"({"bus": 0, "device": 1, "function": 1, "vendor_id": "0x8086", "device_id": "0x7111",
                 "class": "0x01", "subclass": "0x01", "interrupt_pin": 1, "model": "pci_ide",
                 "bars": [{"value": "0xC001", "size": 8}, {"value": "0xC401", "size": 4},
                          {"value": "0xC801", "size": 8}, {"value": "0xCC01", "size": 4},
                          {"value": "0xF001", "size": 16}]})"_json;
    if (!o.bus_master) f["bars"][4] = 0;
    f["prog_if"] = o.prog_if;
    f["interrupt_line"] = o.interrupt_line;
    f["channels"] = channels;
    return f;
}

// The first PCI IDE function's record, as the bus scan reads it.
inline pci_record ide_record() {
    pci_record found;
    pci_record* all = pci_scan();
    for (pci_record* r = all; r && r->vendor_id() != pci::vendor_none; ++r)
        if (r->base_class() == 0x01 && r->subclass() == 0x01) {
            found = *r;
            break;
        }
    delete[] all;
    return found;
}

struct rig {
    std::unique_ptr<sim::machine> m;
    sim::pci_ide* ide = nullptr;
    std::unique_ptr<ctlr_ATA> c;

    // `before` runs on the built machine before the controller is made
    // (host faults that its construction must meet).
    explicit rig(const json& function, const sim::machine_builder& base = sim::machine_builder(),
                 const std::function<void(sim::machine&)>& before = nullptr) {
        sim::machine_builder b = base;
        // The host bridge and the multi-function ISA bridge whose second
        // function the IDE function is, as on the default machine.
        b.piix_bridges();
        b.pci(function);
        m = b.build();
        platform::install(&m->backend());
        ide = sim::pci_ide::of(m->pci().find(0, 1, 1));
        pci_record r = ide_record();
        if (before) before(*m);
        c = std::make_unique<ctlr_ATA>(0, "Generic PCI ATA", &r);
    }
    ~rig() {
        c.reset();
        platform::install(nullptr);
    }
    rig(const rig&) = delete;
    rig& operator=(const rig&) = delete;

    sim::ata_disk& disk_at(int ch, int position) {
        return dynamic_cast<sim::ata_disk&>(*ide->channel(ch).drive(position));
    }
    double virtual_s() const { return static_cast<double>(m->clock().now()) / sim::ns_per_s; }
};

}  // namespace ide_test
