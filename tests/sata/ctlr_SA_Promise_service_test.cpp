// The Promise serial-ATA controllers at work: the interrupt service of each
// class, the 81518's pending rule, the parallel channel's discovery, reset
// line, attach and interrupt routing, and DMA of more than 64 KiB.
#include "tests/sata/promise_rig.h"

#include <algorithm>

#include "ata/dev_SA.h"
#include "ctlr/ide_registers.h"
#include "sim/devices/ata_disk.h"
#include "sim/devices/sata_front_end.h"

namespace {

using namespace promiserig;

// Lets the simulated PC deliver what is pending.
void settle(rig& r, u32 us = 200) { r.sa()->get_timer()->wait_us(us); }

// A null device stays null, so a failed attach ends in the caller's ASSERT_NE and not in a call
// through a null pointer.
dev_ATA* as_ata(dev* d) { return d ? d->as_dev_ATA() : nullptr; }

// --- the interrupt service

TEST(PromiseService, EachClassAcknowledgesTheChipPortsPendingBitAsItsOwn) {
    // The 0x3318 and 0x3375 rows expect no write to 0x40, the other four expect the port's bit
    // there. In both groups the drive is told, its status read drops the interrupt line, and
    // nothing stays pending in the chip.
    struct row {
        const char* device_id;
        int port;
        bool writes_pending;
    } rows[] = {
        {"0x3318", 1, false}, {"0x3375", 0, false}, {"0x3574", 1, true},
        {"0x3D18", 0, true},  {"0x3570", 0, true},  {"0x3D75", 1, true},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.device_id);
        chip c = chip_of(w.device_id);
        // Four drives suit the 0x3318 and 0x3D18 rows; the other chips get two, set just below.
        c.ports = "[{\"drive\": " + disk() + "}, {\"drive\": " + disk() + "}, {\"drive\": " + disk() + "}, {\"drive\": " +
                  disk() + "}]";
        if (c.device_id != "0x3318" && c.device_id != "0x3D18")
            c.ports = "[{\"drive\": " + disk() + "}, {\"drive\": " + disk() + "}]";
        rig r(c);
        dev_ATA* d = as_ata(r.sa()->attach_device("Dev_SA", w.port, 0));
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(r.sa()->interrupts_enabled(w.port));
        // The controller takes logical port numbers, the chip model its own. On the 0x3D18,
        // logical port 0 is chip port 3, so the bit to acknowledge is 1 << 3 = 8, not 1.
        const int chip_port = r.sa()->physical_port(w.port);
        // Attaching the drive causes register traffic of its own; with the log cleared here, the
        // exact counts below cover the interrupt service alone.
        r.clear_log();
        r.chip_model()->port(chip_port).raise_interrupt();
        settle(r);
        EXPECT_EQ(d->interrupt_pending(), 1u) << "the drive was told";
        EXPECT_FALSE(r.chip_model()->port(chip_port).intrq()) << "the status read took the interrupt back";
        EXPECT_EQ(r.chip_model()->pending(), 0u);
        std::vector<rig::access> acks = r.writes_at(0x40);
        if (w.writes_pending) {
            ASSERT_EQ(acks.size(), 1u);
            EXPECT_EQ(acks[0].value, 1u << chip_port);
        } else {
            EXPECT_TRUE(acks.empty());
        }
        // The chip keeps a 4-byte register per port from offset 0, so chip port 3 uses 0x0C. The
        // service writes 1 there once, whichever class is at work.
        std::vector<rig::access> seq = r.writes_at(4u * static_cast<u32>(chip_port));
        ASSERT_EQ(seq.size(), 1u);
        EXPECT_EQ(seq[0].value, 1u);
    }
}

// An interrupt that arrives while the reset runs belongs to the reset: it is acknowledged but not
// passed to the drive, where it could be taken for the end of a command. Once the reset has
// returned, the next interrupt reaches the drive again.
TEST(PromiseService, The40518ResetTakesItsOwnInterruptWithoutTellingTheDrive) {
    struct row {
        const char* name;
        bool during_reset;
        u32 told;
    } rows[] = {{"raised while the reset runs", true, 0}, {"raised after it", false, 1}};
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        chip c = chip_of("0x3D18");
        c.ports = "[null, null, null, {\"drive\": " + disk() + "}]";
        rig r(c);
        dev_ATA* d = as_ata(r.sa()->attach_device("Dev_SA", 0, 0));
        ASSERT_NE(d, nullptr);
        sim::sata_shadow_port& port = r.chip_model()->port(3);
        // The interrupt has to be scheduled beforehand, because soft_reset returns only when the
        // reset is over. It falls 1 ms into the reset.
        if (w.during_reset) r.m->clock().schedule_in(sim::ns_per_ms, [&port] { port.raise_interrupt(); });
        EXPECT_EQ(r.sa()->soft_reset(0), 0);
        if (!w.during_reset) port.raise_interrupt();
        settle(r);
        d->interrupt_pending();
        EXPECT_EQ(d->interrupt_pending(), w.told);
        EXPECT_TRUE(r.sa()->interrupts_enabled(0)) << "irq_off is back to 0";
        // Both rows end with the line released; suppressing the notice to the drive must not
        // suppress the acknowledgement.
        EXPECT_FALSE(port.intrq());
    }
}

// The 81518 tells a port's interrupt by its bus master while a DMA transfer
// was started, and by the drive's BSY otherwise.
TEST(PromiseService, The81518PendingRuleFollowsStartBusMasterStatusAndBusy) {
    // Port blocks lie 0x1000 apart from 0x20000, so port 7 starts at 0x27000. Its bus master sits
    // at the start of the block and its shadow registers from +0x100.
    const u32 block7 = 0x27000;
    struct row {
        const char* name;
        bool device;
        bool busy;         // the drive stays busy on its command
        bool started;      // bus-master command bit 0
        const char* bm;    // "active", "interrupt", "clear"
        int pending;
    } rows[] = {
        {"idle drive, no DMA", true, false, false, "clear", 1},
        {"busy drive, no DMA", true, true, false, "clear", 0},
        {"no drive, no DMA", false, false, false, "clear", 0},
        {"DMA running on a busy drive", true, true, true, "active", 1},
        {"DMA done and acknowledged", true, false, true, "clear", 0},
        {"DMA done with its interrupt", true, false, true, "interrupt", 1},
    };
    // The same idle drive gives 1 without a DMA and 0 once the start bit is set and the bus-master
    // status is clear. With the start bit set, the active or the interrupt bit gives 1, even on a
    // drive that is still busy.
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        // Command 229 is 0xE5, the one written below, so the busy fault strikes exactly that
        // command.
        const std::string drive = w.busy ? R"({"model": "ata_disk", "model_text": "BUSY DISK", "serial": "B1",
                                               "sectors": 1000, "faults": [{"command": 229, "kind": "busy",
                                               "count": -1}]})"
                                         : disk();
        rig r(pdc81518(w.device ? "[null, null, null, null, null, null, null, {\"drive\": " + drive + "}]" : "[]"));
        sim::promise_81518& chip = *r.pdc81518_model();
        // Interrupts stay off until the enable at the end of the row. Use EXPECT and not ASSERT in
        // between: a failed ASSERT would return from the test with them still off.
        platform::disable_interrupts();  // the service would acknowledge what the rows set up
        chip.mmio_write(block7 + 0x11C, 1, 0xE5);  // CHECK POWER MODE
        if (w.started) chip.mmio_write(block7, 1, 0x01);
        settle(r, 50);
        if (std::string(w.bm) != "active") {
            // Order matters for the "clear" rows: the drive's interrupt goes first, through the
            // status read, and then 0x06 is written back to clear the error and interrupt bits of
            // the bus master.
            chip.mmio_read(block7 + 0x11C, 1);  // the drive's interrupt taken back
            if (std::string(w.bm) == "clear") chip.mmio_write(block7 + 2, 1, 0x06);
        }
        const u8 status = chip.bm_status(7);
        EXPECT_EQ(status & 0x01, std::string(w.bm) == "active" ? 1 : 0);
        EXPECT_EQ(r.sa()->bm_interrupt_pending(7), w.pending) << "bus-master status " << int(status);
        platform::enable_interrupts();
    }
}

// A notice left over from an earlier command would make the next one look finished before it has
// run, so writing the command register drops it. A features write comes before a command and must
// leave the notice alone.
TEST(PromiseService, The81518CommandWriteClearsTheDrivesInterruptNotice) {
    rig r(pdc81518("[null, null, null, null, null, null, null, {\"drive\": " + disk() + "}]"));
    dev_ATA* d = as_ata(r.sa()->attach_device("Dev_SA", 7, 0));
    ASSERT_NE(d, nullptr);
    d->mark_interrupt();
    r.sa()->write_register(7, ata_register::features, 0);
    EXPECT_EQ(d->interrupt_pending(), 1u) << "only the command register clears it";
    r.sa()->write_register(7, ata_register::command, 0xE5);
    EXPECT_EQ(d->interrupt_pending(), 0u);
    // A port without a device: the byte only.
    r.clear_log();
    r.sa()->write_register(6, ata_register::command, 0xE5);
    std::vector<rig::access> a = r.accesses();
    // One access means the byte was written with no status read or other step around it. The
    // offset is the block of port 6, 0x26000, plus 0x11C.
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0].offset, 0x2611Cu);
}

// Status bits are cleared by writing ones, so writing 0x02 alone clears the error and leaves an
// interrupt bit, 0x04, for the service to see. The block of port 5 is 0x25000, its status at +2.
TEST(PromiseService, ClearBmErrorOf81518ClearsTheErrorBitOfThePortsOwnBusMaster) {
    rig r(pdc81518());
    r.clear_log();
    r.sa()->clear_bm_error(5);
    std::vector<rig::access> a = r.accesses();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_TRUE(a[0].write);
    EXPECT_EQ(a[0].offset, 0x25002u);
    EXPECT_EQ(a[0].width, 1);
    EXPECT_EQ(a[0].value, 0x02u);
}

// --- the parallel channel (20375, 20575)

std::string serial_disk_on_port0() { return "[{\"drive\": " + disk("SERIAL DISK", "SD0001") + "}]"; }

// Port 2 has one interrupt line for two drives, so the service goes by the drive selected in the
// device register. If that drive is not in the table, nobody is told, but the interrupt still has
// to be acknowledged or the line would stay raised.
TEST(PromiseParallel, PortTwoInterruptsGoToTheSelectedDriveOfTheTable) {
    struct row {
        const char* name;
        bool master_in_table, slave_in_table;
        int selected;
        u32 master_told, slave_told;
    } rows[] = {
        {"master selected", true, true, 0, 1, 0},
        {"slave selected", true, true, 1, 0, 1},
        {"slave selected, not in the table", true, false, 1, 0, 0},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        chip c = chip_of("0x3375");
        c.ports = serial_disk_on_port0();
        c.pata = "{\"master\": " + disk("PATA MASTER", "PM1") + ", \"slave\": " + disk("PATA SLAVE", "PS1") + "}";
        rig r(c);
        dev_ATA* master = w.master_in_table ? as_ata(r.sa()->attach_device("Dev_ATA", 2, 0)) : nullptr;
        dev_ATA* slave = w.slave_in_table ? as_ata(r.sa()->attach_device("Dev_ATA", 2, 1)) : nullptr;
        // Bit 4 of the device register picks the drive: 0xA0 is the master, 0xB0 the slave.
        r.sa()->write_register(2, ata_register::device, w.selected ? 0xB0 : 0xA0);
        // Zero clears nIEN; with that bit set the drive would not raise its interrupt and the test
        // would wait for nothing.
        r.sa()->write_register(2, ata_register::device_control, 0);
        r.sa()->write_register(2, ata_register::command, 0xE5);
        settle(r, 2000);
        if (master) {
            EXPECT_EQ(master->interrupt_pending(), w.master_told);
        }
        if (slave) {
            EXPECT_EQ(slave->interrupt_pending(), w.slave_told);
        }
        EXPECT_FALSE(r.chip_model()->parallel()->intrq()) << "acknowledged in every case";
    }
}

// The number in a name is 2 for the master and 3 for the slave, while the index is the position in
// the list. A slave on its own is therefore "ATA Device 3" with index 1, right behind the serial
// drive.
TEST(PromiseParallel, DiscoveryFindsEachPositionsDriveInFlatOrder) {
    struct found {
        const char* type;
        const char* name;
    };
    struct row {
        const char* name;
        std::string pata;
        std::vector<found> devices;  // after the serial drive of port 0
        // Discovery leaves the master selected when there is one, and also when the channel is
        // empty. With a slave alone, the slave stays selected, so the last write is 0xB0.
        u32 last_device_write;
    } rows[] = {
        {"none", "{}", {}, 0xA0},
        {"master", "{\"master\": " + disk("PATA MASTER", "PM1") + "}", {{"Dev_ATA", "ATA Device 2"}}, 0xA0},
        {"slave", "{\"slave\": " + disk("PATA SLAVE", "PS1") + "}", {{"Dev_ATA", "ATA Device 3"}}, 0xB0},
        {"both", "{\"master\": " + disk("PATA MASTER", "PM1") + ", \"slave\": " + disk("PATA SLAVE", "PS1") + "}",
         {{"Dev_ATA", "ATA Device 2"}, {"Dev_ATA", "ATA Device 3"}}, 0xA0},
        {"ATA master and packet slave", "{\"master\": " + disk("PATA MASTER", "PM1") + ", \"slave\": " + packet + "}",
         {{"Dev_ATA", "ATA Device 2"}, {"Dev_ATA", "ATAPI Device 3"}}, 0xA0},
        {"the maker's drive as master", "{\"master\": " + maker() + "}", {{"Dev_ATA_VK", "Corvane ATA Device 2"}},
         0xA0},
    };
    for (const char* id : {"0x3375", "0x3D75"})
        for (const row& w : rows) {
            SCOPED_TRACE(std::string(id) + " " + w.name);
            chip c = chip_of(id);
            c.ports = serial_disk_on_port0();
            c.pata = w.pata;
            rig r(c);
            r.clear_log();
            dev** list = r.c->probe_devices(false, 0, nullptr);
            // The size is checked fatally before the loop below indexes the list by the expected
            // devices.
            ASSERT_EQ(r.c->get_device_count(), 1 + static_cast<int>(w.devices.size()));
            ASSERT_NE(list, nullptr);
            EXPECT_STREQ(list[0]->get_name(), "SATA Device 0");
            for (size_t i = 0; i < w.devices.size(); ++i) {
                SCOPED_TRACE(i);
                EXPECT_STREQ(list[i + 1]->class_name(), w.devices[i].type);
                EXPECT_STREQ(list[i + 1]->get_name(), w.devices[i].name);
                EXPECT_EQ(list[i + 1]->get_index(), static_cast<int>(i + 1));
            }
            std::vector<rig::access> device_writes = r.writes_at(0x318);
            ASSERT_FALSE(device_writes.empty());
            EXPECT_EQ(device_writes.back().value, w.last_device_write);
        }
}

// Port 2 has no SControl, so write_scontrol drives the channel's reset line instead. The line is
// active low: DET 1 clears bit 6 of the byte at 0x49 and holds the drives in reset, DET 0 sets it
// and lets them go.
TEST(PromiseParallel, ResetLineAndAttachOfPortTwo) {
    chip c = chip_of("0x3D75");
    c.ports = serial_disk_on_port0();
    c.pata = "{\"master\": " + disk("PATA MASTER", "PM1") + ", \"slave\": " + disk("PATA SLAVE", "PS1") + "}";
    rig r(c);
    sim::ide_channel& channel = *r.chip_model()->parallel();
    ASSERT_FALSE(channel.in_hardware_reset()) << "bit 6 is set at power-on";

    r.clear_log();
    r.sa()->write_scontrol(2, 1);
    std::vector<rig::access> a = r.accesses();
    // One read followed by one write: the byte is read first so that a single bit can be changed
    // in it.
    ASSERT_EQ(a.size(), 2u);
    EXPECT_FALSE(a[0].write);
    EXPECT_EQ(a[0].offset, 0x49u);
    EXPECT_TRUE(a[1].write);
    EXPECT_EQ(a[1].offset, 0x49u);
    EXPECT_EQ(a[1].width, 1);
    EXPECT_EQ(a[1].value & 0x40, 0u);
    EXPECT_TRUE(channel.in_hardware_reset());
    r.sa()->write_scontrol(2, 0);
    EXPECT_NE(r.writes_at(0x49).back().value & 0x40, 0u);
    EXPECT_FALSE(channel.in_hardware_reset());
    EXPECT_TRUE(r.writes_at(0x608).empty()) << "no SControl register";
    EXPECT_EQ(r.sa()->hard_reset(2), 0) << "COMRESET on port 2 pulses the reset line";

    dev* d = r.sa()->attach_device("Dev_ATA", 2, 5);
    ASSERT_NE(d, nullptr);
    EXPECT_STREQ(d->get_name(), "ATA Device 3") << "any nonzero drive is the slave";
    EXPECT_EQ(r.c->get_device_count(), 1);
    // The position is already taken, so the new device takes the place of the old one and the
    // count stays at 1. The pointer d must not be used after this.
    dev* again = r.sa()->attach_device("Dev_ATA", 2, 1);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(r.c->get_device_count(), 1) << "the slave replaced";
    EXPECT_EQ(r.sa()->attach_device("Dev_SA_ATAPI", 2, 0)->class_name(), std::string("Dev_SA"))
        << "whatever is a dev_ATA goes";
    // A class name that is not known and a null name both answer null, so a caller has to check
    // the result of an attach.
    EXPECT_EQ(r.sa()->attach_device("Ctlr_Nothing", 2, 0), nullptr);
    EXPECT_EQ(r.sa()->attach_device(nullptr, 2, 0), nullptr);
}

// --- DMA

sim::ata_disk* disk_of(sim::sata_shadow_port& port) {
    // An empty port, a front end of another type and a device that is not a disk all come out as
    // null, because dynamic_cast passes a null pointer through.
    auto* fe = dynamic_cast<sim::sata_front_end*>(port.device());
    return fe ? dynamic_cast<sim::ata_disk*>(&fe->device()) : nullptr;
}

// A PRD entry covers at most 64 KiB, so 128 KiB cannot go through a single one. A sector count of
// 0 stands for 256, and 256 * 512 is 131072 bytes.
TEST(PromiseDma, MoreThan64KiBEachWayWithNoIoPortTouched) {
    struct row {
        const char* name;
        chip c;
        // On the 20375 the serial drive comes first, which puts the parallel master at position 1;
        // the other rows use the first drive found.
        int position;  // in the flat list after discovery
        // A function and not a pointer, since the chip model exists only once the rig for the row
        // has been built.
        std::function<sim::ata_disk*(rig&)> target;
    } rows[] = {
        {"81518 port 7", pdc81518("[null, null, null, null, null, null, null, {\"drive\": " + disk() + "}]"), 0,
         [](rig& r) { return disk_of(r.pdc81518_model()->port(7)); }},
        {"20375 port 0",
         [] {
             chip c = chip_of("0x3375");
             c.ports = serial_disk_on_port0();
             c.pata = "{\"master\": " + disk("PATA MASTER", "PM1") + "}";
             return c;
         }(),
         0, [](rig& r) { return disk_of(r.chip_model()->port(0)); }},
        {"20375 parallel master",
         [] {
             chip c = chip_of("0x3375");
             c.ports = serial_disk_on_port0();
             c.pata = "{\"master\": " + disk("PATA MASTER", "PM1") + "}";
             return c;
         }(),
         1, [](rig& r) { return dynamic_cast<sim::ata_disk*>(r.chip_model()->parallel()->drive(0)); }},
        {"40518 logical port 1",
         [] {
             chip c = chip_of("0x3D18");
             c.ports = "[null, {\"drive\": " + disk() + "}]";
             return c;
         }(),
         0, [](rig& r) { return disk_of(r.chip_model()->port(1)); }},
    };
    constexpr u32 sectors = 256;  // 128 KiB: READ and WRITE DMA with a count of 0
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        rig r(w.c);
        r.c->probe_devices(false, 0, nullptr);
        ASSERT_GT(r.c->get_device_count(), w.position);
        dev_ATA* d = as_ata(r.c->get_devices()[w.position]);
        ASSERT_NE(d, nullptr);
        ASSERT_TRUE(d->is_dma_supported());
        std::vector<u16> out(sectors * 256u);
        // Since 7 is odd, the 65536 words are all different after the cut to 16 bits. A block that
        // is repeated, left out or swapped with another therefore shows up in the comparison.
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<u16>(i * 7 + 3);
        command_block b;
        d->build_write_dma_lba(b, out.data(), 0, 0x1000, false);
        ASSERT_EQ(b.state, command_state::issued);
        ASSERT_TRUE(run(*d, b));
        EXPECT_EQ(b.state, command_state::complete);
        EXPECT_EQ(b.status & 0x01, 0);
        sim::ata_disk* target = w.target(r);
        ASSERT_NE(target, nullptr);
        // The last sector is 0x1000 + 255 = 0x10FF, well past the first 64 KiB. Its first word is
        // out[65280] = 0xF903, stored low byte first as 03 F9.
        const std::vector<u8> last = target->sector(0x1000 + sectors - 1);
        ASSERT_EQ(last.size(), 512u);
        EXPECT_EQ(last[0] | last[1] << 8, out[(sectors - 1) * 256u]);

        // The buffer starts with one repeated value, so a part that the read never reached cannot
        // pass for data that came back.
        std::vector<u16> in(out.size(), 0xEEEE);
        d->build_read_dma_lba(b, in.data(), 0, 0x1000, false);
        ASSERT_TRUE(run(*d, b));
        EXPECT_EQ(b.state, command_state::complete);
        EXPECT_TRUE(in == out) << "the image came back";
        r.release();
        // The text after << is evaluated only when the check fails, and then the set has at least
        // one element for begin() to point at.
        EXPECT_TRUE(r.watch.foreign().empty()) << "first foreign port " << std::hex << *r.watch.foreign().begin();
        EXPECT_EQ(r.m->dos_blocks_in_use(), 0u);
    }
}

}  // namespace

namespace {

using namespace promiserig;

// A parallel drive that never ends its IDENTIFY is dropped after 5 s, and
// the channel's busy wait after the probe gives up 5 s later; the device
// register is written all the same.
TEST(PromiseParallel, ABusyChannelEndsDiscoveryAfterItsLimits) {
    // Command 236 is 0xEC, the IDENTIFY. The two 5 s limits run one after the other, hence a lower
    // bound of 10 s; a discovery that skipped the second wait would end at about 5 s.
    chip c = chip_of("0x3375");
    c.pata = R"({"master": {"model": "ata_disk", "model_text": "STUCK", "serial": "S1", "sectors": 1000,
                            "faults": [{"command": 236, "kind": "busy", "count": -1}]}})";
    rig r(c);
    r.clear_log();
    const u64 start = r.now();
    r.c->probe_devices(false, 0, nullptr);
    EXPECT_EQ(r.c->get_device_count(), 0);
    std::vector<rig::access> device_writes = r.writes_at(0x318);
    ASSERT_FALSE(device_writes.empty());
    // 0xA0 leaves the master selected even though no drive was kept.
    EXPECT_EQ(device_writes.back().value, 0xA0u);
    const double seconds = static_cast<double>(r.now() - start) / sim::ns_per_s;
    EXPECT_GT(seconds, 10.0);
    EXPECT_LT(seconds, 13.0);
}

}  // namespace

namespace {

using namespace promiserig;

// The 81518's acknowledgement: the bus master's interrupt bit written back,
// the status read, and the error register read when the status shows ERR.
TEST(PromiseService, The81518AcknowledgesBusMasterBitsStatusAndError) {
    struct row {
        const char* name;
        const char* faults;
        bool error_read;
    } rows[] = {{"a command that ends well", "[]", false},
                {"a command the drive aborts", R"([{"command": 229, "kind": "abort", "count": -1}])", true}};
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        rig r(pdc81518(std::string("[null, null, null, null, null, null, null, {\"drive\": ") +
                       R"({"model": "ata_disk", "model_text": "DISK", "serial": "D1", "sectors": 1000, "faults": )" +
                       w.faults + "}}]"));
        dev_ATA* d = r.sa()->attach_device("Dev_SA", 7, 0)->as_dev_ATA();
        ASSERT_NE(d, nullptr);
        r.sa()->write_register(7, ata_register::command, 0xE5);
        // The command write must not appear among the accesses searched below, which are to be
        // those of the interrupt service.
        r.clear_log();
        r.sa()->get_timer()->wait_us(200);
        EXPECT_EQ(d->interrupt_pending(), 1u);
        std::vector<rig::access> a = r.accesses();
        // Direction is part of the search because one offset can be two registers: 0x27104 is the
        // error register when read and the features register when written. No match gives a.end().
        auto at = [&](u32 offset, bool write) {
            return std::find_if(a.begin(), a.end(),
                                [&](const rig::access& x) { return x.offset == offset && x.write == write; });
        };
        auto w1c = at(0x27002, true);
        ASSERT_NE(w1c, a.end());
        EXPECT_EQ(w1c->value, 0x04u);
        // The error register is read only when the status shows ERR. In the row without a fault,
        // that read must be absent.
        EXPECT_EQ(at(0x27104, false) != a.end(), w.error_read);
        EXPECT_EQ(r.pdc81518_model()->bm_status(7), 0u);
    }
}

}  // namespace
