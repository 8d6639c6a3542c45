// IDE discovery over described machines: the drives found, their display
// names and numbers, the device register left on each channel and how each
// channel's line is hooked afterwards.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ata/dev_ATA.h"
#include "tests/ctlr/ide_rig.h"

namespace {

using namespace ide_test;

enum class hook_mode { none, chained, exclusive };

// The state is read from the two interrupt tables and not from the controller, so it can still be
// asked after the controller is gone. The range check comes first because `line` is used as an
// index. An empty chain is `none` whatever the exclusive flag says.
hook_mode mode_of(int line) {
    if (line < 0 || line > 15 || !irq_chains[line]) return hook_mode::none;
    return irq_exclusive[line] ? hook_mode::exclusive : hook_mode::chained;
}

struct found_drive {
    std::string name;
    int index;
    u32 port;
    bool slave;
    bool packet;
    // Needed to compare whole vectors of drives in one expectation.
    bool operator==(const found_drive& o) const {
        return name == o.name && index == o.index && port == o.port && slave == o.slave && packet == o.packet;
    }
};

// Lets a failed comparison print the drives in words and not as raw bytes.
std::ostream& operator<<(std::ostream& os, const found_drive& d) {
    return os << "{" << d.name << ", index " << d.index << ", channel " << d.port << (d.slave ? " slave" : " master")
              << (d.packet ? ", packet}" : "}");
}

// The drives come out in table order, so the comparison checks their order as well. Every entry
// must answer as_dev_ATA(), since the result is used without a test. A missing name becomes an
// empty string because std::string cannot be built from a null pointer.
std::vector<found_drive> drives_of(ctlr& c) {
    std::vector<found_drive> out;
    for (int i = 0; i < c.get_device_count(); ++i) {
        dev_ATA* d = c.get_devices()[i]->as_dev_ATA();
        out.push_back({d->get_name() ? d->get_name() : "", d->get_index(), d->port(), d->is_slave(), d->is_atapi()});
    }
    return out;
}

struct discovery_case {
    const char* name;
    json function;
    // `name` carries the position on the cables and `index` the place in the table. A lone slave
    // on the second channel is thus "ATA Device 3" with index 0.
    std::vector<found_drive> expected;
    int selected[2];   // device left selected on each channel: 0 master, 1 slave
    hook_mode hooks[2];
    // Both entries may name the same line, as with native channels.
    int lines[2];
};
// The test framework finds this by its argument type and prints the case's name in place of the
// bytes of the struct.
void PrintTo(const discovery_case& c, std::ostream* os) { *os << c.name; }

class Discovery : public ::testing::TestWithParam<discovery_case> {};

TEST_P(Discovery, FindsTheDrivesAndLeavesTheChannelsAsTheyShould) {
    const discovery_case& dc = GetParam();
    rig r(dc.function);
    dev** list = r.c->probe_devices(false, 0, nullptr);
    EXPECT_EQ(drives_of(*r.c), dc.expected);
    // The returned list is null exactly when no drive was found, so a caller has to test it before
    // indexing.
    EXPECT_EQ(list == nullptr, dc.expected.empty());
    for (int ch = 0; ch < 2; ++ch) {
        // The expected value is the first drive found on that channel, or 0 where there is none. A
        // failed IDENTIFY on the master therefore leaves the slave selected.
        EXPECT_EQ(r.ide->channel(ch).selected(), dc.selected[ch]) << "channel " << ch;
        EXPECT_EQ(mode_of(dc.lines[ch]), dc.hooks[ch]) << "line " << dc.lines[ch];
    }
    if (!dc.expected.empty()) {
        // With -1 the call is expected to report the current selection and not to change it.
        EXPECT_EQ(r.c->select_index(-1), 0) << "the first drive is selected";
        EXPECT_EQ(r.c->select_device(-1), list[0]);
    }
    // The channels' hooks go with the controller.
    r.c.reset();
    // Checked after the controller is destroyed: a hook left behind would point into a freed
    // object.
    EXPECT_EQ(mode_of(dc.lines[0]), hook_mode::none);
    EXPECT_EQ(mode_of(dc.lines[1]), hook_mode::none);
}

const function_options native{"0x8F", 11, true};
const json abort_identify = R"([{"command": "0xEC", "kind": "abort"}])"_json;

const discovery_case discovery_cases[] = {
    {"compatible_master_only", ide_function({channel(disk()), nullptr}),
     {{"ATA Device 0", 0, 0, false, false}}, {0, 0}, {hook_mode::exclusive, hook_mode::chained}, {14, 15}},
    {"compatible_slave_only", ide_function({channel(nullptr, disk()), nullptr}),
     {{"ATA Device 1", 0, 0, true, false}}, {1, 0}, {hook_mode::exclusive, hook_mode::chained}, {14, 15}},
    {"compatible_both_and_secondary_master", ide_function({channel(disk(), disk()), channel(disk())}),
     {{"ATA Device 0", 0, 0, false, false}, {"ATA Device 1", 1, 0, true, false}, {"ATA Device 2", 2, 1, false, false}},
     {0, 0}, {hook_mode::exclusive, hook_mode::exclusive}, {14, 15}},
    {"compatible_secondary_slave_only", ide_function({nullptr, channel(nullptr, disk())}),
     {{"ATA Device 3", 0, 1, true, false}}, {0, 1}, {hook_mode::chained, hook_mode::exclusive}, {14, 15}},
    {"packet_device_as_slave", ide_function({channel(disk(), packet_device()), nullptr}),
     {{"ATA Device 0", 0, 0, false, false}, {"ATAPI Device 1", 1, 0, true, true}}, {0, 0},
     {hook_mode::exclusive, hook_mode::chained}, {14, 15}},
    {"no_device", ide_function({nullptr, nullptr}), {}, {0, 0}, {hook_mode::chained, hook_mode::chained}, {14, 15}},
    {"native_channels_share_one_line", ide_function({channel(disk()), channel(nullptr, disk())}, native),
     {{"ATA Device 0", 0, 0, false, false}, {"ATA Device 3", 1, 1, true, false}}, {0, 1},
     {hook_mode::chained, hook_mode::chained}, {11, 11}},
    {"identify_ends_with_error", ide_function({channel(disk("A", json::object(), abort_identify), disk()), nullptr}),
     {{"ATA Device 1", 0, 0, true, false}}, {1, 0}, {hook_mode::exclusive, hook_mode::chained}, {14, 15}},
    {"identify_takes_6_s", ide_function({channel(disk("A", R"({"command_us": 6000000})"_json)), nullptr}), {}, {0, 0},
     {hook_mode::chained, hook_mode::chained}, {14, 15}},
    // The master posts only after the slave's PDIAG-: within the 32-second
    // reset limit both are found; a slave slower than the master's 31-second
    // wait is still busy when its 2-second probe gives up.
    {"slave_resets_in_5_s", ide_function({channel(disk(), disk("S", R"({"reset_ms": 5000})"_json)), nullptr}),
     {{"ATA Device 0", 0, 0, false, false}, {"ATA Device 1", 1, 0, true, false}}, {0, 0},
     {hook_mode::exclusive, hook_mode::chained}, {14, 15}},
    {"slave_resets_in_30_s", ide_function({channel(disk(), disk("S", R"({"reset_ms": 30000})"_json)), nullptr}),
     {{"ATA Device 0", 0, 0, false, false}, {"ATA Device 1", 1, 0, true, false}}, {0, 0},
     {hook_mode::exclusive, hook_mode::chained}, {14, 15}},
    {"slave_resets_in_40_s", ide_function({channel(disk(), disk("S", R"({"reset_ms": 40000})"_json)), nullptr}),
     {{"ATA Device 0", 0, 0, false, false}}, {0, 0}, {hook_mode::exclusive, hook_mode::chained}, {14, 15}},
    {"identify_takes_4_s", ide_function({channel(disk("A", R"({"command_us": 4000000})"_json)), nullptr}),
     {{"ATA Device 0", 0, 0, false, false}}, {0, 0}, {hook_mode::exclusive, hook_mode::chained}, {14, 15}},
};
INSTANTIATE_TEST_SUITE_P(Machines, Discovery, ::testing::ValuesIn(discovery_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DiscoveryBases, NativeChannelsUseTheirBarsAndCompatibleOnesTheFixedPorts) {
    {
        // The inner block ends this machine before the second is built, so the two never hold the
        // interrupt tables at once.
        rig r(ide_function({channel(disk()), channel(disk())}));
        EXPECT_EQ(r.c->command_base(0), 0x1F0);
        // The base lies two below the device control register, which is at 0x3F6 on the first
        // channel.
        EXPECT_EQ(r.c->control_base(0), 0x3F4);
        EXPECT_EQ(r.c->command_base(1), 0x170);
        EXPECT_EQ(r.c->control_base(1), 0x374);
        // The second channel's bus master registers follow 8 bytes after those of the first.
        EXPECT_EQ(r.c->busmaster_base(1), 0xF008);
        pci_record copy;
        EXPECT_EQ(r.c->copy_pci_record(&copy), &copy);
        // The copied record shows the fixed port, so code that reads the BARs gets a usable
        // address in compatible mode too.
        EXPECT_EQ(copy.bar(2), 0x170u);
    }
    rig r(ide_function({channel(disk()), channel(disk())}, native));
    EXPECT_EQ(r.c->command_base(0), 0xC000);
    EXPECT_EQ(r.c->control_base(1), 0xCC00);
    EXPECT_EQ(r.c->get_irq_hook()->irq, 11);
    // Two hooks on the shared line would make the same controller look at each interrupt twice.
    EXPECT_EQ(irq_chains[11]->next, nullptr) << "one hook serves both channels";
    r.c->probe_devices(false, 0, nullptr);
    EXPECT_EQ(r.c->get_device_count(), 2);
}

// A channel that cannot take interrupts (no line, or no bus master to tell
// whose interrupt it was) runs polled; device 0 answering for an absent
// device 1 must not leave a phantom drive behind.
struct polled_case {
    const char* name;
    function_options function;
    const char* absent_slave;
};
void PrintTo(const polled_case& c, std::ostream* os) { *os << c.name; }

class PolledDiscovery : public ::testing::TestWithParam<polled_case> {};

TEST_P(PolledDiscovery, FindsTheMasterOnly) {
    const polled_case& pc = GetParam();
    json ch0 = channel(disk());
    // Sets what a read returns while the missing device 1 is selected: device 0's own registers or
    // an undriven bus.
    ch0["absent_slave"] = pc.absent_slave;
    rig r(ide_function({ch0, nullptr}, pc.function));
    // Stops here if the channel is not polled, since the rest would then test something else.
    ASSERT_TRUE(r.c->channel_polled(0));
    r.c->probe_devices(false, 0, nullptr);
    // This has to be an assertion that ends the test, because the next line takes the first drive
    // from the list.
    ASSERT_EQ(drives_of(*r.c), (std::vector<found_drive>{{"ATA Device 0", 0, 0, false, false}}));
    dev_ATA* d = r.c->get_devices()[0]->as_dev_ATA();
    EXPECT_EQ(d->interrupts_enabled(), 0);
    EXPECT_EQ(d->enable_interrupts(), 0) << "there is nothing to turn on";
    // Bit 1 of the device control register is nIEN; while it is set the devices do not raise their
    // interrupt line.
    EXPECT_TRUE(r.ide->channel(0).device_control() & 0x02) << "the devices are kept quiet";
    // IDENTIFY DEVICE is the last command the master saw, so looking for the absent slave sent it
    // nothing more.
    EXPECT_EQ(r.disk_at(0, 0).last_command()->command, 0xEC);
}

const polled_case polled_cases[] = {
    {"no_interrupt_line_device0_answers", {"0x8F", 0xFF, true}, "device0_answers"},
    {"no_interrupt_line_floating_bus", {"0x8F", 0xFF, true}, "floating"},
    {"no_bus_master_device0_answers", {"0x8A", 14, false}, "device0_answers"},
    {"no_bus_master_floating_bus", {"0x8A", 14, false}, "floating"},
};
INSTANTIATE_TEST_SUITE_P(Channels, PolledDiscovery, ::testing::ValuesIn(polled_cases),
                         [](const auto& info) { return std::string(info.param.name); });

// Sits in front of the primary channel and shows neither signature in LBA
// mid/high from a software reset until the next command is written.
struct signature_hider : sim::device, sim::port_device {
    // Both references are used in the destructor, so the machine and the channel must outlive this
    // object.
    sim::machine& m;
    sim::port_device& channel;
    bool hiding = false;
    // Takes over the eight command registers and the one control register, so all accesses to them
    // pass through here first.
    signature_hider(sim::machine& machine, sim::port_device& ch) : m(machine), channel(ch) {
        m.ports().map(0x1F0, 8, this);
        m.ports().map(0x3F6, 1, this);
    }
    // Gives the ports back to the channel, so no port is left mapped to a dead object.
    ~signature_hider() override {
        m.ports().map(0x1F0, 8, &channel);
        m.ports().map(0x3F6, 1, &channel);
    }
    sim::u32 port_read(u16 port, int width) override {
        // The channel is read even when the value is replaced, so any effect of the read itself
        // still takes place.
        sim::u32 v = channel.port_read(port, width);
        // 0x1F4 and 0x1F5 are LBA mid and high. The value 0x5A in both matches neither the ATA
        // signature, 00/00, nor the packet one, 14/EB.
        if (hiding && (port == 0x1F4 || port == 0x1F5)) return 0x5A;
        return v;
    }
    void port_write(u16 port, int width, sim::u32 value) override {
        // Bit 2 of the device control register is the software reset.
        if (port == 0x3F6 && (value & 0x04)) hiding = true;
        // Hiding ends before the command is passed on, so whatever the device answers to it is
        // seen unchanged.
        if (port == 0x1F7) hiding = false;
        channel.port_write(port, width, value);
    }
};

struct fallback_case {
    const char* name;
    // Null leaves the environment variable unset, which differs from setting it to an unknown
    // value.
    const char* softrst;
    json master;
    std::vector<found_drive> expected;
};
void PrintTo(const fallback_case& c, std::ostream* os) { *os << c.name; }

class DeviceResetFallback : public ::testing::TestWithParam<fallback_case> {};

TEST_P(DeviceResetFallback, TellsTheKindByDeviceReset) {
    const fallback_case& fc = GetParam();
    sim::machine_builder b;
    if (fc.softrst) b.env("SOFTRST", fc.softrst);
    rig r(ide_function({channel(fc.master), nullptr}), b);
    // Added after the rig has mapped the channel, so that its own mapping lies on top, and before
    // the probe, so that it sees the first reset.
    r.m->add_device<signature_hider>(*r.m, r.ide->channel(0));
    r.c->probe_devices(false, 0, nullptr);
    EXPECT_EQ(drives_of(*r.c), fc.expected);
}

// The value is matched without regard to case but as a whole word: "NoNe" turns the fallback on
// and "NO" does not. When it is off, a disk whose signature is hidden is not found at all.
const fallback_case fallback_cases[] = {
    {"ata_drive_answers_with_error", "none", disk(), {{"ATA Device 0", 0, 0, false, false}}},
    {"packet_device_turns_ready", "NoNe", packet_device(), {{"ATAPI Device 0", 0, 0, false, true}}},
    {"fallback_off", nullptr, disk(), {}},
    {"other_value", "NO", disk(), {}},
};
INSTANTIATE_TEST_SUITE_P(Signatures, DeviceResetFallback, ::testing::ValuesIn(fallback_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DiscoveryRepeat, StartsFromAnEmptyTableAndAttachReplacesInPlace) {
    rig r(ide_function({channel(disk(), disk()), nullptr}));
    r.c->probe_devices(false, 0, nullptr);
    // A second probe must not append to the first result; otherwise the count would be 4.
    r.c->probe_devices(false, 0, nullptr);
    EXPECT_EQ(r.c->get_device_count(), 2);
    // The position is a disk, yet the name becomes "ATAPI Device 1": the requested class decides
    // the kind here, not the hardware. The old object is replaced, so earlier pointers to it must
    // not be used again.
    dev* d = r.c->attach_device("Dev_ATA_ATAPI", 0, 1);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(r.c->get_device_count(), 2) << "an occupied position is replaced";
    EXPECT_EQ(std::string(d->get_name()), "ATAPI Device 1");
    EXPECT_EQ(d->get_index(), 1);
    EXPECT_EQ(r.c->get_devices()[1], d);
    // An unknown or null class name gives null and adds nothing.
    EXPECT_EQ(r.c->attach_device("Dev_Unknown", 1, 0), nullptr);
    EXPECT_EQ(r.c->attach_device(nullptr, 1, 0), nullptr);

    // The converted drive is a separate object that does not enter the table. Entry 0 is still the
    // old drive when the words are compared, and the caller has to delete the new one.
    dev* n = r.c->convert_device("Dev_ATA", 0, r.c->get_devices()[0]);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->get_index(), 0);
    EXPECT_EQ(n->as_dev_ATA()->identify_data()[49], r.c->get_devices()[0]->as_dev_ATA()->identify_data()[49])
        << "IDENTIFY words come along";
    delete n;
}

TEST(DiscoverySpinUp, SendsSetFeaturesSpinUpOnEveryChannel) {
    rig r(ide_function({channel(disk()), channel(disk())}));
    r.c->probe_devices(true, 0, nullptr);
    for (int ch = 0; ch < 2; ++ch) {
        bool seen = false;
        // The whole command log is searched because discovery sends other commands too. 0xEF is
        // SET FEATURES and subcommand 0x07 is the spin-up.
        for (const auto& cmd : r.disk_at(ch, 0).commands()) seen |= cmd.command == 0xEF && cmd.features == 0x07;
        EXPECT_TRUE(seen) << "channel " << ch;
    }
    EXPECT_EQ(r.c->get_device_count(), 2);
}

}  // namespace

namespace {

TEST(DiscoveryHooks, ARefusedExclusiveEntryLeavesTheChannelChained) {
    rig r(ide_function({channel(disk()), nullptr}));
    // The fault is on only during the probe, so the exclusive entry is refused while the IDENTIFY
    // further down runs undisturbed.
    r.m->faults().wrapper.always();
    r.c->probe_devices(false, 0, nullptr);
    r.m->faults().wrapper.off();
    // Ends the test if the drive is missing, since entry 0 is used below.
    ASSERT_EQ(r.c->get_device_count(), 1);
    EXPECT_EQ(mode_of(14), hook_mode::chained);
    EXPECT_FALSE(r.c->channel_polled(0)) << "its interrupts still come through the chain";
    dev_ATA* d = r.c->get_devices()[0]->as_dev_ATA();
    command_block b;
    d->build_identify_device(b);
    timer_mark mark;
    // The wait is limited to 5 s, so a lost interrupt fails the test and does not hang it.
    r.c->get_timer()->start(mark);
    while (b.is_pending() && r.c->get_timer()->elapsed_s(mark) < 5) d->service(b);
    EXPECT_EQ(b.state, command_state::complete);
    // 256 words are the full 512 bytes of an IDENTIFY answer, so the data phase ran to its end and
    // not just the command's status.
    EXPECT_EQ(b.words_done, 256u);
}

}  // namespace

namespace {

// A channel's device control follows its mode whenever discovery's hooks
// change it: nIEN clear once its interrupts reach a hook, set when they
// cannot.  Either way its drive answers.
struct mode_change_case {
    const char* name;
    sim::fault_switch chain;  // refusals of chained entries, from construction on
    bool wrapper_refused;
    hook_mode after;
    bool polled;
};

TEST(DiscoveryHooks, DeviceControlFollowsTheChannelsMode) {
    const mode_change_case cases[] = {
        {"chained entry refused, exclusive taken", {0, -1}, false, hook_mode::exclusive, false},
        {"chained entry taken, both entries refused later", {1, -1}, true, hook_mode::none, true},
    };
    for (const mode_change_case& mc : cases) {
        SCOPED_TRACE(mc.name);
        rig r(ide_function({channel(disk()), nullptr}), sim::machine_builder(), [&](sim::machine& m) {
            m.faults().chain = mc.chain;
            if (mc.wrapper_refused) m.faults().wrapper.always();
        });
        r.c->probe_devices(false, 0, nullptr);
        ASSERT_EQ(r.c->get_device_count(), 1);
        EXPECT_EQ(mode_of(14), mc.after);
        EXPECT_EQ(r.c->channel_polled(0), mc.polled);
        EXPECT_EQ((r.ide->channel(0).device_control() & ATA_DC_NIEN) != 0, mc.polled);
        dev_ATA* d = r.c->get_devices()[0]->as_dev_ATA();
        command_block blk;
        d->build_identify_device(blk);
        timer_mark mark;
        r.c->get_timer()->start(mark);
        while (blk.is_pending() && r.c->get_timer()->elapsed_s(mark) < 5) d->service(blk);
        EXPECT_EQ(blk.state, command_state::complete);
        EXPECT_EQ(blk.words_done, 256u);
    }
}

}  // namespace
