// The IDE channel and the PCI IDE function: signatures, selection, the
// floating bus and device 0 answering for an absent device 1, nIEN and
// INTRQ routing, HOB read-back, diagnostics, native and compatibility modes.
#include "tests/sim_devices/ide_helpers.h"

namespace {

using namespace idetest;

// One row of the table below: the two drives of a channel, null for none, and what the device
// chosen by dev must show after a soft reset. The fields mid and high are the bytes expected in
// registers 4 and 5, status the byte in register 7.
struct signature_case {
    const char* what;
    json master, slave;
    int dev;
    u8 mid, high, status;
};

TEST(IdeChannel, SignaturesAfterSoftReset) {
    const signature_case cases[] = {
        {"ATA master", disk(), nullptr, 0, 0x00, 0x00, 0x50},
        {"packet master", packet_device(), nullptr, 0, 0x14, 0xEB, 0x00},
        {"ATA slave", disk(), disk("SLAVE"), 1, 0x00, 0x00, 0x50},
        {"packet slave", disk(), packet_device(), 1, 0x14, 0xEB, 0x00},
    };
    for (const auto& c : cases) {
        auto m = build(json::array({channel(c.master, c.slave)}));
        sim::installed_machine on(*m);
        host h(*m);
        h.select(c.dev);
        // Registers 2 and 4 get values that no row expects, so the signature checks below pass
        // only if the reset rewrote both.
        h.set(2, 0x55);
        h.set(4, 0x66);
        sim::u64 t0 = m->clock().now();
        h.soft_reset();
        EXPECT_TRUE(h.alt() & 0x80) << c.what << ": busy during reset";
        ASSERT_TRUE(h.wait_ready()) << c.what;
        // The lower bound is the same 2 ms that the protocol table further down gives as 0.002 s.
        EXPECT_GE(m->clock().now() - t0, 2 * sim::ns_per_ms) << c.what << ": the default reset time";
        EXPECT_EQ(h.reg(6) & 0x10, 0) << c.what << ": reset selects device 0";
        // The reset left device 0 selected, so the slave rows must select device 1 again before
        // its status and signature can be read.
        h.select(c.dev);
        // An ATA disk comes back with DRDY set (0x50), a packet device with 0x00: it sets DRDY
        // only after it has run a command.
        EXPECT_EQ(h.status(), c.status) << c.what;
        EXPECT_EQ(h.reg(1), 0x01) << c.what << ": diagnostic code";
        EXPECT_EQ(h.reg(2), 0x01) << c.what;
        EXPECT_EQ(h.reg(3), 0x01) << c.what;
        EXPECT_EQ(h.reg(4), c.mid) << c.what;
        EXPECT_EQ(h.reg(5), c.high) << c.what;
        // The log counts resets of the channel, so the rows with two devices also expect a single
        // entry.
        EXPECT_EQ(m->log().of_kind("ata_reset").size(), 1u) << c.what;
    }
}

TEST(IdeChannel, ResetTimeIsAnOption) {
    auto m = build(json::array({channel(disk("SLOW", 1000, R"({"reset_ms": 31000})"_json))}));
    sim::installed_machine on(*m);
    host h(*m);
    h.soft_reset();
    // The two limits add up: the first wait gives up just after 30 s, and the second runs on from
    // there to about 32 s, which takes in the 31 s of the option.
    EXPECT_FALSE(h.wait_ready(30 * sim::ns_per_s));
    EXPECT_TRUE(h.wait_ready(2 * sim::ns_per_s));
}

// The reset protocol between the two devices of a channel: device 1 takes
// its own time; device 0 posts its diagnostic code and clears BSY only once
// device 1 asserted PDIAG- (at most 31 s after a reset, 6 s after EXECUTE
// DEVICE DIAGNOSTIC), else reports 81h at the time-out; after a hardware
// reset a device 0 alone waits out the 450 ms DASP- window.
enum class reset_kind { software, diagnostic, hardware };

struct protocol_case {
    const char* name;
    reset_kind kind;
    json master_options;
    json slave_options;  // null: no device 1
    double master_s;     // device 0 ready, seconds after the reset or command
    u8 master_code;
    // Device 1 ready, in seconds from the same start. It is not checked when there is no device 1,
    // so those rows hold 0.
    double slave_s;
};
// GoogleTest finds this overload through the argument's namespace and prints the case name in its
// messages instead of the bytes of the struct.
void PrintTo(const protocol_case& c, std::ostream* os) { *os << c.name; }

class ResetProtocol : public ::testing::TestWithParam<protocol_case> {};

TEST_P(ResetProtocol, Device0WaitsForDevice1) {
    const protocol_case& c = GetParam();
    // Null and an empty object differ here: null leaves device 1 out, while {} puts in a device 1
    // with default options, as the row hardware_both needs.
    json slave = c.slave_options.is_null() ? json(nullptr) : disk("SLAVE", 1000, c.slave_options);
    auto m = build(json::array({channel(disk("MASTER", 1000, c.master_options), slave)}));
    sim::installed_machine on(*m);
    host h(*m);
    sim::ide_channel& ch = ide(*m).channel(0);
    const u64 t0 = m->clock().now();
    switch (c.kind) {
    case reset_kind::software: h.soft_reset(); break;
    case reset_kind::diagnostic: h.command(0x90); break;
    case reset_kind::hardware:
        // The reset line is asserted and then released.
        ch.hardware_reset(true);
        ch.hardware_reset(false);
        break;
    }
    // Watch both devices from the bus until both are ready.
    double ready[2] = {-1, -1};
    // The 60 s limit lies beyond the slowest row (40 s). A device that never gets ready keeps its
    // -1 and fails the comparison below instead of hanging the test.
    while (m->clock().now() - t0 < 60 * sim::ns_per_s && (ready[0] < 0 || (slave.is_object() && ready[1] < 0))) {
        // The port read is what moves the virtual clock on; without it the loop would stand still
        // in time. Alternate status is used because reading it acknowledges no interrupt.
        h.alt();
        for (int d = 0; d < 2; ++d)
            if (ready[d] < 0 && ch.drive(d) && !ch.drive(d)->busy())
                ready[d] = static_cast<double>(m->clock().now() - t0) / sim::ns_per_s;
    }
    // The tolerance of 10 ms absorbs the polling and still tells a 2 ms reset from the 450 ms
    // DASP- window.
    EXPECT_NEAR(ready[0], c.master_s, 0.01);
    if (slave.is_object()) {
        EXPECT_NEAR(ready[1], c.slave_s, 0.01);
    }
    h.select(0);
    EXPECT_EQ(h.reg(1), c.master_code);
}

// Device 0 is ready at the later of its own time and device 1's PDIAG-, up to the time-out. With a
// master at 3 s and a slave at 1 s that is 3 s; with a slave at 40 s device 0 gives up at 31 s
// with 81h, and device 1 still gets ready at 40 s. A slave that is ready after 2 ms but withholds
// PDIAG- also costs the full 31 s, or 6 s after the diagnostic command.
const protocol_case protocol_cases[] = {
    {"reset_master_alone", reset_kind::software, json::object(), nullptr, 0.002, 0x01, 0},
    {"reset_slave_5_s", reset_kind::software, json::object(), {{"reset_ms", 5000}}, 5, 0x01, 5},
    {"reset_slave_30_s", reset_kind::software, json::object(), {{"reset_ms", 30000}}, 30, 0x01, 30},
    {"reset_slave_past_the_wait", reset_kind::software, json::object(), {{"reset_ms", 40000}}, 31, 0x81, 40},
    {"reset_slower_master", reset_kind::software, {{"reset_ms", 3000}}, {{"reset_ms", 1000}}, 3, 0x01, 1},
    {"reset_slave_without_pdiag", reset_kind::software, json::object(), {{"pdiag", false}}, 31, 0x81, 0.002},
    {"reset_failing_slave", reset_kind::software, json::object(), {{"diagnostic_fails", true}}, 31, 0x81, 0.002},
    {"diagnostic_slave_5_s", reset_kind::diagnostic, json::object(), {{"reset_ms", 5000}}, 5, 0x01, 5},
    {"diagnostic_slave_past_the_wait", reset_kind::diagnostic, json::object(), {{"reset_ms", 8000}}, 6, 0x81, 8},
    {"diagnostic_failing_slave", reset_kind::diagnostic, json::object(), {{"diagnostic_fails", true}}, 6, 0x81, 0.002},
    {"hardware_master_alone", reset_kind::hardware, json::object(), nullptr, 0.45, 0x01, 0},
    {"hardware_both", reset_kind::hardware, json::object(), json::object(), 0.002, 0x01, 0.002},
};
// The row names become part of the test names, so each must be unique and use only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, ResetProtocol, ::testing::ValuesIn(protocol_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IdeChannel, AChannelWithoutDevicesFloats) {
    auto m = build(json::array({channel(disk()), nullptr}));
    sim::installed_machine on(*m);
    // The host adds 2 to the control base, so 0x374 leads to the alternate status register at
    // 0x376.
    host h(*m, 0x170, 0x374);
    for (int dev : {0, 1}) {
        h.select(dev);
        // Nothing is there to keep the value: register 2 must read FFh like the others.
        h.set(2, 0x12);
        for (int r = 1; r <= 7; ++r) EXPECT_EQ(h.reg(r), 0xFF) << "register " << r;
        EXPECT_EQ(h.alt(), 0xFF);
        EXPECT_EQ(platform::inw(0x170), 0xFFFF);
    }
}

TEST(IdeChannel, AbsentDevice1AnsweredByDevice0OrFloating) {
    for (std::string mode : {"device0_answers", "floating"}) {
        json ch = channel(disk());
        ch["absent_slave"] = mode;
        auto m = build(json::array({ch}));
        sim::installed_machine on(*m);
        host h(*m);
        bool answers = mode == "device0_answers";
        h.set(4, 0x5A);
        // 0xBA is the usual 0xA0 with the DEV bit (0x10) and 0x0A in the low bits. It selects the
        // absent device 1 and leaves a pattern that the echo check can recognise.
        h.set(6, 0xBA);
        EXPECT_EQ(h.status(), answers ? 0x00 : 0xFF) << mode;
        EXPECT_EQ(h.alt(), answers ? 0x00 : 0xFF) << mode;
        EXPECT_EQ(h.reg(6), answers ? 0xBA : 0xFF) << mode << ": device register echo";
        EXPECT_EQ(h.reg(4), answers ? 0x5A : 0xFF) << mode;
        // Commands for the absent device are not run by device 0.
        h.command(0xEC);
        EXPECT_EQ(h.status(), answers ? 0x00 : 0xFF) << mode;
        // Back on device 0, the status 50h without an error bit and the empty command list show
        // that the IDENTIFY above was dropped and not aborted.
        h.select(0);
        EXPECT_EQ(h.status(), 0x50) << mode << ": device 0 ran nothing";
        EXPECT_TRUE(disk_at(*m, 0, 0).commands().empty()) << mode;
        // EXECUTE DEVICE DIAGNOSTIC is the exception: device 0 runs it.
        h.select(1);
        h.command(0x90);
        // A floating bus reads FFh, which has BSY set. In that mode the wait can end only because
        // the diagnostic moved the selection to device 0.
        ASSERT_TRUE(h.wait_ready()) << mode;
        EXPECT_EQ(h.reg(6) & 0x10, 0) << mode;
        EXPECT_EQ(h.status(), 0x50) << mode;
        EXPECT_EQ(h.reg(1), 0x01) << mode;
    }
}

TEST(IdeChannel, DiagnosticReportsDevice1ThroughDevice0) {
    for (bool slave_fails : {false, true}) {
        json slave = disk("SLAVE");
        slave["options"]["diagnostic_fails"] = slave_fails;
        auto m = build(json::array({channel(disk(), slave)}));
        sim::installed_machine on(*m);
        host h(*m);
        // The command is written with device 1 selected, yet both devices run it and device 0
        // reports the result.
        h.select(1);
        h.command(0x90);
        EXPECT_FALSE(irq_line(*m, 14));
        ASSERT_TRUE(h.wait_ready());
        EXPECT_TRUE(irq_line(*m, 14)) << "device 0 interrupts";
        // Bit 7 is device 0's mark that device 1 did not pass, set on top of its own passing code:
        // 0x80 | 0x01 = 0x81.
        EXPECT_EQ(h.reg(1), slave_fails ? 0x81 : 0x01);
        h.select(1);
        // With device 1 selected the register holds that device's own code, where 01h means
        // passed.
        EXPECT_EQ(h.reg(1), slave_fails ? 0x00 : 0x01);
        // The pending interrupt belongs to device 0, so it is selected again before the status
        // read that acknowledges it.
        h.select(0);
        h.status();
        EXPECT_FALSE(irq_line(*m, 14));
    }
}

TEST(IdeChannel, DeviceRegisterEchoAndHobReadBack) {
    auto m = build(json::array({channel(disk())}));
    sim::installed_machine on(*m);
    host h(*m);
    // 0xAA has bit 4 clear and so keeps device 0 selected, while its other bits test the echo.
    h.set(6, 0xAA);
    EXPECT_EQ(h.reg(6), 0xAA);
    h.set(3, 0x11);
    // Each of these registers keeps its last two bytes: the second write moves 0x11 to the
    // previous place and makes 0x22 the current value.
    h.set(3, 0x22);
    h.set(2, 0x33);
    h.set(2, 0x44);
    EXPECT_EQ(h.reg(3), 0x22);
    // Bit 7 of the device control register is HOB, which switches reads to the previous bytes.
    h.control(0x80);
    EXPECT_EQ(h.reg(3), 0x11) << "HOB shows the previous byte";
    EXPECT_EQ(h.reg(2), 0x33);
    h.set(4, 0x00);  // any command block write ends the read-back
    EXPECT_EQ(h.reg(3), 0x22);
}

TEST(IdeChannel, NienHoldsTheInterruptAndStatusReadClearsIt) {
    auto m = build(json::array({channel(disk()), channel(disk("SECOND"))}));
    sim::installed_machine on(*m);
    host h(*m);
    h.control(0x02);
    h.select(0);
    // This polls alternate status only, so the interrupt is still pending when nIEN is cleared
    // below. A read of the status register here would lose it.
    h.run(0xE5);  // CHECK POWER MODE
    EXPECT_FALSE(irq_line(*m, 14)) << "nIEN keeps INTRQ off";
    h.control(0x00);
    EXPECT_TRUE(irq_line(*m, 14)) << "the pending interrupt shows once nIEN is cleared";
    // The bus-master status records the channel's interrupt even though the command moved no data
    // by DMA.
    EXPECT_TRUE(ide(*m).bus_master(0).status() & sim::bm::ST_INTERRUPT);
    EXPECT_TRUE(irq_line(*m, 14)) << "alternate status does not acknowledge";
    h.status();
    EXPECT_FALSE(irq_line(*m, 14));
    // The secondary channel interrupts on IRQ 15 and sets its own bus-master bit.
    host s(*m, 0x170, 0x374);
    s.select(0);
    s.command(0xE5);
    s.wait_ready();
    EXPECT_TRUE(irq_line(*m, 15));
    EXPECT_FALSE(irq_line(*m, 14));
    EXPECT_TRUE(ide(*m).bus_master(1).status() & sim::bm::ST_INTERRUPT);
}

TEST(IdeChannel, NativeChannelsUseTheBarsAndTheInterruptLine) {
    auto m = build(json::array({channel(disk()), channel(disk("SECOND"))}), 0x8F, 11);
    sim::installed_machine on(*m);
    EXPECT_EQ(platform::inb(0x1F7), 0xFF) << "compatibility ports are not decoded";
    host p(*m, 0xE000, 0xE010), s(*m, 0xE020, 0xE030);
    p.select(0);
    EXPECT_EQ(p.status(), 0x50);
    p.run(0xE5);
    EXPECT_TRUE(irq_line(*m, 11));
    s.run(0xE5);
    // Only the primary is acknowledged here. The line is the OR of both channels, so it must stay
    // up until the secondary's status is read as well.
    p.status();
    EXPECT_TRUE(irq_line(*m, 11)) << "the shared line stays up while the secondary interrupts";
    s.status();
    EXPECT_FALSE(irq_line(*m, 11));
    EXPECT_FALSE(irq_line(*m, 14));
}

TEST(IdeChannel, ProgrammableChannelSwitchesModeByConfigurationWrite) {
    auto m = build(json::array({channel(disk()), nullptr}), 0x8A, 10);
    sim::installed_machine on(*m);
    sim::pci_function& f = *m->pci().find(0, 1, 1);
    EXPECT_EQ(platform::inb(0x1F7), 0x50);
    // Going from 0x8A to 0x8B sets bit 0, the mode of channel 0. The write takes effect because
    // bit 1, which marks that mode as programmable, is set.
    f.config_write(0x09, 1, 0x8B);  // channel 0 to native mode
    EXPECT_TRUE(ide(*m).native(0));
    // In native mode the interrupt is the one in the function's interrupt line register, here 10,
    // and no longer the fixed 14.
    EXPECT_EQ(ide(*m).irq(0), 10);
    EXPECT_EQ(platform::inb(0x1F7), 0xFF);
    EXPECT_EQ(platform::inb(0xE007), 0x50);
    // Bit 0 of the value marks an I/O BAR, so the base is 0xD000 and status moves to 0xD007.
    f.config_write(0x10, 4, 0xD001);  // the BAR moves, and decoding with it
    EXPECT_EQ(platform::inb(0xE007), 0xFF);
    EXPECT_EQ(platform::inb(0xD007), 0x50);
    f.config_write(0x04, 2, 0x0000);  // I/O space off
    EXPECT_EQ(platform::inb(0xD007), 0xFF);
    // A function without programmable bits keeps its mode.
    auto fixed = build(json::array({channel(disk())}), 0x80);
    sim::pci_function& g = *fixed->pci().find(0, 1, 1);
    // 0x85 asks for native mode on both channels, but 0x80 has the programmable bits 1 and 3
    // clear, so the write must not change the mode.
    g.config_write(0x09, 1, 0x85);
    EXPECT_FALSE(ide(*fixed).native(0));
}

TEST(IdeChannel, PacketDeviceAnswersDeviceResetWhileBusy) {
    auto m = build(json::array({channel(disk(), packet_device())}));
    sim::installed_machine on(*m);
    host h(*m);
    auto& cd = *ide(*m).channel(0).drive(1);
    // The fault must hit one command only: the same 0xA1 is sent again further down and has to
    // return its data.
    cd.faults().push_back({0xA1, sim::fault_any, sim::fault_kind::busy, 0, 0, {0, 1}});
    h.select(1);
    h.command(0xA1);
    EXPECT_FALSE(h.wait_ready(sim::ns_per_s)) << "the injected fault keeps it busy";
    // A packet device takes DEVICE RESET even with BSY set, which makes it the way out of the
    // hang.
    h.command(0x08);
    ASSERT_TRUE(h.wait_ready());
    EXPECT_EQ(h.status(), 0x00);
    EXPECT_EQ(h.reg(4), 0x14);
    EXPECT_EQ(h.reg(5), 0xEB);
    EXPECT_FALSE(irq_line(*m, 14)) << "DEVICE RESET ends without an interrupt";
    std::vector<u8> id = h.pio_in(0xA1, 512, 512);
    ASSERT_EQ(id.size(), 512u);
    // The data comes low byte first. 0x85C0 has 10b in bits 15-14 (packet device), 5 in bits 12-8
    // (CD-ROM) and bit 7 set (removable).
    EXPECT_EQ(id[0] | id[1] << 8, 0x85C0) << "packet device, CD-ROM, removable";
    // Byte 54 is the start of word 27, the model text. Each word carries its first character in
    // the high byte, so TEST arrives as ETTS.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&id[54]), 4), "ETTS");
    EXPECT_TRUE((id[2 * 82] | id[2 * 82 + 1] << 8) & 0x0200) << "word 82: DEVICE RESET supported";
    EXPECT_EQ(h.status(), 0x40) << "DRDY once a command has run";
    // IDENTIFY DEVICE is aborted with the signature in place; the ATA disk aborts DEVICE RESET.
    h.set(4, 0);
    h.command(0xEC);
    h.wait_ready();
    EXPECT_EQ(h.status() & 0x01, 0x01);
    EXPECT_EQ(h.reg(1), 0x04);
    // Register 4 was zeroed just before the command, so the 14h was put there by the abort itself.
    EXPECT_EQ(h.reg(4), 0x14);
    h.select(0);
    h.command(0x08);
    h.wait_ready();
    // 0x51 is the disk's ready status 0x50 plus the error bit, and 04h in the error register is
    // ABRT.
    EXPECT_EQ(h.status(), 0x51);
    EXPECT_EQ(h.reg(1), 0x04);
}

// One channel with a disk as master and the given absent-slave behaviour.
json with_absent_slave(const char* behaviour) {
    json c;
    c["master"] = disk();
    c["absent_slave"] = behaviour;
    return json::array({c});
}

// Each description has one mistake, and building the machine must throw a sim::stop whose text
// contains the given fragment. An exception of another type leaves the loop and fails the test.
TEST(IdeDescription, MistakesAreNamed) {
    struct {
        const char* what;
        json channels;
        const char* message;
    } cases[] = {
        {"drive model", json::array({channel(R"({"model": "tape"})"_json)}), "unknown drive model \"tape\""},
        {"absent slave", with_absent_slave("pull_down"), "\"absent_slave\""},
        {"fault kind", json::array({channel(R"({"model": "ata_disk", "faults": [{"kind": "melt"}]})"_json)}),
         "unknown drive fault kind \"melt\""},
        {"three channels", json::array({nullptr, nullptr, nullptr}), "two channels"},
        {"no sectors", json::array({channel(disk("EMPTY", 0))}), "no sectors"},
        {"identify word", json::array({channel(R"({"model": "ata_disk", "identify_words": {"256": 1}})"_json)}),
         "IDENTIFY word 256"},
    };
    for (const auto& c : cases) {
        try {
            build(c.channels);
            // ADD_FAILURE notes the failure and goes on, so the remaining rows are still tried.
            ADD_FAILURE() << c.what << ": accepted";
        } catch (const sim::stop& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << c.what << ": " << e.what();
        }
    }
}

}  // namespace
