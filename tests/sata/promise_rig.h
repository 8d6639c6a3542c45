// Test rig of the Promise serial-ATA controllers: a simulated PC with one
// Promise function described by JSON text, the controller the factory builds
// for it, the chip model, and its register log.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ata/dev_ATA.h"
#include "ctlr/controller_factory.h"
#include "ctlr/ctlr.h"
#include "platform/platform.h"
#include "sata/ctlr_SA_Promise_20375.h"
#include "sata/ctlr_SA_Promise_81518.h"
#include "sim/description.h"
#include "sim/devices/promise_81518.h"
#include "sim/devices/promise_sata.h"

namespace promiserig {

using nlohmann::json;

// Takes the serial as well, so that two drives in one machine can be told apart.
inline std::string disk(const std::string& model = "GENERIC SATA DISK", const std::string& serial = "SA0001") {
    return R"({"model": "ata_disk", "model_text": ")" + model + R"(", "serial": ")" + serial +
           R"(", "firmware": "1.00", "sectors": 1000000})";
}
inline std::string maker() {
    return R"({"model": "maker_disk", "model_text": "VK21040A", "serial": "VKPM0001", "firmware": "3.04",
               "sectors": 78165360})";
}
const std::string packet = R"({"model": "atapi", "model_text": "GENERIC ATAPI DVD"})";

// ports, pata and bars are raw JSON pasted into the function; the other fields are quoted by
// machine_text().
struct chip {
    std::string device_id = "0x3318";
    std::string ports = "[]";  // the "ports" array
    std::string pata;          // the "pata" object, when not empty
    // The position in the array is the BAR number: three zeros, then a 4096-byte memory window at
    // BAR3.
    std::string bars = R"([0, 0, 0, {"value": "0xFEB00000", "size": 4096}])";
    std::string model = "promise_sata";
    std::string command = "0x0007";
};

inline chip chip_of(const std::string& device_id) {
    chip c;
    c.device_id = device_id;
    return c;
}

// Unlike the default chip this one has its window at BAR0, 1 MB long, and names another simulation
// model.
inline chip pdc81518(const std::string& ports = "[]") {
    chip c;
    c.device_id = "0x8002";
    c.ports = ports;
    c.bars = R"([{"value": "0xFE800000", "size": 1048576}])";
    c.model = "promise_81518";
    return c;
}

// The "pata" key is left out altogether when the field is empty, since a key without a value would
// not parse.
inline std::string machine_text(const chip& c) {
    return R"({"name": "promise", "pci": [
      {"bus": 0, "device": 0, "function": 0, "vendor_id": "0x8086", "device_id": "0x1237",
       "class": "0x06", "subclass": "0x00"},
      {"bus": 0, "device": 4, "function": 0, "vendor_id": "0x105A", "device_id": ")" +
           c.device_id + R"(", "class": "0x01", "subclass": "0x04", "command": ")" + c.command +
           R"(", "bars": )" + c.bars + R"(, "interrupt_line": 11, "interrupt_pin": 1, "model": ")" + c.model +
           R"(", "ports": )" + c.ports + (c.pata.empty() ? "" : R"(, "pata": )" + c.pata) + "}]}";
}

// A port observer that keeps every I/O port the program reached.
struct port_watch {
    std::set<u16> ports;
    // Ports other than the interrupt controllers' and PCI configuration's.
    std::set<u16> foreign() const {
        // Drops 20h, 21h, A0h, A1h and CF8h to CFFh. Of the ports 21h, 1F0h and CFCh, for example,
        // just 1F0h remains.
        std::set<u16> out;
        for (u16 p : ports)
            if (p != 0x20 && p != 0x21 && p != 0xA0 && p != 0xA1 && (p < 0xCF8 || p > 0xCFF)) out.insert(p);
        return out;
    }
};

struct rig {
    std::unique_ptr<sim::machine> m;
    ctlr_list list = nullptr;
    ctlr* c = nullptr;
    port_watch watch;

    // The observer is set before make(), so ports touched during detection and construction are
    // kept too. It captures this, one reason the rig must not be copied.
    explicit rig(const chip& ch, bool build = true) {
        m = sim::build_machine(json::parse(machine_text(ch)));
        platform::install(&m->backend());
        m->ports().observer = [this](u16 port, int, bool) { watch.ports.insert(port); };
        if (build) make();
    }
    // The list ends with a null pointer. c is the last serial-ATA controller in it and stays null
    // when there is none, so tests should check it.
    void make() {
        list = detect_controllers(nullptr, 0);
        for (ctlr** l = list; l && *l; ++l)
            if ((*l)->as_ctlr_SA()) c = *l;
    }
    // c points into the list, so both are cleared together. A test may call this early; the
    // destructor then repeats it with a null list.
    void release() {
        release_controller_list(list);
        list = nullptr;
        c = nullptr;
    }
    // The controllers are released first, with the backend and the observer still in place for
    // their last accesses.
    ~rig() {
        release();
        m->ports().observer = nullptr;
        platform::install(nullptr);
    }
    rig(const rig&) = delete;
    rig& operator=(const rig&) = delete;

    ctlr_SA* sa() { return c ? c->as_ctlr_SA() : nullptr; }
    // The machine holds one of the two chip models, so this or pdc81518_model() is null; flush()
    // tests both.
    sim::promise_sata* chip_model() { return sim::promise_sata::of(m->pci().find(0, 4, 0)); }
    sim::promise_81518* pdc81518_model() { return sim::promise_81518::of(m->pci().find(0, 4, 0)); }

    struct access {
        bool write;
        u32 offset;
        int width;
        u32 value;
    };
    // The model folds repeated reads and holds them back, so they are flushed into the log before
    // it is read.
    std::vector<access> accesses() {
        flush();
        std::vector<access> out;
        for (const json& e : m->log().of_kind("promise_access"))
            out.push_back({e.at("dir") == "w", e.at("offset").get<u32>(), e.at("width").get<int>(),
                           e.at("value").get<u32>()});
        return out;
    }
    std::vector<access> writes_at(u32 offset) {
        std::vector<access> out;
        for (const access& a : accesses())
            if (a.write && a.offset == offset) out.push_back(a);
        return out;
    }
    // Flushes the model's folded reads and forgets the log.
    void clear_log() {
        // Without the flush, reads made before the call could turn up in the log after it was
        // cleared.
        flush();
        m->log().clear();
    }
    void flush() {
        if (chip_model()) chip_model()->flush_log();
        if (pdc81518_model()) pdc81518_model()->flush_log();
    }
    u64 now() const { return m->clock().now(); }
};

// Runs a block to its end, for at most about 10 s of the machine's time.
inline bool run(dev_ATA& d, command_block& b, int polls = 200000) {
    // 200000 polls of 50 us make the 10 s. A block that is not pending on entry returns true
    // without being serviced.
    for (int i = 0; i < polls && b.is_pending(); ++i) {
        d.service(b);
        d.controller()->get_timer()->wait_us(50);
    }
    return !b.is_pending();
}

}  // namespace promiserig
