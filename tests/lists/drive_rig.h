// One simulated PC with a PIIX-class IDE function and one ATA disk as
// primary master, its controllers made and probed, installed for the test;
// and a scratch folder made the working folder, where the segment files lie.
#pragma once

#include <gtest/gtest.h>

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
#include "tests/upgrade/working_folder.h"

namespace list_test {

using nlohmann::json;

// `download`: the disk's "download" options (activation, error, link loss).
inline json disk_with(json download) {
    json d = R"({"model": "ata_disk", "model_text": "GENERIC ATA DISK", "serial": "SIM0001", "firmware": "1.00",
                 "sectors": 100000})"_json;
    d["options"]["download"] = download;
    return d;
}

struct drive_rig {
    std::unique_ptr<sim::machine> m;
    ctlr_list list = nullptr;

    explicit drive_rig(json disk) {
        m = sim::machine_builder::piix_pc({disk, nullptr}).build();
        platform::install(&m->backend());
        list = detect_controllers(nullptr, 0);
        if (list && list[0]) list[0]->probe_devices(false, 0, "");
    }
    ~drive_rig() {
        release_controller_list(list);
        platform::install(nullptr);
    }
    drive_rig(const drive_rig&) = delete;
    drive_rig& operator=(const drive_rig&) = delete;

    cmd_ATA& drive() {
        dev* d = list && list[0] ? list[0]->select_device(0) : nullptr;
        cmd_ATA* c = d ? d->as_cmd_ATA() : nullptr;
        if (!c) throw std::runtime_error("no drive at the primary master");
        return *c;
    }
    sim::ata_disk& disk() {
        auto* ide = sim::pci_ide::of(m->pci().find(0, 1, 1));
        return dynamic_cast<sim::ata_disk&>(*ide->channel(0).drive(0));
    }
    std::string output() { return m->console().captured(); }
    u64 now_ns() const { return m->clock().now(); }
};

using test_support::working_folder;

}  // namespace list_test
