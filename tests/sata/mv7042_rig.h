// Test rig of the Marvell four-port controller: a simulated PC with the chip
// model described by JSON text, the controller built on its PCI record, and
// access to what the chip, the multipliers and the drives saw.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hw/pci.h"
#include "platform/platform.h"
#include "sata/ctlr_SA_MV7042.h"
#include "sim/description.h"
#include "sim/devices/mv7042.h"
#include "sim/devices/port_multiplier.h"
#include "sim/devices/sata_front_end.h"

namespace mvrig {

using nlohmann::json;

// extra follows the sector count directly, so it needs a leading comma.
inline std::string disk(const std::string& model = "GENERIC SATA DISK", const std::string& extra = "") {
    return R"({"model": "ata_disk", "model_text": ")" + model + R"(", "serial": "MV0001", "sectors": 1000000)" +
           extra + "}";
}
inline std::string maker(const std::string& extra = "") {
    return R"({"model": "maker_disk", "model_text": "VK21040A", "serial": "VKPM0001", "firmware": "3.04",
               "sectors": 78165360)" +
           extra + "}";
}
// A multiplier with the given id, revision byte and device ports (a JSON
// array of port objects).
inline std::string multiplier(const std::string& gscr0, int revision, const std::string& ports,
                              const std::string& extra = "") {
    // gscr0 is quoted and may be written in hex, but revision becomes a decimal JSON number. ports
    // must be a whole array, such as pm_ports() returns.
    return R"({"port_multiplier": {"gscr0": ")" + gscr0 + R"(", "revision": )" + std::to_string(revision) +
           R"(, "ports": )" + ports + extra + "}}";
}
// n device ports, the drives at the listed ports.
inline std::string pm_ports(int n, const std::vector<std::pair<int, std::string>>& drives) {
    // For n = 3 and a drive D at port 1 the result is `[null, {"drive": D}, null]`. A port listed
    // twice keeps its last drive, and a number outside 0 to n-1 is dropped.
    std::string s = "[";
    for (int i = 0; i < n; ++i) {
        std::string entry = "null";
        for (const auto& d : drives)
            if (d.first == i) entry = R"({"drive": )" + d.second + "}";
        s += (i ? ", " : "") + entry;
    }
    return s + "]";
}

// ports, chip and bar0 are raw JSON. The command register starts at 0, so memory decoding and bus
// mastering are both off when the controller is built.
struct options {
    std::string ports = "[]";  // the chip's "ports" array
    std::string chip = "{}";
    std::string bar0 = R"({"value": "0xF8000000", "size": 1048576})";
    std::string command = "0x0000";
};

inline std::string machine_text(const options& o) {
    return R"({"name": "mv7042", "pci": [
      {"bus": 0, "device": 0, "function": 0, "vendor_id": "0x8086", "device_id": "0x29C0",
       "class": "0x06", "subclass": "0x00"},
      {"bus": 0, "device": 4, "function": 0, "vendor_id": "0x11AB", "device_id": "0x7042",
       "class": "0x01", "subclass": "0x00", "command": ")" +
           o.command + R"(", "bars": [)" + o.bar0 +
           R"(], "interrupt_line": 10, "interrupt_pin": 1, "model": "mv7042", "chip": )" + o.chip +
           R"(, "ports": )" + o.ports + "}]}";
}

// Compares the device number alone, which suffices because machine_text() puts one function at
// device 4. The record is copied before the array is freed.
inline pci_record record_of_chip() {
    pci_record found{};
    pci_record* all = pci_scan();
    for (pci_record* r = all; r && r->vendor_id() != pci::vendor_none; ++r)
        if (r->device == 4) found = *r;
    delete[] all;
    return found;
}

struct rig {
    std::unique_ptr<sim::machine> m;
    sim::mv7042* chip = nullptr;
    std::unique_ptr<ctlr_SA_MV7042> c;
    // Taken after the PCI scan and just before the constructor, so now() - built_at leaves the
    // scan's time out.
    u64 built_at = 0;

    // Installing the backend comes before make(), whose scan has no other way to the machine. With
    // build false, c stays null and probe() must wait for make().
    explicit rig(const options& o, bool build = true) {
        m = sim::build_machine(json::parse(machine_text(o)));
        platform::install(&m->backend());
        chip = sim::mv7042::of(m->pci().find(0, 4, 0));
        if (build) make();
    }
    void make() {
        pci_record r = record_of_chip();
        built_at = now();
        c = std::make_unique<ctlr_SA_MV7042>(0, "Marvell 88SX7042 SATA", &r);
    }
    // The controller is destroyed while the backend is still installed, so that its clean-up
    // reaches the chip model.
    ~rig() {
        c.reset();
        platform::install(nullptr);
    }
    rig(const rig&) = delete;
    rig& operator=(const rig&) = delete;

    dev** probe() { return c->probe_devices(false, 0, nullptr); }
    // Null when the port holds something other than a multiplier, or nothing.
    sim::port_multiplier* pm(int port) { return dynamic_cast<sim::port_multiplier*>(chip->port(port).device()); }
    // With pm_port left at -1 the drive is the one directly on the chip's port. With 0 or more
    // that port must hold a multiplier, because the result of pm() is used unchecked.
    sim::ata_device* drive(int port, int pm_port = -1) {
        sim::sata_device_end* end = pm_port < 0 ? chip->port(port).device() : pm(port)->device(pm_port);
        auto* fe = dynamic_cast<sim::sata_front_end*>(end);
        // Null covers both an empty port and a device that is no drive front end, so a multiplier
        // asked for without pm_port gives null too.
        return fe ? &fe->device() : nullptr;
    }
    std::vector<json> events(const std::string& kind) const { return m->log().of_kind(kind); }
    u64 now() const { return m->clock().now(); }
};

}  // namespace mvrig
