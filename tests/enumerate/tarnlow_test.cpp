// The enumeration tool run whole on simulated machines: banner, scan lines,
// the count of ATA drives, the listing in both layouts, and how a run ends
// when a controller cannot be built.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "ctlr/controller_factory.h"
#include "ctlr/ctlr_ATA.h"
#include "enumerate/enumeration.h"
#include "hw/dma_buffer.h"
#include "sim/builder.h"
#include "sim/description.h"
#include "sim/devices/pci_ide.h"
#include "sim/run.h"
#include "tests/maker/every_guard_setting.h"

namespace {

using json = nlohmann::json;

// Each expected output in these tests begins with this text, and a scenario holds only what
// follows it, so the version line is changed here once. The output is compared character by
// character, so the two leading newlines count.
const std::string banner =
    "\n\nTarnlow v1.11\n"
    "Copyright (C) Corvane Storage. Drive listing for Corvane drives\n";

json host_bridge() {
    return R"({"bus": 0, "device": 0, "function": 0, "vendor_id": "0x8086", "device_id": "0x1237",
               "class": "0x06", "subclass": "0x00"})"_json;
}

// A compatibility-mode PCI IDE function with bus master; channels as the
// machine format writes them ({"master": ..., "slave": ...} or null).
json ide_function(int device, json channels) {
    json f = R"({"bus": 0, "function": 0, "vendor_id": "0x1234", "device_id": "0x0001",
                 "class": "0x01", "subclass": "0x01", "prog_if": "0x8A",
                 "bars": [0, 0, 0, 0, {"size": 16}],
                 "interrupt_line": 14, "interrupt_pin": 1, "model": "pci_ide"})"_json;
    f["device"] = device;
    f["bars"][4]["value"] = "0x" + std::to_string(0xF0 + device) + "01";
    f["channels"] = std::move(channels);
    return f;
}
json channel(json master, json slave) {
    json c;
    c["master"] = std::move(master);
    c["slave"] = std::move(slave);
    return c;
}

json disk(const std::string& model, const std::string& serial, const std::string& firmware = "1.00") {
    json d = R"({"model": "ata_disk", "sectors": 1000000})"_json;
    d["model_text"] = model;
    d["serial"] = serial;
    d["firmware"] = firmware;
    return d;
}
json packet_device() { return R"({"model": "atapi"})"_json; }
// One of the maker's drives that answers its vendor identity through keyed
// IDENTIFY pages; page 0 carries its full firmware designation.
json maker_drive(const std::string& model, const std::string& serial, const std::string& designation) {
    json d = R"({"model": "maker_disk", "firmware": "KRP4M500", "sectors": 78165360, "identity": "pages"})"_json;
    d["model_text"] = model;
    d["serial"] = serial;
    d["pages"]["0"]["text"] = designation;
    return d;
}

// A native-mode PCI IDE function on IRQ 11 whose ports lie at 0xN000.
json native_ide_function(int device, json channels) {
    auto io = [&](int offset, int size) {
        json bar;
        bar["value"] = "0x" + std::to_string(device) + "0" + std::to_string(offset) + "1";
        bar["size"] = size;
        return bar;
    };
    json f = ide_function(device, std::move(channels));
    f["prog_if"] = "0x8F";
    f["interrupt_line"] = 11;
    f["bars"] = json::array({io(0, 8), io(1, 4), io(2, 8), io(3, 4), io(4, 16)});
    return f;
}

// args is a copy, so putting the program name in front leaves the caller's list alone. The name
// takes the first place, as in argv, and the caller's first word becomes the first real argument.
sim::run_result run(sim::machine& m, std::vector<std::string> args) {
    args.insert(args.begin(), "Tarnlow");
    return sim::run_program(m, tarnlow_main, args);
}

// A builder is kept instead of a machine, so each loop pass builds a fresh machine and no state in
// it carries over from the scenario before.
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
             1, json::array({channel(disk("GENERIC ATA DISK 40G", "SIMPM0001"), packet_device()),
                             channel(disk("GENERIC ATA DISK 20G", "SIMSM0001"), nullptr)}))),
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

const std::string scan_one = "Scanning for devices...\nScanning for devices on Generic PCI ATA...\n";

sim::machine_builder mixed_machine() {
    return sim::machine_builder().pci(host_bridge()).pci(ide_function(
        1, json::array({channel(maker_drive("CORVANE VK4000", "VKPM0001", "KRP4.01.02.A5C"),
                                disk("GENERIC ATA DISK 40G", "SIMPS0001")),
                        channel(packet_device(), maker_drive("VK2080   A  ", " VKSS0002 ", "KRP5 .01.07.B11"))})));
}

TEST(Tarnlow, ListsTheMakersDrivesInBothLayouts) {
    const std::string normal_rows = "Device  Model            SN             FW       Controller\n"
                                    "0       CORVANE VK4000   VKPM0001    KRP4M500    Generic PCI ATA\n"
                                    "1       VK2080 A         VKSS0002    KRP4M500    Generic PCI ATA\n";
    const std::string full_rows = "Device  Model            SN             FullFW\n"
                                  "0       CORVANE VK4000   VKPM0001    KRP4.01.02.A5C\n"
                                  "1       VK2080 A         VKSS0002    KRP5.01.07.B11\n";
    // Three ATA drives are counted, the plain one among them, but two are listed. Rows are
    // numbered by listing order, so the drive in the fourth position is number 1.
    const std::string scan = scan_one + "Detected 3 devices\nDevice scan complete\n";
    // The switch counts only as the first argument and as the whole word, in small or capital
    // letters; otherwise the normal layout is printed without an error.
    const scenario scenarios[] = {
        {"no argument", mixed_machine(), {}, scan + normal_rows},
        {"-full", mixed_machine(), {"-full"}, scan + full_rows},
        {"-FULL in capitals", mixed_machine(), {"-FULL"}, scan + full_rows},
        {"-full only as the second argument", mixed_machine(), {"x", "-full"}, scan + normal_rows},
        {"another first argument", mixed_machine(), {"-fullx"}, scan + normal_rows},
    };
    for (const scenario& s : scenarios) {
        SCOPED_TRACE(s.what);
        std::unique_ptr<sim::machine> m = s.machine.build();
        sim::run_result r = run(*m, s.args);
        EXPECT_EQ(r.stopped, "");
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.output, banner + s.output);
    }
}

TEST(Tarnlow, ListsTheMakersDriveOnAPiixLeftAsQemusBiosLeavesIt) {
    // Bus mastering off, IDENTIFY without the integrity signature (word 255
    // of 0), a plain disk as slave and a packet device on the other channel.
    json piix = ide_function(1, json::array({channel(maker_drive("VK21040A", "VKQ00001", "KRP4.01.02.A5C"),
                                                     disk("QEMU PLAIN DISK", "PLAIN0002")),
                                             channel(packet_device(), nullptr)}));
    piix["command"] = "0x0103";
    piix["channels"][0]["master"]["identify_words"]["255"] = 0;
    std::unique_ptr<sim::machine> m = sim::machine_builder().pci(host_bridge()).pci(piix).build();
    sim::run_result r = run(*m, {});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, banner + scan_one + "Detected 2 devices\nDevice scan complete\n"
                            "Device  Model            SN             FW       Controller\n"
                            "0       VK21040A         VKQ00001    KRP4M500    Generic PCI ATA\n");
}

// The short firmware "3.04" shows that the FW column is set flush right: it ends where the
// eight-character "KRP4M500" ends in the other listings.
TEST(Tarnlow, ListsTheDefaultMachinesDriveInBothLayouts) {
    const std::string scan = scan_one + "Detected 2 devices\nDevice scan complete\n";
    struct layout {
        const char* arg;
        std::string rows;
    } layouts[] = {
        {nullptr, "Device  Model            SN             FW       Controller\n"
                  "0       VK21040A         VKPM0001        3.04    Generic PCI ATA\n"},
        {"-full", "Device  Model            SN             FullFW\n"
                  "0       VK21040A         VKPM0001    VK21040AKRP4.A1\n"},
    };
    for (const layout& l : layouts) {
        SCOPED_TRACE(l.arg ? l.arg : "no argument");
        std::unique_ptr<sim::machine> m = sim::default_machine();
        sim::run_result r = run(*m, l.arg ? std::vector<std::string>{l.arg} : std::vector<std::string>{});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.output, banner + scan + l.rows);
    }
}

TEST(Tarnlow, ListsTheMakersDriveOnTheIch9AhciMachine) {
    // A packet device on port 1 is not counted; the drive on port 3 is.
    std::ifstream in(std::string(DV_SOURCE_DIR) + "/machines/ich9_ahci.json");
    std::unique_ptr<sim::machine> m = sim::build_machine(json::parse(in));
    sim::run_result r = run(*m, {});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, banner +
                            "Scanning for devices...\nScanning for devices on Intel ICH9...\nDetected 2 devices\n"
                            "Device scan complete\n"
                            "Device  Model            SN             FW       Controller\n"
                            "0       VK21040A         VKPM0001        3.04    Intel ICH9\n");
}

TEST(Tarnlow, ListsTheMakersDriveOnTheSb700LegacyMachine) {
    // EMM386 is loaded: the SB700 runs in legacy operation, its drive on port 2.
    std::ifstream in(std::string(DV_SOURCE_DIR) + "/machines/sb700_legacy.json");
    std::unique_ptr<sim::machine> m = sim::build_machine(json::parse(in));
    sim::run_result r = run(*m, {});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, banner +
                            "Scanning for devices...\nScanning for devices on ATI SB700-AHCI...\nDetected 1 devices\n"
                            "Device scan complete\n"
                            "Device  Model            SN             FW       Controller\n"
                            "0       VK21040A         VKPM0001        3.04    ATI SB700-AHCI\n");
}

TEST(Tarnlow, ListsTheMakersDriveOnAnIch9ThatSignalsPioReadsAsQemusDoes) {
    // No descriptor-processed interrupt for a PRD's I bit, and a Register
    // D2H FIS with its I bit after the last block of a PIO read.
    std::ifstream in(std::string(DV_SOURCE_DIR) + "/machines/ich9_ahci.json");
    json machine = json::parse(in);
    json& ahci = machine["pci"][2];
    ahci["hba"]["dps_never_sets"] = true;
    for (json& port : ahci["ports"])
        if (!port["drive"].is_null()) port["drive"]["options"]["d2h_after_pio_in_with_i"] = true;
    std::unique_ptr<sim::machine> m = sim::build_machine(machine);
    sim::run_result r = run(*m, {});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, banner +
                            "Scanning for devices...\nScanning for devices on Intel ICH9...\nDetected 2 devices\n"
                            "Device scan complete\n"
                            "Device  Model            SN             FW       Controller\n"
                            "0       VK21040A         VKPM0001        3.04    Intel ICH9\n");
}

TEST(Tarnlow, ListsEveryOneOfMoreThanTenMakersDrives) {
    // Three functions of four positions each, all of them the maker's drives.
    int serial = 0;
    // The counter is captured by reference and runs on over all calls. Braced lists are evaluated
    // left to right, so serials follow the order of positions: VKSN0000 is the first channel's
    // master, VKSN0011 the last slave.
    auto channel = [&] {
        json c;
        for (const char* pos : {"master", "slave"}) {
            char text[16];
            std::snprintf(text, sizeof text, "VKSN%04d", serial++);
            c[pos] = maker_drive("CORVANE VK4000", text, "KRP4.01.02.A5C");
        }
        return c;
    };
    sim::machine_builder b;
    b.pci(host_bridge()).pci(ide_function(1, json::array({channel(), channel()})));
    // Only one function can have the legacy ports to itself, so the other two are native ones with
    // their own ports, from 2000h and 3000h.
    for (int device : {2, 3}) b.pci(native_ide_function(device, json::array({channel(), channel()})));
    std::unique_ptr<sim::machine> m = b.build();
    sim::run_result r = run(*m, {});
    EXPECT_EQ(r.exit_code, 0);
    std::string expected = banner + "Scanning for devices...\n";
    for (int i = 0; i < 3; ++i) expected += "Scanning for devices on Generic PCI ATA...\n";
    expected += "Detected 12 devices\nDevice scan complete\n"
                "Device  Model            SN             FW       Controller\n";
    for (int i = 0; i < 12; ++i) {
        char row[96];
        std::snprintf(row, sizeof row, "%d       CORVANE VK4000   VKSN%04d    KRP4M500    Generic PCI ATA\n", i, i);
        expected += row;
    }
    EXPECT_EQ(r.output, expected);
    // A wrong size must stop the test here, because the loop below indexes twelve entries.
    ASSERT_EQ(device_entries.size(), 12u);
    EXPECT_EQ(last_listed, 11);
    for (int i = 0; i < 12; ++i) {
        // Each controller has four positions, so entry 7 is controller 1, device 3.
        EXPECT_EQ(device_entries[i].controller, i / 4) << i;
        EXPECT_EQ(device_entries[i].device, i % 4) << i;
        char serial_text[16];
        std::snprintf(serial_text, sizeof serial_text, "VKSN%04d", i);
        EXPECT_STREQ(device_entries[i].serial, serial_text);
        EXPECT_STREQ(device_entries[i].model, "CORVANE VK4000");
    }
}

// A controller class whose constructor fails the way one whose DMA buffer is
// refused does, after it has hooked its lines.
bool ctrl_c_ignored_at_construction = false;
// Not an owner. It must be set before the run, because refusing_ATA's constructor reads through
// it.
sim::machine* running = nullptr;

// When the body throws, the ctlr_ATA part is already built, so C++ runs that part's destructor,
// but not the one of refusing_ATA. Index 0 succeeds, so one whole controller exists when index 1
// fails.
struct refusing_ATA : ctlr_ATA {
    refusing_ATA(int index, const char* name, const pci_record* record) : ctlr_ATA(index, name, record) {
        ctrl_c_ignored_at_construction = running->ctrl_c_ignored;
        if (index == 1) throw dma_error::emm386;
    }
};

ctlr* make_refusing(int index, const char* name, const pci_record* record, u32) {
    return new refusing_ATA(index, name, record);
}

TEST(Tarnlow, ListsTheMakersDriveOnItsChipOfTheChipMachine) {
    std::unique_ptr<sim::machine> m = sim::load_machine_file(std::string(DV_SOURCE_DIR) + "/machines/ide_chips.json");
    sim::run_result r = run(*m, {});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, banner +
                            "Scanning for devices...\n"
                            "Scanning for devices on HighPoint HPT371...\n"
                            "Scanning for devices on CMD PCI649...\n"
                            "Scanning for devices on Promise PDC20269...\n"
                            "Scanning for devices on HighPoint HPT366 Primary...\n"
                            "Scanning for devices on HighPoint HPT366 Secondary...\n"
                            "Detected 5 devices\nDevice scan complete\n"
                            "Device  Model            SN             FW       Controller\n"
                            "0       VK21040A         VKPM0001        3.04    HighPoint HPT371\n");
}

TEST(Tarnlow, ListsTheMakersDriveBehindThePortMultiplierOfTheMarvellMachine) {
    std::unique_ptr<sim::machine> m = sim::load_machine_file(std::string(DV_SOURCE_DIR) + "/machines/mv7042_pm.json");
    sim::run_result r = run(*m, {});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.output, banner +
                            "Scanning for devices...\n"
                            "Scanning for devices on Marvell 88SX7042 SATA...\n"
                            "Detected 2 devices\nDevice scan complete\n"
                            "Device  Model            SN             FW       Controller\n"
                            "0       VK21040A         VKPM0001        3.04    Marvell 88SX7042 SATA\n");
}

TEST(Tarnlow, AControllerThatCannotBeBuiltEndsTheRunWithItsText) {
    controller_makers makers;
    makers.by_class[static_cast<int>(controller_class::ctlr_ATA)] = make_refusing;
    // scan_makers points at a local object and must be null again before the test ends, or later
    // runs would follow a dangling pointer.
    scan_makers = &makers;
    sim::machine_builder b;
    b.pci(host_bridge()).pci(ide_function(1, json::array())).pci(ide_function(2, json::array()));
    std::unique_ptr<sim::machine> m = b.build();
    running = m.get();
    // Interrupt 76h is IRQ 14, the line of these functions. Its vector is noted before the run to
    // compare it with the one left afterwards.
    const platform::pm_vector irq14 = m->pm_vector_of(0x76);
    sim::run_result r = run(*m, {});
    scan_makers = nullptr;
    EXPECT_EQ(r.stopped, "");
    EXPECT_EQ(r.exit_code, 1);
    // No scan line comes before the error, so the failure must end the run before scanning starts.
    EXPECT_EQ(r.output, banner + "Error - unable to coexist with EMM386\n");
    EXPECT_TRUE(ctrl_c_ignored_at_construction);
    EXPECT_FALSE(m->ctrl_c_ignored);
    EXPECT_EQ(m->pm_vector_of(0x76).offset, irq14.offset) << "the controller built first is gone with its hooks";
    EXPECT_EQ(m->pm_vector_of(0x76).selector, irq14.selector);
}

}  // namespace

// Every guard constant set through its variable: the default machine's drive
// is listed as under the built-in values, and every keyed IDENTIFY, the
// first included, carries the access code set.
TEST(Tarnlow, GuardSettingsListTheDefaultDriveAsTheBuiltInValues) {
    std::vector<std::string> rejected;
    test_support::every_guard_constant(&rejected);
    EXPECT_TRUE(rejected.empty());
    std::string listed[2];
    for (int set = 0; set < 2; ++set) {
        std::unique_ptr<sim::machine> m = sim::default_machine();
        if (set)
            for (const auto& [name, value] : test_support::every_guard_setting()) m->set_env(name, value);
        sim::run_result r = run(*m, {"-full"});
        EXPECT_EQ(r.stopped, "");
        EXPECT_EQ(r.exit_code, 0);
        listed[set] = r.output;
        if (!set) continue;
        sim::pci_ide* ide = sim::pci_ide::of(m->pci().find(0, 1, 1));
        ASSERT_NE(ide, nullptr);
        int keyed = 0;
        for (const sim::command_record& c : ide->channel(0).drive(0)->commands()) {
            if (c.command != 0xEC || c.features == 0) continue;
            ++keyed;
            EXPECT_EQ(c.lba_low, test_support::set_access_code[0]);
            EXPECT_EQ(c.lba_mid, test_support::set_access_code[1]);
            EXPECT_EQ(c.lba_high, test_support::set_access_code[2]);
            EXPECT_EQ(c.error, 0) << "page " << int(c.features);
        }
        EXPECT_GT(keyed, 0);
    }
    EXPECT_NE(listed[0].find("KRP4"), std::string::npos) << listed[0];
    EXPECT_EQ(listed[1], listed[0]);
}
