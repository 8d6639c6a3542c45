// The port multiplier model behind a host link with a recording host end:
// the control port's signature and its registers, FIS routing by the PM
// Port field both ways, PSCR SError and SControl on the device ports' links,
// and the control port staying busy.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/devices/ata_device.h"
#include "sim/devices/port_multiplier.h"
#include "sim/devices/registry.h"
#include "sim/devices/sata_devices.h"
#include "sim/devices/sata_front_end.h"
#include "sim/machine.h"

namespace {

using nlohmann::json;
using sim::u32;
using sim::u64;
using sim::u8;
namespace sata = sim::sata;

// Stands in for the controller: it keeps the FISes in the order they arrive, while errors and link
// changes are ignored.
struct host_end : sim::sata_host_end {
    std::vector<sata::fis> got;
    void receive(const sata::fis& f) override { got.push_back(f); }
    void receive_error(u32) override {}
    void link_changed() override {}
};

// This text is pasted into the port list of three_ports, so it must remain one complete JSON
// object.
const char* disk = R"({"model": "ata_disk", "model_text": "DISK BEHIND PM", "serial": "PM01", "sectors": 100000})";

// A multiplier on a link of its own, without a controller. The machine is declared first and so
// destroyed last, since the link and the device are built on it.
struct pm_rig {
    sim::machine m;
    host_end host;
    std::unique_ptr<sim::sata_link> link;
    std::unique_ptr<sim::sata_device_end> pm_end;
    sim::port_multiplier* pm = nullptr;

    explicit pm_rig(const std::string& description) {
        // This rig creates its device without a machine description, so the models must be
        // registered before make_sata_device looks one up by name.
        sim::register_builtin_models();
        link = std::make_unique<sim::sata_link>(m, "chip port 1", json());
        pm_end = sim::make_sata_device(m, "chip port 1", json::parse(description), *link);
        pm = dynamic_cast<sim::port_multiplier*>(pm_end.get());
        link->set_device(pm_end.get());
        link->set_host(&host);
        // Both ends are attached before power comes on. What the multiplier sends while the link
        // comes up is then dropped, so a test sees only the answers to its own FISes.
        link->power_on();
        settle();
        host.got.clear();
    }
    ~pm_rig() {
        // The link holds a plain pointer to the device, so it is detached before the device is
        // destroyed.
        link->set_device(nullptr);
        pm_end.reset();
    }
    void settle(double ms = 1) { m.clock().advance_to(m.clock().now() + static_cast<u64>(ms * sim::ns_per_ms)); }

    void send(const sata::reg_h2d& h) { link->to_device(sata::to_fis(h)); }
    void control(u8 port, u8 control_byte) {
        sata::reg_h2d h{};
        h.type = sata::FIS_REG_H2D;
        // The C bit is left out, which makes this an update of the control register and not a
        // command. The low four bits name the port.
        h.flags = port;
        h.control = control_byte;
        send(h);
    }
    // One READ or WRITE PORT MULTIPLIER; the control port's answer.
    sata::reg_d2h pm_command(u8 command, u8 port, u32 reg, u32 value = 0) {
        sata::reg_h2d h{};
        h.type = sata::FIS_REG_H2D;
        // The FIS itself goes to control port 15; the port whose register is wanted travels in the
        // device field.
        h.flags = sata::FIS_H2D_C | 15;
        h.command = command;
        h.features = static_cast<u8>(reg);
        h.features_exp = static_cast<u8>(reg >> 8);
        h.device = port;
        // The value is spread from the lowest byte up: 0x301 puts 0x01 in count and 0x03 in
        // lba_low.
        h.count = static_cast<u8>(value);
        h.lba_low = static_cast<u8>(value >> 8);
        h.lba_mid = static_cast<u8>(value >> 16);
        h.lba_high = static_cast<u8>(value >> 24);
        host.got.clear();
        send(h);
        settle();
        // No answer, or more than one, gives a zeroed result, which callers can tell by its type
        // 0.
        if (host.got.size() != 1) return sata::reg_d2h{};
        return sata::from_fis<sata::reg_d2h>(host.got[0]);
    }
    // Puts the four bytes together again: 0x95, 0x10, 0x26 and 0x47 make 0x47261095. A missing
    // answer reads as 0, so a test that must tell the two apart calls pm_command itself.
    u32 read(u8 port, u32 reg) {
        sata::reg_d2h d = pm_command(0xE4, port, reg);
        return u32(d.count) | u32(d.lba_low) << 8 | u32(d.lba_mid) << 16 | u32(d.lba_high) << 24;
    }
    // Null when no drive front end sits at the port, as on an empty one.
    sim::ata_device* drive(int port) {
        auto* fe = dynamic_cast<sim::sata_front_end*>(pm->device(port));
        return fe ? &fe->device() : nullptr;
    }
};

// Ports 0 and 2 have a drive and port 1 is empty, a layout the tests below rely on.
const std::string three_ports = std::string(R"({"model": "port_multiplier", "gscr0": "0x47261095", "revision": 2,
    "ports": [{"drive": )") + disk + R"(}, null, {"drive": )" + disk + "}]}";

TEST(PortMultiplier, ControlPortSignsOnAfterSoftwareResetAndLinkReset) {
    pm_rig r(three_ports);
    r.control(15, sata::CONTROL_SRST);
    r.settle();
    EXPECT_TRUE(r.host.got.empty()) << "nothing while SRST is held";
    // The sign-on comes when SRST is released, not when it is set.
    r.control(15, 0);
    r.settle();
    ASSERT_EQ(r.host.got.size(), 1u);
    sata::reg_d2h d = sata::from_fis<sata::reg_d2h>(r.host.got[0]);
    EXPECT_EQ(d.type, sata::FIS_REG_D2H);
    EXPECT_EQ(d.flags & 0x0F, 15);
    EXPECT_EQ(d.count, 1);
    EXPECT_EQ(d.lba_low, 1);
    // 69h and 96h in the LBA mid and high fields are the signature of a port multiplier.
    EXPECT_EQ(d.lba_mid, 0x69);
    EXPECT_EQ(d.lba_high, 0x96);
    EXPECT_EQ(d.status & 0x80, 0);

    // A COMRESET of the host link resets the multiplier and every device link.
    r.host.got.clear();
    // DET 1 in the low bits of SControl starts the COMRESET and DET 0 in the next write ends it.
    // The 3 in bits 8-11 bars the low-power states in both.
    r.link->write_scontrol(0x301);
    r.link->write_scontrol(0x300);
    r.settle(20);
    bool signature = false;
    // Other FISes may arrive as well, so the list is searched. Byte 1 carries the port in its low
    // four bits and byte 6 is LBA high.
    for (const sata::fis& f : r.host.got)
        if (f[0] == sata::FIS_REG_D2H && (f[1] & 0x0F) == 15 && f[6] == 0x96) signature = true;
    EXPECT_TRUE(signature);
    // The empty port 1 counts too. The rig does not clear the log, so the total also shows that
    // powering the link on logged no COMRESET.
    EXPECT_EQ(r.m.log().of_kind("sata_comreset").size(), 4u) << "the host link and the three device links";
}

TEST(PortMultiplier, RegistersOfTheControlPortAndTheDevicePorts) {
    pm_rig r(three_ports);
    // Where ok is false the answer must carry the error bit and the ABRT code 04h, and value is
    // not looked at.
    struct row {
        u8 port;
        u32 reg;
        bool ok;
        u32 value;
    } rows[] = {
        {15, 0, true, 0x47261095},  // GSCR[0]
        {15, 1, true, 0x020E},      // GSCR[1]: revision byte 2 in bits 8-15
        {15, 2, true, 3},           // GSCR[2]: three device ports
        {15, 300, false, 0},
        {0, 0, true, 0x123},        // PSCR[0] of a port with a drive: Gen 2, established
        {1, 0, true, 0},            // an empty port
        {2, 0, true, 0x123},
        {3, 0, false, 0},           // past the last port
        {0, 2, true, 0},            // SControl
    };
    for (const row& w : rows) {
        SCOPED_TRACE("port " + std::to_string(w.port) + " register " + std::to_string(w.reg));
        sata::reg_d2h d = r.pm_command(0xE4, w.port, w.reg);
        EXPECT_EQ(d.type, sata::FIS_REG_D2H);
        EXPECT_EQ(d.flags & 0x0F, 15);
        EXPECT_EQ((d.status & 0x01) == 0, w.ok);
        if (w.ok) EXPECT_EQ(u32(d.count) | u32(d.lba_low) << 8 | u32(d.lba_mid) << 16 | u32(d.lba_high) << 24, w.value);
        else EXPECT_EQ(d.error, 0x04);
    }
}

TEST(PortMultiplier, SControlHoldsTheDevicePortInResetAndSErrorClearsByOnes) {
    pm_rig r(three_ports);
    sim::ata_device* d2 = r.drive(2);
    ASSERT_NE(d2, nullptr);
    // E8h writes a register: port 2, register 2 (SControl), value 0x301.
    EXPECT_EQ(r.pm_command(0xE8, 2, 2, 0x301).status & 0x01, 0);
    r.settle(10);
    EXPECT_EQ(r.read(2, 0) & 0xF, 0u) << "DET 1 in SControl holds the link in COMRESET";
    r.host.got.clear();
    r.pm_command(0xE8, 2, 2, 0x300);
    r.settle(20);
    EXPECT_EQ(r.read(2, 0) & 0xF, 3u);
    const u32 serror = r.read(2, 1);
    EXPECT_NE(serror, 0u) << "the link reset left its diagnostics";
    // Only bit 16 is written as one, so the other bits must survive. The write of all ones further
    // down then clears the rest.
    r.pm_command(0xE8, 2, 1, serror & 0x00010000);
    EXPECT_EQ(r.read(2, 1), serror & ~0x00010000u);
    r.pm_command(0xE8, 2, 1, 0xFFFFFFFF);
    EXPECT_EQ(r.read(2, 1), 0u);
    EXPECT_EQ(r.read(0, 0) & 0xF, 3u) << "the other port was left alone";
}

TEST(PortMultiplier, FisesGoToThePortTheirFieldNamesAndComeBackMarked) {
    pm_rig r(three_ports);
    sata::reg_h2d identify{};
    identify.type = sata::FIS_REG_H2D;
    identify.flags = sata::FIS_H2D_C | 2;
    identify.command = 0xEC;
    identify.device = 0xA0;
    r.send(identify);
    r.settle();
    ASSERT_EQ(r.drive(2)->commands().size(), 1u);
    EXPECT_EQ(r.drive(2)->commands()[0].command, 0xEC);
    EXPECT_TRUE(r.drive(0)->commands().empty());
    // A data-in command answers with a PIO Setup FIS and then the data, hence at least two.
    ASSERT_GE(r.host.got.size(), 2u);
    for (const sata::fis& f : r.host.got) EXPECT_EQ(f[1] & 0x0F, 2) << "type " << int(f[0]);
    EXPECT_EQ(r.host.got[0][0], sata::FIS_PIO_SETUP);

    // A FIS for the empty port or past the last one reaches nobody.
    r.host.got.clear();
    // Port 1 exists but is empty, and 9 lies beyond the three device ports.
    for (u8 port : {1, 9}) {
        identify.flags = static_cast<u8>(sata::FIS_H2D_C | port);
        r.send(identify);
    }
    r.settle();
    EXPECT_TRUE(r.host.got.empty());
    // The one command counted is the IDENTIFY from the first half of the test.
    EXPECT_EQ(r.drive(0)->commands().size() + r.drive(2)->commands().size(), 1u);
}

TEST(PortMultiplier, BusyFaultLeavesTheCommandWithoutAnswer) {
    pm_rig r(R"({"model": "port_multiplier", "gscr0": "0x37261095", "ports": [null, null],
                 "faults": [{"kind": "busy", "command": "0xE4", "skip": 1, "count": 1}]})");
    // The fault skips one E4h and hits the next: this read passes, the one after it gets no
    // answer, and the last read works again. The E8h in between does not match the fault.
    EXPECT_EQ(r.read(15, 0), 0x37261095u);
    EXPECT_EQ(r.pm_command(0xE4, 15, 0).type, 0) << "no answer for the busy one";
    EXPECT_EQ(r.pm_command(0xE8, 15, 0x60, 1).status, 0x50) << "writes were not hit";
    // Register 2 holds the number of device ports, two here, and both are empty.
    EXPECT_EQ(r.read(15, 2), 2u) << "the fault hit once";
}

}  // namespace
