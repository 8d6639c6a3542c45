// Test rig of the window chips (SiI 3112/3114, ATI SB600/SB700): a simulated
// PC with one chip function described by JSON text, the driver class built
// on its PCI record, and what the chip model and the drives at its IDE
// positions saw.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hw/pci.h"
#include "platform/platform.h"
#include "sim/description.h"
#include "sim/devices/ahci.h"
#include "sim/devices/pci_ide.h"

namespace windowrig {

using nlohmann::json;

inline std::string disk(const std::string& model = "GENERIC SATA DISK", const std::string& extra = "") {
    return R"({"model": "ata_disk", "model_text": ")" + model + R"(", "serial": "SA0001", "sectors": 1000000)" +
           extra + "}";
}
inline std::string maker() {
    return R"({"model": "maker_disk", "model_text": "VK21040A", "serial": "VKPM0001", "firmware": "3.04",
               "sectors": 78165360})";
}

struct options {
    std::string model = "sil311x";
    std::string variant = "3114";
    std::string vendor = "0x1095", device = "0x3114";
    std::string subclass = "0x80";
    std::string ports = "[]";  // the "ports" array: {"drive": ..., "link": ...}
    std::string extra;         // more keys of the function (",\"bios\": ...")
    std::string bar5 = R"({"value": "0xFEB00000", "size": 1024})";
    std::string line = "11";
};

inline std::string machine_text(const options& o) {
    return R"({"name": "window", "pci": [
      {"bus": 0, "device": 0, "function": 0, "vendor_id": "0x8086", "device_id": "0x1237",
       "class": "0x06", "subclass": "0x00"},
      {"bus": 0, "device": 5, "function": 0, "vendor_id": ")" + o.vendor + R"(", "device_id": ")" + o.device +
           R"(", "class": "0x01", "subclass": ")" + o.subclass + R"(", "prog_if": "0x8F", "command": "0x0007",
       "bars": [{"value": "0xC001", "size": 8}, {"value": "0xC401", "size": 4},
                {"value": "0xC801", "size": 8}, {"value": "0xCC01", "size": 4},
                {"value": "0xF001", "size": 16}, )" +
           o.bar5 + R"(],
       "interrupt_line": )" + o.line + R"(, "interrupt_pin": 1, "model": ")" + o.model + R"(", "variant": ")" +
           o.variant + R"(", "ports": )" + o.ports + o.extra + "}]}";
}

inline pci_record record_at(u8 device) {
    pci_record found{};
    pci_record* all = pci_scan();
    for (pci_record* r = all; r && r->vendor_id() != pci::vendor_none; ++r)
        if (r->device == device) found = *r;
    delete[] all;
    return found;
}

template <class C>
struct rig {
    std::unique_ptr<sim::machine> m;
    sim::pci_ide* ide = nullptr;
    std::unique_ptr<C> c;

    explicit rig(const options& o, bool build = true) {
        m = sim::build_machine(json::parse(machine_text(o)));
        platform::install(&m->backend());
        ide = sim::pci_ide::of(m->pci().find(0, 5, 0));
        if (build) make();
    }
    void make() {
        pci_record r = record_at(5);
        c = std::make_unique<C>(0, "Window chip", &r);
    }
    ~rig() {
        c.reset();
        platform::install(nullptr);
    }
    rig(const rig&) = delete;
    rig& operator=(const rig&) = delete;

    // The drive of port j: channel j mod 2, drive j div 2.
    sim::ata_device* drive(int port) { return ide->channel(port % 2).drive(port / 2); }
    sim::ahci_hba* hba() { return sim::ahci_hba::of(m->pci().find(0, 5, 0)); }
    std::vector<json> events(const std::string& kind) const { return m->log().of_kind(kind); }
    double virtual_s() const { return static_cast<double>(m->clock().now()) / sim::ns_per_s; }
};

}  // namespace windowrig
