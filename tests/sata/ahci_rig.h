// Test rig of the AHCI driver: a simulated PC with one adapter described by
// JSON text, the driver built on its PCI record, and access to what the
// adapter model and the drives behind its ports saw.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "hw/pci.h"
#include "platform/platform.h"
#include "sata/AHCI/ctlr_AHCI.h"
#include "sim/description.h"
#include "sim/devices/ahci.h"
#include "sim/devices/sata_front_end.h"

namespace ahcirig {

using nlohmann::json;

// Turns an options value into the JSON text of a small PC, builds the simulated machine from it
// and installs its backend as the platform. Only then is PCI scanned for the function at device
// 31, function 2, whose record the driver is built on. Tests act through the driver and check the
// result in the adapter model, the drives and the event log, all of which belong to the machine.
constexpr u32 abar = 0xFEBF0800;

// The extra text is pasted just before the closing brace, so it must be empty or start with a
// comma, as in , "sectors": 4194304.
inline std::string disk(const std::string& model = "GENERIC SATA DISK", const std::string& extra = "") {
    return R"({"model": "ata_disk", "model_text": ")" + model + R"(", "serial": "SA0001", "sectors": 1000000)" +
           extra + "}";
}
inline std::string maker(const std::string& extra = "") {
    return R"({"model": "maker_disk", "model_text": "VK21040A", "serial": "VKPM0001", "firmware": "3.04",
               "sectors": 78165360)" +
           extra + "}";
}
const std::string packet = R"({"model": "atapi", "model_text": "SATA DVD"})";

// Each string is pasted into machine_text as it stands, so a malformed one makes json::parse throw
// in the rig's constructor.
struct options {
    std::string hba = "{}";
    std::string ports = "[]";  // the "ports" array
    std::string bios = R"({"mode": "ahci"})";
    // Pasted without quotes and so read as a number; with 255 the driver polls its ports.
    std::string line = "11";
    // machine_text puts the quotes around this one.
    std::string command = "0x0007";
    std::string bar5 = R"({"value": "0xFEBF0800", "size": 2048})";
    std::string page_tables = R"({"frames": "contiguous", "reach": "reachable"})";
};

inline std::string machine_text(const options& o) {
    return R"({"name": "ahci", "page_tables": )" + o.page_tables + R"(, "pci": [
      {"bus": 0, "device": 0, "function": 0, "vendor_id": "0x8086", "device_id": "0x29C0",
       "class": "0x06", "subclass": "0x00"},
      {"bus": 0, "device": 31, "function": 0, "vendor_id": "0x8086", "device_id": "0x2918",
       "class": "0x06", "subclass": "0x01", "header_type": "0x80"},
      {"bus": 0, "device": 31, "function": 2, "vendor_id": "0x8086", "device_id": "0x2922",
       "class": "0x01", "subclass": "0x06", "prog_if": "0x01", "command": ")" +
           o.command + R"(",
       "bars": [0, 0, 0, 0, 0, )" +
           o.bar5 + R"(], "interrupt_line": )" + o.line + R"(, "interrupt_pin": 1, "model": "ahci",
       "hba": )" + o.hba +
           R"(, "ports": )" + o.ports + R"(, "bios": )" + o.bios + "}]}";
}

// Copies the match out before the scanned array, which the caller of pci_scan must delete, is
// freed. With no match the record comes back zeroed.
inline pci_record record_of_ahci() {
    pci_record found{};
    pci_record* all = pci_scan();
    for (pci_record* r = all; r && r->vendor_id() != pci::vendor_none; ++r)
        if (r->device == 31 && r->function == 2) found = *r;
    delete[] all;
    return found;
}

struct rig {
    std::unique_ptr<sim::machine> m;
    sim::ahci_hba* hba = nullptr;
    std::unique_ptr<ctlr_AHCI> c;

    explicit rig(const options& o, u32 quirks = 0, bool build = true) {
        m = sim::build_machine(json::parse(machine_text(o)));
        platform::install(&m->backend());
        // Points into the machine, so it is valid only as long as m lives.
        hba = sim::ahci_hba::of(m->pci().find(0, 31, 2));
        // With build false, c stays null until the test calls make itself.
        if (build) make(quirks);
    }
    void make(u32 quirks = 0) {
        pci_record r = record_of_ahci();
        c = std::make_unique<ctlr_AHCI>(0, "Intel ICH9", &r, quirks);
    }
    // The driver is destroyed while the backend is still installed, and the backend is uninstalled
    // before its owner m goes.
    ~rig() {
        c.reset();
        platform::install(nullptr);
    }
    rig(const rig&) = delete;
    rig& operator=(const rig&) = delete;

    u32 prd(int port, u32 reg) { return hba->port(port).read(reg); }
    // Gives null when the port has no device or one that is not a sata_front_end.
    sim::ata_device* drive(int port) {
        auto* fe = dynamic_cast<sim::sata_front_end*>(hba->port(port).device());
        return fe ? &fe->device() : nullptr;
    }
    std::vector<json> events(const std::string& kind) const { return m->log().of_kind(kind); }
    // Virtual nanoseconds: callers divide by 1e6 for milliseconds.
    u64 now() const { return m->clock().now(); }
};

}  // namespace ahcirig
