// The chip classes whose ports are serial-ATA task files with SCRs: the VIA
// 8237, the SiS 180, the Marvell 6081 and the ServerWorks Frodo, each on the
// sata_taskfile model of its chip, checked by what reached the chip.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/sata/found_devices.h"
#include "ata/dev_SA.h"
#include "hw/pci.h"
#include "platform/platform.h"
#include "sata/ctlr_SA_MV6081.h"
#include "sata/ctlr_SA_SIS.h"
#include "sata/ctlr_SA_Serverworks_Frodo.h"
#include "sata/ctlr_SA_VIA8237.h"
#include "sim/description.h"
#include "sim/devices/ata_disk.h"
#include "sim/devices/sata_taskfile.h"

namespace {

using nlohmann::json;

// Port descriptions.
const std::string ata = R"({"drive": {"model": "ata_disk", "model_text": "GENERIC SATA DISK", "serial": "SC0001",
                            "sectors": 1000000}})";
// A packet device, which discovery is expected to name "Serial ATAPI Device" while using the same
// class as for a plain disk.
const std::string atapi = R"({"drive": {"model": "atapi", "model_text": "SATA DVD"}})";
// The drive whose identity makes discovery choose Dev_SA_VK in place of Dev_SA.
const std::string maker = R"({"drive": {"model": "maker_disk", "model_text": "VK21040A", "serial": "VKPM0001",
    "firmware": "3.04", "sectors": 78165360, "identity": "pages_p", "word243": "0x4000",
    "pages": {"1": {"model": "VK21040A"}, "11": {"text": "VK21040A KRP4", "version": "v3.04.1", "suffix": "A1"}}}})";
// A drive is present but its link does not come up; the discovery rows call this det1.
const std::string no_link = R"({"drive": {"model": "ata_disk"}, "link": {"no_link": true}})";
// SControl starts with DET = 4, which in serial ATA means the interface is switched off, so the
// drive behind it must not be found.
const std::string offline = R"({"drive": {"model": "ata_disk"}, "scontrol": 4})";
const std::string empty = R"({"drive": null})";

// Ties a chip's simulation preset to the driver class tested on it. make returns a bare pointer
// that the rig takes over and deletes.
struct chip {
    const char* preset;
    const char* class_name;
    std::function<ctlr_SA*(const pci_record*)> make;
};
// Tests tell the chips apart by the address of these objects, as in k == &frodo, so they pass
// pointers and not copies.
const chip via{"via8237", "Ctlr_SA_VIA8237", [](const pci_record* r) { return new ctlr_SA_VIA8237(0, "VIA 8237", r); }};
const chip sis{"sis180", "Ctlr_SA_SIS", [](const pci_record* r) { return new ctlr_SA_SIS(0, "SiS SATA RAID 180", r); }};
const chip mv{"mv6081", "Ctlr_SA_MV6081", [](const pci_record* r) { return new ctlr_SA_MV6081(0, "Marvell 6081", r); }};
const chip frodo{"frodo", "Ctlr_SA_Serverworks_Frodo",
                 [](const pci_record* r) { return new ctlr_SA_Serverworks_Frodo(0, "ServerWorks Frodo", r); }};

// What a test may vary in the chip's PCI function. extra and more_pci are pasted in raw and need
// their own leading comma.
struct function_facts {
    std::string command = "0x0007";
    std::string subsystem = "0x0241";
    std::string dword54 = "0x00000000";
    std::string bars;  // empty: the chip's usual BARs
    std::string extra;
    std::string more_pci;  // functions after the chip's
};

// The chip's function at 0:2.0 on line 11, with the given ports.
std::string chip_machine(const chip& c, const std::vector<std::string>& ports, const function_facts& f = {}) {
    // Decided by the preset's text and not by address, so that chip objects made inside a test get
    // the right BARs too. The Frodo has a single memory window at BAR5; the others have I/O BARs,
    // with 256 ports at D000h for BAR5.
    const bool mem = std::string(c.preset) == "frodo";
    std::string bars = !f.bars.empty() ? f.bars
                       : mem ? R"([0, 0, 0, 0, 0, {"value": "0xFE000000", "size": 8192}])"
                             : R"([{"value": "0xC001", "size": 8}, {"value": "0xC401", "size": 4},
                                  {"value": "0xC801", "size": 8}, {"value": "0xCC01", "size": 4},
                                  {"value": "0xF001", "size": 16}, {"value": "0xD001", "size": 256}])";
    std::string list;
    for (const std::string& p : ports) list += (list.empty() ? "" : ", ") + p;
    return R"({"name": "chips", "pci": [
      {"bus": 0, "device": 0, "function": 0, "vendor_id": "0x8086", "device_id": "0x1237",
       "class": "0x06", "subclass": "0x00"},
      {"bus": 0, "device": 2, "function": 0, "vendor_id": "0x1106", "device_id": "0x3149",
       "class": "0x01", "subclass": "0x04", "command": ")" + f.command + R"(", "subsystem_id": ")" + f.subsystem +
           R"(", "interrupt_line": 11, "interrupt_pin": 1, "config": {"0x54": ")" + f.dword54 + R"("},
       "bars": )" + bars + R"(, "model": "sata_taskfile", "chip": ")" + c.preset + R"(", "ports": [)" + list + "]" +
           f.extra + "}" + f.more_pci + "]}";
}

// Looks at the device number alone. Tests use device 2 for the chip and 3 for the IDE function
// that shares its line.
pci_record record_at(u8 device) {
    pci_record found;
    pci_record* all = pci_scan();
    for (pci_record* r = all; r && r->vendor_id() != pci::vendor_none; ++r)
        if (r->device == device) found = *r;
    delete[] all;
    return found;
}

// Records every access to the ports of the ISA DMA controllers and the page
// registers, where a zero base would land.
struct isa_watch : sim::port_device {
    // Each access in order, reads and writes alike; the tests check that it stays empty.
    std::vector<u16> touched;
    u32 port_read(u16 port, int) override {
        touched.push_back(port);
        return 0;
    }
    void port_write(u16 port, int, u32) override { touched.push_back(port); }
};

struct rig {
    std::unique_ptr<sim::machine> m;
    std::unique_ptr<ctlr_SA> c;
    sim::sata_taskfile* tf = nullptr;
    isa_watch isa;
    std::vector<std::pair<u32, u32>> config_writes;

    // The order matters: the backend goes in first, the write hook next, then the record is read,
    // and last the before callback runs. Faults set by the callback therefore hit the constructor
    // but not the PCI scan.
    explicit rig(const chip& k, const std::string& text, std::function<void(sim::machine&)> before = nullptr) {
        m = sim::build_machine(json::parse(text));
        platform::install(&m->backend());
        // Covers 00h to 1Fh, 80h to 9Fh and C0h to DFh, but leaves alone a port that a simulated
        // device already claims, so the machine keeps working.
        for (u16 base : {0x00, 0x80, 0xC0})
            for (u16 p = base; p < base + 0x20; ++p)
                if (!m->ports().at(p)) m->ports().map(p, 1, &isa);
        sim::pci_function* f = m->pci().find(0, 2, 0);
        tf = sim::sata_taskfile::of(f);
        auto model_write = f->on_write;
        // Wraps the model's own handler: the write is noted and then passed on, since without that
        // the chip model would not see it.
        f->on_write = [this, model_write](u32 offset, int width, u32 value) {
            config_writes.emplace_back(offset, static_cast<u32>(width));
            model_write(offset, width, value);
        };
        pci_record r = record_at(2);
        if (before) before(*m);
        c.reset(k.make(&r));
        // Drops what construction printed, so that later comparisons see the output of discovery
        // alone.
        m->console().captured().clear();
    }
    // The controller must go while the backend is installed, because its destructor writes PCI
    // configuration and gives back resources.
    ~rig() {
        c.reset();
        platform::install(nullptr);
    }
    rig(const rig&) = delete;
    rig& operator=(const rig&) = delete;

    // The chip's register accesses in one space since the last call.
    std::vector<json> accesses(const std::string& space) {
        // The flush brings out repeats the model was still holding. Afterwards the whole log is
        // cleared, not just the chosen space, so a test that needs two spaces has to repeat its
        // accesses between the calls.
        tf->flush_log();
        std::vector<json> out;
        for (const json& e : m->log().of_kind("sata_tf_access"))
            if (e["space"] == space) out.push_back(e);
        m->log().clear();
        return out;
    }
    // Used for the flush and the clearing; the result is dropped.
    void forget() { accesses(""); }
    double virtual_s() const { return static_cast<double>(m->clock().now()) / sim::ns_per_s; }
    u16 pci_command() { return m->pci().find(0, 2, 0)->word(0x04); }
};

std::vector<u32> offsets(const std::vector<json>& events) {
    std::vector<u32> out;
    for (const json& e : events) out.push_back(e["offset"].get<u32>());
    return out;
}

using test_support::found;
using test_support::found_on;

// The console output expected of a discovery over n ports, empty ones included: two ports give " i
// i".
std::string i_per_port(int n) {
    std::string s;
    for (int p = 0; p < n; ++p) s += " i";
    return s;
}

// --- where each chip's serial-ATA registers are

TEST(SisScr, Dword54ChoosesConfigurationSpaceOrIo) {
    struct row {
        const char* dword54;
        // The rows show the rule: I/O is used when bit 26 is set and bit 30 is clear. With both
        // set, 0x44000000, configuration space wins.
        bool config;
    } rows[] = {{"0x00000000", true}, {"0x04000000", false}, {"0x40000000", true}, {"0x44000000", true}};
    for (const row& w : rows) {
        SCOPED_TRACE(w.dword54);
        function_facts f;
        f.dword54 = w.dword54;
        rig r(sis, chip_machine(sis, {ata, ata}, f));
        r.forget();
        // SStatus 123h reads as DET 3, a device with its link up, SPD 2, the second speed, and IPM
        // 1, active.
        EXPECT_EQ(r.c->read_sstatus(0), 0x123u);
        EXPECT_EQ(r.c->read_sstatus(1), 0x123u);
        r.c->read_scontrol(0);
        r.c->read_scontrol(1);
        r.c->write_scontrol(1, 0x300);
        // In configuration space this read and the write after it must leave no trace, which the
        // exact offset lists below prove.
        const u32 serror = r.c->read_serror(0);
        r.c->write_serror(0, 0xFFFFFFFF);
        std::vector<u32> config_reads, config_written, io;
        // This call also clears the I/O events of the accesses above, so the I/O case is checked
        // by the second set of accesses further down.
        for (const json& e : r.accesses("config"))
            (e["dir"] == "read" ? config_reads : config_written).push_back(e["offset"].get<u32>());
        r.forget();
        if (w.config) {
            // Status is at C0h and control at C8h, with 10h added for port 1: D0h and D8h.
            EXPECT_EQ(config_reads, (std::vector<u32>{0xC0, 0xD0, 0xC8, 0xD8}));
            EXPECT_EQ(config_written, (std::vector<u32>{0xD8}));
            EXPECT_EQ(serror, 0xFFFFFFFFu) << "no SError in configuration space";
        } else {
            EXPECT_TRUE(config_reads.empty());
            EXPECT_TRUE(config_written.empty());
        }
        r.c->read_sstatus(0);
        r.c->read_serror(1);
        r.c->write_scontrol(0, 0x300);
        std::vector<u32> scr_io;
        // Keeps BAR5's range and drops task-file accesses at the other BARs.
        for (u32 o : offsets(r.accesses("io")))
            if (o >= 0xD000 && o < 0xD100) scr_io.push_back(o);
        // SStatus of port 0 at the base, SError of port 1 at D000h + 40h + 4, SControl of port 0
        // at base + 8.
        const std::vector<u32> in_io = {0xD000, 0xD044, 0xD008};
        EXPECT_EQ(scr_io, w.config ? std::vector<u32>() : in_io)
            << "B = BAR5 with bit 0 cleared, B + 40h for port 1";
    }
}

TEST(ScrAtBar5, ViaAndMv6081UseTheClearedBasePlus80hPerPortAndResetTheLink) {
    for (const chip* k : {&via, &mv}) {
        SCOPED_TRACE(k->preset);
        rig r(*k, chip_machine(*k, {ata, ata}));
        r.forget();
        r.c->read_sstatus(0);
        r.c->read_serror(1);
        r.c->read_scontrol(1);
        // With 80h per port, SError of port 1 is D000h + 80h + 4 = D084h and its SControl is
        // D088h.
        EXPECT_EQ(offsets(r.accesses("io")), (std::vector<u32>{0xD000, 0xD084, 0xD088}));
        for (int p = 0; p < 2; ++p) {
            SCOPED_TRACE(p);
            auto& disk = *r.tf->port(p).drive();
            // Counted from here, because the drive may have been reset before the test began.
            const unsigned resets = disk.resets();
            EXPECT_EQ(r.c->hard_reset(p), 0);
            EXPECT_EQ(disk.resets(), resets + 1) << "the drive was reset through its link";
            std::vector<u32> scontrol_writes;
            for (const json& e : r.accesses("io"))
                if (e["dir"] == "write" && e["offset"] == 0xD008 + 0x80 * p) scontrol_writes.push_back(e["value"]);
            // DET = 1 starts COMRESET and DET = 0 lets it go. Without the second write the link
            // would stay in reset.
            EXPECT_EQ(scontrol_writes, (std::vector<u32>{1, 0}));
            task_file_shadow s{};
            ASSERT_EQ(r.c->read_signature(p, 0, &s), 1);
            // Count 1, LBA 1, 0, 0 is the signature an ATA disk leaves after a reset; a packet
            // device would show 14h and EBh in the upper two.
            EXPECT_EQ(s.count, 1);
            EXPECT_EQ(s.lba_low, 1);
            EXPECT_EQ(s.lba_mid, 0);
            EXPECT_EQ(s.lba_high, 0);
        }
    }
}

TEST(FrodoComreset, SControlInThePortBlockResetsTheLink) {
    // The drive sits on port 3 so that a wrong block size shows: blocks are 100h long and SControl
    // is at 48h, hence 348h.
    rig r(frodo, chip_machine(frodo, {empty, empty, empty, ata}));
    r.forget();
    EXPECT_EQ(r.c->hard_reset(3), 0);
    std::vector<u32> values;
    for (const json& e : r.accesses("mem"))
        if (e["dir"] == "write" && e["offset"] == 0x348) values.push_back(e["value"]);
    EXPECT_EQ(values, (std::vector<u32>{1, 0}));
}

// --- discovery on every chip

struct port_row {
    // One discovery case: what hangs on each port, whether to wait for spin-up, and the devices
    // that must result.
    const char* name;
    std::vector<std::string> ports;
    bool spin_up;
    std::string empty_status;  // "" the model's default, 7Fh
    std::vector<found> expected;
};

// The index counts the devices found, while the number in the name is the port's. So in the last
// row the drive on port 1 has index 0 but is called Device 1.
const port_row two_port_rows[] = {
    {"ata_and_atapi", {ata, atapi}, false, "",
     {{"SATA Device 0", 0, 0, "Dev_SA"}, {"Serial ATAPI Device 1", 1, 1, "Dev_SA"}}},
    {"maker_and_det1", {maker, no_link}, false, "", {{"Corvane SATA Device 0", 0, 0, "Dev_SA_VK"}}},
    {"det4_and_empty_7f_under_spin_up", {offline, empty}, true, "", {}},
    {"det1_then_maker", {no_link, maker}, false, "", {{"Corvane SATA Device 1", 0, 1, "Dev_SA_VK"}}},
};

TEST(ChipDiscovery, EveryTwoPortChipFindsOneDevicePerEstablishedPort) {
    for (const chip* k : {&via, &sis, &mv}) {
        for (const port_row& row : two_port_rows) {
            SCOPED_TRACE(std::string(k->preset) + " " + row.name);
            rig r(*k, chip_machine(*k, row.ports));
            EXPECT_STREQ(r.c->class_name(), k->class_name);
            const double start = r.virtual_s();
            r.c->probe_devices(row.spin_up, 0, nullptr);
            EXPECT_EQ(found_on(*r.c), row.expected);
            // A port prints its mark even when no device is found on it.
            EXPECT_EQ(r.m->console().captured(), i_per_port(2));
            // The empty port reads 7Fh, in which bit 7 (BSY) is clear, so nothing looks busy and
            // no spin-up time may pass.
            if (row.spin_up) {
                EXPECT_LT(r.virtual_s() - start, 1.0) << "7Fh has no BSY: the spin-up ends at once";
            }
        }
    }
}

TEST(ChipDiscovery, FrodoFindsEightPortsBySubsystemId) {
    // The default subsystem id 0x0241 gives eight ports. Ports 3 to 6 yield nothing, so the drive
    // on port 7 gets index 3.
    rig r(frodo, chip_machine(frodo, {ata, atapi, maker, no_link, offline, empty, empty, ata}));
    EXPECT_STREQ(r.c->class_name(), "Ctlr_SA_Serverworks_Frodo");
    r.c->probe_devices(false, 0, nullptr);
    EXPECT_EQ(found_on(*r.c), (std::vector<found>{{"SATA Device 0", 0, 0, "Dev_SA"},
                                                 {"Serial ATAPI Device 1", 1, 1, "Dev_SA"},
                                                 {"Corvane SATA Device 2", 2, 2, "Dev_SA_VK"},
                                                 {"SATA Device 7", 3, 7, "Dev_SA"}}));
    EXPECT_EQ(r.m->console().captured(), i_per_port(8));
}

TEST(ChipDiscovery, AnEmptyPortReadingFFhCostsTheWholeSpinUp) {
    for (const chip* k : {&via, &frodo}) {
        SCOPED_TRACE(k->preset);
        function_facts f;
        // In FFh the BSY bit is set, so an empty port looks like a drive that is still spinning
        // up, and the wait runs to its limit.
        f.extra = R"(, "empty_status": "0xFF")";
        // Cuts the Frodo to four ports, three of them empty; the other chip does not depend on it
        // here.
        f.subsystem = "0x0242";
        std::vector<std::string> ports = {empty, ata};
        if (k == &frodo) ports = {empty, ata, empty, empty};
        rig r(*k, chip_machine(*k, ports, f));
        r.forget();
        const double start = r.virtual_s();
        r.c->probe_devices(true, 0, nullptr);
        const double took = r.virtual_s() - start;
        std::printf("[ figures  ] %s: spin-up of a port reading FFh: %.3f s virtual\n", k->preset, took);
        EXPECT_EQ(found_on(*r.c), (std::vector<found>{{"SATA Device 1", 0, 1, "Dev_SA"}}));
        // The empty ports' device register: I/O C006h; in the Frodo's window
        // 18h of each empty port's block (port 1 has the drive).
        const std::string space = k == &frodo ? "mem" : "io";
        u32 rounds = 0;
        for (const json& e : r.accesses(space)) {
            const u32 offset = e["offset"];
            // For the Frodo, offset 218h gives remainder 18h and block 2, so it counts; 118h
            // belongs to the drive on port 1 and does not. For the I/O chip C006h is register 6 of
            // the first channel.
            const bool device_register =
                k == &frodo ? offset % 0x100 == 0x18 && offset / 0x100 != 1 : offset == 0xC006;
            // The model folds equal accesses into one event with a repeat count; an event without
            // that key stands for one write.
            if (e["dir"] == "write" && device_register && e["value"] == 0) rounds += e.value("repeat", 1u);
        }
        // 15000 rounds of 1 ms are 15 s for each empty port. The Frodo waits for its three in
        // turn, 45000 rounds and at least 45 s.
        EXPECT_EQ(rounds, 15000u * (k == &frodo ? 3 : 1)) << "one device write per 1 ms round";
        EXPECT_GE(took, 15.0 * (k == &frodo ? 3 : 1));
        EXPECT_EQ(r.m->console().captured(), i_per_port(k == &frodo ? 4 : 2));
    }
}

// --- the Frodo's window

TEST(FrodoRegisters, NumbersReachTheirOffsetAndWidth) {
    rig r(frodo, chip_machine(frodo, {empty, ata}));
    struct row {
        unsigned reg;
        u32 offset;
        // Port 1's block starts at 100h and register n lies at n * 4, so register 7 is at 11Ch.
        // Register 0 is the one accessed with 16 bits; 516 to 518 share 120h.
        int width;
    } rows[] = {{0, 0x100, 2}, {1, 0x104, 4}, {2, 0x108, 4}, {3, 0x10C, 4},   {4, 0x110, 4},  {5, 0x114, 4},
                {6, 0x118, 4}, {7, 0x11C, 4}, {516, 0x120, 4}, {517, 0x120, 4}, {518, 0x120, 4}};
    for (const row& w : rows) {
        SCOPED_TRACE(w.reg);
        r.forget();
        r.c->read_register(1, w.reg);
        std::vector<json> a = r.accesses("mem");
        // An ASSERT, because the next lines index the first event; it also proves that one read
        // costs one access.
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0]["offset"], w.offset);
        EXPECT_EQ(a[0]["width"], w.width);
    }
    r.forget();
    // 12ECh is cut to ECh, and that is also the return value. ECh is IDENTIFY DEVICE, so the
    // drive's record of its last command shows that the write got through.
    EXPECT_EQ(r.c->write_register(1, 7, 0x12EC), 0xEC);
    std::vector<json> a = r.accesses("mem");
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0]["value"], 0xEC) << "only the low byte goes out, as a 32-bit write";
    EXPECT_EQ(a[0]["width"], 4);
    EXPECT_EQ(r.tf->port(1).drive()->last_command()->command, 0xEC);
}

TEST(FrodoRegisters, FourOrEightPortsBySubsystemId) {
    for (const char* id : {"0x0241", "0x0242", "0x0000"}) {
        SCOPED_TRACE(id);
        function_facts f;
        f.subsystem = id;
        // No ports are described, so the channel count can come from the subsystem id alone. An
        // unknown id such as 0x0000 gets four.
        rig r(frodo, chip_machine(frodo, {}, f));
        EXPECT_EQ(r.c->as_ctlr_ATA()->get_channel_count(), std::string(id) == "0x0241" ? 8 : 4);
    }
}

TEST(FrodoInterrupts, APortPendingByItsGlobalBitAloneIsServed) {
    rig r(frodo, chip_machine(frodo, {empty, empty, ata}));
    r.c->probe_devices(false, 0, nullptr);
    dev_SA* d = r.c->port_device(2);
    ASSERT_NE(d, nullptr);
    d->enable_interrupts();
    // Clears what discovery left behind, so that a pending flag seen below belongs to the command
    // sent next.
    d->clear_interrupt();
    r.c->write_register(2, 7, 0xE5);  // CHECK POWER MODE: a PIO-less command's interrupt
    // Virtual time has to pass for the drive to finish and its interrupt to be delivered.
    r.m->sleep(sim::ns_per_ms);
    // Bit 2 is the bus master's interrupt bit. With no DMA running it stays 0, so a handler that
    // looked there alone would miss this interrupt.
    EXPECT_EQ(r.tf->port(2).bus_master().status() & 0x04, 0) << "the engine's bit stays clear";
    EXPECT_NE(d->interrupt_pending(), 0u) << "the line reached the dispatcher and the service told the drive";
    EXPECT_EQ(r.tf->global_status(), 0u) << "the service read the status, which took the drive's INTRQ back";
}

TEST(FrodoDma, SixtyFourKilobytesInAndOutThroughTheWindowsEngine) {
    rig r(frodo, chip_machine(frodo, {ata}));
    r.c->probe_devices(false, 0, nullptr);
    dev_SA* d = r.c->port_device(0);
    ASSERT_NE(d, nullptr);
    // 128 sectors of 256 words are 32768 words, or 65536 bytes.
    std::vector<u16> out(128 * 256), in(128 * 256, 0);
    // 3, 10, 17 and so on, cut to 16 bits. Since 7 is odd no value repeats within the buffer, so a
    // shifted or swapped block would show.
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<u16>(i * 7 + 3);
    // The write comes first: the read fetches the same sectors back for the comparison at the end.
    for (bool write : {true, false}) {
        SCOPED_TRACE(write ? "write" : "read");
        r.forget();
        command_block b;
        if (write) d->build_write_dma_lba(b, out.data(), 128, 1000, false);
        else d->build_read_dma_lba(b, in.data(), 128, 1000, false);
        ASSERT_EQ(b.state, command_state::issued);
        // Ten seconds of the machine's time; a transfer that hangs then fails the state check and
        // does not loop forever.
        const u64 limit = r.m->clock().now() + 10 * sim::ns_per_s;
        while (b.is_pending() && r.m->clock().now() < limit) {
            d->service(b);
            r.m->sleep(10 * sim::ns_per_us);
        }
        EXPECT_EQ(b.state, command_state::complete);
        EXPECT_EQ(b.status & 0x01, 0);
        std::vector<u32> commands, prd;
        for (const json& e : r.accesses("mem")) {
            if (e["dir"] != "write") continue;
            if (e["offset"] == 0x30) commands.push_back(e["value"]);
            if (e["offset"] == 0x34) prd.push_back(e["value"]);
        }
        // In the engine's command byte bit 0 starts it and bit 3 (8) sets the direction to memory.
        // The direction is already in place before the start and is kept when stopping.
        const std::vector<u32> to_device = {0, 1, 0}, to_memory = {8, 9, 8};
        EXPECT_EQ(commands, write ? to_device : to_memory)
            << "stopped at set-up, started, stopped";
        // The descriptor table's address is written once per transfer, and the engine must hold
        // that same address.
        ASSERT_EQ(prd.size(), 1u);
        EXPECT_EQ(r.tf->port(0).bus_master().prd_address(), prd[0]);
        EXPECT_EQ(r.tf->port(0).bus_master().bytes_moved() % 65536, 0u);
    }
    EXPECT_EQ(in, out);
}

// --- interrupts shared on one line, destruction

// A native PCI IDE function on the chip's line 11, with a disk.
const std::string ide_on_line_11 = R"(,
  {"bus": 0, "device": 3, "function": 0, "vendor_id": "0x8086", "device_id": "0x7111",
   "class": "0x01", "subclass": "0x01", "prog_if": "0x8F", "interrupt_line": 11, "interrupt_pin": 1,
   "bars": [{"value": "0xB001", "size": 8}, {"value": "0xB401", "size": 4},
            {"value": "0xB801", "size": 8}, {"value": "0xBC01", "size": 4}, {"value": "0xE001", "size": 16}],
   "model": "pci_ide",
   "channels": [{"master": {"model": "ata_disk", "model_text": "IDE DISK ON 11"}}, null]})";

// Runs a non-data command on a drive with its interrupts on; true when the
// drive object was told of its interrupt.
bool interrupt_reaches(sim::machine& m, dev_ATA* d) {
    // The old flag is cleared before the command goes out, so the result speaks of this command
    // alone. A false result may mean that the interrupt was lost or that it went to another drive.
    d->enable_interrupts();
    d->clear_interrupt();
    d->write_register(7, 0xE5);  // CHECK POWER MODE
    m.sleep(sim::ns_per_ms);
    return d->interrupt_pending() != 0;
}

TEST(ChipInterrupts, AnotherControllerOnTheLineKeepsItsInterrupts) {
    for (const chip* k : {&via, &sis, &frodo}) {
        SCOPED_TRACE(k->preset);
        function_facts f;
        f.more_pci = ide_on_line_11;
        rig r(*k, chip_machine(*k, {ata}, f));
        pci_record ide_record = record_at(3);
        ctlr_ATA other(1, "Generic PCI ATA", &ide_record);
        r.c->probe_devices(false, 0, nullptr);
        other.probe_devices(false, 0, nullptr);
        ASSERT_EQ(other.get_device_count(), 1);
        dev_ATA* mine = r.c->port_device(0);
        dev_ATA* theirs = other.get_devices()[0]->as_dev_ATA();
        ASSERT_NE(mine, nullptr);
        // A polled channel would make the interrupt checks below meaningless.
        ASSERT_FALSE(r.c->channel_polled(0));
        // A second round shows that serving one controller's interrupt did not cut the other off
        // from the line.
        for (int round = 0; round < 2; ++round) {
            mine->clear_interrupt();
            EXPECT_TRUE(interrupt_reaches(*r.m, theirs)) << "the other controller's drive";
            EXPECT_FALSE(mine->interrupt_pending());
            EXPECT_TRUE(interrupt_reaches(*r.m, mine)) << "the chip's own drive";
            // A shared line stays raised while a drive still asserts its interrupt, so a low line
            // means that both were acknowledged.
            EXPECT_FALSE(r.m->pic().line(11)) << "each service read its drive's status";
        }
    }
}

// A drive object that notes, when it is deleted, whether its controller
// still had its hook; and a chip class that creates such drives.
struct noting_dev : dev_SA {
    // The bases dev, cmd_ATA and dev_ATA are virtual, so this most derived class has to initialise
    // them itself; what dev_SA passes to them is ignored here.
    noting_dev(int index, const char* name, ctlr_SA* c, int port, std::vector<bool>* notes)
        : dev(index, name),
          cmd_ATA(index, name, false),
          dev_ATA(index, name, c, port, false),
          dev_SA(index, name, c, port, false),
          owner(c),
          notes(notes) {}
    // Runs inside the controller's destruction, so one entry per drive tells whether the interrupt
    // hook was still there at that moment.
    ~noting_dev() override { notes->push_back(owner->get_irq_hook() != nullptr); }
    ctlr_SA* owner;
    std::vector<bool>* notes;
};
template <class C>
struct noting_ctlr : C {
    noting_ctlr(const pci_record* r, std::vector<bool>* notes) : C(0, "noting", r), notes(notes) {}
    // Replaces just the plain serial-ATA drive and leaves other keys to the chip class, so
    // discovery itself runs unchanged.
    dev* create_device(const char* key, int position, int index, int port, int drive) override {
        if (std::string(key) == "Dev_SA") return new noting_dev(index, "noting", this, port, notes);
        return C::create_device(key, position, index, port, drive);
    }
    std::vector<bool>* notes;
};

TEST(ChipDestruction, SisDeletesItsDevicesBeforeUnhookingAndViaAfter) {
    std::vector<bool> notes;
    // Same presets as the real chips, so chip_machine() builds the same hardware. The lambdas hold
    // notes by reference, which is why it is declared before them.
    const chip noting_sis{"sis180", "", [&notes](const pci_record* r) { return new noting_ctlr<ctlr_SA_SIS>(r, &notes); }};
    const chip noting_via{"via8237", "",
                          [&notes](const pci_record* r) { return new noting_ctlr<ctlr_SA_VIA8237>(r, &notes); }};
    for (const chip* k : {&noting_sis, &noting_via}) {
        SCOPED_TRACE(k->preset);
        notes.clear();
        function_facts f;
        // 0x0407 is the usual 0x0007 plus bit 10, Interrupt Disable.
        f.command = "0x0407";
        rig r(*k, chip_machine(*k, {ata, ata}, f));
        EXPECT_EQ(r.pci_command() & 0x0400, 0) << "Interrupt Disable cleared while the controller lives";
        r.c->probe_devices(false, 0, nullptr);
        ASSERT_EQ(r.c->get_device_count(), 2);
        // Destroys the controller alone. The machine stays, so the command register can still be
        // read afterwards.
        r.c.reset();
        const bool sis_first = k == &noting_sis;
        // Two drives give two entries: true, true for the SiS, whose hook is still set while they
        // go, and false, false for the VIA.
        EXPECT_EQ(notes, (std::vector<bool>{sis_first, sis_first}));
        EXPECT_EQ(r.pci_command(), 0x0407) << "Interrupt Disable put back";
    }
}

TEST(FrodoDestruction, GivesBackTheSelectorAndTheMapping) {
    function_facts f;
    f.command = "0x0406";
    std::unique_ptr<rig> r;
    size_t descriptors = 0;
    // The callback runs after the machine is built and before the controller is, so the count is
    // the state to which destruction must return.
    r = std::make_unique<rig>(frodo, chip_machine(frodo, {ata}, f),
                              [&descriptors](sim::machine& m) { descriptors = m.descriptors().size(); });
    // The window costs one descriptor while the controller lives.
    EXPECT_EQ(r->m->descriptors().size(), descriptors + 1);
    EXPECT_EQ(r->pci_command() & 0x0400, 0);
    r->c->probe_devices(false, 0, nullptr);
    // 256 words hold the one sector read below. The transfer makes the drive take its DMA blocks,
    // so that their release can be seen.
    std::vector<u16> words(256);
    command_block b;
    r->c->port_device(0)->build_read_dma_lba(b, words.data(), 1, 0, false);
    while (b.is_pending()) {
        r->c->port_device(0)->service(b);
        r->m->sleep(10 * sim::ns_per_us);
    }
    const u32 dos_blocks = r->m->dos_blocks_in_use();
    r->c.reset();
    EXPECT_EQ(r->m->descriptors().size(), descriptors);
    EXPECT_LT(r->m->dos_blocks_in_use(), dos_blocks) << "the DMA blocks were given back";
    // Zero, and not merely fewer: nothing else in this machine may still hold a DOS block.
    EXPECT_EQ(r->m->dos_blocks_in_use(), 0u);
    // Put back with Interrupt Disable set, as it was found.
    EXPECT_EQ(r->pci_command(), 0x0406);
    EXPECT_TRUE(r->m->violations().empty());
}

// --- faults mended

TEST(ChipFaults, ZeroBasesAreNoPorts) {
    const std::string zero_bars = "[0, 0, 0, 0, 0, 0]";
    for (const chip* k : {&via, &sis, &mv}) {
        SCOPED_TRACE(k->preset);
        function_facts f;
        f.bars = zero_bars;
        f.dword54 = "0x04000000";  // the SiS's registers in I/O at BAR5
        rig r(*k, chip_machine(*k, {ata, ata}, f));
        EXPECT_EQ(r.c->probe_devices(true, 0, nullptr), nullptr);
        EXPECT_EQ(r.c->read_sstatus(0), 0u);
        EXPECT_EQ(r.c->read_sstatus(1), 0u);
        // With a base of 0 this write would land on port 08h, inside the watched DMA controller
        // range.
        r.c->write_scontrol(0, 1);
        EXPECT_TRUE(r.isa.touched.empty()) << "first port touched: " << (r.isa.touched.empty() ? 0 : r.isa.touched[0]);
        EXPECT_EQ(r.m->console().captured(), i_per_port(2));
        // The probe was asked to wait for spin-up; ports without a base must be skipped before
        // that wait.
        EXPECT_LT(r.virtual_s(), 1.0) << "no spin-up was waited for";
    }
}

TEST(ChipFaults, AFrodoWithoutAUsableWindowHasNoPorts) {
    struct row {
        const char* what;
        const char* bar5;
        // Null where the BAR itself is unusable. The other rows have a good BAR and make one step
        // fail: the mapping, the descriptor or its limit.
        void (*fault)(sim::machine&);
    } rows[] = {
        {"BAR5 0", "0", nullptr},
        {"BAR5 an I/O BAR", R"({"value": "0xE401", "size": 256})", nullptr},
        {"the mapping refused", R"({"value": "0xFE000000", "size": 8192})",
         [](sim::machine& m) { m.faults().mapping.always(); }},
        {"no descriptor", R"({"value": "0xFE000000", "size": 8192})", [](sim::machine& m) { m.faults().ldt.always(); }},
        {"the limit refused", R"({"value": "0xFE000000", "size": 8192})",
         [](sim::machine& m) { m.faults().set_limit.always(); }},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.what);
        function_facts f;
        f.command = "0x0406";
        f.bars = std::string("[0, 0, 0, 0, 0, ") + w.bar5 + "]";
        size_t descriptors = 0;
        auto r = std::make_unique<rig>(frodo, chip_machine(frodo, {ata}, f), [&](sim::machine& m) {
            // Counted before the fault is armed, so a descriptor taken and not given back on the
            // failure path would show at the end.
            descriptors = m.descriptors().size();
            if (w.fault) w.fault(m);
        });
        // The controller object exists in spite of the failure but reports no channels, so
        // discovery and register reads have to cope with that.
        EXPECT_EQ(r->c->as_ctlr_ATA()->get_channel_count(), 0);
        EXPECT_EQ(r->c->probe_devices(true, 0, nullptr), nullptr);
        EXPECT_EQ(r->c->read_sstatus(0), 0u);
        EXPECT_EQ(r->c->get_irq_hook(), nullptr);
        r->c.reset();
        // Nothing was cleared since the rig was built, so this covers construction, probing and
        // destruction together.
        EXPECT_TRUE(r->accesses("mem").empty());
        EXPECT_EQ(r->m->memory().stray_accesses(), 0u);
        EXPECT_EQ(r->m->descriptors().size(), descriptors);
        // Without ports there is no interrupt to hook, so bit 10 of the command register must be
        // neither cleared nor written back.
        EXPECT_TRUE(r->config_writes.empty()) << "Interrupt Disable left as found";
    }
}

TEST(ChipFaults, AFrodoFoundWithInterruptDisableSetRunsItsDrivesOnInterrupts) {
    function_facts f;
    // Interrupt Disable is set when the driver finds the chip; left set, it would keep the chip's
    // interrupts off the line.
    f.command = "0x0406";
    rig r(frodo, chip_machine(frodo, {ata, empty, maker}, f));
    // Taken after construction, so the rise checked below is due to discovery.
    const unsigned delivered = r.m->delivered_interrupts();
    r.c->probe_devices(false, 0, nullptr);
    EXPECT_EQ(found_on(*r.c), (std::vector<found>{{"SATA Device 0", 0, 0, "Dev_SA"},
                                                 {"Corvane SATA Device 2", 1, 2, "Dev_SA_VK"}}));
    EXPECT_FALSE(r.c->channel_polled(0));
    EXPECT_GT(r.m->delivered_interrupts(), delivered) << "the IDENTIFY interrupts reached the dispatcher";
    // Had the two IDENTIFY commands not seen their interrupts, the waits would have gone well past
    // this bound.
    EXPECT_LT(r.virtual_s(), 2.0) << "no IDENTIFY waited for its 5 s";
}

}  // namespace
