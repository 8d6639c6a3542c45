// Test rig of the command-engine controller: a simulated PC with one chip
// described by JSON text, the driver built on its PCI record, drives that
// count the notices the emulation gives them, and access to what the chip
// model and the drives behind its ports saw.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ata/dev_SA.h"
#include "hw/pci.h"
#include "platform/platform.h"
#include "sata/ctlr_SA_SI_3124.h"
#include "sim/description.h"
#include "sim/devices/ata_disk.h"
#include "sim/devices/sata_front_end.h"
#include "sim/devices/sii3124.h"

namespace siirig {

using nlohmann::json;

inline std::string disk(const std::string& extra = "") {
    return R"({"model": "ata_disk", "model_text": "GENERIC SATA DISK", "serial": "SA0001", "sectors": 1000000)" +
           extra + "}";
}
inline std::string big_disk(const std::string& extra = "") {
    return disk(R"(, "sectors": 400000000)" + extra);
}
inline std::string maker(const std::string& extra = "") {
    return R"({"model": "maker_disk", "model_text": "VK21040A", "serial": "VKPM0001", "firmware": "3.04",
               "sectors": 78165360, "identity": "pages_p", "word243": "0x4000",
               "pages": {"1": {"model": "VK21040A"}}, "version_reply": {"text": "VERSION PAGE CF"})" +
           extra + "}";
}

struct options {
    std::string ports = "[]";
    std::string device_id = "0x3124";
    std::string line = "10";
    std::string page_tables = R"({"frames": "contiguous", "reach": "reachable"})";
    std::string extra;  // more keys of the function, each led by a comma
};

inline std::string machine_text(const options& o) {
    return R"({"name": "sii", "page_tables": )" + o.page_tables + R"(, "pci": [
      {"bus": 0, "device": 0, "function": 0, "vendor_id": "0x8086", "device_id": "0x29C0",
       "class": "0x06", "subclass": "0x00"},
      {"bus": 0, "device": 4, "function": 0, "vendor_id": "0x1095", "device_id": ")" +
           o.device_id + R"(", "class": "0x01", "subclass": "0x04", "command": "0x0007",
       "bars": [{"value": "0xFEB00000", "size": 128}, 0, {"value": "0xFEA00000", "size": 32768}, 0,
                {"value": "0xD001", "size": 16}],
       "interrupt_line": )" +
           o.line + R"(, "interrupt_pin": 1, "model": "sii3124", "ports": )" + o.ports + o.extra + "}]}";
}

inline pci_record record_of_chip() {
    pci_record found{};
    pci_record* all = pci_scan();
    for (pci_record* r = all; r && r->vendor_id() != pci::vendor_none; ++r)
        if (r->device == 4 && r->function == 0) found = *r;
    delete[] all;
    return found;
}

// A drive that counts the notices the controller gives it.
class counting_dev : public dev_SA {
public:
    counting_dev(int index, const char* name, ctlr_SA* c, int port)
        : dev(index, name), cmd_ATA(index, name, false), dev_ATA(index, name, c, port, false),
          dev_SA(index, name, c, port, false) {}
    int on_interrupt() override {
        ++notices;
        return dev_SA::on_interrupt();
    }
    int notices = 0;
};

// The controller with counting drives attached by key "Counting".
class counting_ctlr : public ctlr_SA_SI_3124 {
public:
    using ctlr_SA_SI_3124::ctlr_SA_SI_3124;
    dev* create_device(const char* key, int position, int index, int port, int drive) override {
        if (std::string(key) == "Counting") return last = new counting_dev(index, "Counting", this, port);
        return ctlr_SA_SI_3124::create_device(key, position, index, port, drive);
    }
    counting_dev* last = nullptr;
};

struct rig {
    std::unique_ptr<sim::machine> m;
    sim::sii3124* chip = nullptr;
    std::unique_ptr<ctlr_SA_SI_3124> c;

    explicit rig(const options& o, bool build = true) {
        m = sim::build_machine(json::parse(machine_text(o)));
        platform::install(&m->backend());
        chip = sim::sii3124::of(m->pci().find(0, 4, 0));
        if (build) make();
    }
    void make() {
        pci_record r = record_of_chip();
        c = std::make_unique<counting_ctlr>(0, "SiI 3124", &r);
    }
    ~rig() {
        c.reset();
        platform::install(nullptr);
    }
    rig(const rig&) = delete;
    rig& operator=(const rig&) = delete;

    counting_dev* attach(int port) {
        auto* counting = static_cast<counting_ctlr*>(c.get());
        counting->last = nullptr;
        return c->attach_device("Counting", port, 0) ? counting->last : nullptr;
    }
    sim::ata_disk* disk_on(int port) {
        auto* fe = dynamic_cast<sim::sata_front_end*>(chip->port(port).device());
        return fe ? dynamic_cast<sim::ata_disk*>(&fe->device()) : nullptr;
    }
    std::vector<json> events(const std::string& kind) const { return m->log().of_kind(kind); }
    u64 now() const { return m->clock().now(); }
};

// Runs a built command block on a drive to its end, as the programs poll it.
inline void run_block(dev_ATA& d, command_block& b, u32 more_than_s = 40) {
    const timer& t = *d.controller()->get_timer();
    timer_mark mark;
    t.start(mark);
    while (b.is_pending() && t.elapsed_s(mark) <= more_than_s) d.service(b);
}

}  // namespace siirig
