// The Marvell four-port controller against the chip model: the chip reset at
// construction, register access through the window, discovery of port drives
// and of drives behind port multipliers, multiplier port selection, polled
// interrupts, basic DMA both ways, and a window that cannot be used.
#include "mv7042_rig.h"

#include <algorithm>
#include <cstring>

#include "ata/dev_SA.h"
#include "ctlr/ide_registers.h"

namespace {

using namespace mvrig;
using namespace ata_register;

// The result keeps log order, so an index into it tells which write came first. It reaches back to
// the last clearing of the log; without one, the writes made by the constructor are counted too.
std::vector<json> writes_at(const rig& r, u32 offset) {
    std::vector<json> out;
    for (const json& e : r.events("mv7042_write"))
        if (e["offset"].get<u32>() == offset) out.push_back(e);
    return out;
}

// The registers a multiplier was asked for, as "port:register" words.
std::vector<std::string> pm_accesses(const rig& r, const std::string& access) {
    // The words keep log order; register 2 of multiplier port 0 reads "0:2". An event without an
    // "access" entry counts as "" and is left out when "write" is asked for.
    std::vector<std::string> out;
    for (const json& e : r.events("pm_register"))
        if (e.value("access", "") == access)
            out.push_back(std::to_string(e["port"].get<int>()) + ":" + std::to_string(e["register"].get<int>()));
    return out;
}

// A null list gives an empty result whatever the device count says. The names are copied into
// strings, so a result can still be compared after a later probe has replaced the devices.
std::vector<std::string> names(rig& r) {
    std::vector<std::string> out;
    dev** list = r.c->get_devices();
    for (int i = 0; list && i < r.c->get_device_count(); ++i) out.push_back(list[i]->get_name());
    return out;
}

// The reset write is held back until the chip model has drained. If it never drains, the wait ends
// after 5 to 7 s and the reset is written all the same; the model then logs no reset and counts
// one fault.
TEST(Mv7042, ConstructionResetsTheChipAfterTheMasterDrained) {
    struct row {
        const char* name;
        std::string chip;
        bool reset_taken;
        u64 min_ns, max_ns;  // from construction to the global reset write
    } rows[] = {
        {"idle", "{}", true, 0, 100 * sim::ns_per_us},
        {"draining", R"({"drain_us": 3000})", true, 3000 * sim::ns_per_us, 4100 * sim::ns_per_us},
        {"never empty", R"({"never_empty": true})", false, 5 * sim::ns_per_s, 7 * sim::ns_per_s},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        options o;
        o.chip = w.chip;
        o.ports = "[{\"drive\": " + disk() + "}]";
        rig r(o);
        std::vector<json> main = writes_at(r, 0xD30);
        // This check has to be fatal, because the lines below index up to main[2].
        ASSERT_EQ(main.size(), 3u) << "stop, reset, release";
        EXPECT_EQ(main[0]["value"], 0x4);
        // 0x14 is bits 2 and 4 together. The stop write sets bit 2 alone, the reset write keeps it
        // set while adding bit 4, and the release drops both in one write.
        EXPECT_EQ(main[1]["value"].get<u32>() & 0x14, 0x14u);
        EXPECT_EQ(main[2]["value"].get<u32>() & 0x14, 0u);
        // Both times come from the log, so the span runs from the stop write to the reset write
        // and leaves out what the constructor did earlier. The draining row needs at least 3000 us
        // and may overshoot by 1100 us.
        const u64 waited = main[1]["t_ns"].get<u64>() - main[0]["t_ns"].get<u64>();
        EXPECT_GE(waited, w.min_ns);
        EXPECT_LE(waited, w.max_ns);
        EXPECT_EQ(r.events("mv7042_global_reset").size(), w.reset_taken ? 1u : 0u);
        EXPECT_EQ(r.chip->faults_seen(), w.reset_taken ? 0u : 1u);
        // Every port is reset through SControl, and its errors cleared.
        for (u32 p = 0; p < 4; ++p) {
            // Port blocks start at 0x22000 and lie 0x2000 apart, which puts the SControl of port 3
            // at 0x28308.
            std::vector<json> sctl = writes_at(r, 0x22000 + 0x2000 * p + 0x308);
            ASSERT_EQ(sctl.size(), 2u);
            // The low four bits of SControl are DET: 1 starts a COMRESET and 0 ends it. A port
            // left at 0xF301 would stay in reset, so the order of the two values matters as much
            // as their number.
            EXPECT_EQ(sctl[0]["value"], 0xF301);
            EXPECT_EQ(sctl[1]["value"], 0xF300);
            ASSERT_EQ(writes_at(r, 0x22000 + 0x2000 * p + 0x0C).back()["value"], 0xFDDFF198u);
        }
        EXPECT_EQ(r.m->pci().find(0, 4, 0)->word(0x04) & 0x7, 0x7) << "I/O, memory and bus mastering on";
    }
}

// Shadow registers lie 4 bytes apart from +0x100 of the port block. For lba_high, register 5, on
// chip port 1 that gives 0x22000 + 0x2000 + 0x100 + 5 * 4 = 0x24114. The data register takes a
// 16-bit access, the other rows a single byte.
TEST(Mv7042, RegisterNumbersReachTheShadowRegisters) {
    options o;
    o.ports = "[{\"drive\": " + disk() + "}, {\"drive\": " + disk() + "}]";
    rig r(o);
    struct row {
        int port;
        unsigned reg;
        int value;
        u32 offset;
        int width;
    } rows[] = {
        {0, data, 0x1234, 0x22100, 2},
        {1, features, 0x5A, 0x24104, 1},
        {1, lba_high, 0x96, 0x24114, 1},
        {0, device, 0xE0, 0x22118, 1},
        {1, device_control, 0x02, 0x24120, 1},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.offset);
        // Without this the count of 1 below would include the writes of construction and of the
        // rows before.
        r.m->log().clear();
        EXPECT_EQ(r.c->write_register(w.port, w.reg, w.value), w.value);
        std::vector<json> got = r.events("mv7042_write");
        ASSERT_EQ(got.size(), 1u) << "no multiplier: nothing but the register itself";
        EXPECT_EQ(got[0]["offset"], w.offset);
        EXPECT_EQ(got[0]["width"], w.width);
        EXPECT_EQ(got[0]["value"], w.value);
    }
    // Other register numbers and chip ports of 4 or more touch nothing.
    r.m->log().clear();
    // An accepted write answers the value written, as the rows above show, and a refused one
    // answers 0. The values passed here are nonzero so that the two answers differ.
    EXPECT_EQ(r.c->write_register(0, 9, 1), 0);
    EXPECT_EQ(r.c->write_register(4, status, 0xEC), 0);
    EXPECT_EQ(r.c->read_register(4, status), 0);
    EXPECT_EQ(r.c->write_register(-1, status, 0xEC), 0);
    EXPECT_TRUE(r.events("mv7042_write").empty());
}

// A drive's name carries its port value: the multiplier port from bit 8 up, the chip port below
// it. Multiplier port 2 on chip port 1 is 2 << 8 | 1 = 0x201, or 513. Drives directly on chip
// ports are listed first, so port 3 comes ahead of the multiplier on port 1.
TEST(Mv7042, DiscoveryFindsPortDrivesFirstAndDrivesBehindTheMultiplier) {
    options o;
    o.ports = "[{\"drive\": " + disk("DISK ON PORT 0") + "}, " +
              multiplier("0x47261095", 2,
                         pm_ports(6, {{0, disk("DISK ON PM 0")}, {2, disk("SATA DISK ON PM 2")}})) +
              ", null, {\"drive\": " + disk("DISK ON PORT 3") + "}]";
    rig r(o);
    dev** list = r.probe();
    ASSERT_NE(list, nullptr);
    // Multiplier port 0 of chip port 1 is port value 1; port 2 is 0x201.
    EXPECT_EQ(names(r), (std::vector<std::string>{"SATA Device 0", "SATA Device 3", "SATA Device 1",
                                                  "SATA Device 513"}));
    std::vector<int> indexes, ports;
    // Index and port value are separate numbers. They agree for the first three drives here and
    // part at the last, which has index 2 but port 0x201, so neither can stand in for the other.
    for (int i = 0; i < r.c->get_device_count(); ++i) {
        indexes.push_back(list[i]->get_index());
        ports.push_back(static_cast<int>(list[i]->as_dev_SA()->port()));
    }
    EXPECT_EQ(indexes, (std::vector<int>{0, 3, 1, 2})) << "numbered in the order they were found";
    EXPECT_EQ(ports, (std::vector<int>{0, 3, 1, 0x201}));
    // The model has 6 device ports, yet 4 are counted: this identifier at revision 2 gets fewer
    // than it reports.
    EXPECT_EQ(r.c->pm_port_count_of(1), 4);
    EXPECT_EQ(r.c->pm_devices_found(), 2);
    // Each drive got its IDENTIFY, the one behind port 2 through PM port 2.
    for (auto at : {std::pair<int, int>{0, -1}, {1, 0}, {1, 2}, {3, -1}}) {
        // A second value of -1 asks for the drive attached straight to the chip port.
        sim::ata_device* d = r.drive(at.first, at.second);
        ASSERT_NE(d, nullptr);
        ASSERT_FALSE(d->commands().empty());
        EXPECT_EQ(d->commands().back().command, 0xEC);
    }
    EXPECT_EQ(r.chip->faults_seen(), 0u);
}

// For an unknown identifier the count is GSCR[2] as read, and for the 3726 it is 5 even when
// GSCR[2] says 3. The 4726 loses ports by revision: 6 become 4 at revision 2 and 5 at revision 1.
// The last row pins the low end, where a report of 1 must give 0 and not a negative or wrapped
// count.
TEST(Mv7042, MultiplierPortCountFollowsItsIdAndRevision) {
    struct row {
        const char* name;
        const char* gscr0;
        int revision;
        int device_ports;  // GSCR[2]
        int probed;
    } rows[] = {
        {"4726 revision 2", "0x47261095", 2, 6, 4},
        {"4726 revision 1", "0x47261095", 1, 6, 5},
        {"3726, whatever GSCR[2] says", "0x37261095", 0, 3, 5},
        {"another multiplier", "0x12345678", 0, 3, 3},
        {"4726 reporting one port", "0x47261095", 2, 1, 0},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        options o;
        o.ports = "[null, " + multiplier(w.gscr0, w.revision, pm_ports(w.device_ports, {})) + "]";
        rig r(o);
        EXPECT_EQ(r.probe(), nullptr);
        EXPECT_EQ(r.c->pm_port_count_of(1), w.probed);
        std::vector<std::string> want;
        // A count of 3 expects 0:2, 0:2, 1:2, 1:2, 2:2, 2:2. The comparison is exact, so it fails
        // if a port past the count is reset, or if a second port is started before the first is
        // released.
        for (int j = 0; j < w.probed; ++j) {
            want.push_back(std::to_string(j) + ":2");  // COMRESET
            want.push_back(std::to_string(j) + ":2");  // release
        }
        std::vector<std::string> scontrol;
        for (const std::string& a : pm_accesses(r, "write"))
            if (a.back() == '2') scontrol.push_back(a);
        EXPECT_EQ(scontrol, want);
    }
}

// The discovery has to carry on after a fault: when the drive on multiplier port 2 stays busy, the
// one on port 0 is still found. Only when the multiplier itself does not answer are there no
// drives at all.
TEST(Mv7042, MultiplierFaultsCostOnlyTheirOwnPorts) {
    struct row {
        const char* name;
        std::string pm_extra;      // added to the multiplier
        std::string drive2_extra;  // added to the drive on multiplier port 2
        std::vector<std::string> found;
        double min_s, max_s;  // virtual time of the discovery
    } rows[] = {
        {"empty ports are passed by", "", "", {"SATA Device 1", "SATA Device 513"}, 0, 1},
        {"busy multiplier commands: no ports", R"(, "faults": [{"kind": "busy", "command": "0xE4", "count": -1}])", "",
         {}, 10, 13},
        {"a drive busy after its reset is skipped", "",
         R"(, "faults": [{"command": "reset", "kind": "busy", "skip": 1, "count": -1}])", {"SATA Device 1"}, 20, 22},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        options o;
        o.ports = "[null, " +
                  multiplier("0x47261095", 2, pm_ports(6, {{0, disk()}, {2, disk("DISK", w.drive2_extra)}}),
                             w.pm_extra) +
                  "]";
        rig r(o);
        // The clock is read after the rig is built, so the resets and waits of construction do not
        // count towards the limits.
        const u64 start = r.now();
        r.probe();
        const double took = static_cast<double>(r.now() - start) / sim::ns_per_s;
        EXPECT_EQ(names(r), w.found);
        // The lower limit catches a discovery that gives up too early, the upper one a discovery
        // that waits again for ports it should have dropped.
        EXPECT_GE(took, w.min_s);
        EXPECT_LE(took, w.max_s);
    }
}

// The multiplier drive count has to start again from zero, or it would reach 2 after the second
// probe and the drives would use up the limit for multiplier drives without being there.
TEST(Mv7042, ASecondDiscoveryReplacesEveryDrive) {
    options o;
    o.ports = "[{\"drive\": " + disk() + "}, " + multiplier("0x47261095", 2, pm_ports(6, {{2, maker()}})) + "]";
    rig r(o);
    r.probe();
    const std::vector<std::string> first = names(r);
    r.probe();
    EXPECT_EQ(names(r), first);
    EXPECT_EQ(names(r), (std::vector<std::string>{"SATA Device 0", "Corvane SATA Device 513"}));
    EXPECT_EQ(r.c->pm_devices_found(), 1);
}

// Valid numbers are 0 up to the count less one, plus 15. With two ports, 1 is selected while 2,
// the first number out of range, and 3 answer the count and leave the low four bits of the
// interface control alone.
TEST(Mv7042, SelectionOnlyReachesPortsTheMultiplierHas) {
    options o;
    o.ports = "[null, " + multiplier("0x12345678", 0, pm_ports(2, {{1, disk()}})) + "]";
    rig r(o);
    r.probe();
    ASSERT_EQ(r.c->pm_port_count_of(1), 2);
    const u32 ifctl = 0x24344;
    r.c->select_pm_port(1, 1);
    EXPECT_EQ(r.chip->port(1).interface_control() & 0xF, 1u);
    r.m->log().clear();
    EXPECT_EQ(r.c->select_pm_port(1, 3), 2u) << "answers the port count";
    EXPECT_EQ(r.c->select_pm_port(1, 2), 2u);
    EXPECT_TRUE(writes_at(r, ifctl).empty());
    EXPECT_EQ(r.chip->port(1).interface_control() & 0xF, 1u);
    EXPECT_EQ(r.c->select_pm_port(1, 15) & 0xF, 15u) << "the control port is always there";
    // A plain port value selects multiplier port 0 once the port has a multiplier.
    r.c->read_register(1, status);
    // The field held 15 from the selection before, so a 0 here shows that the register read itself
    // made the selection.
    EXPECT_EQ(r.chip->port(1).interface_control() & 0xF, 0u);
    // A chip port without a multiplier keeps its interface control.
    r.m->log().clear();
    r.c->read_register(0, status);
    EXPECT_TRUE(writes_at(r, 0x22344).empty());
}

// The link is looked at twice. One that comes up after 4 ms is missed by the first look and caught
// by the second at 5 ms; one that needs 40 ms is missed by both and its drive is not created.
TEST(Mv7042, LinkMustBeEstablishedAtOnceOrFiveMillisecondsLater) {
    struct row {
        const char* name;
        std::string link;
        bool found;
    } rows[] = {
        {"established", "{}", true},
        {"DET 1, then 3", R"({"up_ms": 4})", true},
        {"DET 1 both times", R"({"no_link": true})", false},
        {"too slow", R"({"up_ms": 40})", false},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        options o;
        o.ports = "[{\"drive\": " + disk() + ", \"link\": " + w.link + "}]";
        rig r(o);
        r.probe();
        EXPECT_EQ(r.c->get_device_count(), w.found ? 1 : 0);
    }
}

// Three multipliers with 11 drives each offer 33, three more than the limit. The first two use up
// 22, so the 30th drive is the eighth on chip port 2, at multiplier port 7, and ports 8 to 10 must
// go without IDENTIFY.
TEST(Mv7042, TheThirtyFirstDriveBehindMultipliersIsNotCreated) {
    std::vector<std::pair<int, std::string>> eleven;
    for (int j = 0; j < 11; ++j) eleven.push_back({j, disk()});
    const std::string pm = multiplier("0x12345678", 0, pm_ports(11, eleven));
    options o;
    o.ports = "[" + pm + ", " + pm + ", " + pm + "]";
    rig r(o);
    r.probe();
    EXPECT_EQ(r.c->pm_devices_found(), 30);
    EXPECT_EQ(r.c->get_device_count(), 30);
    EXPECT_TRUE(r.drive(2, 7)->commands().size() > 0) << "the 30th drive was identified";
    for (int j = 8; j < 11; ++j) {
        bool identified = false;
        for (const auto& c : r.drive(2, j)->commands()) identified |= c.command == 0xEC;
        EXPECT_FALSE(identified) << "pm port " << j;
    }
}

TEST(Mv7042, MakersDriveBehindMultiplierCarriesItsPortValueOnEveryAccess) {
    options o;
    o.ports = "[null, " + multiplier("0x47261095", 2, pm_ports(6, {{2, maker()}})) + "]";
    rig r(o);
    r.probe();
    ASSERT_EQ(r.c->get_device_count(), 1);
    dev* d = r.c->get_devices()[0];
    EXPECT_STREQ(d->get_name(), "Corvane SATA Device 513");
    EXPECT_EQ(d->as_dev_SA()->port(), 0x201u);
    // Every FIS that reached the multiplier for a drive went to port 2.
    sim::ata_device* drive = r.drive(1, 2);
    ASSERT_NE(drive, nullptr);
    // Discovery has already sent this drive commands, so the new one is counted against this
    // number.
    const size_t before = drive->commands().size();
    r.m->log().clear();
    command_block b;
    d->as_dev_SA()->build_identify_device(b);
    while (b.is_pending()) d->as_dev_SA()->service(b);
    EXPECT_EQ(b.state, command_state::complete);
    EXPECT_EQ(drive->commands().size(), before + 1);
    // Each FIS the chip port sent went on to the drive's own link.
    auto sent_on = [&](const std::string& link) {
        size_t n = 0;
        for (const json& e : r.events("sata_fis"))
            if (e["link"] == link && e["dir"] == "h2d" && !e.contains("dropped")) ++n;
        return n;
    };
    // The equality below would also hold with nothing sent at all, which this line rules out.
    EXPECT_GT(sent_on("chip port 1"), 0u);
    EXPECT_EQ(sent_on("chip port 1 pm 2"), sent_on("chip port 1"));
    for (const json& e : r.events("pm_fis_dropped")) ADD_FAILURE() << e.dump();
    EXPECT_EQ(r.chip->faults_seen(), 0u);
}

// Enabling answers 0 and yet the port still reports interrupts as off, so a caller has to keep
// polling after a successful call. Port value 0x201 is split for the hardware: registers of chip
// port 1, multiplier port 2 in its interface control.
TEST(Mv7042, PortsStayPolledAndMultiplierValuesUseTheirChipPort) {
    options o;
    o.ports = "[{\"drive\": " + disk() + "}, " + multiplier("0x47261095", 2, pm_ports(6, {{2, disk()}})) + "]";
    rig r(o);
    r.probe();
    // Enabling keeps the port polled and its devices quiet.
    r.m->log().clear();
    EXPECT_EQ(r.c->enable_interrupts(0x201), 0);
    EXPECT_EQ(r.c->interrupts_enabled(0x201), 0);
    EXPECT_EQ(r.c->enable_interrupts(0), 0);
    EXPECT_EQ(r.c->interrupts_enabled(0), 0);
    // Disabling a multiplier port writes nIEN through that port.
    r.m->log().clear();
    EXPECT_EQ(r.c->disable_interrupts(0x201), 0);
    std::vector<json> control = writes_at(r, 0x24120);
    ASSERT_EQ(control.size(), 1u);
    EXPECT_EQ(control[0]["value"], ATA_DC_NIEN);
    EXPECT_EQ(r.chip->port(1).interface_control() & 0xF, 2u);
    // A COMRESET would reset the whole multiplier: refused, nothing written.
    r.m->log().clear();
    EXPECT_EQ(r.c->hard_reset(0x201), 1);
    EXPECT_TRUE(r.events("mv7042_write").empty());
    // The chip port's own COMRESET works and leaves it polled.
    EXPECT_EQ(r.c->hard_reset(0), 0);
    EXPECT_EQ(r.c->interrupts_enabled(0), 0);
}

TEST(Mv7042, BasicDmaMovesDataBothWays) {
    options o;
    o.ports = "[{\"drive\": " + disk() + "}, " + multiplier("0x47261095", 2, pm_ports(6, {{2, disk()}})) + "]";
    rig r(o);
    r.probe();
    ASSERT_EQ(r.c->get_device_count(), 2);
    // Taken after discovery, so the later comparisons concern the blocks that the transfers
    // obtain.
    const u32 blocks_before = r.m->dos_blocks_in_use();
    for (int i = 0; i < 2; ++i) {
        dev_SA* d = r.c->get_devices()[i]->as_dev_SA();
        SCOPED_TRACE(d->get_name());
        std::vector<u16> out(8 * 256), in(8 * 256, 0);
        // The pattern depends on i, so data read back from the other drive would not match. Eight
        // sectors of 256 words make 4096 bytes.
        for (size_t k = 0; k < out.size(); ++k) out[k] = static_cast<u16>(k * 7 + i);
        command_block w;
        d->build_write_dma_lba(w, out.data(), 8, 100, false);
        while (w.is_pending()) d->service(w);
        ASSERT_EQ(w.state, command_state::complete);
        EXPECT_EQ(w.status & ATA_SR_ERR, 0);
        command_block rd;
        d->build_read_dma_lba(rd, in.data(), 8, 100, false);
        while (rd.is_pending()) d->service(rd);
        ASSERT_EQ(rd.state, command_state::complete);
        EXPECT_EQ(in, out);
        sim::ata_device* drive = i == 0 ? r.drive(0) : r.drive(1, 2);
        EXPECT_EQ(drive->commands().back().command, 0xC8);
        EXPECT_EQ(drive->commands().back().bytes, 8u * 512);
    }
    // The 16-byte PRD entries: the engine walked them without a fault.
    EXPECT_EQ(r.chip->faults_seen(), 0u);
    EXPECT_GT(r.m->dos_blocks_in_use(), blocks_before);
    // The controller is gone from here on; only the machine and its block count may still be used.
    r.c.reset();
    EXPECT_EQ(r.m->dos_blocks_in_use(), blocks_before) << "the destructor frees the DMA blocks of both ports";
}

TEST(Mv7042, UnusableWindowLeavesTheControllerWithoutPorts) {
    struct row {
        const char* name;
        std::string bar0;
        bool mapping_fails;
    } rows[] = {
        {"BAR0 0", "0", false},
        {"an I/O BAR", R"({"value": "0xE001", "size": 256})", false},
        {"mapping refused", R"({"value": "0xF8000000", "size": 1048576})", true},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        options o;
        o.bar0 = w.bar0;
        o.ports = "[{\"drive\": " + disk() + "}]";
        // The rig is built without its controller, because the mapping fault must be armed before
        // the constructor asks for the window.
        rig r(o, false);
        if (w.mapping_fails) r.m->faults().mapping.once();
        r.make();
        EXPECT_FALSE(r.c->window_usable());
        EXPECT_EQ(r.c->get_channel_count(), 0);
        EXPECT_EQ(r.probe(), nullptr);
        // Register reads must answer 0 without touching the chip, since there is no window to read
        // through; the empty read log below confirms it.
        EXPECT_EQ(r.c->read_sstatus(0), 0u);
        EXPECT_EQ(r.c->read_register(0, status), 0);
        EXPECT_TRUE(r.events("mv7042_write").empty());
        EXPECT_TRUE(r.events("mv7042_read").empty());
        r.c.reset();
        EXPECT_EQ(r.events("dpmi_map").size(), r.events("dpmi_unmap").size()) << "a mapping made is given back";
    }
}

TEST(Mv7042, PhySetUpUsesTheValuesReadAtConstruction) {
    options o;
    o.chip = R"({"phy_values": true})";
    o.ports = "[{\"drive\": " + disk() + "}]";
    rig r(o);
    r.probe();
    // The port came out of the global reset held in ATA reset: discovery
    // released it and set its PHY up.
    std::vector<json> phy2 = writes_at(r, 0x22330);
    ASSERT_EQ(phy2.size(), 3u);
    const u32 power_on = sim::mv::PHY_MODE2_DEFAULT;
    const u32 amplitude = (power_on >> 8) & 7, pre = (power_on >> 5) & 7;
    // The expected value is rebuilt from the power-on value with bits 31 and 16 cleared. Amplitude
    // is bits 8 to 10 and pre bits 5 to 7; an amplitude of 5 and a pre of 2 would add 0x540. The
    // mask 0x3CF00FE0 keeps bits 5 to 11, so both survive into the last write.
    u32 last = (power_on & ~0x80000000u) & ~0x00010000u;
    last = (last & ~(7u << 8 | 7u << 5)) | amplitude << 8 | pre << 5;
    EXPECT_EQ(phy2[2]["value"], (last & 0x3CF00FE0) | 0x900F);
    EXPECT_EQ(r.chip->port(0).edma_command() & 0x4, 0u);
    EXPECT_EQ(r.c->get_device_count(), 1);
}

}  // namespace
