// The ATI SB600 and SB700 classes: the switch from AHCI to legacy operation
// and the restore, on the window and index/data pair log, with the chip's
// engines misbehaving; the serial-ATA registers at the AHCI port offsets;
// discovery on the legacy channels once AHCI is off.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ata/dev.h"
#include "sata/ctlr_SA_ATI.h"
#include "window_rig.h"

namespace {

using namespace windowrig;

// Ports 0 and 2 have drives (the primary master and slave); 1 and 3-5 have
// no link.
const std::string two_drives = R"([{"drive": )" + disk() + R"(}, null, {"drive": )" + maker() + "}]";

// The same with links that are back within the SB600's 1 ms after its HBA
// reset (the reset's COMRESET takes the links down).
const std::string two_quick_drives = R"([{"drive": )" + disk() + R"(, "link": {"up_ms": 0}}, null, {"drive": )" +
                                     maker() + R"(, "link": {"up_ms": 0}}])";

// Builds the options for one chip. The hba argument goes unquoted into the JSON, so it has to be a
// complete object, and "{}" leaves the engines well behaved. A variant other than "sb600" gets the
// device ID 0x4391.
options ati(const std::string& variant, const std::string& bios, const std::string& hba = "{}",
            const std::string& ports = two_drives) {
    options o;
    o.model = "ati_sata";
    o.variant = variant;
    o.vendor = "0x1002";
    o.device = variant == "sb600" ? "0x4380" : "0x4391";
    o.subclass = "0x06";
    o.ports = ports;
    o.extra = R"(, "bios": {"mode": ")" + bios + R"("}, "hba": )" + hba;
    return o;
}

// Upper case, no prefix and no leading zeros, so expected strings have to be spelled the same way:
// 0x118 gives "118" and zero gives "0".
std::string hex(u32 v) {
    char b[16];
    std::snprintf(b, sizeof b, "%X", v);
    return b;
}

// The register writes of the log, in order: "mmio 118=C016", "pci 4=1".
std::vector<std::string> writes(sim::machine& m) {
    std::vector<std::string> out;
    for (const json& e : m.log().events()) {
        const std::string kind = e.at("event");
        // Window and pair writes stay in one list, so a test can check their order across the two
        // paths as well as the path each one took.
        if (kind != "ahci_write" && kind != "ahci_index_write") continue;
        out.push_back(std::string(kind == "ahci_write" ? "mmio " : "pci ") + hex(e.at("offset").get<u32>()) + "=" +
                      hex(e.at("value").get<u32>()));
    }
    return out;
}

// How a register was read: "mmio" or "pci" for each read of the offset.
std::vector<std::string> reads_of(sim::machine& m, u32 offset) {
    std::vector<std::string> out;
    for (const json& e : m.log().events()) {
        const std::string kind = e.at("event");
        // The offset has to match exactly, so each port's register is asked for by its own
        // address, such as 214h for PxIE of port 2.
        if ((kind == "ahci_read" || kind == "ahci_index_read") && e.at("offset").get<u32>() == offset)
            out.push_back(kind == "ahci_read" ? "mmio" : "pci");
    }
    return out;
}

// Reads the status register of channel 0, at offset 7 of its command block. It goes through the
// installed platform like the driver's own port reads, and 0xFF means that no drive is driving the
// bus.
u8 channel0_status(sim::machine&) { return platform::inb(0xC007); }

// The rig is built without a controller, which leaves time to record what the BIOS set up.
// Construction and destruction are then each checked on a freshly cleared log.
TEST(AtiSb600, FoundInAhciModeItIsResetIntoLegacyAndPutBack) {
    rig<ctlr_SA_ATI_SB600> r(ati("sb600", "ahci", "{}", two_quick_drives), false);
    EXPECT_EQ(channel0_status(*r.m), 0xFF) << "the legacy channels float while AE is set";
    const u32 found = r.hba()->ghc();
    // Bit 31 is AHCI Enable and bit 1 is Interrupt Enable. Both are set here, so the restore has
    // two bits to bring back.
    ASSERT_EQ(found, 0x80000002u);
    r.m->log().clear();
    r.make();
    // The value 1 is the HBA reset bit. The reset clears Interrupt Enable along with AE, so the 2
    // has to be written after it.
    EXPECT_EQ(writes(*r.m), (std::vector<std::string>{"mmio 4=1", "mmio 4=2"}));
    EXPECT_EQ(r.hba()->ghc(), 2u);
    EXPECT_NE(channel0_status(*r.m), 0xFF) << "legacy operation: the channel's drive answers";
    r.c->probe_devices(false, 0, nullptr);
    ASSERT_EQ(r.c->get_device_count(), 2);
    // The second list entry is the drive on port 2, and its name carries that 2, not its list
    // index 1.
    EXPECT_STREQ(r.c->get_devices()[1]->get_name(), "Corvane SATA Device 2");
    r.m->log().clear();
    r.c.reset();
    // The restore mirrors the switch: the reset again, then GHC as found in a single write, here
    // 80000002.
    EXPECT_EQ(writes(*r.m), (std::vector<std::string>{"mmio 4=1", "mmio 4=" + hex(found)}));
    EXPECT_EQ(r.hba()->ghc(), found);
    EXPECT_EQ(channel0_status(*r.m), 0xFF);
}

// With AE clear at the start there is no AHCI state to leave, so the HBA reset is skipped. The
// destructor writes nothing either, which means Interrupt Enable stays set in GHC afterwards.
TEST(AtiSb600, FoundInLegacyModeItGetsOnlyInterruptEnableAndNoRestore) {
    rig<ctlr_SA_ATI_SB600> r(ati("sb600", "legacy"), false);
    r.m->log().clear();
    r.make();
    EXPECT_EQ(writes(*r.m), (std::vector<std::string>{"mmio 4=2"}));
    EXPECT_TRUE(r.events("ahci_hba_reset").empty());
    r.m->log().clear();
    r.c.reset();
    EXPECT_TRUE(writes(*r.m).empty()) << "nothing is written to GHC";
}

// The SB700 stops the engines of all six ports before it touches GHC, unlike the SB600, which goes
// straight to the reset. The whole write list is compared, so an extra, missing or reordered write
// fails the test.
TEST(AtiSb700, TheSwitchGoesThroughTheWindowAfterReadingGhcThroughThePair) {
    rig<ctlr_SA_ATI_SB700> r(ati("sb700", "ahci"), false);
    r.m->log().clear();
    r.make();
    std::vector<std::string> expected;
    for (int p = 0; p < 6; ++p) {
        // The BIOS started only the ports with a drive, so only these two have engine bits to
        // clear.
        const bool running = p == 0 || p == 2;
        // Port registers start at 100h and repeat every 80h, with PxCMD at 18h in each block, so
        // port 2's PxCMD is at 218h.
        const std::string cmd = "mmio " + hex(0x118 + 0x80 * p) + "=";
        // ST off (CR and FR still set), then FRE off once CR has dropped.
        expected.push_back(cmd + (running ? "C016" : "6"));
        // C016 is CR, FR, FRE and two low bits (8000h + 4000h + 10h + 6). Once CR has dropped and
        // FRE is cleared, 4006 remains, where FR is still set because the engine has yet to stop.
        // An idle port holds just 6 and gets it written back twice.
        expected.push_back(cmd + (running ? "4006" : "6"));
    }
    // Interrupt Enable goes first while AE is kept, then AE itself, then comes the HBA reset, and
    // last Interrupt Enable is set again for legacy operation.
    for (const char* ghc : {"mmio 4=80000000", "mmio 4=0", "mmio 4=1", "mmio 4=2"}) expected.push_back(ghc);
    EXPECT_EQ(writes(*r.m), expected);
    EXPECT_EQ(reads_of(*r.m, 4).front(), "pci") << "GHC is first read through the index/data pair";
    for (int p = 0; p < 6; ++p) {
        SCOPED_TRACE(p);
        // The pair serves for the first look at GHC. Reads of PxIE (14h) and PxCMD (18h) have to
        // go by the window on each port.
        for (const std::string& how : reads_of(*r.m, 0x114 + 0x80 * p)) EXPECT_EQ(how, "mmio");
        for (const std::string& how : reads_of(*r.m, 0x118 + 0x80 * p)) EXPECT_EQ(how, "mmio");
    }
    EXPECT_EQ(r.hba()->ghc(), 2u);
}

// The restore resets through the window, turns AE on through the pair, brings up the ports and
// writes the found GHC last. Ports without a link get the COMRESET and the SError clear, but no
// engine start.
TEST(AtiSb700, TheRestoreBringsBackGhcAndTheLinkedPortsEnginesAndInterrupts) {
    rig<ctlr_SA_ATI_SB700> r(ati("sb700", "ahci"), false);
    sim::ahci_hba& hba = *r.hba();
    const u32 found_ghc = hba.ghc();
    // These have to be taken before construction, because the switch stops the engines and its HBA
    // reset clears the port registers.
    u32 found_cmd[6], found_ie[6];
    for (int p = 0; p < 6; ++p) {
        found_cmd[p] = hba.port(p).cmd();
        found_ie[p] = hba.port(p).read(0x14);
    }
    r.make();
    r.c->probe_devices(false, 0, nullptr);
    // Drops the writes of the switch and of discovery, so that the list below holds only what the
    // destructor wrote.
    r.m->log().clear();
    r.c.reset();

    const std::vector<std::string> w = writes(*r.m);
    // The checks on the first two entries need at least two writes, so a shorter list ends the
    // test here.
    ASSERT_GE(w.size(), 2u);
    EXPECT_EQ(w.front(), "mmio 4=1") << "the reset goes through the window";
    // AE has to be on before the port registers are used in AHCI mode, so it is set alone and
    // ahead of them.
    EXPECT_EQ(w[1], "pci 4=80000000");
    // The full value comes last, when the ports already have their commands and interrupt enables
    // back.
    EXPECT_EQ(w.back(), "pci 4=" + hex(found_ghc));
    // A find from the end limited to position 0 is a test for a prefix. The loop starts at 1
    // because entry 0 is the reset through the window.
    for (size_t i = 1; i < w.size(); ++i) EXPECT_EQ(w[i].rfind("pci ", 0), 0u) << w[i];
    for (int p = 0; p < 6; ++p) {
        SCOPED_TRACE(p);
        const bool linked = p == 0 || p == 2;
        // Counts the pair writes to one register of this port. The argument is port 0's offset, so
        // 12Ch becomes 22Ch for port 2, and the "=" in the prefix keeps a longer offset from
        // matching.
        auto wrote = [&](u32 reg) {
            const std::string at = "pci " + hex(reg + 0x80 * p) + "=";
            int n = 0;
            for (const std::string& s : w) n += s.rfind(at, 0) == 0;
            return n;
        };
        // 301h starts the link reset (DET = 1) and 300h ends it (DET = 0). An empty port gets both
        // writes as well.
        EXPECT_EQ(wrote(0x12C), 2) << "COMRESET: 301h, then 300h";
        EXPECT_EQ(wrote(0x130), 1) << "SError cleared";
        // SError is read by the window although the write that clears it goes by the pair.
        EXPECT_EQ(reads_of(*r.m, 0x130 + 0x80 * p), std::vector<std::string>{"mmio"});
        // FIS receive has to be enabled before the command engine is started, hence two separate
        // writes ahead of the saved value.
        EXPECT_EQ(wrote(0x118), linked ? 3 : 0) << "FRE, ST, then the saved PxCMD";
        EXPECT_EQ(wrote(0x114), linked ? 1 : 0);
        if (linked) {
            EXPECT_EQ(hba.port(p).cmd(), found_cmd[p]);
            EXPECT_EQ(hba.port(p).read(0x14), found_ie[p]);
        }
    }
    EXPECT_EQ(hba.ghc(), found_ghc);
    EXPECT_EQ(channel0_status(*r.m), 0xFF) << "back in AHCI mode";
}

// The single GHC read through the pair shows AE clear and ends the matter. The SB600 class differs
// here, as it still writes Interrupt Enable.
TEST(AtiSb700, FoundInLegacyModeNothingIsSwitchedOrRestored) {
    rig<ctlr_SA_ATI_SB700> r(ati("sb700", "legacy"), false);
    r.m->log().clear();
    r.make();
    EXPECT_TRUE(writes(*r.m).empty());
    EXPECT_EQ(reads_of(*r.m, 4), std::vector<std::string>{"pci"});
    r.c->probe_devices(false, 0, nullptr);
    // Both drives are found all the same, since the legacy channels were already on.
    EXPECT_EQ(r.c->get_device_count(), 2);
    r.m->log().clear();
    r.c.reset();
    EXPECT_TRUE(writes(*r.m).empty());
}

// From the first register access of the switch to its last write.
double switch_s(sim::machine& m) {
    u64 first = 0, last = 0;
    for (const json& e : m.log().events()) {
        const std::string kind = e.at("event");
        // The prefix also takes in reads, so the span starts at the first look at a register and
        // not at the first write. Zero in first stands for no event so far.
        if (kind.rfind("ahci_", 0) != 0) continue;
        const u64 t = e.at("t_ns").get<u64>();
        if (!first) first = t;
        // Reads after the last write do not lengthen the span.
        if (kind == "ahci_write" || kind == "ahci_index_write") last = t;
    }
    return static_cast<double>(last - first) / sim::ns_per_s;
}

// One row for each engine fault. The hba text is the model's JSON, and the two limits bound the
// value that switch_s returns.
struct stuck_row {
    const char* name;
    const char* variant;
    std::string hba;
    double min_s, max_s;  // virtual time of the construction
};

// Six ports at 50 ms and the further 25 ms make the floor of 0.325 s, and a stuck bit adds one
// second to it. For CR and FR that second covers both running ports together. The SB600 stops no
// engines, so for it just the reset can hang.
TEST(AtiEngines, AStuckBitCostsItsLimitAndTheSwitchGoesOn) {
    // Two running ports; the SB700 waits 50 ms per port and 25 ms besides
    // before its last write.
    const stuck_row rows[] = {
        {"sb700_as_it_should", "sb700", "{}", 0.325, 0.37},
        {"sb700_hr_stuck", "sb700", R"({"hr_stuck": true})", 1.325, 1.40},
        {"sb700_cr_stuck", "sb700", R"({"cr_never_drops": true})", 1.325, 1.40},
        {"sb700_fr_stuck", "sb700", R"({"fr_never_drops": true})", 1.325, 1.40},
        {"sb600_as_it_should", "sb600", "{}", 0.0, 0.005},
        {"sb600_hr_stuck", "sb600", R"({"hr_stuck": true})", 1.0, 1.02},
    };
    for (const stuck_row& row : rows) {
        SCOPED_TRACE(row.name);
        // The rig only supplies the machine here. The variant text picks the chip model, and the
        // controller is made by hand below because the rows need two classes.
        rig<ctlr_SA_ATI_SB700> r(ati(row.variant, "ahci", row.hba), false);
        pci_record rec = record_at(5);
        r.m->log().clear();
        std::unique_ptr<ctlr_SA_ATI> c;
        if (std::string(row.variant) == "sb600") c = std::make_unique<ctlr_SA_ATI_SB600>(0, "ATI", &rec);
        else c = std::make_unique<ctlr_SA_ATI_SB700>(0, "ATI", &rec);
        const double took = switch_s(*r.m);
        EXPECT_GE(took, row.min_s);
        EXPECT_LE(took, row.max_s);
        // Only AE is tested, because the other bits of GHC may differ when a reset never finishes.
        EXPECT_EQ(r.hba()->ghc() & 0x80000000u, 0u) << "AE is off whatever the engines do";
        const double before = r.virtual_s();
        // The fault is still in force during the destructor, so its waits run into their limits
        // too.
        c.reset();
        EXPECT_LT(r.virtual_s() - before, 3.5) << "the restore is bounded too";
    }
}

// Port 0 has SStatus at 128h, SControl at 12Ch and SError at 130h, and each further port lies 80h
// higher. The part is in legacy mode, so this also shows that the window is used while AE is
// clear.
TEST(AtiWindow, SerialAtaRegistersAtTheAhciPortOffsets) {
    rig<ctlr_SA_ATI_SB600> r(ati("sb600", "legacy"));
    for (int p = 0; p < 4; ++p) {
        SCOPED_TRACE(p);
        r.m->log().clear();
        r.c->read_sstatus(p);
        r.c->read_serror(p);
        r.c->read_scontrol(p);
        r.c->write_serror(p, 0xFFFFFFFF);
        r.c->write_scontrol(p, 0x300);
        const u32 base = 0x80 * static_cast<u32>(p);
        // Exactly one read for each register means that the two writes are made directly, without
        // reading the register first.
        EXPECT_EQ(reads_of(*r.m, 0x128 + base).size(), 1u);
        EXPECT_EQ(reads_of(*r.m, 0x130 + base).size(), 1u);
        EXPECT_EQ(reads_of(*r.m, 0x12C + base).size(), 1u);
        EXPECT_EQ(writes(*r.m), (std::vector<std::string>{"mmio " + hex(0x130 + base) + "=FFFFFFFF",
                                                         "mmio " + hex(0x12C + base) + "=300"}));
    }
    // The low four bits of SStatus are DET: 3 is a device with an established link, 0 is no
    // device. Port 1 has no drive.
    EXPECT_EQ(r.c->read_sstatus(0) & 0xF, 3u);
    EXPECT_EQ(r.c->read_sstatus(1) & 0xF, 0u);
}

// With BAR5 zero there is no window. The SB700 class must then leave the pair alone too, although
// it normally starts with a GHC read through it.
TEST(AtiWindow, WithoutAUsableWindowNothingIsSwitchedOrRestored) {
    for (const char* variant : {"sb600", "sb700"}) {
        SCOPED_TRACE(variant);
        options o = ati(variant, "ahci");
        o.bar5 = "0";
        rig<ctlr_SA_ATI_SB700> r(o, false);
        pci_record rec = record_at(5);
        r.m->log().clear();
        std::unique_ptr<ctlr_SA_ATI> c;
        if (std::string(variant) == "sb600") c = std::make_unique<ctlr_SA_ATI_SB600>(0, "ATI", &rec);
        else c = std::make_unique<ctlr_SA_ATI_SB700>(0, "ATI", &rec);
        // The part is still in AHCI mode, so discovery returns null although ports 0 and 2 have
        // drives.
        EXPECT_EQ(c->probe_devices(false, 0, nullptr), nullptr);
        c.reset();
        EXPECT_TRUE(r.events("ahci_index_read").empty());
        EXPECT_TRUE(r.events("ahci_index_write").empty());
        EXPECT_TRUE(r.events("ahci_hba_reset").empty());
    }
}

// The object answers the AHCI cast with itself and an unrelated class's cast with null. The length
// is that of the name without its terminator.
TEST(AtiCasts, NamesAndCasts) {
    rig<ctlr_SA_ATI_SB700> r(ati("sb700", "legacy"));
    EXPECT_STREQ(r.c->class_name(), "Ctlr_SA_ATI_SB700");
    EXPECT_EQ(r.c->class_name_length(), 17);
    EXPECT_EQ(r.c->as_ctlr_SA_ATI_SB700(), r.c.get());
    EXPECT_EQ(r.c->as_ctlr_SA_AHCI(), r.c.get());
    EXPECT_EQ(r.c->as_ctlr_SA_SI_3112(), nullptr);
    EXPECT_EQ(r.c->get_channel_count(), 4);
}

}  // namespace
