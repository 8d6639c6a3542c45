// The SiI 3112 and 3114 classes: where each port's serial-ATA registers lie
// in the window, how ports map onto IDE positions for discovery and for the
// interrupt service, and what a chip without a usable window does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ata/dev.h"
#include "ata/dev_SA.h"
#include "sata/ctlr_SA_SI_3112.h"
#include "window_rig.h"

namespace {

using namespace windowrig;

// Any variant other than "3114" gets the 3112's device id, but the smaller BAR is set for "3112"
// alone; a 3114 keeps the default BAR of options.
options sil(const std::string& variant, const std::string& ports) {
    options o;
    o.variant = variant;
    o.device = variant == "3114" ? "0x3114" : "0x3112";
    if (variant == "3112") o.bar5 = R"({"value": "0xFEB00000", "size": 512})";
    o.ports = ports;
    return o;
}

// The window offsets the chip saw, in order, for reads or writes.
std::vector<u32> offsets(const std::vector<json>& events) {
    // Order is kept, so a comparison with an expected list also checks the sequence of the
    // accesses.
    std::vector<u32> out;
    for (const json& e : events) out.push_back(e.at("offset").get<u32>());
    return out;
}

// Bit 0 of the port adds 0x80 and bit 1 adds 0x200 to a base of 0x100. Port 3 therefore starts at
// 0x100 + 0x80 + 0x200 = 0x380, with SControl at +0, SStatus at +4 and SError at +8.
struct offset_row {
    const char* variant;
    int port;
    u32 sstatus, serror, scontrol;
};

TEST(SiIWindow, EachPortsRegistersAtItsOffsets) {
    const offset_row rows[] = {
        {"3112", 0, 0x104, 0x108, 0x100}, {"3112", 1, 0x184, 0x188, 0x180},
        {"3114", 0, 0x104, 0x108, 0x100}, {"3114", 1, 0x184, 0x188, 0x180},
        {"3114", 2, 0x304, 0x308, 0x300}, {"3114", 3, 0x384, 0x388, 0x380},
    };
    for (const offset_row& row : rows) {
        SCOPED_TRACE(std::string(row.variant) + " port " + std::to_string(row.port));
        // The rig supplies the machine and the chip but constructs no controller. The test makes
        // its own through the base class, so both classes run the same body.
        rig<ctlr_SA_SI_3114> r(sil(row.variant, "[]"), false);
        pci_record rec = record_at(5);
        std::unique_ptr<ctlr_SA> c;
        if (std::string(row.variant) == "3112") c = std::make_unique<ctlr_SA_SI_3112>(0, "SiI", &rec);
        else c = std::make_unique<ctlr_SA_SI_3114>(0, "SiI", &rec);
        // Accesses made by the constructor are dropped, since the lists below must match exactly.
        r.m->log().clear();
        c->read_sstatus(row.port);
        c->read_serror(row.port);
        c->read_scontrol(row.port);
        c->write_serror(row.port, 0xFFFFFFFF);
        c->write_scontrol(row.port, 0x300);
        EXPECT_EQ(offsets(r.events("sil311x_read")), (std::vector<u32>{row.sstatus, row.serror, row.scontrol}));
        EXPECT_EQ(offsets(r.events("sil311x_write")), (std::vector<u32>{row.serror, row.scontrol}));
        for (const json& e : r.events("sil311x_read")) EXPECT_EQ(e.at("width"), 4);
        // A port the class does not have is never looked up in the window.
        r.m->log().clear();
        // The channel count is the first number out of range, 2 on the 3112 and 4 on the 3114, and
        // -1 covers the other side. The read answers 0 and the write is dropped, both without an
        // access.
        EXPECT_EQ(c->read_sstatus(c->get_channel_count()), 0u);
        c->write_scontrol(-1, 1);
        EXPECT_TRUE(r.events("sil311x_read").empty());
        EXPECT_TRUE(r.events("sil311x_write").empty());
        c.reset();
    }
}

// The low four bits of SStatus are the detection field: 0 for no device, 1 for a device without
// communication, 3 for an established link. The position in the ports list is the port number, and
// null leaves a port empty.
TEST(SiIWindow, ThePortsSStatusShowsItsLink) {
    rig<ctlr_SA_SI_3114> r(sil("3114", R"([{"drive": )" + disk() + R"(}, null, {"drive": )" + disk() +
                                            R"(, "link": {"no_link": true}}])"));
    EXPECT_EQ(r.c->read_sstatus(0) & 0xF, 3u);
    EXPECT_EQ(r.c->read_sstatus(1) & 0xF, 0u) << "nothing attached";
    EXPECT_EQ(r.c->read_sstatus(2) & 0xF, 1u) << "a device whose link never comes up";
    EXPECT_TRUE(r.c->phy_ready(0));
    // Presence is not enough for phy_ready: port 2 reports 1 in its detection field and still
    // counts as not ready.
    EXPECT_FALSE(r.c->phy_ready(2));
}

TEST(SiIWindow, APortWhoseLinkIsDownIsOffItsChannel) {
    // Port 2, the primary slave, alone on its channel with a link that never
    // comes up; port 1 the secondary master.
    rig<ctlr_SA_SI_3114> r(sil("3114", R"([null, {"drive": )" + disk() + R"(}, {"drive": )" + disk() +
                                            R"(, "link": {"no_link": true}}])"));
    // Register 6 is the device register, and bit 4 of 0xB0 selects the slave. Without it the
    // status read below would address the master's position, port 0, instead of port 2.
    r.c->write_register(0, 6, 0xB0);
    EXPECT_EQ(r.c->read_register(0, 7), 0xFF) << "the primary slave floats: its link never came up";
    EXPECT_NE(r.c->read_register(1, 7), 0xFF);
    // A COMRESET takes the port off the channel until its link is up again.
    r.c->write_scontrol(1, 1);
    EXPECT_EQ(r.c->read_register(1, 7), 0xFF);
    r.c->write_scontrol(1, 0);
    // The link needs simulated time to come up and the drive to finish its reset; reading at once
    // could still find the port off the channel.
    r.c->get_timer()->wait_ms(10);
    EXPECT_EQ(r.c->read_sstatus(1) & 0xF, 3u);
    // Bit 7 is BSY.
    EXPECT_EQ(r.c->read_register(1, 7) & 0x80, 0) << "back, and its reset done";
}

struct found {
    std::string name;
    int index;
    u32 channel;
    bool slave;
    std::string cls;
    // Equality over every field lets a whole vector be compared, which also checks the number of
    // devices and their order.
    bool operator==(const found& o) const {
        return name == o.name && index == o.index && channel == o.channel && slave == o.slave && cls == o.cls;
    }
};
// GoogleTest finds this by argument-dependent lookup and prints readable entries when two lists
// differ.
std::ostream& operator<<(std::ostream& os, const found& f) {
    return os << "{" << f.name << ", index " << f.index << ", channel " << f.channel << (f.slave ? " slave" : "")
              << ", " << f.cls << "}";
}

// Entries follow the controller's device list, not its ports. Every listed device must answer
// as_dev_ATA, because the result is used directly.
std::vector<found> found_on(ctlr& c) {
    std::vector<found> out;
    for (int i = 0; i < c.get_device_count(); ++i) {
        dev* d = c.get_devices()[i];
        dev_ATA* a = d->as_dev_ATA();
        out.push_back({d->get_name(), d->get_index(), a->port(), a->is_slave(), d->class_name()});
    }
    return out;
}

// A negative features value matches any. A null drive, as for an empty port, counts as having
// received nothing.
bool received(sim::ata_device* d, u8 command, int features = -1) {
    if (!d) return false;
    for (const auto& c : d->commands())
        if (c.command == command && (features < 0 || c.features == features)) return true;
    return false;
}

// Ports 0 and 1 are the masters of channels 0 and 1, ports 2 and 3 their slaves. The drive on port
// 2 is thus the slave on channel 0, has list index 1 because port 1 is empty, and keeps the port
// number 2 in its name.
TEST(SiIDiscovery, PortsTwoAndThreeAreTheSlavesOfTheirChannels) {
    rig<ctlr_SA_SI_3114> r(
        sil("3114", R"([{"drive": )" + disk("DISK ON PORT 0") + R"(}, null, {"drive": )" + maker() + "}]"));
    // Emptied before discovery so that the last check can demand that discovery itself prints
    // nothing.
    r.m->console().captured().clear();
    dev** list = r.c->probe_devices(false, 0, nullptr);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(found_on(*r.c), (std::vector<found>{{"SATA Device 0", 0, 0, false, "Dev_SA"},
                                                 {"Corvane SATA Device 2", 1, 0, true, "Dev_SA_VK"}}));
    EXPECT_NE(r.c->port_device(2), nullptr) << "the device table is by port";
    EXPECT_EQ(r.c->port_device(1), nullptr);
    EXPECT_TRUE(received(r.drive(2), 0xEC)) << "port 2's IDENTIFY reached the primary slave";
    EXPECT_EQ(r.ide->channel(0).selected(), 0) << "the master is selected again after each port";
    EXPECT_EQ(r.m->console().captured(), "");
}

// With two ports both drives are masters, so the second is on channel 1 and not a slave.
TEST(SiIDiscovery, TheThreeOneTwoHasTwoPorts) {
    rig<ctlr_SA_SI_3112> r(sil("3112", R"([{"drive": )" + disk() + R"(}, {"drive": )" + disk() + "}]"));
    EXPECT_EQ(r.c->get_channel_count(), 2);
    r.c->probe_devices(false, 0, nullptr);
    EXPECT_EQ(found_on(*r.c), (std::vector<found>{{"SATA Device 0", 0, 0, false, "Dev_SA"},
                                                 {"SATA Device 1", 1, 1, false, "Dev_SA"}}));
    EXPECT_STREQ(r.c->class_name(), "Ctlr_SA_SI_3112");
    EXPECT_EQ(r.c->class_name_length(), 15);
    EXPECT_EQ(r.c->as_ctlr_SA_SI_3112(), r.c.get());
    // The controller also answers the AHCI cast, with the same object, so a non-null result there
    // does not prove an AHCI chip.
    EXPECT_EQ(r.c->as_ctlr_SA_AHCI(), r.c.get());
}

// Both classes report the same name, so code that must tell them apart has to use the casts or the
// channel count, 2 against 4.
TEST(SiIDiscovery, TheThreeOneFourteenAnswersTheThreeOneTwelvesNameButNotItsCast) {
    rig<ctlr_SA_SI_3114> r(sil("3114", "[]"));
    EXPECT_STREQ(r.c->class_name(), "Ctlr_SA_SI_3112");
    EXPECT_EQ(r.c->as_ctlr_SA_SI_3112(), nullptr);
    EXPECT_EQ(r.c->as_ctlr_SA_SI_3114(), r.c.get());
    EXPECT_EQ(r.c->get_channel_count(), 4);
}

TEST(SiIDiscovery, SpinUpSelectsEachPortsDriveFirst) {
    // The slave of a channel is reached only when it is selected: a bare
    // drive number in the device register never selects it.
    rig<ctlr_SA_SI_3114> r(sil("3114", R"([{"drive": )" + disk() + R"(}, {"drive": )" + disk() +
                                            R"(}, {"drive": )" + disk() + R"(}, {"drive": )" + disk() + "}]"));
    r.c->probe_devices(true, 0, nullptr);
    for (int p = 0; p < 4; ++p) {
        SCOPED_TRACE(p);
        // 0xEF is SET FEATURES and 0x07 its spin-up subcommand. Both must match, since the same
        // command carries other settings too.
        EXPECT_TRUE(received(r.drive(p), 0xEF, 0x07)) << "SET FEATURES spin-up";
        ASSERT_NE(r.c->port_device(p), nullptr);
    }
}

TEST(SiIDiscovery, TheSpinUpWaitWatchesTheSlaveItSpinsUp) {
    // The primary slave powered up in standby stays busy for 2 s of spin-up.
    // Each round of the wait selects it again, so the wait lasts as long as
    // its spin-up; a round that selected the master would end the wait at
    // once on the master's ready status.
    const std::string puis = disk("A", R"(, "options": {"power_up_in_standby": true, "spin_up_ms": 2000})");
    rig<ctlr_SA_SI_3114> r(sil("3114", R"([{"drive": )" + disk() + R"(}, {"drive": )" + disk() + R"(}, {"drive": )" +
                                            puis + R"(}, {"drive": )" + disk() + "}]"));
    r.c->probe_devices(true, 0, nullptr);
    // The lower bound proves that the slave's full 2 s were waited out; the upper one leaves less
    // than a second for everything else on all four ports.
    EXPECT_GT(r.virtual_s(), 2.0);
    EXPECT_LT(r.virtual_s(), 3.0);
    ASSERT_NE(r.c->port_device(2), nullptr);
    EXPECT_STREQ(static_cast<dev*>(r.c->port_device(2))->get_name(), "SATA Device 2");
}

// The fault keeps the drive busy once it receives IDENTIFY (0xEC), so discovery has to run out its
// time limits on port 0 before it can go on.
TEST(SiIDiscovery, AStuckPortCostsItsLimitsAndTheNextPortIsProbed) {
    rig<ctlr_SA_SI_3114> r(sil("3114", R"([{"drive": )" +
                                            disk("A", R"(, "faults": [{"command": "0xEC", "kind": "busy"}])") +
                                            R"(}, null, {"drive": )" + disk() + "}]"));
    r.c->probe_devices(false, 0, nullptr);
    // Port 0: 5 s of IDENTIFY, then at most 5 s for the alternate status.
    // Port 2 shares the channel and resets it, which ends the stuck command.
    EXPECT_GT(r.virtual_s(), 10.0);
    EXPECT_LT(r.virtual_s(), 12.5);
    // The stuck drive is left out of the list, so port 2 moves up to index 0 while its name and
    // slave position still follow the port.
    EXPECT_EQ(found_on(*r.c), (std::vector<found>{{"SATA Device 2", 0, 0, true, "Dev_SA"}}));
}

TEST(SiIService, TheChannelsInterruptGoesToThePortItsDeviceRegisterSelects) {
    rig<ctlr_SA_SI_3114> r(sil("3114", R"([{"drive": )" + disk() + R"(}, null, {"drive": )" + disk() + "}]"));
    r.c->probe_devices(false, 0, nullptr);
    dev_SA* master = r.c->port_device(0);
    dev_SA* slave = r.c->port_device(2);
    ASSERT_NE(master, nullptr);
    ASSERT_NE(slave, nullptr);
    r.c->enable_interrupts(0);
    // The slave goes first, so a service routine that ignored the selection and took the master
    // would fail in the first round.
    for (int selected : {1, 0}) {
        SCOPED_TRACE(selected);
        // Both flags are cleared in each round; otherwise the device served in the previous round
        // would still look pending.
        master->clear_interrupt();
        slave->clear_interrupt();
        r.c->write_register(0, 6, selected ? 0xB0 : 0xA0);
        r.ide->bus_master(0).interrupt();
        // 1 means the interrupt was claimed and 0 that it was not this controller's.
        EXPECT_EQ(r.c->service_interrupt(11), 1);
        EXPECT_EQ(slave->interrupt_pending() != 0, selected == 1);
        EXPECT_EQ(master->interrupt_pending() != 0, selected == 0);
        // Service must also clear the channel's bus-master interrupt bit, or the same event would
        // still be pending for the next call.
        EXPECT_EQ(r.c->bm_interrupt_pending(0), 0);
    }
    // Interrupts off on the channel: not this controller's interrupt.
    r.c->disable_interrupts(0);
    r.ide->bus_master(0).interrupt();
    EXPECT_EQ(r.c->service_interrupt(11), 0);
}

TEST(SiIDma, ASlavePortsTransferRunsOnItsChannelAndDestructionFreesWhatItTook) {
    rig<ctlr_SA_SI_3114> r(sil("3114", R"([null, {"drive": )" + disk() + R"(}, {"drive": )" + disk() + "}]"),
                           false);
    // The baseline is taken before make() builds the controller, so the blocks it allocates count
    // as its own.
    const u32 dos_blocks = r.m->dos_blocks_in_use();
    r.make();
    r.c->probe_devices(false, 0, nullptr);
    ASSERT_EQ(r.c->get_device_count(), 2);
    // Port 2 is the slave of the primary channel and port 1 the master of the secondary, so both
    // channels run a transfer.
    for (int port : {2, 1}) {
        SCOPED_TRACE(port);
        dev_SA* d = r.c->port_device(port);
        ASSERT_NE(d, nullptr);
        // With the device's interrupts off, completion has to be found by the polling loop that
        // calls service().
        d->disable_interrupts();
        // Two sectors of 256 words each, which is the 1024 bytes checked below.
        std::vector<u16> in(512, 0xEEEE);
        command_block b;
        d->build_read_dma_lba(b, in.data(), 2, 40, false);
        timer& clock = *r.c->get_timer();
        timer_mark mark;
        // The 30 s limit ends the loop if the command never completes; the state check after it
        // tells that case from success.
        clock.start(mark);
        while (b.is_pending() && clock.elapsed_s(mark) < 30) d->service(b);
        ASSERT_EQ(b.state, command_state::complete);
        // Bit 0 of the status is ERR.
        EXPECT_EQ(b.status & 0x01, 0);
        ASSERT_NE(r.drive(port)->last_command(), nullptr);
        EXPECT_EQ(r.drive(port)->last_command()->command, 0xC8) << "READ DMA reached the port's own drive";
        EXPECT_EQ(r.drive(port)->last_command()->bytes, 1024u);
    }
    EXPECT_GT(r.m->dos_blocks_in_use(), dos_blocks) << "each channel keeps its DMA blocks";
    // The controller is destroyed while the machine lives on, so the block count and the
    // violations can be compared afterwards.
    r.c.reset();
    EXPECT_EQ(r.m->dos_blocks_in_use(), dos_blocks) << "exactly the blocks taken are given back";
    EXPECT_TRUE(r.m->violations().empty());
}

TEST(SiIWindow, AnUnusableWindowIsNeverTouched) {
    struct row {
        const char* name;
        // In the I/O row, bit 0 of 0xE801 marks the BAR as I/O space, so there is no memory to
        // map.
        std::string bar5;
        bool refuse_mapping;
    } rows[] = {
        {"bar_is_0", "0", false},
        {"io_bar", R"({"value": "0xE801", "size": 16})", false},
        {"mapping_refused", R"({"value": "0xFEB00000", "size": 1024})", true},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        options o = sil("3114", R"([{"drive": )" + disk() + "}]");
        o.bar5 = w.bar5;
        rig<ctlr_SA_SI_3114> r(o, false);
        // The fault is set between building the rig and make(), because the mapping is requested
        // during construction.
        if (w.refuse_mapping) r.m->faults().mapping = {0, 1};
        const u32 dos_blocks = r.m->dos_blocks_in_use();
        r.make();
        r.m->log().clear();
        // 0 reads as "no device", so callers see an empty port and not a failed access.
        EXPECT_EQ(r.c->read_sstatus(0), 0u);
        r.c->write_scontrol(0, 1);
        // The list is null although a drive is attached to port 0: without its window the
        // controller does not look for devices.
        EXPECT_EQ(r.c->probe_devices(false, 0, nullptr), nullptr);
        EXPECT_TRUE(r.events("sil311x_read").empty());
        EXPECT_TRUE(r.events("sil311x_write").empty());
        r.c.reset();
        // Whatever construction took before or after the window failed must be returned here, down
        // to the last block.
        EXPECT_EQ(r.m->dos_blocks_in_use(), dos_blocks);
        EXPECT_TRUE(r.m->violations().empty());
    }
}

}  // namespace
