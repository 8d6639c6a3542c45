// The serial-ATA controller base through a test-only chip class on a native
// PCI IDE function: each channel is a port, and the port's serial-ATA status
// and control registers are answered from a table that records every write
// with the virtual time it was made at.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "tests/sata/found_devices.h"
#include "ata/dev_SA.h"
#include "ata/dev_SA_VK.h"
#include "hw/pci.h"
#include "platform/platform.h"
#include "sata/ctlr_SA.h"
#include "sim/description.h"
#include "sim/devices/pci_ide.h"

namespace {

using nlohmann::json;

// A native-mode function with one port per channel; the drive texts are
// JSON objects or "null".
std::string sa_machine(const std::string& port0, const std::string& port1, const std::string& command = "0x0005") {
    return R"({"name": "sa", "pci": [
      {"bus": 0, "device": 0, "function": 0, "vendor_id": "0x8086", "device_id": "0x1237",
       "class": "0x06", "subclass": "0x00"},
      {"bus": 0, "device": 2, "function": 0, "vendor_id": "0x1106", "device_id": "0x3149",
       "class": "0x01", "subclass": "0x01", "prog_if": "0x8F", "command": ")" +
           command + R"(",
       "bars": [{"value": "0xC001", "size": 8}, {"value": "0xC401", "size": 4},
                {"value": "0xC801", "size": 8}, {"value": "0xCC01", "size": 4},
                {"value": "0xF001", "size": 16}],
       "interrupt_line": 11, "interrupt_pin": 1, "model": "pci_ide",
       "channels": [{"master": )" +
           port0 + R"(}, {"master": )" + port1 + R"(}]}]})";
}

std::string disk(const std::string& model = "GENERIC SATA DISK", const std::string& extra = "") {
    return R"({"model": "ata_disk", "model_text": ")" + model + R"(", "serial": "SA0001", "sectors": 1000000)" +
           extra + "}";
}
const std::string packet = R"({"model": "atapi", "model_text": "SATA DVD"})";
const std::string none = "null";

struct scr_write {
    int port;
    std::string reg;
    u32 value;
    u64 t_ns;
};

// The chip class of the tests: SCRs from a table, optionally a hook on the
// function's line, and a conversion that can be made to refuse.
class scr_table_ctlr : public ctlr_SA {
public:
    scr_table_ctlr(const pci_record* r, sim::machine& m, bool hooked) : ctlr_SA(0, "Test SATA", r), m_(m) {
        if (hooked) hook_irq(channel_irq[0], 0);
    }
    u32 sstatus[2] = {0x113, 0x113};
    u32 serror[2] = {0, 0};
    u32 scontrol[2] = {0, 0};
    std::vector<scr_write> writes;
    bool refuse_vendor_conversion = false;

    u32 read_sstatus(int p) override { return sstatus[p]; }
    u32 read_serror(int p) override { return serror[p]; }
    void write_serror(int p, u32 v) override { log(p, "SError", v), serror[p] &= ~v; }
    u32 read_scontrol(int p) override { return scontrol[p]; }
    void write_scontrol(int p, u32 v) override { log(p, "SControl", v), scontrol[p] = v; }
    dev* convert_device(const char* key, int position, dev* existing) override {
        if (refuse_vendor_conversion && std::strcmp(key, "Dev_SA_VK") == 0) return nullptr;
        return ctlr_SA::convert_device(key, position, existing);
    }
    using ctlr_SA::channel_polled;

private:
    void log(int p, const char* reg, u32 v) { writes.push_back({p, reg, v, m_.clock().now()}); }
    sim::machine& m_;
};

pci_record record_at(u8 device) {
    pci_record found;
    pci_record* all = pci_scan();
    for (pci_record* r = all; r && r->vendor_id() != pci::vendor_none; ++r)
        if (r->device == device) found = *r;
    delete[] all;
    return found;
}

struct sa_rig {
    std::unique_ptr<sim::machine> m;
    sim::pci_ide* ide = nullptr;
    std::unique_ptr<scr_table_ctlr> c;
    std::vector<std::pair<u32, u32>> config_writes;  // offset, width

    explicit sa_rig(const std::string& text, bool hooked = false) {
        m = sim::build_machine(json::parse(text));
        platform::install(&m->backend());
        sim::pci_function* f = m->pci().find(0, 2, 0);
        ide = sim::pci_ide::of(f);
        auto remap = f->on_write;
        f->on_write = [this, remap](u32 offset, int width, u32 value) {
            config_writes.emplace_back(offset, static_cast<u32>(width));
            if (remap) remap(offset, width, value);
        };
        pci_record r = record_at(2);
        c = std::make_unique<scr_table_ctlr>(&r, *m, hooked);
    }
    ~sa_rig() {
        c.reset();
        platform::install(nullptr);
    }
    sa_rig(const sa_rig&) = delete;
    sa_rig& operator=(const sa_rig&) = delete;

    sim::ata_device& drive(int port) { return *ide->channel(port).drive(0); }
    u16 pci_command() { return m->pci().find(0, 2, 0)->word(0x04); }
    double virtual_s() const { return static_cast<double>(m->clock().now()) / sim::ns_per_s; }
};

using test_support::found;
using test_support::found_on;

bool spun_up(const sim::ata_device& d) {
    for (const auto& c : d.commands())
        if (c.command == 0xEF && c.features == 0x07) return true;
    return false;
}

const std::string abort_identify = R"(, "faults": [{"command": "0xEC", "kind": "abort"}])";
const std::string busy_identify = R"(, "faults": [{"command": "0xEC", "kind": "busy"}])";
const std::string slow_identify = R"(, "options": {"command_us": 6000000})";

struct discovery_row {
    const char* name;
    std::string port0, port1;
    u32 sstatus[2];
    bool spin_up;
    std::vector<found> expected;
    bool spun[2];  // whether each port's drive received the spin-up
};
void PrintTo(const discovery_row& r, std::ostream* os) { *os << r.name; }

class Discovery : public ::testing::TestWithParam<discovery_row> {};

TEST_P(Discovery, FindsOneDevicePerEstablishedPort) {
    const discovery_row& row = GetParam();
    sa_rig r(sa_machine(row.port0, row.port1));
    r.c->sstatus[0] = row.sstatus[0];
    r.c->sstatus[1] = row.sstatus[1];
    r.m->console().captured().clear();
    dev** list = r.c->probe_devices(row.spin_up, 0, nullptr);
    EXPECT_EQ(found_on(*r.c), row.expected);
    EXPECT_EQ(list == nullptr, row.expected.empty());
    EXPECT_EQ(r.m->console().captured(), " i i") << "one \" i\" per port and nothing else";
    for (int p = 0; p < 2; ++p)
        if (r.ide->channel(p).drive(0)) {
            EXPECT_EQ(spun_up(r.drive(p)), row.spun[p]) << "port " << p;
        }
}

const discovery_row discovery_rows[] = {
    {"no_port_established", disk(), disk(), {0x000, 0x111}, false, {}, {false, false}},
    {"offline_port", disk(), disk(), {0x004, 0x004}, false, {}, {false, false}},
    {"spin_up_reaches_a_port_without_link", disk(), disk(), {0x001, 0x113}, true,
     {{"SATA Device 1", 0, 1, "Dev_SA"}}, {true, true}},
    {"no_spin_up_unless_asked", disk(), disk(), {0x113, 0x113}, false,
     {{"SATA Device 0", 0, 0, "Dev_SA"}, {"SATA Device 1", 1, 1, "Dev_SA"}}, {false, false}},
    {"packet_device", disk(), packet, {0x113, 0x113}, false,
     {{"SATA Device 0", 0, 0, "Dev_SA"}, {"Serial ATAPI Device 1", 1, 1, "Dev_SA"}}, {false, false}},
    {"display_number_is_the_port", none, disk(), {0x000, 0x113}, false, {{"SATA Device 1", 0, 1, "Dev_SA"}},
     {false, false}},
    {"maker_drive_keeps_its_index", disk(), disk("VK21040A"), {0x113, 0x113}, false,
     {{"SATA Device 0", 0, 0, "Dev_SA"}, {"Corvane SATA Device 1", 1, 1, "Dev_SA_VK"}}, {false, false}},
    {"identify_error_drops_the_device", disk("A", abort_identify), disk(), {0x113, 0x113}, false,
     {{"SATA Device 1", 0, 1, "Dev_SA"}}, {false, false}},
    {"identify_of_6_s_drops_the_device", disk("A", slow_identify), disk(), {0x113, 0x113}, false,
     {{"SATA Device 1", 0, 1, "Dev_SA"}}, {false, false}},
    {"busy_to_the_end_drops_the_device", disk("A", busy_identify), disk(), {0x113, 0x113}, false,
     {{"SATA Device 1", 0, 1, "Dev_SA"}}, {false, false}},
    {"empty_port_with_link", none, disk(), {0x113, 0x113}, false, {{"SATA Device 1", 0, 1, "Dev_SA"}},
     {false, false}},
};
INSTANTIATE_TEST_SUITE_P(Ports, Discovery, ::testing::ValuesIn(discovery_rows),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(SataDiscovery, AStuckPortCostsItsIdentifyAndSettleLimitsOnly) {
    sa_rig r(sa_machine(disk("A", busy_identify), disk()));
    r.c->probe_devices(false, 0, nullptr);
    // 5 s for IDENTIFY, 5 s for the busy wait at the end of the port, and
    // the second port's own probe.
    EXPECT_GT(r.virtual_s(), 10.0);
    EXPECT_LT(r.virtual_s(), 12.5);
    EXPECT_EQ(r.ide->channel(0).selected(), 0);
    EXPECT_EQ(r.drive(1).last_command()->command, 0xEC) << "the next port is probed all the same";
}

TEST(SataDiscovery, APacketDeviceReadsAsOneBeforeItsIdentifyData) {
    sa_rig r(sa_machine(disk(), packet));
    dev* d = r.c->create_device("Dev_SA_ATAPI", 1, 0, 1, 0);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->get_name(), "Serial ATAPI Device 1");
    EXPECT_TRUE(d->as_dev_SA()->is_atapi());
    delete d;
}

TEST(SataDiscovery, AMakerDriveStaysPlainWhenItsConversionYieldsNothing) {
    sa_rig r(sa_machine(disk(), disk("VK21040A")));
    r.c->refuse_vendor_conversion = true;
    r.c->probe_devices(false, 0, nullptr);
    EXPECT_EQ(found_on(*r.c),
              (std::vector<found>{{"SATA Device 0", 0, 0, "Dev_SA"}, {"SATA Device 1", 1, 1, "Dev_SA"}}));
}

TEST(SataDiscovery, ANewDiscoveryDeletesTheDevicesOfTheLastOne) {
    sa_rig r(sa_machine(disk(), disk()));
    r.c->probe_devices(false, 0, nullptr);
    ASSERT_EQ(r.c->get_device_count(), 2);
    r.c->sstatus[0] = 0;
    r.c->probe_devices(false, 0, nullptr);
    EXPECT_EQ(found_on(*r.c), (std::vector<found>{{"SATA Device 1", 0, 1, "Dev_SA"}}));
    EXPECT_EQ(r.c->port_device(0), nullptr);
}

TEST(SataDevices, CreationAndConversionKeys) {
    sa_rig r(sa_machine(disk(), disk()));
    struct key_row {
        const char* key;
        const char* name;  // null: no object
        const char* cls;
    } rows[] = {
        {"Dev_SA", "SATA Device 3", "Dev_SA"},
        {"Dev_SA_VK", "Corvane SATA Device 3", "Dev_SA_VK"},
        {"Dev_ATA", "ATA Device 3", "Dev_ATA"},
        {"Dev_SAX", nullptr, nullptr},
        {"", nullptr, nullptr},
    };
    dev* base = r.c->create_device("Dev_SA", 1, 7, 1, 0);
    ASSERT_NE(base, nullptr);
    for (const key_row& k : rows) {
        SCOPED_TRACE(k.key);
        dev* made = r.c->create_device(k.key, 3, 2, 1, 0);
        dev* converted = r.c->convert_device(k.key, 3, base);
        if (!k.name) {
            EXPECT_EQ(made, nullptr);
            EXPECT_EQ(converted, nullptr);
            continue;
        }
        ASSERT_NE(made, nullptr);
        EXPECT_STREQ(made->get_name(), k.name);
        EXPECT_STREQ(made->class_name(), k.cls);
        EXPECT_EQ(made->get_index(), 2);
        EXPECT_EQ(made->controller(), r.c.get());
        if (std::strcmp(k.cls, "Dev_ATA") == 0) {
            // A serial-ATA device handed to the IDE keys is the IDE rule's business.
            EXPECT_EQ(converted, nullptr);
        } else {
            ASSERT_NE(converted, nullptr);
            EXPECT_STREQ(converted->get_name(), k.name);
            EXPECT_EQ(converted->get_index(), 7) << "a converted device keeps the old one's index";
            EXPECT_EQ(converted->as_dev_ATA()->port(), 1u);
        }
        delete made;
        delete converted;
    }
    // A plain IDE drive goes to the IDE conversion.
    dev* ide_drive = r.c->create_device("Dev_ATA", 0, 4, 0, 0);
    dev* vk = r.c->convert_device("Dev_ATA_VK", 0, ide_drive);
    ASSERT_NE(vk, nullptr);
    EXPECT_STREQ(vk->class_name(), "Dev_ATA_VK");
    EXPECT_EQ(r.c->convert_device("Dev_SA_VK", 0, ide_drive), nullptr);
    delete vk;
    delete ide_drive;
    delete base;
}

TEST(SataDevices, AttachReplacesThePortsDeviceAndKeepsTheCount) {
    sa_rig r(sa_machine(disk(), disk()));
    dev* first = r.c->attach_device("Dev_SA", 1, 5);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->get_index(), 0);
    EXPECT_STREQ(first->get_name(), "SATA Device 1");
    dev* second = r.c->attach_device("Dev_SA_VK", 1, 0);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->get_index(), 0) << "the port's old device is replaced, not counted twice";
    EXPECT_EQ(r.c->get_device_count(), 1);
    EXPECT_EQ(r.c->get_devices()[0], second);
    dev* third = r.c->attach_device("Dev_SA", 0, 0);
    ASSERT_NE(third, nullptr);
    EXPECT_EQ(third->get_index(), 1);
    EXPECT_EQ(found_on(*r.c), (std::vector<found>{{"SATA Device 0", 1, 0, "Dev_SA"},
                                                 {"Corvane SATA Device 1", 0, 1, "Dev_SA_VK"}}))
        << "the flat list is in port order";
    // Refusals: no key, an IDE key (not a serial-ATA device), a port past the count.
    EXPECT_EQ(r.c->attach_device(nullptr, 0, 0), nullptr);
    EXPECT_EQ(r.c->attach_device("Dev_ATA", 0, 0), nullptr);
    EXPECT_EQ(r.c->attach_device("Dev_SA", 2, 0), nullptr);
    EXPECT_EQ(r.c->attach_device("Dev_SA", -1, 0), nullptr);
    EXPECT_EQ(r.c->get_device_count(), 2);
    EXPECT_EQ(r.c->get_devices()[0], third);
}

TEST(SataComreset, TimingAndResults) {
    struct reset_row {
        const char* name;
        std::string port0;
        int result;
        double min_s, max_s;  // virtual time of the reset
    } rows[] = {
        {"drive_answers", disk(), 0, 0.003, 0.01},
        {"nothing_answers", none, 1, 0.003, 0.01},
        {"drive_stays_busy", disk("A", R"(, "faults": [{"command": "0xE7", "kind": "busy"}])"), 1, 32.0, 33.5},
    };
    for (const reset_row& row : rows) {
        SCOPED_TRACE(row.name);
        sa_rig r(sa_machine(row.port0, disk()));
        if (r.ide->channel(0).drive(0)) {
            r.c->write_register(0, 7, 0xE7);  // FLUSH CACHE, which this drive never ends
        }
        r.c->writes.clear();
        u64 start = r.m->clock().now();
        EXPECT_EQ(r.c->hard_reset(0), row.result);
        double took = static_cast<double>(r.m->clock().now() - start) / sim::ns_per_s;
        EXPECT_GE(took, row.min_s);
        EXPECT_LE(took, row.max_s);
        ASSERT_EQ(r.c->writes.size(), 2u);
        EXPECT_EQ(r.c->writes[0].reg, "SControl");
        EXPECT_EQ(r.c->writes[0].value, 1u) << "DET 1, every other field 0";
        EXPECT_EQ(r.c->writes[1].value, 0u);
        u64 held = r.c->writes[1].t_ns - r.c->writes[0].t_ns;
        EXPECT_GE(held, 1 * sim::ns_per_ms) << "COMRESET is held for 1 ms";
        EXPECT_LT(held, 2 * sim::ns_per_ms);
        EXPECT_EQ(r.c->interrupts_enabled(0), 0) << "the base has no hook: its ports run polled";
    }
}

TEST(SataInterruptDisable, ClearedWhileTheControllerLivesAndNeverWrittenWhenClear) {
    for (const char* command : {"0x0405", "0x0005"}) {
        SCOPED_TRACE(command);
        const bool set = std::strcmp(command, "0x0405") == 0;
        sa_rig r(sa_machine(disk(), disk(), command));
        EXPECT_EQ(r.pci_command() & 0x0400, 0);
        r.c->probe_devices(false, 0, nullptr);
        r.c.reset();
        EXPECT_EQ((r.pci_command() & 0x0400) != 0, set);
        if (set) {
            ASSERT_EQ(r.config_writes.size(), 2u) << "cleared once, restored once";
            EXPECT_EQ(r.config_writes[0], (std::pair<u32, u32>{4, 2}));
            EXPECT_EQ(r.config_writes[1], (std::pair<u32, u32>{4, 2}));
        } else {
            EXPECT_TRUE(r.config_writes.empty());
        }
        EXPECT_EQ(r.m->pci().address(), 0u) << "the address register is left at 0";
    }
}

TEST(SataService, ExaminesEveryPortAndTellsTheDeviceOnlyWithItsInterruptsOn) {
    sa_rig r(sa_machine(disk(), disk()), true);
    r.c->probe_devices(false, 0, nullptr);
    ASSERT_EQ(r.c->get_device_count(), 2);
    ASSERT_FALSE(r.c->channel_polled(0));
    dev_SA* d1 = r.c->port_device(1);
    for (bool enabled : {true, false}) {
        SCOPED_TRACE(enabled);
        if (enabled)
            r.c->enable_interrupts(1);
        else
            r.c->disable_interrupts(1);
        d1->clear_interrupt();
        // The port's bus-master interrupt bit set by hand, as a finished
        // transfer would leave it.
        r.ide->bus_master(1).interrupt();
        EXPECT_EQ(r.c->service_interrupt(3), 1) << "the line argument is not consulted";
        EXPECT_EQ(r.c->bm_interrupt_pending(1), 0);
        EXPECT_EQ(d1->interrupt_pending() != 0, enabled);
        EXPECT_EQ(r.c->service_interrupt(11), 0) << "nothing pending: not ours";
    }
}

}  // namespace
