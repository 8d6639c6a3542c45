// The Promise serial-ATA controllers against the chip models: where each
// operation lands in the register window, what construction writes, an
// unreachable window, and destruction with and without discovery.
#include "tests/sata/promise_rig.h"

#include "ata/dev_SA.h"
#include "ctlr/irq_hook.h"
#include "ctlr/ide_registers.h"

namespace {

using namespace promiserig;

// The first access an operation makes, as the model logged it.
rig::access first_access(rig& r, const std::function<void(ctlr_SA&)>& op) {
    // The log still holds what construction wrote, so it is emptied first and the front entry is
    // the operation's own.
    r.clear_log();
    op(*r.sa());
    std::vector<rig::access> a = r.accesses();
    return a.empty() ? rig::access{false, 0xFFFFFFFF, 0, 0} : a.front();
}

// The offsets are built from the chip port. The task file starts at 0x200 + 0x80 * port and the
// serial-ATA registers at 0x400 + 0x100 * port, so 40518 logical port 0, on chip port 3, has its
// status at 0x200 + 0x180 + 0x1C = 0x39C and SStatus at 0x700. The 81518 gives each port a block
// of 0x1000 from 0x20000, so port 7's status is 0x27000 + 0x11C.
TEST(PromiseWindow, RegistersLieWhereTheChipPortSaysAndAtTheirWidths) {
    struct row {
        const char* name;
        chip c;
        // Operations take the common base class, so one table can drive every chip's class through
        // the same virtual calls.
        std::function<void(ctlr_SA&)> op;
        bool write;
        u32 offset;
        int width;
    } rows[] = {
        {"40518 logical port 0: status at chip port 3", chip_of("0x3D18"),
         [](ctlr_SA& s) { s.read_register(0, ata_register::status); }, false, 0x39C, 1},
        {"40518 logical port 0: task file base", chip_of("0x3D18"),
         [](ctlr_SA& s) { s.read_register(0, ata_register::data); }, false, 0x380, 2},
        {"40518 logical port 0: SStatus", chip_of("0x3D18"), [](ctlr_SA& s) { s.read_sstatus(0); }, false, 0x700, 4},
        {"40518 logical port 2: chip port 0", chip_of("0x3D18"), [](ctlr_SA& s) { s.read_sstatus(2); }, false, 0x400, 4},
        {"20318 port 1: alternate status", chip_of("0x3318"),
         [](ctlr_SA& s) { s.read_register(1, ata_register::alternate_status); }, false, 0x2B8, 1},
        {"20318 port 1: every control-block number", chip_of("0x3318"),
         [](ctlr_SA& s) { s.write_register(1, 521, 0); }, true, 0x2B8, 1},
        {"20318 port 1: register 0 is 16 bits", chip_of("0x3318"),
         [](ctlr_SA& s) { s.write_register(1, ata_register::data, 0x1234); }, true, 0x280, 2},
        {"20318 port 3: SControl", chip_of("0x3318"), [](ctlr_SA& s) { s.write_scontrol(3, 0); }, true, 0x708, 4},
        {"20318 port 2: PRD address", chip_of("0x3318"), [](ctlr_SA& s) { s.set_prd_address(2, 0x1000); }, true, 0x344,
         4},
        {"81518 port 7: status", pdc81518(), [](ctlr_SA& s) { s.read_register(7, ata_register::status); }, false,
         0x2711C, 1},
        {"81518 port 7: alternate status", pdc81518(),
         [](ctlr_SA& s) { s.read_register(7, ata_register::alternate_status); }, false, 0x27208, 1},
        {"81518 port 7: SControl", pdc81518(), [](ctlr_SA& s) { s.read_scontrol(7); }, false, 0x27308, 4},
        {"81518 port 3: the PRD address's upper half first", pdc81518(),
         [](ctlr_SA& s) { s.set_prd_address(3, 0x9000); }, true, 0x23008, 4},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        // A fresh rig for each row keeps the register state of one operation out of the next.
        rig r(w.c);
        ASSERT_NE(r.sa(), nullptr);
        rig::access a = first_access(r, w.op);
        EXPECT_EQ(a.write, w.write);
        EXPECT_EQ(a.offset, w.offset);
        EXPECT_EQ(a.width, w.width);
    }
}

// Both halves are checked in order here, where the table above sees just the first access. The
// chip must not be left with a new low half beside a stale upper half.
TEST(PromiseWindow, PrdAddressOf81518WritesZeroToTheUpperHalfBeforeTheAddress) {
    for (int port : {3, 7}) {
        SCOPED_TRACE(port);
        rig r(pdc81518());
        r.clear_log();
        r.sa()->set_prd_address(port, 0x12340);
        std::vector<rig::access> a = r.accesses();
        // The count is asserted before the entries are indexed, and it also rules out a third
        // access of either kind.
        ASSERT_EQ(a.size(), 2u);
        // Port 3 gives 0x23000, so the zero is expected at 0x23008 and the address at 0x23004.
        // Port 7 gives 0x27008 and 0x27004.
        const u32 block = 0x20000 + 0x1000u * static_cast<u32>(port);
        EXPECT_EQ(a[0].offset, block + 8);
        EXPECT_EQ(a[0].value, 0u);
        EXPECT_EQ(a[1].offset, block + 4);
        EXPECT_EQ(a[1].value, 0x12340u);
    }
}

// Start and stop bytes: bit 7 runs, bit 6 is the way to the drive, the
// rest the chip port.
TEST(PromiseWindow, DmaStartAndStopBytesCarryTheChipPort) {
    struct row {
        const char* device_id;
        int port;
        int to_memory;
        // The register is at 0x260 + 0x80 * chip port: 0x2E0 for chip port 1 and 0x3E0 for chip
        // port 3.
        u32 offset;
        // Start and stop differ in bit 7 alone. A write to the drive on port 1 starts with 0x80 +
        // 0x40 + 1 = 0xC1 and stops with 0x41, so the direction and the port survive the stop.
        u32 start, stop;
    } rows[] = {
        {"0x3318", 1, 1, 0x2E0, 0x81, 0x01},
        {"0x3318", 1, 0, 0x2E0, 0xC1, 0x41},
        {"0x3D18", 0, 1, 0x3E0, 0x83, 0x03},  // 40518 logical 0 is chip port 3
    };
    for (const row& w : rows) {
        SCOPED_TRACE(std::string(w.device_id) + " port " + std::to_string(w.port) + (w.to_memory ? " read" : " write"));
        rig r(chip_of(w.device_id));
        std::vector<u16> buffer(256);
        ASSERT_EQ(r.sa()->setup_dma(w.port, buffer.data(), 256, w.to_memory), 0);
        // Whatever setup_dma wrote is dropped, which leaves the start and the stop as the two
        // writes expected at this offset.
        r.clear_log();
        r.sa()->start_dma(w.port);
        r.sa()->stop_dma(w.port);
        std::vector<rig::access> a = r.writes_at(w.offset);
        ASSERT_EQ(a.size(), 2u);
        EXPECT_EQ(a[0].width, 1);
        EXPECT_EQ(a[0].value, w.start);
        EXPECT_EQ(a[1].value, w.stop);
        // The buffer is destroyed before the rig, so the port's DMA is released while the memory
        // handed to setup_dma still exists.
        r.sa()->free_dma(w.port);
    }
}

// --- construction

TEST(PromiseConstruction, EachClassStartsItsChipAsItsOwn) {
    struct row {
        const char* device_id;
        const char* class_name;
        int ports;
        std::vector<u32> hotplug_writes;  // to 0x60, in order
        // True expects exactly one write to 0x414 during construction, false expects none.
        bool phy_startup;
        bool marks;  // discovery prints " i" per port
    } rows[] = {
        {"0x3318", "Ctlr_SA_Promise_20318", 4, {}, false, true},
        {"0x3375", "Ctlr_SA_Promise_20375", 3, {}, false, false},
        {"0x3574", "Ctlr_SA_Promise_20579", 2, {0x330000, 0x330011, 0x330033}, true, true},
        {"0x3D18", "Ctlr_SA_Promise_40518", 4, {0xFF0000, 0xFF0088, 0xFF00AA}, true, true},
        {"0x3570", "Ctlr_SA_Promise_20570", 2, {0x330000}, false, false},
        {"0x3D75", "Ctlr_SA_Promise_20575", 3, {0x330000}, false, false},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.class_name);
        rig r(chip_of(w.device_id));
        ASSERT_NE(r.sa(), nullptr);
        EXPECT_STREQ(r.c->class_name(), w.class_name);
        // The length excludes the terminating null: 16 characters of "Ctlr_SA_Promise_" and five
        // digits. It is the same for all six names.
        EXPECT_EQ(r.c->class_name_length(), 21);
        EXPECT_NE(r.c->as_ctlr_SA_Promise_20318(), nullptr);
        EXPECT_EQ(r.sa()->get_channel_count(), w.ports);
        // Comparing whole vectors checks number, order and values together, so an empty list
        // demands that construction leaves 0x60 unwritten.
        std::vector<u32> hotplug;
        for (const rig::access& a : r.writes_at(0x60)) hotplug.push_back(a.value);
        EXPECT_EQ(hotplug, w.hotplug_writes);
        EXPECT_EQ(r.writes_at(0x414).size(), w.phy_startup ? 1u : 0u);
        // Each port: sequence byte 1, then the chip port into its port control.
        for (int p = 0; p < w.ports; ++p) {
            // Registers are addressed by chip port while the loop counts logical ports. For
            // logical port 0 of the 40518 the sequence byte is at 4 * 3 = 0x0C and the port
            // control at 0x260 + 0x180 = 0x3E0.
            const u32 chip_port = static_cast<u32>(r.sa()->physical_port(p));
            std::vector<rig::access> seq = r.writes_at(4 * chip_port);
            ASSERT_FALSE(seq.empty()) << p;
            // Just the first write is pinned down, so construction may write the same register
            // again later.
            EXPECT_EQ(seq.front().value, 1u);
            // This is the register that takes the DMA start and stop bytes. Construction writes it
            // 16 bits wide, whereas start_dma writes one byte.
            std::vector<rig::access> pc = r.writes_at(0x260 + 0x80 * chip_port);
            ASSERT_FALSE(pc.empty()) << p;
            EXPECT_EQ(pc.front().width, 2);
            EXPECT_EQ(pc.front().value, chip_port);
        }
        ASSERT_NE(r.c->get_irq_hook(), nullptr);
        EXPECT_EQ(r.c->get_irq_hook()->irq, 11);
        EXPECT_FALSE(irq_exclusive[11]) << "the family hooks its line chained";

        r.m->console().set_echo_to_host(false);
        r.m->console().set_capture(true);
        // Text from construction is discarded, so the search below sees discovery's output alone.
        r.m->console().captured().clear();
        r.c->probe_devices(false, 0, nullptr);
        const std::string shown = r.m->console().captured();
        EXPECT_EQ(shown.find(" i") != std::string::npos, w.marks) << shown;
    }
}

TEST(PromiseConstruction, CastsAnswerTheirOwnClassesOnly) {
    struct row {
        const char* device_id;
        // The last two columns have no cast of their own in this test; they enter the hot-plug
        // expectation below. The 40518, 20570 and 20575 rows also set c20579, because those
        // classes answer the 20579 cast as well.
        bool c20375, c20579, c40518, c20570, c20575;
    } rows[] = {
        {"0x3318", false, false, false, false, false}, {"0x3375", true, false, false, false, false},
        {"0x3574", false, true, false, false, false},  {"0x3D18", false, true, true, false, false},
        {"0x3570", false, true, false, true, false},   {"0x3D75", false, true, false, false, true},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.device_id);
        rig r(chip_of(w.device_id));
        ctlr_SA_Promise_20318* base = r.c->as_ctlr_SA_Promise_20318();
        ASSERT_NE(base, nullptr);
        EXPECT_EQ(r.c->as_ctlr_SA_Promise_20375() != nullptr, w.c20375);
        EXPECT_EQ(r.c->as_ctlr_SA_Promise_20579() != nullptr, w.c20579);
        auto* b20579 = r.c->as_ctlr_SA_Promise_20579();
        // The 40518 is told apart by its name, read through the 20579 pointer. The null test comes
        // first so that a class without that cast yields false, and the std::string makes the
        // comparison one of text instead of pointers.
        EXPECT_EQ(b20579 && static_cast<ctlr_SA_Promise_20579*>(b20579)->class_name() ==
                                std::string("Ctlr_SA_Promise_40518"),
                  w.c40518);
        // The conditional binds last, so the whole conjunction selects 1 or 0. That gives 1 for
        // 0x3574 and 0x3D18 and 0 for the other four.
        EXPECT_EQ(base->hotplug_supported(), w.c20579 && !w.c20570 && !w.c20575 ? 1 : 0);
    }
}

// The wait is measured on the simulated clock from the time stamps in the access log, so the
// bounds do not depend on the speed of the host.
TEST(PromiseConstruction, PhyStartUpGivesUpWaitingForDriveStatusAfter100Ms) {
    struct row {
        const char* name;
        std::string ports;
        bool waits_full;
    } rows[] = {
        {"no drive", "[]", true},
        {"a drive on chip port 0", "[{\"drive\": " + disk() + "}]", false},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        chip c = chip_of("0x3574");
        // The drives must be in the description before the rig is built, because the rig's
        // constructor also constructs the controller and runs the wait.
        c.ports = w.ports;
        rig r(c);
        // From the first status read of the wait to the hot-plug acknowledgement after it.
        u64 first = 0, last = 0;
        for (const json& e : r.m->log().of_kind("promise_access")) {
            const u32 at = e.at("offset").get<u32>();
            // 0x21C is the status register of chip port 0, 0x200 + 0x1C. Accesses to 0x60 before
            // it belong to earlier hot-plug steps and are passed over because first is still 0.
            if (at == 0x21C && !first) first = e.at("t_ns").get<u64>();
            if (at == 0x60 && first && !last) last = e.at("t_ns").get<u64>();
        }
        // Both ends must have been found before they are subtracted: with last at 0 the unsigned
        // difference would wrap to a huge time.
        ASSERT_NE(first, 0u);
        ASSERT_NE(last, 0u);
        if (w.waits_full) {
            EXPECT_GE(last - first, 99 * sim::ns_per_ms) << "the timer's calibration leaves a fraction of a millisecond";
            EXPECT_LE(last - first, 105 * sim::ns_per_ms);
        } else {
            EXPECT_LT(last - first, 10 * sim::ns_per_ms);
        }
    }
}

// --- a window that cannot be reached

TEST(PromiseConstruction, UnreachableWindowGivesNoPortsNoHookAndNoAccess) {
    struct row {
        const char* name;
        chip c;
        // Null where the BAR alone makes the window unusable; the other rows make one step of
        // setting up the mapping fail. In the I/O row, bit 0 of 0xE001 marks the BAR as I/O space.
        std::function<void(sim::machine&)> fault;
    } rows[] = {
        {"BAR3 of 0", [] { chip c; c.bars = "[0, 0, 0, 0]"; return c; }(), nullptr},
        {"BAR3 an I/O BAR", [] { chip c; c.bars = R"([0, 0, 0, {"value": "0xE001", "size": 16}])"; return c; }(),
         nullptr},
        {"81518 BAR0 of 0", [] { chip c = pdc81518(); c.bars = "[0]"; return c; }(), nullptr},
        {"mapping refused", chip_of("0x3D18"), [](sim::machine& m) { m.faults().mapping.always(); }},
        {"descriptor refused", chip_of("0x3375"), [](sim::machine& m) { m.faults().ldt.always(); }},
        {"limit refused", pdc81518(), [](sim::machine& m) { m.faults().set_limit.always(); }},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        // Construction is held back so that the fault is in force when make() builds the
        // controller.
        rig r(w.c, false);
        if (w.fault) w.fault(*r.m);
        r.make();
        // A failed window still leaves a usable object; the failure shows as zero channels.
        ASSERT_NE(r.sa(), nullptr);
        EXPECT_EQ(r.sa()->get_channel_count(), 0);
        EXPECT_EQ(r.c->get_irq_hook(), nullptr);
        EXPECT_EQ(irq_chains[11], nullptr);
        r.c->probe_devices(false, 0, nullptr);
        EXPECT_EQ(r.c->get_device_count(), 0);
        // 0xFF is what an empty bus would read. The log check at the end proves that the value
        // came without an access.
        EXPECT_EQ(r.sa()->read_register(0, ata_register::status), 0xFF);
        EXPECT_EQ(r.sa()->dma_allowed(0), 0);
        // The controller is destroyed before the log is checked, so accesses made by its
        // destructor count too.
        r.release();
        EXPECT_TRUE(r.accesses().empty()) << r.accesses().size() << " accesses";
        EXPECT_TRUE(r.m->descriptors().size() == 0 || r.m->violations().empty());
    }
}

// --- destruction

TEST(PromiseDestruction, EveryClassLetsGoOfItsDevicesHookAndWindowOnce) {
    // 0x8002 picks the 81518 description below; the other ids go through chip_of.
    const char* ids[] = {"0x3318", "0x3375", "0x3574", "0x3D18", "0x3570", "0x3D75", "0x8002"};
    for (const char* id : ids)
        for (bool probed : {false, true}) {
            SCOPED_TRACE(std::string(id) + (probed ? " after discovery" : " without discovery"));
            chip c = std::string(id) == "0x8002" ? pdc81518() : chip_of(id);
            c.ports = "[{\"drive\": " + disk() + "}, {\"drive\": " + maker() + "}]";
            // The two classes with three ports also get a parallel master and slave, so their
            // teardown covers more than serial devices.
            if (std::string(id) == "0x3375" || std::string(id) == "0x3D75")
                c.pata = "{\"master\": " + disk("PATA DISK", "PA0001") + ", \"slave\": " + packet + "}";
            rig r(c);
            ASSERT_NE(r.sa(), nullptr);
            // Counted with the controller alive, so a lower count after release shows that at
            // least one descriptor was given back.
            const size_t descriptors = r.m->descriptors().size();
            if (probed) {
                r.c->probe_devices(false, 0, nullptr);
                // The two serial drives are the minimum; the classes with a parallel channel may
                // list more.
                EXPECT_GE(r.c->get_device_count(), 2);
            }
            // Only the controller goes; the machine stays, so its interrupt chain, descriptors and
            // DOS blocks can still be examined.
            r.release();
            EXPECT_EQ(irq_chains[11], nullptr) << "unhooked";
            EXPECT_LT(r.m->descriptors().size(), descriptors) << "the window's descriptor freed";
            EXPECT_EQ(r.m->dos_blocks_in_use(), 0u);
            if (r.pdc81518_model()) {
                // The cell is read from 0xD0, so its second byte is the one at 0xD1. The shift
                // binds tighter than the mask.
                EXPECT_EQ(r.pdc81518_model()->cell(0xD0) >> 8 & 0xFF, 0u) << "0xD1 cleared";
            }
        }
}

}  // namespace
