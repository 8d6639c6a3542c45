// The PCI IDE chip classes against their chip models: what each writes at
// construction (on the configuration-write log), the one-channel layouts,
// the chips' own interrupt acknowledgements, the Promise channel reset
// through its register window, and native channels the BIOS left without
// I/O bases or without an interrupt line.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ata/dev_ATA.h"
#include "ctlr/controller_factory.h"
#include "ctlr/ctlr_ATA.h"
#include "ctlr/ctlr_ATA_HPT.h"
#include "ctlr/irq_hook.h"
#include "platform/platform.h"
#include "sim/description.h"
#include "sim/devices/ata_disk.h"
#include "sim/devices/pci_ide.h"

namespace {

using nlohmann::json;

// The chip function under test sits at 0:2.0; the host bridge is at 0:0.0.
constexpr const char* machine_text = R"({
  "name": "chip test",
  "pci": [
    {"bus": 0, "device": 0, "function": 0, "vendor_id": "0x8086", "device_id": "0x1237",
     "class": "0x06", "subclass": "0x00"}
  ]})";

// A native two-channel function with a drive on each channel, line 11.
constexpr const char* two_channel_text = R"({
  "bus": 0, "device": 2, "function": 0, "vendor_id": "0x1234", "device_id": "0x0001",
  "class": "0x01", "subclass": "0x01", "prog_if": "0x8F", "revision": 0,
  "bars": [{"value": "0xD001", "size": 8}, {"value": "0xD401", "size": 4},
           {"value": "0xD801", "size": 8}, {"value": "0xDC01", "size": 4},
           {"value": "0xE001", "size": 16}],
  "interrupt_line": 11, "interrupt_pin": 1,
  "model": "pci_ide",
  "channels": [
    {"master": {"model": "ata_disk", "model_text": "DISK ZERO", "serial": "S0", "sectors": 100000}},
    {"master": {"model": "ata_disk", "model_text": "DISK ONE", "serial": "S1", "sectors": 100000}}
  ]})";

// One PCI function's configuration address as the platform sees it.
constexpr u16 config_address = 0xCF8;

// Builds a simulated machine around one patched IDE function, routes the platform calls to it, and
// owns the detected controller list. `ide` is borrowed from the machine. A test that releases
// `list` itself sets it to null, because the destructor releases whatever is still there.
struct chip_rig {
    std::unique_ptr<sim::machine> m;
    sim::pci_ide* ide = nullptr;
    ctlr_list list = nullptr;

    // The machine with the function built from two_channel_text patched by
    // `patch` (a JSON merge patch), and every further function given.
    explicit chip_rig(const std::string& patch, const std::vector<std::string>& more = {}, bool detect = true) {
        json d = json::parse(machine_text);
        json f = json::parse(two_channel_text);
        // A merge patch merges objects key by key but replaces an array whole, so a patch that
        // changes one BAR has to list them all, and "channels" with one entry leaves the function
        // with one channel.
        f.merge_patch(json::parse(patch));
        d["pci"].push_back(f);
        for (const std::string& text : more) d["pci"].push_back(json::parse(text));
        m = sim::build_machine(d);
        // Detection reads PCI space through the platform layer, so the machine's backend has to be
        // installed before detect_controllers runs.
        platform::install(&m->backend());
        ide = sim::pci_ide::of(m->pci().find(0, 2, 0));
        // With `detect` false the list stays null, which lets a test plant port spies or faults
        // first and then run the detection itself.
        if (detect) list = detect_controllers(nullptr, 0);
    }
    ~chip_rig() {
        // The controllers go first, while the backend is still installed and the machine exists:
        // their destructors unhook interrupts. The machine itself is destroyed after this body,
        // with the members.
        release_controller_list(list);
        platform::install(nullptr);
    }
    // A copy would release the same controller list a second time and uninstall the backend under
    // the first rig.
    chip_rig(const chip_rig&) = delete;
    chip_rig& operator=(const chip_rig&) = delete;

    // Entry i must exist and be an ATA controller; neither the list nor the cast result is checked
    // here, so tests assert on the list first where that is in doubt.
    ctlr_ATA& c(int i = 0) { return *list[i]->as_ctlr_ATA(); }
    std::vector<json> events(const char* kind) const { return m->log().of_kind(kind); }
    sim::ata_disk& disk(int ch, int position = 0) {
        // The cast to a reference throws std::bad_cast if the drive at that position is some other
        // model than an ATA disk.
        return dynamic_cast<sim::ata_disk&>(*ide->channel(ch).drive(position));
    }
    u8 config_byte(u32 offset) { return ide->function().byte(offset); }
};

// The configuration writes and the chip-register writes, as short texts in
// the order they reached the function.
std::vector<std::string> writes(const chip_rig& r) {
    std::vector<std::string> out;
    // The log runs from its last clear(), so a test that wants the writes of one step clears it
    // just before that step; without a clear the list also covers detection and construction.
    for (const json& e : r.m->log().events()) {
        const std::string kind = e.value("event", "");
        char text[64];
        // Values are printed without leading zeros, so 01000000h reads "1000000" in the expected
        // lists. The lane is the byte's place within its dword: offset 4Ah gives lane 2, 57h gives
        // lane 3.
        if (kind == "pci_config_write")
            std::snprintf(text, sizeof text, "config %02X/%d lane %d := %X", e["offset"].get<unsigned>(),
                          e["width"].get<int>(), e["lane"].get<int>(), e["value"].get<unsigned>());
        else if (kind == "chip_register_write")
            std::snprintf(text, sizeof text, "%s +%X := %02X", e["space"].get<std::string>().c_str(),
                          e["offset"].get<unsigned>(), e["value"].get<unsigned>());
        else
            continue;
        // Events of other kinds took the `continue` above, so `text` has been filled whenever this
        // line is reached.
        out.push_back(text);
    }
    return out;
}

// The number in a name is the drive's position, 2 * channel + (1 for a slave). A lone master on
// channel 1 is therefore "ATA Device 2", whether or not channel 0 has drives.
std::vector<std::string> drive_names(ctlr& c) {
    std::vector<std::string> out;
    for (int i = 0; i < c.get_device_count(); ++i) out.push_back(c.get_devices()[i]->get_name());
    return out;
}

// --- construction

struct construction_case {
    const char* what;
    const char* patch;
    const char* name;        // display name
    const char* class_name;  // type name
    // The complete expected list in order; an empty one demands that nothing was written at all.
    std::vector<std::string> writes;
    u32 check_offset;  // a configuration byte and what it holds afterwards
    u8 check_value;
};


// Runs detection alone, with no probing, and compares the whole write log, so one extra write
// fails a case just as a missing one does.
TEST(ChipClasses, ConstructionWritesWhatEachChipNeedsAndNothingElse) {
    // The configuration space is little-endian: of 2A112233h at 58h, byte 5Bh holds 2Ah and byte
    // 58h holds 33h. Checking 5Bh shows that the top byte survived the clearing, checking 58h that
    // the low bytes were cleared or left alone. In the last case 24h is the low byte of BAR5,
    // still 08h.
    const construction_case cases[] = {
        {"HPT370 clears the low 24 bits of 58h", R"({"vendor_id": "0x1103", "device_id": "0x0004", "revision": 3,
          "chip": "hpt", "config": {"0x58": "0x2A112233"}})",
         "HighPoint HPT370", "Ctlr_ATA_HPT_370", {"config 58/4 lane 0 := 2A000000"}, 0x5B, 0x2A},
        {"HPT302 likewise", R"({"vendor_id": "0x1103", "device_id": "0x0006", "chip": "hpt",
          "config": {"0x58": "0xFFFFFFFF"}})",
         "HighPoint HPT302", "Ctlr_ATA_HPT_302", {"config 58/4 lane 0 := FF000000"}, 0x58, 0x00},
        {"HPT371 likewise", R"({"vendor_id": "0x1103", "device_id": "0x0007", "chip": "hpt",
          "layout": "secondary_only", "channels": [{"master": null}], "config": {"0x58": "0x01FFFFFF"}})",
         "HighPoint HPT371", "Ctlr_ATA_HPT_371", {"config 58/4 lane 0 := 1000000"}, 0x5B, 0x01},
        {"HPT366 leaves 58h alone", R"({"vendor_id": "0x1103", "device_id": "0x0004", "revision": 1,
          "chip": "hpt", "layout": "primary_only", "channels": [{"master": null}],
          "config": {"0x58": "0x2A112233"}})",
         "HighPoint HPT366 Primary", "Ctlr_ATA_HPT_366", {}, 0x58, 0x33},
        {"ATP865 clears bit 0 of 4Ah", R"({"vendor_id": "0x1191", "device_id": "0x0008", "chip": "acard",
          "config": {"0x4A": "0x5B"}})",
         "ACard ATP865", "Ctlr_ATA_ACARD_865", {"config 4A/1 lane 2 := 5A"}, 0x4A, 0x5A},
        {"PCI648 writes MRDMODE 3Dh back as 01h", R"({"vendor_id": "0x1095", "device_id": "0x0648",
          "chip": "cmd64x", "chip_options": {"mrdmode": "0x3D"}})",
         "CMD PCI648", "Ctlr_ATA_CMD_646U", {"bus_master +1 := 01"}, 0x50, 0x00},
        {"SiS 963 writes nothing", R"({"vendor_id": "0x1039", "device_id": "0x5513", "chip": "sis963"})", "SiS 963",
         "Ctlr_ATA_SIS_963", {}, 0x40, 0x00},
        {"CSB5 writes nothing", R"({"vendor_id": "0x1166", "device_id": "0x0213", "chip": "csb5"})",
         "ServerWorks CSB5", "Ctlr_ATA_Serverworks_CSB5", {}, 0x40, 0x00},
        {"PDC20269 maps its window and writes nothing", R"({"vendor_id": "0x105A", "device_id": "0x4D69",
          "chip": "pdc20269", "command": "0x0007",
          "bars": [{"value": "0xD001", "size": 8}, {"value": "0xD401", "size": 4},
                   {"value": "0xD801", "size": 8}, {"value": "0xDC01", "size": 4},
                   {"value": "0xE001", "size": 16}, {"value": "0xFEB00008", "size": 16384}]})",
         "Promise PDC20269", "Ctlr_ATA_Promise_20269", {}, 0x24, 0x08},
    };
    for (const construction_case& k : cases) {
        SCOPED_TRACE(k.what);
        // A fresh machine for each case, so the log starts empty and holds only what this chip's
        // detection and construction wrote.
        chip_rig r(k.patch);
        ASSERT_NE(r.list, nullptr);
        ASSERT_NE(r.list[0], nullptr);
        EXPECT_STREQ(r.list[0]->get_name(), k.name);
        EXPECT_STREQ(r.list[0]->class_name(), k.class_name);
        // The length is reported by a method of its own, so it is compared with the string to
        // catch a class whose two answers disagree.
        EXPECT_EQ(r.list[0]->class_name_length(), static_cast<int>(std::strlen(k.class_name)));
        EXPECT_EQ(writes(r), k.writes);
        EXPECT_EQ(r.config_byte(k.check_offset), k.check_value);
        EXPECT_EQ(platform::inl(config_address), 0u) << "the address port is left at 0";
    }
}

// --- the one-channel functions

constexpr const char* hpt371_patch = R"({"vendor_id": "0x1103", "device_id": "0x0007", "chip": "hpt",
  "class": "0x01", "subclass": "0x80", "layout": "secondary_only",
  "bars": [0, 0, {"value": "0xD001", "size": 8}, {"value": "0xD401", "size": 4}, {"value": "0xE001", "size": 256}],
  "channels": [{"master": {"model": "ata_disk", "model_text": "DISK M", "serial": "SM"},
                "slave": {"model": "ata_disk", "model_text": "DISK S", "serial": "SS"}}]})";

// The function has a single channel, wired as the chip's second one. The controller must number it
// 0 but use the second channel's resources: BAR2, BAR3 and the upper half of the bus-master block.
TEST(ChipClasses, Hpt371DrivesTheChipsSecondChannelAsChannelZero) {
    chip_rig r(hpt371_patch);
    ctlr_ATA& c = r.c();
    EXPECT_NE(c.as_ctlr_ATA_HPT_371(), nullptr);
    // The same object answers to both casts, so code that asks for the 302 class also gets this
    // controller.
    EXPECT_EQ(c.as_ctlr_ATA_HPT_302(), c.as_ctlr_ATA_HPT_371());
    EXPECT_EQ(c.get_channel_count(), 1);
    // BAR2 is D001h; bit 0 only marks it as an I/O BAR and is masked off to give the port.
    EXPECT_EQ(c.command_base(0), 0xD000);
    EXPECT_EQ(c.control_base(0), 0xD400);
    // BAR4's base E000h plus 8, since each channel has eight bytes of bus-master registers and
    // this is the second set.
    EXPECT_EQ(c.busmaster_base(0), 0xE008);
    EXPECT_FALSE(c.channel_present(1));
    ASSERT_NE(irq_chains[11], nullptr);
    EXPECT_FALSE(irq_exclusive[11]) << "chained, and not re-hooked after discovery";

    // Drops the construction writes, so that the checks below see only what discovery wrote.
    r.m->log().clear();
    c.probe_devices(false, 0, nullptr);
    EXPECT_EQ(drive_names(c), (std::vector<std::string>{"ATA Device 0", "ATA Device 1"}));
    EXPECT_FALSE(irq_exclusive[11]);
    // The interrupts of discovery are acknowledged beside the bus-master
    // registers the controller uses: the chip's second channel's.
    const std::vector<std::string> w = writes(r);
    // Without this check the loop below would pass on an empty list, that is, if discovery
    // acknowledged nothing.
    EXPECT_FALSE(w.empty());
    for (const std::string& text : w) EXPECT_EQ(text.rfind("bus_master +91 := ", 0), 0u) << text;

    // Released here rather than by the rig so that the hook can be checked afterwards; the null
    // below keeps the rig from releasing the list again.
    release_controller_list(r.list);
    r.list = nullptr;
    EXPECT_EQ(irq_chains[11], nullptr) << "the destructor releases the hook";
}

TEST(ChipClasses, Hpt366FunctionsEachServeTheirOwnChannel) {
    chip_rig r(R"({"vendor_id": "0x1103", "device_id": "0x0004", "revision": 1, "header_type": "0x80",
                   "class": "0x01", "subclass": "0x80", "chip": "hpt", "layout": "primary_only",
                   "bars": [{"value": "0x9001", "size": 8}, {"value": "0x9401", "size": 4}, 0, 0,
                            {"value": "0x9801", "size": 256}],
                   "channels": [{"master": {"model": "ata_disk", "model_text": "DISK P", "serial": "SP"}}]})",
               {R"({"bus": 0, "device": 2, "function": 1, "vendor_id": "0x1103", "device_id": "0x0004",
                    "revision": 1, "class": "0x01", "subclass": "0x80", "interrupt_line": 11, "interrupt_pin": 2,
                    "bars": [{"value": "0x9C01", "size": 8}, {"value": "0x9E01", "size": 4}, 0, 0,
                             {"value": "0x8801", "size": 256}],
                    "model": "pci_ide", "chip": "hpt", "layout": "primary_only",
                    "channels": [{"master": null,
                                  "slave": {"model": "ata_disk", "model_text": "DISK Q", "serial": "SQ"}}]})"});
    ASSERT_NE(r.list[1], nullptr);
    struct expected {
        const char* name;
        int command, control, busmaster;
        // Positions count within each controller: the slave on the second function is "ATA Device
        // 1", not 3.
        std::vector<std::string> drives;
    } functions[] = {{"HighPoint HPT366 Primary", 0x9000, 0x9400, 0x9800, {"ATA Device 0"}},
                     {"HighPoint HPT366 Secondary", 0x9C00, 0x9E00, 0x8800, {"ATA Device 1"}}};
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(functions[i].name);
        ctlr_ATA& c = r.c(i);
        EXPECT_STREQ(c.get_name(), functions[i].name);
        EXPECT_NE(c.as_ctlr_ATA_HPT_366(), nullptr);
        EXPECT_EQ(c.get_channel_count(), 1);
        EXPECT_EQ(c.command_base(0), functions[i].command);
        EXPECT_EQ(c.control_base(0), functions[i].control);
        EXPECT_EQ(c.busmaster_base(0), functions[i].busmaster);
        c.probe_devices(false, 0, nullptr);
        EXPECT_EQ(drive_names(c), functions[i].drives);
    }
    EXPECT_FALSE(irq_exclusive[11]);
}

// --- interrupts

constexpr const char* cmd649_patch = R"({"vendor_id": "0x1095", "device_id": "0x0649", "chip": "cmd64x",
  "chip_options": {"mrdmode": "0x0C"}, "config": {"0x50": "0x44", "0x57": "0x50"}})";
// BAR4 of two_channel_text without its I/O bit. Patches used with the helpers below have to keep
// BAR4 at this address.
constexpr u16 bm_base = 0xE000;
// Holds one interrupt flag for each channel, 04h for channel 0 and 08h for channel 1, cleared by
// writing a 1 to it.
constexpr u16 MRDMODE = bm_base + 1;
constexpr u8 BM_STATUS_INTERRUPT = 0x04;
// The status register is at +2 in each channel's block of eight: E002h for channel 0, E00Ah for
// channel 1.
u8 bm_status(int ch) { return platform::inb(static_cast<u16>(bm_base + 8 * ch + 2)); }

// Starts with both channels' flags set and acknowledges one. The flags share a register and clear
// on a written 1, so writing back the 0Ch that was read would also lose the other channel's
// interrupt.
TEST(ChipInterrupts, CmdAcknowledgesOnlyItsOwnChannelsFlags) {
    struct ack_case {
        int ch;
        std::vector<std::string> writes;
        // 0Ch with the acknowledged flag gone: 08h remains after channel 0, 04h after channel 1.
        u8 mrdmode_after;
        u32 config_offset;
        u8 config_after;  // the write-1-to-clear flag gone, the rest kept
    } cases[] = {
        {0, {"config 50/1 lane 0 := 44", "bus_master +1 := 04"}, 0x08, 0x50, 0x40},
        {1, {"config 57/1 lane 3 := 50", "bus_master +1 := 08"}, 0x04, 0x57, 0x40},
    };
    for (const ack_case& k : cases) {
        SCOPED_TRACE(k.ch);
        chip_rig r(cmd649_patch);
        ASSERT_EQ(platform::inb(MRDMODE), 0x0C) << "both flags survive the constructor's write of 0";
        // Sets the SFF interrupt bit as well, so that the check that it gets cleared has something
        // to clear.
        r.ide->bus_master(k.ch).interrupt();
        r.m->log().clear();
        r.c().clear_bm_interrupt(k.ch);
        // The configuration byte is written back as read: 44h clears flag 04h and keeps 40h, 50h
        // clears flag 10h and keeps 40h. The write that clears the SFF bit is not logged as a chip
        // register write, so it is checked by reading the status below.
        EXPECT_EQ(writes(r), k.writes);
        EXPECT_EQ(platform::inb(MRDMODE), k.mrdmode_after);
        EXPECT_EQ(r.config_byte(k.config_offset), k.config_after);
        EXPECT_EQ(bm_status(k.ch) & BM_STATUS_INTERRUPT, 0) << "the SFF interrupt bit is cleared too";
        EXPECT_EQ(platform::inl(config_address), 0u);
    }
}

// Both cases run on the same chip model with the same drive command; only the PCI IDs differ, and
// they decide which controller class is created.
TEST(ChipInterrupts, APioInterruptShownOnlyInMrdmodeIsClaimed) {
    // The chip sets the SFF interrupt bit for DMA only; the generic
    // controller on the same chip misses the interrupt.
    struct claim_case {
        const char* vendor;
        const char* device;
        int claimed;
    } cases[] = {{"0x1095", "0x0649", 1}, {"0x1234", "0x0001", 0}};
    for (const claim_case& k : cases) {
        SCOPED_TRACE(k.device);
        chip_rig r(std::string(R"({"chip": "cmd64x", "chip_options": {"pio_bm_interrupt": false},
                                    "vendor_id": ")") + k.vendor + R"(", "device_id": ")" + k.device + "\"}");
        ctlr_ATA& c = r.c();
        // The controller's own handler is hooked on the line and would otherwise consume the
        // interrupt before the direct call to service_interrupt.
        platform::disable_interrupts();  // the test takes the interrupt itself
        c.enable_interrupts(0);
        // Selects the master in the device register before the command goes out.
        platform::outb(0xD006, 0xA0);
        platform::outb(0xD007, 0xE5);  // CHECK POWER MODE: no data, one interrupt
        // Polls the alternate status, because reading the regular status at D007h would make the
        // drive drop its interrupt. The loop is bounded so that a stuck drive fails the assertions
        // below instead of hanging the test.
        for (int i = 0; i < 1000 && (platform::inb(0xD402) & 0x80); ++i) {}
        ASSERT_TRUE(r.ide->channel(0).intrq());
        // These two assertions establish the premise: the interrupt is visible in MRDMODE and
        // nowhere in the SFF status.
        ASSERT_EQ(bm_status(0) & BM_STATUS_INTERRUPT, 0);
        ASSERT_NE(platform::inb(MRDMODE) & 0x04, 0);
        EXPECT_EQ(c.service_interrupt(11), k.claimed);
        EXPECT_EQ(r.ide->channel(0).intrq(), !k.claimed) << "a claimed interrupt is taken from the drive";
        // The flag must be gone exactly when the interrupt was claimed; an unclaimed one stays
        // pending in the chip.
        EXPECT_EQ((platform::inb(MRDMODE) & 0x04) == 0, k.claimed == 1);
    }
}

// The acknowledge register of channel 0 is at +89h and that of channel 1 eight higher, at +91h. An
// acknowledgement writes the register's value back with bit 2 set and the other bits unchanged.
TEST(ChipInterrupts, Hpt302AcknowledgesEachPendingChannelOnceBeforeTheService) {
    struct ack_case {
        const char* what;
        std::vector<int> pending;
        int line;
        std::vector<std::string> writes;
    } cases[] = {
        {"channel 0", {0}, 11, {"bus_master +89 := 25"}},
        {"channel 1", {1}, 11, {"bus_master +91 := 34"}},
        {"both", {0, 1}, 11, {"bus_master +89 := 25", "bus_master +91 := 34"}},
        {"another line", {0}, 12, {}},
    };
    for (const ack_case& k : cases) {
        SCOPED_TRACE(k.what);
        chip_rig r(R"({"vendor_id": "0x1103", "device_id": "0x0006", "chip": "hpt",
                       "bars": [{"value": "0xD001", "size": 8}, {"value": "0xD401", "size": 4},
                                {"value": "0xD801", "size": 8}, {"value": "0xDC01", "size": 4},
                                {"value": "0xE001", "size": 256}]})");
        // The interrupts raised below must stay pending until service_interrupt is called by hand.
        platform::disable_interrupts();
        // Different seeds show that each channel's own value is kept: 21h becomes 25h and 30h
        // becomes 34h.
        platform::outb(bm_base + 0x89, 0x21);
        platform::outb(bm_base + 0x91, 0x30);
        for (int ch : k.pending) r.ide->bus_master(ch).interrupt();
        // Removes the two seeding writes above from the log.
        r.m->log().clear();
        EXPECT_EQ(r.c().service_interrupt(k.line), k.writes.empty() ? 0 : 1);
        EXPECT_EQ(writes(r), k.writes);
        for (int ch : k.pending)
            EXPECT_EQ((bm_status(ch) & BM_STATUS_INTERRUPT) == 0, !k.writes.empty())
                << "the IDE service clears the interrupt bit of channel " << ch;
    }
}

// These classes claim on the line number alone, with no channel showing an interrupt. The generic
// controller in the last case, in the same state, returns 0.
TEST(ChipInterrupts, SiS963AndCsb5ClaimEveryInterruptOfTheirLine) {
    struct claim_case {
        const char* vendor;
        const char* device;
        int claimed;
    } cases[] = {{"0x1039", "0x5513", 1}, {"0x1166", "0x0212", 1}, {"0x1234", "0x0001", 0}};
    for (const claim_case& k : cases) {
        SCOPED_TRACE(k.device);
        chip_rig r(std::string(R"({"vendor_id": ")") + k.vendor + R"(", "device_id": ")" + k.device + "\"}");
        platform::disable_interrupts();
        // With neither status bit set, a claim below can't come from the bus-master status.
        ASSERT_EQ(bm_status(0) & BM_STATUS_INTERRUPT, 0);
        ASSERT_EQ(bm_status(1) & BM_STATUS_INTERRUPT, 0);
        EXPECT_EQ(r.c().service_interrupt(11), k.claimed);
        EXPECT_EQ(r.c().service_interrupt(12), 0) << "not their line";
    }
}

// --- channels without I/O bases or without a line

// Records every access to a range of ports and answers as an open bus.
class port_range_spy : public sim::port_device {
public:
    // Port numbers must be free before mapping, or the spy would stand in front of a real device
    // and change what the test measures. The spy has to be destroyed before the machine; declaring
    // it after the rig does that.
    port_range_spy(sim::machine& m, u16 first, u16 count) : m_(m), first_(first), count_(count) {
        for (u32 i = 0; i < count; ++i) EXPECT_EQ(m.ports().at(static_cast<u16>(first + i)), nullptr);
        m.ports().map(first, count, this);
    }
    ~port_range_spy() override { m_.ports().unmap(first_, count_, this); }
    port_range_spy(const port_range_spy&) = delete;
    port_range_spy& operator=(const port_range_spy&) = delete;
    u32 port_read(u16 port, int) override {
        accesses.push_back(port);
        // All ones is what an undriven bus reads as, so a probe that strays here sees no device.
        return 0xFFFFFFFF;
    }
    // Writes go into the same list as reads; the tests only ask whether the range was touched.
    void port_write(u16 port, int, u32) override { accesses.push_back(port); }
    std::vector<u16> accesses;

private:
    sim::machine& m_;
    u16 first_, count_;
};

// A channel needs an I/O base for both its command and its control block. If either BAR is 0 or a
// memory BAR, the whole channel counts as absent, and the calls below must refuse without reaching
// a port.
TEST(AbsentChannels, AreNeverTouchedAndTheOtherChannelsDrivesAreFound) {
    struct absent_case {
        const char* what;
        const char* patch;
        int absent;  // the channel left out
        // The remaining channel keeps its numbering: with channel 0 absent its drive is still "ATA
        // Device 2". The one-channel functions are left with no drives.
        std::vector<std::string> drives;
    } cases[] = {
        {"BAR2 and BAR3 0", R"({"bars": [{"value": "0xD001", "size": 8}, {"value": "0xD401", "size": 4}, 0, 0,
                                         {"value": "0xE001", "size": 16}]})",
         1, {"ATA Device 0"}},
        {"a memory BAR0", R"({"bars": [{"value": "0xFEBF8000", "size": 4096}, {"value": "0xD401", "size": 4},
                                       {"value": "0xD801", "size": 8}, {"value": "0xDC01", "size": 4},
                                       {"value": "0xE001", "size": 16}]})",
         0, {"ATA Device 2"}},
        {"a memory BAR1, on a function of another class", R"({"class": "0x01", "subclass": "0x04",
           "vendor_id": "0x10DE", "device_id": "0x0035",
           "bars": [{"value": "0xD001", "size": 8}, {"value": "0xFEBF8000", "size": 4096},
                    {"value": "0xD801", "size": 8}, {"value": "0xDC01", "size": 4},
                    {"value": "0xE001", "size": 16}]})",
         0, {"ATA Device 2"}},
        {"an HPT366 with BAR0 0", R"({"vendor_id": "0x1103", "device_id": "0x0004", "revision": 1, "chip": "hpt",
           "layout": "primary_only", "channels": [{"master": {"model": "ata_disk"}}],
           "bars": [0, {"value": "0xD401", "size": 4}, 0, 0, {"value": "0xE001", "size": 256}]})",
         0, {}},
        {"an HPT371 with a memory BAR3", R"({"vendor_id": "0x1103", "device_id": "0x0007", "chip": "hpt",
           "layout": "secondary_only", "channels": [{"master": {"model": "ata_disk"}}],
           "bars": [0, 0, {"value": "0xD801", "size": 8}, {"value": "0xFEBF8000", "size": 4096},
                    {"value": "0xE001", "size": 256}]})",
         0, {}},
    };
    for (const absent_case& k : cases) {
        SCOPED_TRACE(k.what);
        // Detection is held back so that the spies are in place before a constructor runs.
        // FEBF8000h cut to 16 bits is 8000h, the start of the second spy's range.
        chip_rig r(k.patch, {}, false);
        // The ISA DMA controller's ports (where a base of 0 would lead) and
        // the low 16 bits of the memory BAR.
        port_range_spy dma(*r.m, 0x0000, 0x20), low(*r.m, 0x8000, 0x10);
        r.list = detect_controllers(nullptr, 0);
        ASSERT_NE(r.list, nullptr);
        ctlr_ATA& c = r.c();
        c.probe_devices(false, 0, nullptr);
        EXPECT_EQ(drive_names(c), k.drives);
        EXPECT_FALSE(c.channel_present(k.absent));
        EXPECT_EQ(c.busmaster_base(k.absent), 0);
        EXPECT_EQ(c.dma_allowed(k.absent), 0) << "no DMA on an absent channel";
        // 1 reports failure, as with hard_reset.
        EXPECT_EQ(c.soft_reset(k.absent), 1);
        EXPECT_EQ(c.attach_device("Dev_ATA", k.absent, 0), nullptr);
        // The result is not checked; the call is made so that the spies would catch a service
        // routine reading the absent channel.
        c.service_interrupt(11);
        if (c.get_channel_count() == 1) {
            EXPECT_EQ(irq_chains[11], nullptr) << "an absent channel is not hooked";
        }
        // The controller is destroyed before the spies are examined, so accesses made by its
        // destructor count too.
        release_controller_list(r.list);
        r.list = nullptr;
        // The streamed message is evaluated only when the expectation fails, so accesses[0] is not
        // read from an empty vector.
        EXPECT_TRUE(dma.accesses.empty()) << dma.accesses.size() << " accesses, the first at " << dma.accesses[0];
        EXPECT_TRUE(low.accesses.empty());
    }
}

TEST(AbsentChannels, NativeChannelsWithoutALineRunPolled) {
    for (int line : {0, 0xFF}) {
        SCOPED_TRACE(line);
        chip_rig r(R"({"interrupt_line": )" + std::to_string(line) + "}");
        ctlr_ATA& c = r.c();
        for (int irq = 0; irq < irq::line_count; ++irq) EXPECT_EQ(irq_chains[irq], nullptr) << "line " << irq;
        c.probe_devices(false, 0, nullptr);
        EXPECT_EQ(drive_names(c), (std::vector<std::string>{"ATA Device 0", "ATA Device 2"}));
        for (int ch = 0; ch < 2; ++ch) {
            EXPECT_TRUE(c.channel_polled(ch));
            EXPECT_EQ(c.interrupts_enabled(ch), 0);
            // Bit 1 of the device control register is nIEN. Left set, it keeps the drive from
            // raising an interrupt that no handler would take.
            EXPECT_NE(r.ide->channel(ch).device_control() & 0x02, 0) << "nIEN stays set on channel " << ch;
        }
        EXPECT_EQ(irq_chains[0], nullptr) << "nothing is hooked on the timer's line";
    }
}

// --- the Promise channel reset

constexpr const char* pdc20269_patch = R"({"vendor_id": "0x105A", "device_id": "0x4D69", "chip": "pdc20269",
  "command": "0x0007",
  "bars": [{"value": "0xD001", "size": 8}, {"value": "0xD401", "size": 4},
           {"value": "0xD801", "size": 8}, {"value": "0xDC01", "size": 4},
           {"value": "0xE001", "size": 16}, {"value": "0xFEB00008", "size": 16384}]})";

// One register write in the memory window, with the simulated clock's time in nanoseconds, so that
// the gap between two writes can be measured.
struct timed_write {
    u64 at_ns;
    std::string text;
};
std::vector<timed_write> window_writes(const chip_rig& r) {
    std::vector<timed_write> out;
    // Takes chip register writes alone, so configuration writes don't show up in the result; the
    // offset is relative to the start of the register space.
    for (const json& e : r.events("chip_register_write")) {
        char text[32];
        std::snprintf(text, sizeof text, "+%X := %02X", e["offset"].get<unsigned>(), e["value"].get<unsigned>());
        out.push_back({e["t_ns"].get<u64>(), text});
    }
    return out;
}

constexpr u64 ms = 1000000;

// A channel is reset by clearing its bit in the window register at 1101h and setting it again. The
// test checks both writes, their spacing, and that the other channel's drive is not reset.
TEST(PromiseReset, EachChannelIsHeldInResetThroughTheWindowThenWaitedFor) {
    // Running, the register holds 0Eh. The primary is held by clearing 08h, giving 06h, and the
    // secondary by clearing 04h, giving 0Ah; the other channel's bit stays set.
    const char* held[2] = {"+1101 := 06", "+1101 := 0A"};
    const char* channel_names[2] = {"primary", "secondary"};
    for (int ch = 0; ch < 2; ++ch) {
        SCOPED_TRACE(ch);
        chip_rig r(pdc20269_patch);
        pci_record copy;
        r.list[0]->copy_pci_record(&copy);
        // Dword 9 of the header is offset 24h, BAR5. The configured FEB00008h appears without its
        // low flag bits.
        EXPECT_EQ(copy.header[9], 0xFEB00000u) << "the record copy keeps BAR5's address";
        // Counts are taken after detection and compared as differences, so resets that happened
        // earlier don't matter.
        const unsigned other_resets = r.disk(1 - ch).resets();
        const unsigned resets = r.disk(ch).resets();
        // Leaves an interrupt pending in the bus master, so that the check at the end shows the
        // reset acknowledged it.
        r.ide->bus_master(ch).interrupt();
        r.m->log().clear();
        const u64 start = r.m->clock().now();
        EXPECT_EQ(r.c().hard_reset(ch), 0);
        const u64 end = r.m->clock().now();

        const std::vector<timed_write> w = window_writes(r);
        // Fatal on purpose: the lines below index both elements.
        ASSERT_EQ(w.size(), 2u);
        EXPECT_EQ(w[0].text, held[ch]);
        EXPECT_EQ(w[1].text, "+1101 := 0E");
        // The hold time, at least 1 ms and less than 2 ms on the simulated clock.
        EXPECT_GE(w[1].at_ns - w[0].at_ns, 1 * ms);
        EXPECT_LT(w[1].at_ns - w[0].at_ns, 2 * ms);
        EXPECT_GE(end - w[1].at_ns, 2 * ms) << "2 ms after the release before the status is read";
        // The drive is alone on its channel: after a hardware reset it
        // waits out the 450 ms DASP- window before it clears BSY.
        EXPECT_LT(end - start, 460 * ms);
        EXPECT_EQ(r.disk(ch).resets(), resets + 1);
        EXPECT_EQ(r.disk(1 - ch).resets(), other_resets) << "the other channel is left running";
        const std::vector<json> reset_events = r.events("ata_reset");
        ASSERT_EQ(reset_events.size(), 1u);
        EXPECT_EQ(reset_events[0]["channel"], channel_names[ch]);
        EXPECT_EQ(reset_events[0]["kind"], "hardware");
        EXPECT_EQ(bm_status(ch) & BM_STATUS_INTERRUPT, 0) << "the bus master is acknowledged";
        // The channel shows the signature of its drive again.
        const u16 command = static_cast<u16>(r.c().command_base(ch));
        // Sector count and sector number both read 1 in the signature an ATA drive leaves after a
        // reset.
        EXPECT_EQ(platform::inb(command + 2), 0x01);
        EXPECT_EQ(platform::inb(command + 3), 0x01);
    }
}

// The fault keeps the drive busy after a reset, so hard_reset has to give up by itself. The time
// is simulated, so the test does not really wait half a minute.
TEST(PromiseReset, ADriveThatStaysBusyFailsAfter32Seconds) {
    json patch = json::parse(pdc20269_patch);
    patch["channels"] = json::parse(R"([
        {"master": {"model": "ata_disk", "faults": [{"command": "reset", "kind": "busy"}]}}, null])");
    chip_rig r(patch.dump());
    const u64 start = r.m->clock().now();
    EXPECT_EQ(r.c().hard_reset(0), 1);
    const u64 waited = r.m->clock().now() - start;
    // `ms` is 64 bits wide, which the product needs: 32000 ms is 32,000,000,000 ns, more than 32
    // bits hold.
    EXPECT_GT(waited, 32000 * ms);
    EXPECT_LT(waited, 33000 * ms);
}

// Covers a BAR5 that can't be mapped and the failure of each step in setting up the window. The
// controller must still be created, but both channel resets must return 1 and write nothing.
TEST(PromiseReset, WithoutAUsableWindowNothingIsWritten) {
    struct window_case {
        const char* what;
        const char* bar5;
        // Null where the BAR value alone makes the window unusable; otherwise it arms a fault in
        // the machine.
        void (*fault)(sim::machine&);
    } cases[] = {
        {"BAR5 0", "0", nullptr},
        {"BAR5 an I/O BAR", R"({"value": "0xE401", "size": 16})", nullptr},
        {"the mapping refused", R"({"value": "0xFEB00000", "size": 16384})",
         [](sim::machine& m) { m.faults().mapping.always(); }},
        {"no descriptor", R"({"value": "0xFEB00000", "size": 16384})",
         [](sim::machine& m) { m.faults().ldt.always(); }},
        {"the limit refused", R"({"value": "0xFEB00000", "size": 16384})",
         [](sim::machine& m) { m.faults().set_limit.always(); }},
    };
    for (const window_case& k : cases) {
        SCOPED_TRACE(k.what);
        json patch = json::parse(pdc20269_patch);
        patch["bars"][5] = json::parse(k.bar5);
        // The window is set up during detection, so the fault has to be armed before that runs.
        chip_rig r(patch.dump(), {}, false);
        if (k.fault) k.fault(*r.m);
        // Baseline for the last check: when a later step such as setting the limit is refused, the
        // descriptor already allocated has to be given back.
        const size_t descriptors = r.m->descriptors().size();
        r.list = detect_controllers(nullptr, 0);
        ASSERT_NE(r.list, nullptr);
        // 1101h is the register's offset in the window. With a window base of 0, a write to it
        // would land on this byte of low memory.
        const u8 dos_byte = static_cast<u8>(r.m->memory().read_sized(0x1101, 1));
        const unsigned resets = r.disk(0).resets();
        EXPECT_EQ(r.c().hard_reset(0), 1);
        EXPECT_EQ(r.c().hard_reset(1), 1);
        EXPECT_TRUE(window_writes(r).empty());
        EXPECT_EQ(r.m->memory().read_sized(0x1101, 1), dos_byte) << "DOS memory at 1101h is left alone";
        EXPECT_EQ(r.disk(0).resets(), resets);
        release_controller_list(r.list);
        r.list = nullptr;
        EXPECT_EQ(r.m->descriptors().size(), descriptors) << "no descriptor is left behind";
    }
}

}  // namespace
