// The enumeration tool run whole on simulated machines: banner, scan lines,
// the count of ATA drives, the listing in both layouts, and how a run ends
// when a controller cannot be built.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ctlr/controller_factory.h"
#include "ctlr/ctlr_ATA.h"
#include "enumerate/enumeration.h"
#include "hw/dma_buffer.h"
#include "sim/builder.h"
#include "sim/run.h"

namespace {

using json = nlohmann::json;

const std::string banner =
    "\n\nTarnlow v1.11\n"
    "Copyright (C) Corvane Storage. Drive listing for Corvane drives\n";

json host_bridge() {
    return {{"bus", 0}, {"device", 0}, {"function", 0}, {"vendor_id", "0x8086"}, {"device_id", "0x1237"},
            {"class", "0x06"}, {"subclass", "0x00"}};
}

// A compatibility-mode PCI IDE function with bus master; channels as the
// machine format writes them ({"master": ..., "slave": ...} or null).
json ide_function(int device, json channels) {
    return {{"bus", 0},          {"device", device},
            {"function", 0},      {"vendor_id", "0x1234"},
            {"device_id", "0x0001"}, {"class", "0x01"},
            {"subclass", "0x01"}, {"prog_if", "0x8A"},
            {"bars", json::array({0, 0, 0, 0, {{"value", "0x" + std::to_string(0xF0 + device) + "01"}, {"size", 16}}})},
            {"interrupt_line", 14}, {"interrupt_pin", 1},
            {"model", "pci_ide"},  {"channels", std::move(channels)}};
}

json disk(const std::string& model, const std::string& serial, const std::string& firmware = "1.00") {
    return {{"model", "ata_disk"}, {"model_text", model}, {"serial", serial}, {"firmware", firmware},
            {"sectors", 1000000}};
}
json packet_device() { return {{"model", "atapi"}}; }

sim::run_result run(sim::machine& m, std::vector<std::string> args) {
    args.insert(args.begin(), "Tarnlow");
    return sim::run_program(m, tarnlow_main, args);
}

struct scenario {
    const char* what;
    sim::machine_builder machine;
    std::vector<std::string> args;
    std::string output;  // after the banner
};

TEST(Tarnlow, CountsTheDrivesAndListsNoneThatAreNotTheMakers) {
    const scenario scenarios[] = {
        {"no controller", sim::machine_builder().pci(host_bridge()), {},
         "No controllers detected\nDevice scan complete\n"},
        {"a controller with no drive", sim::machine_builder().pci(host_bridge()).pci(ide_function(1, json::array())),
         {"-full"},
         "Scanning for devices...\nScanning for devices on Generic PCI ATA...\nDetected 0 devices\n"
         "Device scan complete\n"},
        {"plain drives are counted, a packet device is not",
         sim::machine_builder().pci(host_bridge()).pci(ide_function(
             1, json::array({{{"master", disk("GENERIC ATA DISK 40G", "SIMPM0001")}, {"slave", packet_device()}},
                             {{"master", disk("GENERIC ATA DISK 20G", "SIMSM0001")}, {"slave", nullptr}}}))),
         {},
         "Scanning for devices...\nScanning for devices on Generic PCI ATA...\nDetected 2 devices\n"
         "Device scan complete\n"},
    };
    for (const scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        std::unique_ptr<sim::machine> m = s.machine.build();
        sim::run_result r = run(*m, s.args);
        EXPECT_EQ(r.stopped, "");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.output, banner + s.output);
        EXPECT_FALSE(m->ctrl_c_ignored) << "the Ctrl-C handling in force before is back";
    }
}

// A controller class whose constructor fails the way one whose DMA buffer is
// refused does, after it has hooked its lines.
bool ctrl_c_ignored_at_construction = false;
sim::machine* running = nullptr;

struct refusing_ATA : ctlr_ATA {
    refusing_ATA(int index, const char* name, const pci_record* record) : ctlr_ATA(index, name, record) {
        ctrl_c_ignored_at_construction = running->ctrl_c_ignored;
        if (index == 1) throw dma_error::emm386;
    }
};

ctlr* make_refusing(int index, const char* name, const pci_record* record, u32) {
    return new refusing_ATA(index, name, record);
}

TEST(Tarnlow, AControllerThatCannotBeBuiltEndsTheRunWithItsText) {
    controller_makers makers;
    makers.by_class[static_cast<int>(controller_class::ctlr_ATA)] = make_refusing;
    scan_makers = &makers;
    sim::machine_builder b;
    b.pci(host_bridge()).pci(ide_function(1, json::array())).pci(ide_function(2, json::array()));
    std::unique_ptr<sim::machine> m = b.build();
    running = m.get();
    const platform::pm_vector irq14 = m->pm_vector_of(0x76);
    sim::run_result r = run(*m, {});
    scan_makers = nullptr;
    EXPECT_EQ(r.stopped, "");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.output, banner + "Error - unable to coexist with EMM386\n");
    EXPECT_TRUE(ctrl_c_ignored_at_construction);
    EXPECT_FALSE(m->ctrl_c_ignored);
    EXPECT_EQ(m->pm_vector_of(0x76).offset, irq14.offset) << "the controller built first is gone with its hooks";
    EXPECT_EQ(m->pm_vector_of(0x76).selector, irq14.selector);
}

}  // namespace
