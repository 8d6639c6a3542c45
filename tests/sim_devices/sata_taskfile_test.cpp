// The serial-ATA task-file chip model: each preset's register places, the
// link reset through SControl, the empty-port status, interrupts and
// decoding, seen from the bus as a driver would see them.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/description.h"
#include "sim/devices/sata_taskfile.h"

namespace {

using nlohmann::json;
using sim::u16;
using sim::u32;
using sim::u8;

// One chip's function at 0:2.0 with a disk on port 0 and port 1 empty
// (further ports empty too).
std::string chip_machine(const std::string& chip, const std::string& extra = "") {
    // The Frodo has all its registers behind one memory base in BAR5; the other chips use six I/O
    // bases. Bit 0 of an I/O base marks the space and is not part of the address: 0xC001 decodes
    // from 0xC000.
    const bool frodo = chip == "frodo";
    std::string bars = frodo ? R"([0, 0, 0, 0, 0, {"value": "0xFE000000", "size": 8192}])"
                             : R"([{"value": "0xC001", "size": 8}, {"value": "0xC401", "size": 4},
                                  {"value": "0xC801", "size": 8}, {"value": "0xCC01", "size": 4},
                                  {"value": "0xF001", "size": 16}, {"value": "0xD001", "size": 256}])";
    // The extra text goes in right after the ports array, so it must begin with a comma. Some
    // tests replace exact pieces of this text. If their spelling here changes, find() returns npos
    // and replace() throws std::out_of_range.
    return R"({"name": "t", "pci": [{"bus": 0, "device": 2, "function": 0, "vendor_id": "0x1106",
      "device_id": "0x3149", "class": "0x01", "subclass": "0x04", "command": "0x0007",
      "subsystem_id": "0x0242", "interrupt_line": 11, "interrupt_pin": 1,
      "config": {"0x54": "0x04000000"},
      "bars": )" + bars + R"(, "model": "sata_taskfile", "chip": ")" + chip + R"(",
      "ports": [{"drive": {"model": "ata_disk", "model_text": "TF DISK"}}, {"drive": null}])" + extra + "}]}";
}

// The host's view of one chip: where a port's task file, bus master and
// serial-ATA registers are, written from each chip's register map.
struct chip_host {
    // Only a reference: the machine must outlive the chip_host.
    sim::machine& m;
    std::string chip;
    bool mem() const { return chip == "frodo"; }
    // Each port has a block of 0x100 bytes, so port 1 starts at 0xFE000100.
    u32 block(int p) const { return 0xFE000000u + 0x100u * static_cast<u32>(p); }

    // Here r is the task-file index, 0 to 7. On the Frodo the registers are four bytes apart and
    // read as dwords, so the status (r = 7) of port 1 is at 0xFE00011C; on the others it is the
    // byte at I/O 0xC807.
    u8 reg(int p, int r) {
        if (mem()) return static_cast<u8>(m.memory().read_sized(block(p) + 4u * static_cast<u32>(r), 4));
        return static_cast<u8>(m.ports().read(static_cast<u16>((p ? 0xC800 : 0xC000) + r), 1));
    }
    void set(int p, int r, u8 v) {
        if (mem()) m.memory().write_sized(block(p) + 4u * static_cast<u32>(r), 4, v);
        else m.ports().write(static_cast<u16>((p ? 0xC800 : 0xC000) + r), 1, v);
    }
    // Outside the Frodo both ports share BAR4, eight bytes each: port 0 has its status at 0xF002,
    // port 1 at 0xF00A.
    u8 bm_status(int p) {
        if (mem()) return static_cast<u8>(m.memory().read_sized(block(p) + 0x32, 2));
        return static_cast<u8>(m.ports().read(static_cast<u16>(0xF002 + 8 * p), 1));
    }
    // SStatus, SError, SControl as r = 0, 1, 2.
    u32 scr(int p, int r) {
        if (mem()) return m.memory().read_sized(block(p) + 0x40 + 4u * static_cast<u32>(r), 4);
        // For the sis180 this goes through configuration space, 10h per port, which answers even
        // when the chip does not decode the registers in I/O. SControl of port 1 is at C0h + 10h +
        // 8 = D8h.
        if (chip == "sis180") return m.pci().find(0, 2, 0)->config_read(0xC0 + 0x10u * static_cast<u32>(p) + 4u * static_cast<u32>(r), 4);
        return m.ports().read(static_cast<u16>(0xD000 + 0x80 * p + 4 * r), 4);
    }
    // Writes the register that scr(p, 2) reads: 0x40 + 4 * 2 = 0x48 on the Frodo, C8h and 0xD008
    // for port 0 of the others.
    void set_scontrol(int p, u32 v) {
        if (mem()) m.memory().write_sized(block(p) + 0x48, 4, v);
        else if (chip == "sis180") m.pci().find(0, 2, 0)->config_write(0xC8 + 0x10u * static_cast<u32>(p), 4, v);
        else m.ports().write(static_cast<u16>(0xD000 + 0x80 * p + 8), 4, v);
    }
    // Sector count 1, LBA low 1, LBA mid and high 0: what an ATA disk leaves in its task file
    // after a reset.
    bool signature(int p) { return reg(p, 2) == 1 && reg(p, 3) == 1 && reg(p, 4) == 0 && reg(p, 5) == 0; }
};

const char* const chips[] = {"via8237", "sis180", "mv6081", "frodo"};

class EveryChip : public ::testing::TestWithParam<const char*> {};

// Nothing is written before the checks, so they show the state the model builds from the
// description alone.
TEST_P(EveryChip, PortsShowTheirLinkAndDrive) {
    auto m = sim::build_machine(json::parse(chip_machine(GetParam())));
    chip_host h{*m, GetParam()};
    EXPECT_EQ(h.scr(0, 0), 0x123u) << "Gen 2, active, communication established";
    EXPECT_EQ(h.scr(1, 0), 0u);
    EXPECT_EQ(h.reg(0, 7), 0x50) << "the drive is ready";
    EXPECT_TRUE(h.signature(0));
    EXPECT_EQ(h.reg(1, 7), 0x7F) << "an empty port's status";
    // The description lists only two ports, so the count must come from the chip and its subsystem
    // ID.
    const int ports = sim::sata_taskfile::of(m->pci().find(0, 2, 0))->port_count();
    EXPECT_EQ(ports, std::string(GetParam()) == "frodo" ? 4 : 2) << "subsystem 0242h: 4 Frodo ports";
}

TEST_P(EveryChip, ComresetThroughSControlBringsTheSignatureBack) {
    auto m = sim::build_machine(json::parse(chip_machine(GetParam())));
    chip_host h{*m, GetParam()};
    // Register 2 is the sector count, which the signature needs at 1. With 0x55 in it, the check
    // at the end cannot pass on values left from power-on.
    h.set(0, 2, 0x55);  // something the reset must replace
    h.set_scontrol(0, 1);
    EXPECT_EQ(h.scr(0, 0) & 0xF, 0u) << "the link drops while COMRESET is sent";
    EXPECT_EQ(h.reg(0, 7), 0x80) << "BSY until the device signs on";
    // The link stays in reset for as long as SControl asks for it; time alone does not bring the
    // drive back.
    m->sleep(100 * sim::ns_per_ms);
    EXPECT_EQ(h.reg(0, 7), 0x80) << "the device waits for COMRESET to end";
    h.set_scontrol(0, 0);
    EXPECT_EQ(h.scr(0, 2), 0u);
    // Simulated time, long enough for the link to come up and the drive to sign on after the
    // release.
    m->sleep(2 * sim::ns_per_s);
    EXPECT_EQ(h.scr(0, 0), 0x123u);
    EXPECT_EQ(h.reg(0, 7), 0x50);
    EXPECT_TRUE(h.signature(0));
    EXPECT_NE(h.scr(0, 1), 0u) << "SError noted the link's changes";
}

// Each chip name runs every TEST_P above as a case of its own, so a new chip needs an entry in
// chips and its register places in chip_host.
INSTANTIATE_TEST_SUITE_P(Chips, EveryChip, ::testing::ValuesIn(chips));

// What a port's status and SStatus show for each state of its link.
struct port_state_row {
    const char* name;
    std::string port;   // the port's description
    std::string extra;  // more keys of the function
    u32 det;
    u8 status;
};

TEST(SataTaskfilePorts, StatusFollowsTheLink) {
    const port_state_row rows[] = {
        {"established", R"({"drive": {"model": "ata_disk"}})", "", 3, 0x50},
        {"device_without_link", R"({"drive": {"model": "ata_disk"}, "link": {"no_link": true}})", "", 1, 0x80},
        {"offline", R"({"drive": {"model": "ata_disk"}, "scontrol": 4})", "", 4, 0x7F},
        {"empty", R"({"drive": null})", "", 0, 0x7F},
        {"empty_floating", R"({"drive": null})", R"(, "empty_status": "0xFF")", 0, 0xFF},
    };
    for (const port_state_row& r : rows) {
        SCOPED_TRACE(r.name);
        std::string text = chip_machine("via8237", r.extra);
        // Only port 0's entry is replaced. The search text must match chip_machine() to the
        // letter, and port 1 stays empty.
        text.replace(text.find(R"({"drive": {"model": "ata_disk", "model_text": "TF DISK"}})"),
                     std::string(R"({"drive": {"model": "ata_disk", "model_text": "TF DISK"}})").size(), r.port);
        auto m = sim::build_machine(json::parse(text));
        chip_host h{*m, "via8237"};
        // Only DET is compared, as the speed and power fields differ between the rows.
        EXPECT_EQ(h.scr(0, 0) & 0xF, r.det);
        EXPECT_EQ(h.reg(0, 7), r.status);
    }
}

TEST(SataTaskfileSis, Bit26OfDword54DecodesTheRegistersInIo) {
    for (const char* bits : {"0x04000000", "0x00000000"}) {
        std::string text = chip_machine("sis180");
        // Both values are ten characters long, so the replacement keeps the rest of the text as it
        // was. 0x04000000 has just bit 26 set.
        text.replace(text.find("0x04000000"), 10, bits);
        auto m = sim::build_machine(json::parse(text));
        const bool io = std::string(bits) != "0x00000000";
        SCOPED_TRACE(bits);
        // An I/O read that nothing decodes returns all ones, so 0xFFFFFFFF means that the window
        // is closed, while 0 at port 1 is a real SStatus of an empty port.
        EXPECT_EQ(m->ports().read(0xD000, 4), io ? 0x123u : 0xFFFFFFFFu) << "port 0 at BAR5";
        EXPECT_EQ(m->ports().read(0xD040, 4), io ? 0u : 0xFFFFFFFFu) << "port 1 at BAR5 + 40h";
        chip_host h{*m, "sis180"};
        EXPECT_EQ(h.scr(0, 0), 0x123u) << "configuration space answers either way";
    }
}

TEST(SataTaskfileInterrupts, IntxFollowsIntrqUnlessDisabled) {
    for (const char* chip : {"via8237", "frodo"}) {
        for (bool disabled : {false, true}) {
            SCOPED_TRACE(std::string(chip) + (disabled ? " with Interrupt Disable" : ""));
            auto m = sim::build_machine(json::parse(chip_machine(chip)));
            sim::pci_function* f = m->pci().find(0, 2, 0);
            // 0x0407 is the 0x0007 of the description plus bit 10, Interrupt Disable; the decoding
            // and bus master bits stay on.
            if (disabled) f->config_write(0x04, 2, 0x0407);
            chip_host h{*m, chip};
            auto* tf = sim::sata_taskfile::of(f);
            // A command without data, so its only interrupt is the one at completion.
            h.set(0, 7, 0xE5);  // CHECK POWER MODE
            m->sleep(sim::ns_per_ms);
            EXPECT_EQ(m->pic().line(11), !disabled);
            EXPECT_TRUE(f->byte(0x06) & 0x08) << "Interrupt Status shows the pin either way";
            // Bit 0 stands for port 0. It is set with Interrupt Disable too, so the bit holds back
            // the pin and not the chip's own record.
            EXPECT_EQ(tf->global_status(), 1u);
            EXPECT_EQ((h.bm_status(0) & 0x04) != 0, std::string(chip) != "frodo")
                << "the Frodo's engine notes only a DMA transfer's interrupt";
            h.reg(0, 7);  // reading the status acknowledges the drive
            // With Interrupt Disable the line never rose, so this check tells something only in
            // the enabled runs; the global status below tells it in both.
            EXPECT_FALSE(m->pic().line(11));
            EXPECT_EQ(tf->global_status(), 0u);
        }
    }
}

TEST(SataTaskfileDecoding, WindowsAndBasesDecodeOnlyWhenSet) {
    {
        auto m = sim::build_machine(json::parse(chip_machine("frodo")));
        // 0x0005 clears bit 1, memory space, and 0x0006 below sets it again with I/O space off,
        // which the Frodo does not need.
        m->pci().find(0, 2, 0)->config_write(0x04, 2, 0x0005);  // memory space off
        EXPECT_EQ(m->memory().read_sized(0xFE000000u + 0x40, 4), 0xFFFFFFFFu);
        m->pci().find(0, 2, 0)->config_write(0x04, 2, 0x0006);
        EXPECT_EQ(m->memory().read_sized(0xFE000000u + 0x40, 4), 0x123u);
    }
    {
        std::string text = chip_machine("via8237");
        // Takes away port 0's command and control bases, BAR0 and BAR1, and leaves those of port
        // 1.
        text.replace(text.find(R"({"value": "0xC001", "size": 8}, {"value": "0xC401", "size": 4})"),
                     std::string(R"({"value": "0xC001", "size": 8}, {"value": "0xC401", "size": 4})").size(),
                     "0, 0");
        auto m = sim::build_machine(json::parse(text));
        // If a base of 0 were decoded, port 0's status would answer at I/O address 7.
        EXPECT_EQ(m->ports().read(0x0007, 1), 0xFFu) << "a base of 0 decodes nothing";
        EXPECT_EQ(m->ports().read(0xC807, 1), 0x7Fu) << "port 1 still decodes";
    }
}

TEST(SataTaskfileLog, AccessesCarryOffsetAndWidthAndRunsAreCounted) {
    auto m = sim::build_machine(json::parse(chip_machine("frodo")));
    chip_host h{*m, "frodo"};
    // Drops what was logged while the machine was built, so the events below come from this test
    // alone.
    m->log().clear();
    // Port 1, register 7: 0x100 + 4 * 7 = offset 0x11C. The write that follows goes to the same
    // offset but is an event of its own, as the direction differs.
    h.reg(1, 7);
    m->memory().write_sized(0xFE000000u + 0x11C, 4, 0x1234EC);
    for (int i = 0; i < 3; ++i) m->memory().read_sized(0xFE000000u + 0x100, 2);
    auto* tf = sim::sata_taskfile::of(m->pci().find(0, 2, 0));
    // No other access follows the last run of three reads, so the log is flushed before it is
    // read.
    tf->flush_log();
    auto events = m->log().of_kind("sata_tf_access");
    // An assertion that stops the test, because the lines below index three events.
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]["offset"], 0x11C);
    EXPECT_EQ(events[0]["width"], 4);
    EXPECT_EQ(events[0]["dir"], "read");
    EXPECT_EQ(events[1]["value"], 0x1234EC) << "the write as the bus carried it";
    EXPECT_EQ(events[2]["offset"], 0x100);
    EXPECT_EQ(events[2]["width"], 2);
    EXPECT_EQ(events[2]["repeat"], 3);
}

}  // namespace
