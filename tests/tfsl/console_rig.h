// A machine with one of the maker's drives and its serial console, found by
// discovery on the default machine's IDE function; the drive object's link
// and the console model behind it.  Machines are written as JSON text: the
// console object (and any more drive fields) go into the drive's text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ata/dev_ATA_VK.h"
#include "ctlr/ctlr_ATA.h"
#include "hw/pci.h"
#include "platform/platform.h"
#include "sim/description.h"
#include "sim/devices/maker_disk.h"
#include "sim/devices/pci_ide.h"
#include "tests/tfsl/console_machine.h"

namespace tfsl_test {

// `drive` holds the drive's fields beside its model text (its console first).
inline std::unique_ptr<sim::machine> console_machine(const std::string& drive) {
    return sim::build_machine(nlohmann::json::parse(machine_text(maker_drive("VK1010A", drive))));
}

// The status texts a link operation reported, with repeats of one text in a
// row (the countdowns) kept once.
struct reports {
    static std::vector<std::string>& texts() {
        static std::vector<std::string> t;
        return t;
    }
    static void take(const char* text) {
        std::vector<std::string>& t = texts();
        if (t.empty() || t.back() != text) t.push_back(text);
    }
    static bool has(const std::string& text) {
        for (const std::string& t : texts())
            if (t == text) return true;
        return false;
    }
};

struct link_rig {
    std::unique_ptr<sim::machine> m;
    std::unique_ptr<ctlr_ATA> c;
    dev_ATA_VK* link = nullptr;
    sim::maker_disk* disk = nullptr;

    explicit link_rig(const std::string& drive) : m(console_machine(drive)) {
        platform::install(&m->backend());
        pci_record found;
        pci_record* all = pci_scan();
        for (pci_record* r = all; r && r->vendor_id() != pci::vendor_none; ++r)
            if (r->base_class() == 0x01 && r->subclass() == 0x01) found = *r;
        delete[] all;
        c = std::make_unique<ctlr_ATA>(0, "Generic PCI ATA", &found);
        c->probe_devices(false, 0, nullptr);
        if (c->get_device_count() == 1) link = c->get_devices()[0]->as_dev_ATA_VK();
        disk = dynamic_cast<sim::maker_disk*>(sim::pci_ide::of(m->pci().find(0, 1, 1))->channel(0).drive(0));
        reports::texts().clear();
    }
    ~link_rig() {
        c.reset();
        platform::install(nullptr);
    }
    link_rig(const link_rig&) = delete;
    link_rig& operator=(const link_rig&) = delete;

    sim::maker_console& console() { return *disk->console(); }
    double now_s() const { return static_cast<double>(m->clock().now()) / sim::ns_per_s; }
    // Commands of one opcode the drive kept in its record.
    unsigned commands(int opcode) const {
        unsigned n = 0;
        for (const sim::command_record& r : disk->commands()) n += r.command == opcode;
        return n;
    }
    int open() { return link->start_or_close(1, reports::take, 5000); }
    int close() { return link->start_or_close(0, reports::take, 5000); }
};

}  // namespace tfsl_test
