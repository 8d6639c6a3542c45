// Test rig of the Intel ICH and ULi classes: a simulated PC with one
// intel_sata function described by JSON text, the driver class built on its
// PCI record, and what the chip model, its links and drives saw.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hw/pci.h"
#include "platform/platform.h"
#include "sim/description.h"
#include "sim/devices/intel_sata.h"
#include "sim/devices/pci_ide.h"

namespace ichrig {

using nlohmann::json;

// Both arguments are pasted into the JSON unescaped, so extra has to start with a comma of its
// own, as in `, "key": 1`.
inline std::string disk(const std::string& model, const std::string& extra = "") {
    return R"({"model": "ata_disk", "model_text": ")" + model + R"(", "serial": "SA0001", "sectors": 1000000)" +
           extra + "}";
}

// The quoted fields become JSON strings, while map, ports, pata, bar5, extra and line go in raw
// and must be valid JSON by themselves.
struct options {
    std::string variant = "ich6";
    std::string device = "0x2652";
    std::string vendor = "0x8086";
    std::string subclass = "0x01";
    std::string prog_if = "0x8A";  // both channels in compatibility mode
    // I/O decoding (bit 0) and bus mastering (bit 2) are on, memory decoding (bit 1) is off.
    std::string command = "0x0005";
    int map = 0;
    std::string ports = "[]";
    std::string pata = "{}";
    std::string bar5 = "0";
    std::string extra;  // more keys of the function (",\"pcs\": 3")
    int line = 11;
};

// Function 31.0 carries header type 80h, multi-function, which is what makes a scan by the PCI
// rules go on to the chip at 31.2. Bit 0 of each BAR value marks I/O space, so 0xC001 means ports
// from C000h.
inline std::string machine_text(const options& o) {
    return R"({"name": "ich", "emm386": "loaded", "pci": [
      {"bus": 0, "device": 0, "function": 0, "vendor_id": "0x8086", "device_id": "0x1237",
       "class": "0x06", "subclass": "0x00"},
      {"bus": 0, "device": 31, "function": 0, "vendor_id": "0x8086", "device_id": "0x24D0",
       "class": "0x06", "subclass": "0x01", "header_type": "0x80"},
      {"bus": 0, "device": 31, "function": 2, "vendor_id": ")" + o.vendor + R"(", "device_id": ")" + o.device +
           R"(", "class": "0x01", "subclass": ")" + o.subclass + R"(", "prog_if": ")" + o.prog_if +
           R"(", "command": ")" + o.command + R"(",
       "bars": [{"value": "0xC001", "size": 8}, {"value": "0xC401", "size": 4},
                {"value": "0xC801", "size": 8}, {"value": "0xCC01", "size": 4},
                {"value": "0xF001", "size": 32}, )" + o.bar5 + R"(],
       "interrupt_line": )" + std::to_string(o.line) + R"(, "interrupt_pin": 1, "model": "intel_sata",
       "variant": ")" + o.variant + R"(", "map": )" + std::to_string(o.map) + R"(, "ports": )" + o.ports +
           R"(, "pata": )" + o.pata + o.extra + "}]}";
}

// Matches function 2 of the device alone. With no match the caller gets a zero-initialised record,
// not an error.
inline pci_record record_at(u8 device) {
    pci_record found{};
    pci_record* all = pci_scan();
    for (pci_record* r = all; r && r->vendor_id() != pci::vendor_none; ++r)
        if (r->device == device && r->function == 2) found = *r;
    // The match was copied out by value, so the scan's array can go before the return.
    delete[] all;
    return found;
}

template <class C>
struct rig {
    std::unique_ptr<sim::machine> m;
    sim::pci_ide* ide = nullptr;
    sim::intel_sata_chip* chip = nullptr;
    std::unique_ptr<C> c;

    // The backend must be installed before make(), because pci_scan() and the driver class are
    // handed no machine. With build false a test can alter the machine first and call make()
    // itself.
    explicit rig(const options& o, bool build = true) {
        m = sim::build_machine(json::parse(machine_text(o)));
        platform::install(&m->backend());
        ide = sim::pci_ide::of(m->pci().find(0, 31, 2));
        chip = sim::intel_sata_chip::of(m->pci().find(0, 31, 2));
        if (build) make();
    }
    // The record lives just for this call. On a second call the new controller is built before the
    // old one is destroyed.
    void make() {
        pci_record r = record_at(31);
        c = std::make_unique<C>(0, "Intel", &r);
    }
    // The controller goes first, while its destructor can still reach the simulated hardware; the
    // machine itself is freed after this body, as a member.
    ~rig() {
        c.reset();
        platform::install(nullptr);
    }
    rig(const rig&) = delete;
    rig& operator=(const rig&) = delete;

    std::vector<json> events(const std::string& kind) const { return m->log().of_kind(kind); }
    double virtual_s() const { return static_cast<double>(m->clock().now()) / sim::ns_per_s; }
    // Configuration writes at an offset, as (value, time) pairs.
    std::vector<std::pair<u32, u64>> config_writes(u32 offset) const {
        std::vector<std::pair<u32, u64>> out;
        // The offset must match exactly: a write logged at 90h is not listed for 92h.
        for (const json& e : m->log().of_kind("pci_config_write"))
            if (e.at("offset").get<u32>() == offset) out.push_back({e.at("value").get<u32>(), e.at("t_ns").get<u64>()});
        return out;
    }
};

}  // namespace ichrig
