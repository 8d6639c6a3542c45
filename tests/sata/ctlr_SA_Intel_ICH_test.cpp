// The Intel ICH5/ICH6/ICH8/ESB2 and ULi classes on the intel_sata model:
// where the port map puts each port, the SStatus made up from the port
// control bits, the enable pulse, the interrupt service and its hooks, and
// the construction faults.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "ata/dev_ATA.h"
#include "ata/dev_SA.h"
#include "ctlr/irq_hook.h"
#include "ich_rig.h"
#include "sata/ctlr_SA_Intel_ICH.h"
#include "sata/ctlr_SA_Intel_ICH8.h"
#include "sata/ctlr_SA_ULi.h"

namespace {

using namespace ichrig;

// A drive at every port ("P0", "P1", ...) and both parallel positions ("PM", "PS").
std::string every_port(int ports) {
    std::string s = "[";
    // The comma goes before each entry but the first. Two ports give a list with the drives P0 and
    // P1.
    for (int p = 0; p < ports; ++p) s += (p ? ", " : "") + std::string(R"({"drive": )") + disk("P" + std::to_string(p)) + "}";
    return s + "]";
}
const std::string both_pata = R"({"master": )" + disk("PM") + R"(, "slave": )" + disk("PS") + "}";

// Returns the drive's own model text, which shows which simulated drive answered, whatever name
// the driver gave the device.
std::string model_of(dev* d) {
    // An ATA model string has 40 characters, and one more holds the terminator. The padding spaces
    // are cut off below so that the result compares equal to "P0".
    char text[41];
    d->as_cmd_ATA()->model_string(text);
    std::string s(text);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// What a test expects of one device. The number in the name is the position, while index is the
// place in the list, so the two differ as soon as a position is empty.
struct found {
    std::string name, cls, model;
    int index;
    bool operator==(const found& o) const {
        return name == o.name && cls == o.cls && model == o.model && index == o.index;
    }
};
// Lets a failed comparison print the devices in readable form.
std::ostream& operator<<(std::ostream& os, const found& f) {
    return os << "{" << f.name << ", " << f.cls << ", " << f.model << ", index " << f.index << "}";
}

// Keeps the controller's list order, so comparing the result checks the order of discovery too.
std::vector<found> found_on(ctlr& c) {
    std::vector<found> out;
    for (int i = 0; i < c.get_device_count(); ++i) {
        dev* d = c.get_devices()[i];
        out.push_back({d->get_name(), d->class_name(), model_of(d), d->get_index()});
    }
    return out;
}

// Options for one class's chip. ICH5 and ULi get their own IDs, and other variants keep the
// defaults of the options type.
options chip(const std::string& variant, int map) {
    options o;
    o.variant = variant;
    o.map = map;
    if (variant == "ich5") o.device = "0x24D1";
    // The comma operator puts both assignments under the one condition.
    if (variant == "uli") o.vendor = "0x10B9", o.device = "0x5287";
    return o;
}

struct map_row {
    const char* variant;
    int map;
    std::vector<found> flat;  // in list order
};

// The ports alternate between the channels: 0 and 2 are master and slave of channel 0, 1 and 3
// those of channel 1. So the port is channel + 2 * drive, and position 1 (channel 0, drive 1)
// holds P2.
const std::vector<found> ich6_all_serial = {{"SATA Device 0", "Dev_SA", "P0", 0},
                                            {"SATA Device 1", "Dev_SA", "P2", 1},
                                            {"SATA Device 2", "Dev_SA", "P1", 2},
                                            {"SATA Device 3", "Dev_SA", "P3", 3}};

// On ICH5 an odd map swaps the two ports, 4 and 5 put both on channel 0, and 6 and 7 put both on
// channel 1, with the parallel drives on the other channel. In map 0, P1 is named "SATA Device 2"
// but has index 1, because position 1 is empty.
TEST(IchPortMap, EveryMapPutsEachPortAtItsPosition) {
    const map_row rows[] = {
        {"ich5", 0, {{"SATA Device 0", "Dev_SA", "P0", 0}, {"SATA Device 2", "Dev_SA", "P1", 1}}},
        {"ich5", 1, {{"SATA Device 0", "Dev_SA", "P1", 0}, {"SATA Device 2", "Dev_SA", "P0", 1}}},
        {"ich5", 2, {{"SATA Device 0", "Dev_SA", "P0", 0}, {"SATA Device 2", "Dev_SA", "P1", 1}}},
        {"ich5", 3, {{"SATA Device 0", "Dev_SA", "P1", 0}, {"SATA Device 2", "Dev_SA", "P0", 1}}},
        {"ich5", 4, {{"SATA Device 0", "Dev_SA", "P0", 0}, {"SATA Device 1", "Dev_SA", "P1", 1},
                     {"ATA Device 2", "Dev_ATA", "PM", 2}, {"ATA Device 3", "Dev_ATA", "PS", 3}}},
        {"ich5", 5, {{"SATA Device 0", "Dev_SA", "P1", 0}, {"SATA Device 1", "Dev_SA", "P0", 1},
                     {"ATA Device 2", "Dev_ATA", "PM", 2}, {"ATA Device 3", "Dev_ATA", "PS", 3}}},
        {"ich5", 6, {{"ATA Device 0", "Dev_ATA", "PM", 0}, {"ATA Device 1", "Dev_ATA", "PS", 1},
                     {"SATA Device 2", "Dev_SA", "P0", 2}, {"SATA Device 3", "Dev_SA", "P1", 3}}},
        {"ich5", 7, {{"ATA Device 0", "Dev_ATA", "PM", 0}, {"ATA Device 1", "Dev_ATA", "PS", 1},
                     {"SATA Device 2", "Dev_SA", "P1", 2}, {"SATA Device 3", "Dev_SA", "P0", 3}}},
        {"ich6", 0, ich6_all_serial},
        {"ich6", 1, {{"ATA Device 0", "Dev_ATA", "PM", 0}, {"ATA Device 1", "Dev_ATA", "PS", 1},
                     {"SATA Device 2", "Dev_SA", "P1", 2}, {"SATA Device 3", "Dev_SA", "P3", 3}}},
        {"ich6", 2, {{"SATA Device 0", "Dev_SA", "P0", 0}, {"SATA Device 1", "Dev_SA", "P2", 1},
                     {"ATA Device 2", "Dev_ATA", "PM", 2}, {"ATA Device 3", "Dev_ATA", "PS", 3}}},
        {"ich6", 3, {{"SATA Device 0", "Dev_SA", "P0", 0}, {"SATA Device 1", "Dev_SA", "P2", 1},
                     {"ATA Device 2", "Dev_ATA", "PM", 2}, {"ATA Device 3", "Dev_ATA", "PS", 3}}},
        {"uli", 0, ich6_all_serial},
    };
    for (const map_row& row : rows) {
        SCOPED_TRACE(std::string(row.variant) + " map " + std::to_string(row.map));
        options o = chip(row.variant, row.map);
        // ICH5 has two serial ports, the other variants in this table have four.
        o.ports = every_port(std::strcmp(row.variant, "ich5") == 0 ? 2 : 4);
        // The parallel drives are attached in every row, so their absence from a list shows that
        // the map hid them and not that they were missing.
        o.pata = both_pata;
        // Needed by the ULi row, whose class reads SStatus through this window.
        o.bar5 = R"({"value": "0xFEB00000", "size": 1024})";
        std::unique_ptr<sim::machine> m = sim::build_machine(json::parse(machine_text(o)));
        platform::install(&m->backend());
        pci_record rec = record_at(31);
        // A pointer to the ICH5 class serves all the rows, since the ICH6 and ULi classes derive
        // from it.
        std::unique_ptr<ctlr_SA_Intel_ICH5> c;
        if (std::strcmp(row.variant, "ich5") == 0) c = std::make_unique<ctlr_SA_Intel_ICH5>(0, "Intel", &rec);
        else if (std::strcmp(row.variant, "uli") == 0) c = std::make_unique<ctlr_SA_ULi>(0, "ULi", &rec);
        else c = std::make_unique<ctlr_SA_Intel_ICH6>(0, "Intel", &rec);
        // Drops what construction printed, so that the check at the end sees discovery's output
        // alone.
        m->console().captured().clear();
        c->probe_devices(false, 0, nullptr);
        EXPECT_EQ(found_on(*c), row.flat);
        EXPECT_EQ(c->get_port_map(), row.map);
        // Each serial position's device is the drive of the port the class
        // names for it; the slave positions of an ICH5 serial channel
        // outside combined mode are never looked at.
        for (int position = 0; position < 4; ++position) {
            // Position 3, for example, is channel 1, drive 1.
            const int ch = position / 2, drive = position % 2;
            // Empty positions are passed over here, as the comparison with the flat list has
            // already settled which ones hold a device.
            if (dev_SA* d = c->sata_device_at(position)) {
                EXPECT_TRUE(c->has_sata_port(ch, drive));
                EXPECT_EQ(model_of(d), "P" + std::to_string(c->port_at(ch, drive))) << "position " << position;
            }
            if (c->pata_device_at(position)) {
                EXPECT_TRUE(c->is_pata_channel(ch));
            }
        }
        auto* ide = sim::pci_ide::of(m->pci().find(0, 31, 2));
        for (int ch = 0; ch < 2; ++ch) EXPECT_EQ(ide->channel(ch).selected(), 0) << "master selected at the end";
        EXPECT_EQ(m->console().captured(), "") << "discovery prints nothing";
        // The controller goes first, while its machine is still installed, because its destructor
        // uses the platform. The backend is then taken out before the machine itself ends with the
        // loop body.
        c.reset();
        platform::install(nullptr);
    }
}

TEST(IchDiscovery, TheDeviceRegisterEndsOnTheOnlyPositionHeld) {
    // ICH5 map 4: channel 0 serial with port 1 alone, at the slave position.
    {
        options o = chip("ich5", 4);
        o.ports = R"([null, {"drive": )" + disk("P1") + "}]";
        rig<ctlr_SA_Intel_ICH5> r(o);
    // Channel 1 (parallel, empty) is probed; an ICH6 serial channel without
    // a ready position would not be touched at all (below).
        r.c->probe_devices(false, 0, nullptr);
        // Index 0 with the name "SATA Device 1": the only device comes first in the list, yet
        // keeps the number of its slave position.
        EXPECT_EQ(found_on(*r.c), (std::vector<found>{{"SATA Device 1", "Dev_SA", "P1", 0}}));
        // B0h is A0h with bit 4, the drive select, set. Going back to the master would leave an
        // empty position selected.
        EXPECT_EQ(r.ide->channel(0).selected(), 1) << "0xB0 left in the device register";
    }

    // The first rig ended with its block, so the two machines never exist side by side.
    options six = chip("ich6", 0);
    six.ports = R"([{"drive": )" + disk("P0") + "}]";
    rig<ctlr_SA_Intel_ICH6> s(six);
    // Selects the slave on purpose: a probe would write A0h or reset the channel, and either would
    // show.
    platform::outb(0x176, 0xB0);  // channel 1's device register, as someone left it
    s.c->probe_devices(false, 0, nullptr);
    EXPECT_EQ(s.ide->channel(1).selected(), 1) << "a channel with no ready port gets no device-register write";
    EXPECT_TRUE(s.events("ata_reset").size() == 1) << "and no reset: only channel 0 was reset";
}

// The expected DET is indexed by port. Some rows go one past the last port to show what a port
// that does not exist reads as.
struct det_row {
    const char* variant;
    const char* device;
    u32 pcs;
    const char* ports;
    std::vector<u32> det;  // of ports 0, 1, ...
};

// DET is 3 for an enabled port with a drive, 0 for an enabled empty one and 4 for one that is
// disabled or does not exist. With ICH6 and 0xB, bit 2 is clear, so port 2 reads 4 despite its
// drive. ESB2 has the enables of ports 4 and 5 at bits 8 and 9: 0x10F turns on port 4 but not port
// 5, and 0x20E the reverse.
TEST(IchSStatus, PortControlBitsGiveEachPortsDet) {
    const std::string d = R"({"drive": )" + disk("D") + "}";
    // The rows keep pointers into these strings, so the strings have to stay alive and unchanged
    // as long as the rows are used.
    const std::string p4 = "[" + d + ", null, " + d + "]";
    const std::string p6 = "[" + d + ", null, null, null, " + d + ", " + d + "]";
    const det_row rows[] = {
        {"ich5", "0x24D1", 0x3, "[{\"drive\": {\"model\": \"ata_disk\"}}]", {3, 0, 4}},
        {"ich5", "0x24D1", 0x2, "[{\"drive\": {\"model\": \"ata_disk\"}}]", {4, 0, 4}},
        {"ich6", "0x2652", 0xB, p4.c_str(), {3, 0, 4, 0, 4}},
        {"ich8", "0x2922", 0x3F, p6.c_str(), {3, 0, 0, 0, 3, 3, 4}},
        {"ich8", "0x2922", 0x1E, p6.c_str(), {4, 0, 0, 0, 3, 4, 4}},
        {"esb2", "0x2681", 0x10F, p6.c_str(), {3, 0, 0, 0, 3, 4, 4}},
        {"esb2", "0x2681", 0x20E, p6.c_str(), {4, 0, 0, 0, 4, 3, 4}},
    };
    for (const det_row& row : rows) {
        SCOPED_TRACE(std::string(row.variant) + " pcs " + std::to_string(row.pcs));
        options o = chip(row.variant, 0);
        o.device = row.device;
        o.ports = row.ports;
        o.extra = ", \"pcs\": " + std::to_string(row.pcs);
        // Only the rig's machine is used, and the class that belongs to the variant is built by
        // hand below.
        rig<ctlr_SA_Intel_ICH6> r(o, false);
        pci_record rec = record_at(31);
        std::unique_ptr<ctlr_SA_Intel_ICH5> c;
        if (std::strcmp(row.variant, "ich5") == 0) c = std::make_unique<ctlr_SA_Intel_ICH5>(0, "Intel", &rec);
        else if (std::strcmp(row.variant, "ich6") == 0) c = std::make_unique<ctlr_SA_Intel_ICH6>(0, "Intel", &rec);
        else if (std::strcmp(row.variant, "ich8") == 0) c = std::make_unique<ctlr_SA_Intel_ICH8>(0, "Intel", &rec);
        else c = std::make_unique<ctlr_SA_Intel_ESB2>(0, "Intel", &rec);
        for (size_t p = 0; p < row.det.size(); ++p) EXPECT_EQ(c->read_sstatus(static_cast<int>(p)), row.det[p]) << p;
        // SError and SControl have no counterpart in the port control bits and read as zero.
        EXPECT_EQ(c->read_serror(0), 0u);
        EXPECT_EQ(c->read_scontrol(0), 0u);
        c.reset();
    }
}

// Unlike the Intel classes above, which make up only the DET field, this one returns the register
// itself with speed and power state.
TEST(IchSStatus, TheULiReadsEachPortsSStatusWholeThroughItsWindow) {
    options o = chip("uli", 0);
    o.ports = R"([{"drive": )" + disk("P0") + R"(}, null, {"drive": )" + disk("P2") + R"(, "link": {"gen": 1}}])";
    o.bar5 = R"({"value": "0xFEB00000", "size": 1024})";
    rig<ctlr_SA_ULi> r(o);
    EXPECT_TRUE(r.c->window_mapped());
    // From the right: DET 3 is a link, speed 2 is the second generation and 1 is the active power
    // state. Port 2, limited to generation 1, gives 113h.
    EXPECT_EQ(r.c->read_sstatus(0), 0x123u);
    EXPECT_EQ(r.c->read_sstatus(1), 0x0u);
    EXPECT_EQ(r.c->read_sstatus(2), 0x113u);
    // A missing port reads 0 here, where the ICH classes return 4.
    EXPECT_EQ(r.c->read_sstatus(4), 0x0u) << "no such port";
    r.c->probe_devices(false, 0, nullptr);
    EXPECT_EQ(r.c->get_device_count(), 2);
    // The memory space the BIOS left off was turned on, from the word as
    // left; nothing else was written to the command register.
    EXPECT_EQ(r.config_writes(4), (std::vector<std::pair<u32, u64>>{{0x0007, r.config_writes(4).at(0).second}}));
}

TEST(IchSStatus, AULiWithoutAMemoryWindowSeesNoLinks) {
    // The second value has bit 0 set, which marks an I/O BAR, and that cannot be mapped as memory.
    for (const char* bar5 : {"0", R"({"value": "0xE001", "size": 16})"}) {
        SCOPED_TRACE(bar5);
        options o = chip("uli", 0);
        o.ports = R"([{"drive": )" + disk("P0") + "}]";
        o.bar5 = bar5;
        rig<ctlr_SA_ULi> r(o);
        EXPECT_FALSE(r.c->window_mapped());
        EXPECT_EQ(r.c->read_sstatus(0), 0u);
        // Without a window SStatus reads 0, which means no link, so the drive on port 0 is not
        // looked for.
        EXPECT_EQ(r.c->probe_devices(false, 0, nullptr), nullptr);
        EXPECT_TRUE(r.events("dpmi_map").empty());
        EXPECT_TRUE(r.config_writes(4).empty()) << "no memory space to turn on";
    }
}

// The class has no SControl register to write, so it acts on the value's meaning through the port
// enable bits at 0x92. Those bits are shared by all the ports, so each write has to keep the
// others as they are.
TEST(IchScontrol, OneIsAPulseOfTheEnableBitFourClearsItOthersWriteNothing) {
    options o = chip("ich6", 0);
    o.ports = R"([null, {"drive": )" + disk("P1") + "}]";
    rig<ctlr_SA_Intel_ICH6> r(o);
    r.m->log().clear();
    r.c->write_scontrol(1, 0);
    EXPECT_TRUE(r.config_writes(0x92).empty());
    r.c->write_scontrol(1, 1);
    auto pulse = r.config_writes(0x92);
    ASSERT_EQ(pulse.size(), 2u);
    // 2Dh is 0010 1101: enable bit 1 is clear, while bits 0, 2 and 3 keep the other ports on. The
    // second write adds bit 1 again, which gives 2Fh.
    EXPECT_EQ(pulse[0].first, 0x2Du) << "port 1 off (present bit 5 as read)";
    EXPECT_EQ(pulse[1].first, 0x2Fu);
    // The times are in nanoseconds, so the pulse has to last at least 1 ms and less than 2 ms.
    EXPECT_GE(pulse[1].second - pulse[0].second, 1000000u) << "1 ms apart";
    EXPECT_LT(pulse[1].second - pulse[0].second, 2000000u);
    // The link needs time to come up after the pulse, and the simulated clock moves only when it
    // is told to.
    r.m->clock().advance_to(r.m->clock().now() + 20 * sim::ns_per_ms);
    EXPECT_EQ(r.c->read_sstatus(1), 3u) << "the link came back";
    EXPECT_TRUE(r.chip->answering(1));

    r.m->log().clear();
    r.c->write_scontrol(1, 4);
    auto off = r.config_writes(0x92);
    ASSERT_EQ(off.size(), 1u);
    // Only the four enable bits are compared, as the present bits above them may change once the
    // port is off.
    EXPECT_EQ(off[0].first & 0x0F, 0x0Du);
    EXPECT_EQ(r.c->read_sstatus(1), 4u);
    // Port 1 is the master of channel 1, whose status register is at 177h.
    EXPECT_EQ(platform::inb(0x177), 0x7F) << "the port's drive is off its link";
    EXPECT_EQ(platform::inl(0xCF8), 0u) << "the configuration address is cleared after";
}

TEST(IchReset, ASerialChannelIsResetByItsPortsEnableBitsAParallelOneNotAtAll) {
    options o = chip("ich6", 2);  // channel 1 parallel
    o.ports = R"([{"drive": )" + disk("P0") + R"(}, null, {"drive": )" + disk("P2") + "}]";
    o.pata = both_pata;
    rig<ctlr_SA_Intel_ICH6> r(o);
    r.m->log().clear();
    // A result of 1 means that no reset was done. The two checks below make sure that nothing was
    // tried first.
    EXPECT_EQ(r.c->hard_reset(1), 1);
    EXPECT_TRUE(r.events("pci_config_write").empty());
    EXPECT_TRUE(r.events("ata_reset").empty());
    const u64 before = r.m->clock().now();
    EXPECT_EQ(r.c->hard_reset(0), 0) << "both ports pulsed, the drives signed on";
    EXPECT_EQ(r.config_writes(0x92).size(), 4u) << "ports 0 and 2, off and on";
    EXPECT_LT(r.m->clock().now() - before, 50 * sim::ns_per_ms);
    // Channels are numbered 0 and 1, so 2 is refused like a channel that cannot be reset.
    EXPECT_EQ(r.c->hard_reset(2), 1) << "no such channel";
}

// --- interrupts

TEST(IchInterrupts, CompatibilityChannelsWithDevicesEndExclusive) {
    options o = chip("ich6", 0);
    o.ports = R"([{"drive": )" + disk("P0") + "}]";
    rig<ctlr_SA_Intel_ICH6> r(o);
    // Construction hooks both compatibility lines, before it is known which channels hold a
    // device.
    ASSERT_NE(irq_chains[14], nullptr);
    ASSERT_NE(irq_chains[15], nullptr);
    EXPECT_FALSE(irq_exclusive[14]);
    // Discovery decides which line becomes exclusive, so the flags are compared before and after
    // it.
    r.c->probe_devices(false, 0, nullptr);
    EXPECT_TRUE(irq_exclusive[14]) << "channel 0 holds a device";
    EXPECT_EQ(irq_chains[14]->owner, r.c.get());
    EXPECT_FALSE(irq_exclusive[15]) << "channel 1 has none and stays chained";
    r.c.reset();
    // The destructor takes out the exclusive hook as well as the chained one.
    EXPECT_EQ(irq_chains[14], nullptr);
    EXPECT_EQ(irq_chains[15], nullptr);
}

TEST(IchInterrupts, ANativeFunctionSharesItsLevelLineChained) {
    options o = chip("ich6", 0);
    // This programming interface puts both channels in native mode, so they share the function's
    // PCI line, here IRQ 11.
    o.prog_if = "0x8F";
    o.ports = R"([{"drive": )" + disk("P0") + R"(}, {"drive": )" + disk("P1") + "}]";
    rig<ctlr_SA_Intel_ICH6> r(o);
    r.c->probe_devices(false, 0, nullptr);
    EXPECT_EQ(r.c->get_device_count(), 2);
    ASSERT_NE(irq_chains[11], nullptr);
    EXPECT_EQ(irq_chains[11]->owner, r.c.get());
    EXPECT_EQ(irq_chains[11]->next, nullptr) << "one hook for both channels";
    // Other PCI devices may be on the same line, and an exclusive hook would keep their handlers
    // from being called.
    EXPECT_FALSE(irq_exclusive[11]);
    EXPECT_EQ(irq_chains[14], nullptr);
}

// The bus master's interrupt bit tells only that a channel interrupted, not which drive. The
// service therefore takes the drive select bit as the answer and marks that drive's device.
TEST(IchInterrupts, TheServiceTakesTheDispatchedLinesChannelsAndRoutesByTheDeviceRegister) {
    options o = chip("ich6", 2);  // channel 0 serial (P0 master, P2 slave), channel 1 parallel
    o.ports = R"([{"drive": )" + disk("P0") + R"(}, null, {"drive": )" + disk("P2") + "}]";
    o.pata = R"({"master": )" + disk("PM") + "}";
    rig<ctlr_SA_Intel_ICH6> r(o);
    r.c->probe_devices(false, 0, nullptr);
    dev_SA* master = r.c->sata_device_at(0);
    dev_SA* slave = r.c->sata_device_at(1);
    dev_ATA* pata = r.c->pata_device_at(2);
    ASSERT_TRUE(master && slave && pata);
    r.c->enable_interrupts(0);
    r.c->enable_interrupts(1);
    // The slave comes first, so that the second pass also shows the routing changing back to the
    // master.
    for (int selected : {1, 0}) {
        SCOPED_TRACE(selected);
        // Both flags are cleared on each pass, otherwise a mark left by the pass before could
        // satisfy the checks.
        master->clear_interrupt();
        slave->clear_interrupt();
        r.c->write_register(0, 6, selected ? 0xB0 : 0xA0);
        r.ide->bus_master(0).interrupt();
        // Asking with the wrong line has to leave the interrupt pending, as the next call still
        // needs to find it.
        EXPECT_EQ(r.c->service_interrupt(15), 0) << "channel 0 is on IRQ 14";
        EXPECT_EQ(r.c->service_interrupt(14), 1);
        EXPECT_EQ(slave->interrupt_pending() != 0, selected == 1);
        EXPECT_EQ(master->interrupt_pending() != 0, selected == 0);
        // The service has to clear the bus master's bit even though it reports to a device, or the
        // same interrupt would be found again.
        EXPECT_EQ(r.c->bm_interrupt_pending(0), 0);
    }
    pata->clear_interrupt();
    r.c->write_register(1, 6, 0xA0);
    r.ide->bus_master(1).interrupt();
    EXPECT_EQ(r.c->service_interrupt(15), 1);
    EXPECT_NE(pata->interrupt_pending(), 0u);
    // The parallel channel's slave position floats: 0xFF, nobody is told.
    pata->clear_interrupt();
    r.c->write_register(1, 6, 0xB0);
    r.ide->bus_master(1).interrupt();
    // The interrupt still counts as handled, since it came from this channel, and its bit is
    // cleared although no device was marked.
    EXPECT_EQ(r.c->service_interrupt(15), 1);
    EXPECT_EQ(pata->interrupt_pending(), 0u);
    EXPECT_EQ(r.c->bm_interrupt_pending(1), 0);
}

// --- devices

TEST(IchDevices, AttachTakesAChannelsPositionAndRefusesOtherChannels) {
    // Map 2 makes channel 0 serial and channel 1 parallel, so both kinds of device can be attached
    // to one controller.
    options o = chip("ich6", 2);
    rig<ctlr_SA_Intel_ICH6> r(o);
    // The channels just outside the range on either side are refused with null.
    EXPECT_EQ(r.c->attach_device("Dev_SA", 2, 0), nullptr);
    EXPECT_EQ(r.c->attach_device("Dev_SA", -1, 0), nullptr);
    dev* d = r.c->attach_device("Dev_SA", 0, 2);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->get_name(), "SATA Device 1") << "drive 2 is the slave position";
    EXPECT_EQ(r.c->sata_device_at(1), d->as_dev_SA());
    EXPECT_EQ(r.c->attach_device("Dev_ATA", 0, 0), nullptr) << "channel 0 is serial: it takes dev_SA objects only";
    dev* a = r.c->attach_device("Dev_ATA", 1, 1);
    ASSERT_NE(a, nullptr);
    EXPECT_STREQ(a->get_name(), "ATA Device 3");
    EXPECT_EQ(r.c->get_device_count(), 2);
    // Drive 1 names the same slave position that drive 2 took above, so the new device replaces
    // the old one and the count stays at 2.
    EXPECT_EQ(r.c->attach_device("Dev_SA", 0, 1)->get_index(), 1) << "a replacement keeps the count";
    EXPECT_EQ(r.c->get_device_count(), 2);
}

struct name_row {
    const char* cls;
    const char* name;
    int length;
};

// Five controllers are built on the same function at once. None of them is probed, since only
// their names and casts are of interest.
TEST(IchDevices, EachClassAnswersItsNameAndCasts) {
    options o = chip("ich6", 0);
    rig<ctlr_SA_Intel_ICH6> r(o, false);
    pci_record rec = record_at(31);
    ctlr_SA_Intel_ICH5 ich5(0, "a", &rec);
    ctlr_SA_Intel_ICH6 ich6(1, "b", &rec);
    ctlr_SA_Intel_ICH8 ich8(2, "c", &rec);
    ctlr_SA_Intel_ESB2 esb2(3, "d", &rec);
    ctlr_SA_ULi uli(4, "e", &rec);
    const struct {
        ctlr* c;
        const char* name;
        int length;
    } rows[] = {{&ich5, "Ctlr_SA_Intel_ICH5", 18}, {&ich6, "Ctlr_SA_Intel_ICH6", 18}, {&ich8, "Ctlr_SA_Intel_ICH8", 18},
                {&esb2, "Ctlr_SA_Intel_ESB2", 18}, {&uli, "Ctlr_SA_ULi", 11}};
    for (const auto& row : rows) {
        EXPECT_STREQ(row.c->class_name(), row.name);
        EXPECT_EQ(row.c->class_name_length(), row.length);
        // Each class derives from the ICH5 class, directly or further down, and a cast to a base
        // has to give back the same object.
        EXPECT_EQ(row.c->as_ctlr_SA_Intel_ICH5(), row.c) << row.name;
        EXPECT_NE(row.c->as_ctlr_SA(), nullptr);
    }
    // A cast goes only towards the bases: an ICH5 object is not an ICH6 one, while ICH8 and ULi
    // objects are.
    EXPECT_EQ(ich5.as_ctlr_SA_Intel_ICH6(), nullptr);
    EXPECT_EQ(ich8.as_ctlr_SA_Intel_ICH6(), &ich8);
    EXPECT_EQ(esb2.as_ctlr_SA_Intel_ICH8(), &esb2);
    EXPECT_EQ(esb2.as_ctlr_SA_Intel_ESB2(), &esb2);
    EXPECT_EQ(uli.as_ctlr_SA_ULi(), &uli);
    EXPECT_EQ(uli.as_ctlr_SA_Intel_ICH6(), &uli);
}

// The drive on port 0 stays busy after IDENTIFY DEVICE (ECh). Channel 0 has to give up after its
// limits without taking channel 1's drive down with it.
TEST(IchFaults, BusyForEverAtAChannelsEndCostsItsLimitsAndTheNextChannelIsProbed) {
    options o = chip("ich6", 0);
    o.ports = R"([{"drive": )" + disk("P0", R"(, "faults": [{"command": "0xEC", "kind": "busy"}])") +
              R"(}, {"drive": )" + disk("P1") + "}]";
    rig<ctlr_SA_Intel_ICH6> r(o);
    r.c->probe_devices(false, 0, nullptr);
    // Channel 0: 5 s of IDENTIFY, then at most 5 s for BSY to clear.
    std::printf("busy port: discovery ended at %.3f s of virtual time\n", r.virtual_s());
    // The two waits of 5 s make the lower limit, and the remaining 1.5 s is for normal work,
    // including the probe of channel 1.
    EXPECT_GT(r.virtual_s(), 10.0);
    EXPECT_LT(r.virtual_s(), 11.5);
    // The busy drive is not listed, so P1 gets index 0 while its name keeps position 2.
    EXPECT_EQ(found_on(*r.c), (std::vector<found>{{"SATA Device 2", "Dev_SA", "P1", 0}}));
}

// Bit 10 of the command register holds back INTx. It is cleared at construction and set again by
// the destructor, and if the BIOS left it clear the register is not written at all.
TEST(IchFaults, InterruptDisableIsClearedForTheControllersLifeAndPutBack) {
    for (const char* command : {"0x0405", "0x0005"}) {
        SCOPED_TRACE(command);
        options o = chip("ich6", 0);
        o.prog_if = "0x8F";  // native: the channels interrupt through INTx
        o.command = command;
        o.ports = R"([{"drive": )" + disk("P0") + "}]";
        rig<ctlr_SA_Intel_ICH6> r(o);
        const bool was_set = std::strcmp(command, "0x0405") == 0;
        auto writes = r.config_writes(4);
        ASSERT_EQ(writes.size(), was_set ? 1u : 0u);
        if (was_set) {
            // 0405h without bit 10 is 0005h, so the I/O and bus master enables are kept.
            EXPECT_EQ(writes[0].first, 0x0005u);
        }
        r.c->probe_devices(false, 0, nullptr);
        EXPECT_EQ(r.c->get_device_count(), 1);
        // A lost interrupt would show here as a command that runs into its time limit.
        EXPECT_LT(r.virtual_s(), 1.0) << "IDENTIFY was not left waiting for an interrupt";
        r.c.reset();
        writes = r.config_writes(4);
        // The log was not cleared in between, so the count of 2 includes the write from
        // construction, and entry 1 is the one that puts the bit back.
        ASSERT_EQ(writes.size(), was_set ? 2u : 0u);
        if (was_set) {
            EXPECT_EQ(writes[1].first, 0x0405u);
        }
    }
}

}  // namespace
