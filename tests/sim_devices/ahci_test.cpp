// The AHCI host bus adapter model against the AHCI 1.3 rules, driven through
// the memory bus at ABAR with scripted devices behind its ports: decoding,
// access rules, the HBA reset, the port engines and their FIS handling, the
// interrupt line and the BIOS presets.
#include <gtest/gtest.h>

#include <vector>

#include "tests/sim_devices/ahci_helpers.h"

namespace {

using namespace ahcitest;
using namespace sim::ahci;

// Two ports without options. The tests put their scripted device behind port 0; port 1 stays
// empty.
const std::string two_ports = R"([{}, {}])";
// In this mode the BIOS leaves GHC at 0 and the port bases unset, so a test starts from an adapter
// nobody has set up.
const std::string no_bios = R"({"mode": "legacy"})";

// A command list, FIS area, command table and data area of our own in
// conventional memory.
constexpr u32 CLB = 0x20000, FB = 0x21000, CTBA = 0x22000, DATA = 0x30000;

// An adapter switched to AHCI mode, with port 0 ready to be driven through start() and then
// issue(). The base class builds the machine first, so the register write in the constructor
// already has an adapter to reach, unless `command` leaves memory space off.
struct port_rig : adapter_rig {
    explicit port_rig(const std::string& hba = "{}", const std::string& ports = two_ports,
                      const std::string& bios = no_bios, const std::string& command = "0x0006")
        : adapter_rig(adapter_machine(hba, ports, bios, command)) {
        wr(GHC, GHC_AE);
    }
    // Points port 0 at our areas and starts FIS receive and the list engine.
    void start(bool fis_receive = true) {
        // The bases go in before the engines that use them are started. The waits outlast the
        // delay with which FR and CR follow, and the second PxCMD write repeats FRE because it
        // replaces the whole register: ST alone would stop FIS receive again.
        pwr(0, PxCLB, CLB);
        pwr(0, PxFB, FB);
        if (fis_receive) pwr(0, PxCMD, PxCMD_FRE);
        run_for(100 * sim::ns_per_us);
        pwr(0, PxCMD, (fis_receive ? PxCMD_FRE : 0) | PxCMD_ST);
        run_for(100 * sim::ns_per_us);
    }
    // Builds slot 0 over `prds` regions of `each` bytes from DATA and issues it.
    void issue(u8 opcode, u32 prds = 0, u32 each = 512, bool write = false, bool control = false, u8 flags = 0) {
        // The low bits hold the command FIS length in dwords, 5 for 20 bytes, and the high half
        // the number of regions. Two regions for a read give 0x20005.
        u32 dw0 = 5 | (write ? HEADER_W : 0) | prds << 16;
        put32(CLB, dw0);
        // Nonzero junk in the byte count, so prdbc() matches a test's total only if the adapter
        // wrote the field.
        put32(CLB + 4, 0xDEAD);
        put32(CLB + 8, CTBA);
        put32(CLB + 12, 0);
        std::vector<u8> cfis(20, 0);
        cfis[0] = fis::FIS_REG_H2D;
        // With the C bit the FIS carries a command; without it the device takes it as a write of
        // the control register.
        cfis[1] = control ? 0 : fis::FIS_H2D_C;
        cfis[2] = opcode;
        cfis[15] = flags;
        m->memory().write(CTBA, cfis.data(), 20);
        // The regions follow one another without gaps, so a test can check them as one buffer. The
        // count field holds the length less one, 0xFF for 256 bytes, so `each` must not be 0. The
        // last region alone asks for the interrupt that shows as PxIS.DPS.
        for (u32 i = 0; i < prds; ++i) {
            put32(CTBA + TABLE_PRDT + 16 * i, DATA + i * each);
            put32(CTBA + TABLE_PRDT + 16 * i + 4, 0);
            put32(CTBA + TABLE_PRDT + 16 * i + 12, (each - 1) | (i + 1 == prds ? PRD_I : 0));
        }
        // Setting the slot's bit hands the command over. The device has the FIS when this write
        // returns, provided the port is running and not busy, which is why tests look at `got`
        // straight after issue().
        pwr(0, PxCI, 1);
    }
    u32 prdbc() { return get32(CLB + 4); }
};

// Command 0x0004 is bus mastering without memory space, so ABAR is not decoded until bit 1 is set
// in the PCI command register.
TEST(AhciModel, AbarIsDecodedWhileMemorySpaceIsOn) {
    port_rig r("{}", two_ports, no_bios, "0x0004");
    EXPECT_EQ(r.rd(VS), 0xFFFFFFFFu) << "memory space off: nothing answers";
    r.m->pci().find(0, 31, 2)->config_write(0x04, 2, 0x0006);
    EXPECT_EQ(r.rd(VS), VERSION_1_3);
    // The port count field is zero-based, so two ports read as 1, while PI has a bit for each:
    // 0x3.
    EXPECT_EQ(r.rd(CAP) & CAP_NP_MASK, 1u) << "two ports";
    EXPECT_EQ(r.rd(PI), 0x3u);
    r.m->pci().find(0, 31, 2)->config_write(0x24, 4, 0xFEBE0000);
    EXPECT_EQ(r.rd(VS), 0xFFFFFFFFu);
    EXPECT_EQ(r.m->memory().read_sized(0xFEBE0000 + VS, 4), VERSION_1_3) << "ABAR follows BAR5";
}

// Four faults are provoked: a byte read, a byte write and two PxSCTL writes while the list engine
// runs. The log keeps their order, so index 2 is the first PxSCTL write.
TEST(AhciModel, NarrowAccessesAndAResetWhileRunningAreLoggedFaults) {
    port_rig r;
    r.attach(0);
    r.start();
    EXPECT_EQ(r.hba->faults_seen(), 0u);
    // GHC.AE is bit 31, thus 0x80 in the register's top byte.
    EXPECT_EQ(r.m->memory().read_sized(abar + GHC + 3, 1), 0x80u) << "a byte read still reads its byte";
    // Bit 0 of this byte is GHC.HR, so carrying the write out would start a reset.
    r.m->memory().write_sized(abar + GHC, 1, 0x01);
    EXPECT_EQ(r.rd(GHC) & GHC_HR, 0u) << "a byte write is not carried out";
    r.pwr(0, PxSCTL, 0x301);
    r.pwr(0, PxSCTL, 0x300);
    auto faults = r.events("ahci_fault");
    ASSERT_EQ(faults.size(), 4u);
    EXPECT_EQ(faults[2]["fault"], "PxSCTL written while PxCMD.ST is set");
    EXPECT_EQ(r.hba->faults_seen(), 4u);
}

// Each row sets an adapter option and says what GHC reads after the reset and whether the link is
// reset without further help.
TEST(AhciModel, HbaResetKeepsOnlyTheListAndFisBases) {
    struct reset_row {
        const char* name;
        std::string hba;
        u32 ghc_after;
        bool comreset_at_once;
    } rows[] = {
        {"plain", "{}", 0, true},
        {"ahci_only", R"({"ahci_only": true})", GHC_AE, true},
        {"staggered_spin_up", R"({"staggered_spin_up": true})", 0, false},
    };
    for (const reset_row& row : rows) {
        SCOPED_TRACE(row.name);
        port_rig r(row.hba);
        scripted_device& d = r.attach(0);
        r.start();
        // Gives the reset an enabled interrupt to clear, which the check for 0 below needs to mean
        // something.
        r.pwr(0, PxIE, 0x1);
        r.wr(GHC, GHC_AE | GHC_IE | GHC_HR);
        EXPECT_NE(r.rd(GHC) & GHC_HR, 0u);
        // HR is still set after 400 us and clear after 600, so the modelled reset ends between the
        // two.
        r.run_for(400 * sim::ns_per_us);
        EXPECT_NE(r.rd(GHC) & GHC_HR, 0u) << "HR clears itself only after the reset";
        r.run_for(200 * sim::ns_per_us);
        EXPECT_EQ(r.rd(GHC), row.ghc_after);
        EXPECT_EQ(r.prd(0, PxCLB), CLB);
        EXPECT_EQ(r.prd(0, PxFB), FB);
        EXPECT_EQ(r.prd(0, PxIE), 0u);
        EXPECT_EQ(r.prd(0, PxCMD) & (PxCMD_ST | PxCMD_FRE | PxCMD_CR | PxCMD_FR), 0u);
        EXPECT_EQ(r.prd(0, PxSIG), 0xFFFFFFFFu);
        // Attaching the device brought its link up without a COMRESET, so this count comes from
        // the HBA reset alone. With staggered spin-up the link waits for PxCMD.SUD.
        EXPECT_EQ(d.comresets, row.comreset_at_once ? 1u : 0u);
        r.run_for(20 * sim::ns_per_ms);
        // The low four bits of PxSSTS are DET: 3 is a device present with the link established, 0
        // is none seen.
        EXPECT_EQ(r.prd(0, PxSSTS) & 0xF, row.comreset_at_once ? 3u : 0u);
        if (!row.comreset_at_once) {
            r.pwr(0, PxCMD, PxCMD_SUD);
            EXPECT_EQ(d.comresets, 1u) << "spinning the port up resets its link";
            r.run_for(20 * sim::ns_per_ms);
            EXPECT_EQ(r.prd(0, PxSSTS) & 0xF, 3u);
        }
        // The signature is LBA high, mid, low and count from the top byte down. The scripted
        // device sends 0, 0, 1, 1, hence 0x00000101.
        EXPECT_EQ(r.prd(0, PxSIG), 0x101u) << "the device signed on again";
    }
    // With this option HR stays set for good; two seconds is twice what the AHCI standard grants a
    // reset.
    port_rig stuck(R"({"hr_stuck": true})");
    stuck.wr(GHC, GHC_HR);
    stuck.run_for(2 * sim::ns_per_s);
    EXPECT_NE(stuck.rd(GHC) & GHC_HR, 0u);
}

// FR and CR report what the engines do and trail the FRE and ST bits that software writes. The
// options make one of them fail to follow, which a driver's timeouts have to survive.
TEST(AhciModel, RunningBitsFollowAfterTheirDelays) {
    struct follow_row {
        const char* name;
        std::string hba;
        bool fr_sets, cr_drops;
    } rows[] = {
        {"standard", "{}", true, true},
        {"fr_never_sets", R"({"fr_never_sets": true})", false, true},
        {"cr_never_drops", R"({"cr_never_drops": true})", true, false},
    };
    for (const follow_row& row : rows) {
        SCOPED_TRACE(row.name);
        port_rig r(row.hba);
        r.attach(0);
        r.pwr(0, PxCMD, PxCMD_FRE);
        EXPECT_EQ(r.prd(0, PxCMD) & PxCMD_FR, 0u);
        r.run_for(30 * sim::ns_per_us);
        EXPECT_EQ((r.prd(0, PxCMD) & PxCMD_FR) != 0, row.fr_sets);
        // FRE is written again with ST, and again when ST is taken away below, so that FIS receive
        // keeps running while the list engine starts and stops.
        r.pwr(0, PxCMD, PxCMD_FRE | PxCMD_ST);
        r.run_for(30 * sim::ns_per_us);
        EXPECT_NE(r.prd(0, PxCMD) & PxCMD_CR, 0u);
        r.pwr(0, PxCMD, PxCMD_FRE);
        r.run_for(30 * sim::ns_per_us);
        EXPECT_EQ((r.prd(0, PxCMD) & PxCMD_CR) == 0, row.cr_drops);
    }
}

TEST(AhciModel, PioDataInLandsInThePrdRegions) {
    port_rig r;
    scripted_device& d = r.attach(0);
    std::vector<u8> block(512);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<u8>(i * 7);
    // The script plays the drive: for the IDENTIFY opcode in byte 2 it announces 512 bytes with
    // DRQ set (0x58), then sends them. The second status, 0x50, is the one that holds once the
    // data is through.
    d.on_fis = [&](const fis::fis& f) {
        if (f[2] != 0xEC) return;
        d.send_pio_setup(true, 0x58, 0x50, 512);
        d.send_data(block);
    };
    r.start();
    r.pwr(0, PxIE, 0xFFFFFFFF);
    // Two regions of 256 bytes make the adapter split one data FIS. As they adjoin, a single
    // 512-byte read covers both.
    r.issue(0xEC, 2, 256);
    ASSERT_EQ(d.got.size(), 1u);
    EXPECT_EQ(d.got[0][2], 0xEC);
    std::vector<u8> got(512);
    r.m->memory().read(DATA, got.data(), 512);
    EXPECT_EQ(got, block);
    EXPECT_EQ(r.prdbc(), 512u);
    EXPECT_EQ(r.prd(0, PxCI), 0u) << "the ending status closes the command";
    EXPECT_EQ(r.prd(0, PxTFD), 0x50u) << "the E_Status after the data";
    // DPS comes from the interrupt flag on the last region and PSS from the PIO Setup FIS. DHRS
    // stays clear because a PIO read ends without a register FIS.
    EXPECT_EQ(r.prd(0, PxIS) & (PxIS_DPS | PxIS_PSS | PxIS_DHRS), PxIS_DPS | PxIS_PSS);
    u8 ps_status = 0;
    r.m->memory().read(FB + RFIS_PIO_SETUP + 2, &ps_status, 1);
    EXPECT_EQ(ps_status, 0x58) << "the PIO Setup FIS as received, Status not E_Status";
}

// FIS receive decides whether the FIS is stored and flagged in PxIS; PxTFD and PxCI follow it
// either way. Bit 0 of the status is ERR: 0x51 raises TFES, leaves the command in PxCI and halts
// the port.
TEST(AhciModel, DeviceToHostRegisterFisAndFisReceive) {
    struct d2h_row {
        const char* name;
        std::string hba;
        bool fis_receive;
        u8 status;
        u32 is_bits;   // PxIS bits among DHRS and TFES afterwards
        u32 ci_after;
        bool halted;
    } rows[] = {
        {"ok_with_fre", "{}", true, 0x50, PxIS_DHRS, 0, false},
        {"ok_without_fre", "{}", false, 0x50, 0, 0, false},
        {"error", "{}", true, 0x51, PxIS_TFES, 1, true},
        {"error_option_sets_both", R"({"err_sets_dhrs": true})", true, 0x51, PxIS_TFES | PxIS_DHRS, 1, true},
    };
    for (const d2h_row& row : rows) {
        SCOPED_TRACE(row.name);
        port_rig r(row.hba);
        scripted_device& d = r.attach(0);
        d.on_fis = [&](const fis::fis&) { d.send_d2h(row.status, row.status & 1 ? 0x04 : 0, true); };
        r.start(row.fis_receive);
        r.issue(0xE7);
        // Error goes above status: 0x51 with error 0x04 reads 0x0451.
        EXPECT_EQ(r.prd(0, PxTFD), static_cast<u32>(row.status | (row.status & 1 ? 0x0400 : 0)))
            << "PxTFD follows every D2H FIS";
        EXPECT_EQ(r.prd(0, PxIS) & (PxIS_DHRS | PxIS_TFES), row.is_bits);
        EXPECT_EQ(r.prd(0, PxCI), row.ci_after);
        EXPECT_EQ(r.hba->port(0).halted(), row.halted);
        u8 stored = 0;
        r.m->memory().read(FB + RFIS_D2H + 2, &stored, 1);
        EXPECT_EQ(stored, row.fis_receive ? row.status : 0);
        if (!row.halted) continue;
        // A halted port takes nothing more until its list engine is cycled.
        r.pwr(0, PxIS, 0xFFFFFFFF);
        d.on_fis = [&](const fis::fis&) { d.send_d2h(0x50, 0, true); };
        // `got` stays at 1 although PxIS has been cleared: acknowledging the error does not set
        // the port going again.
        r.pwr(0, PxCI, 1);
        EXPECT_EQ(d.got.size(), 1u);
        r.pwr(0, PxCMD, PxCMD_FRE);
        EXPECT_EQ(r.prd(0, PxCI), 0u) << "clearing ST drops the issued command";
        // CR needs time to fall after ST is cleared; ST goes back on only after that.
        r.run_for(50 * sim::ns_per_us);
        r.pwr(0, PxCMD, PxCMD_FRE | PxCMD_ST);
        r.run_for(50 * sim::ns_per_us);
        r.issue(0xE7);
        EXPECT_EQ(d.got.size(), 2u);
        EXPECT_EQ(r.prd(0, PxCI), 0u);
    }
}

TEST(AhciModel, SlotZeroWaitsForBusyAndDrqToClear) {
    port_rig r;
    scripted_device& d = r.attach(0);
    r.start();
    // With `signs_on` off the device keeps quiet when the link returns, so the port stays busy for
    // lack of a signature.
    d.signs_on = false;
    // ST has to be off before PxSCTL is written, or the adapter logs a fault. Writing DET as 1 and
    // then 0 sends the COMRESET.
    r.pwr(0, PxCMD, PxCMD_FRE);
    r.run_for(50 * sim::ns_per_us);
    r.pwr(0, PxSCTL, 0x301);
    r.pwr(0, PxSCTL, 0x300);
    r.run_for(20 * sim::ns_per_ms);
    EXPECT_EQ(r.prd(0, PxTFD), 0x80u) << "the device is seen and still resetting";
    EXPECT_EQ(r.prd(0, PxSIG), 0xFFFFFFFFu);
    r.pwr(0, PxCMD, PxCMD_FRE | PxCMD_ST);
    r.run_for(50 * sim::ns_per_us);
    r.issue(0xEC);
    EXPECT_TRUE(d.got.empty()) << "nothing is fetched while BSY is set";
    // This FIS clears BSY and carries the signature, so the waiting slot is fetched during the
    // call. Count 01, low 01, mid 14 and high EB make 0xEB140101.
    d.send_d2h(0x50, 0x01, false, 0x01, 0x01, 0x14, 0xEB);
    ASSERT_EQ(d.got.size(), 1u) << "the signature releases the slot";
    EXPECT_EQ(r.prd(0, PxSIG), 0xEB140101u);
    d.send_d2h(0x50, 0x00, true, 0x05, 0x06, 0x07, 0x08);
    EXPECT_EQ(r.prd(0, PxSIG), 0xEB140101u) << "PxSIG keeps the first D2H FIS after the reset";
}

// FRE is never set here, so the signature FIS is neither stored nor flagged, yet PxTFD takes its
// error 0x01 and status 0x00 as 0x100. The option leaves PxSIG at its reset value.
TEST(AhciModel, SignatureWithoutFisReceiveAndTheStaleOption) {
    for (bool stale : {false, true}) {
        SCOPED_TRACE(stale);
        port_rig r(stale ? R"({"stale_signature": true})" : "{}");
        scripted_device& d = r.attach(0);
        d.signature_status = 0x00;
        r.pwr(0, PxSCTL, 0x301);
        r.pwr(0, PxSCTL, 0x300);
        r.run_for(20 * sim::ns_per_ms);
        EXPECT_EQ(r.prd(0, PxTFD), 0x100u) << "status and error of the signature FIS";
        EXPECT_EQ(r.prd(0, PxSIG), stale ? 0xFFFFFFFFu : 0x00000101u);
        EXPECT_EQ(r.prd(0, PxIS) & PxIS_DHRS, 0u);
    }
}

TEST(AhciModel, DataOutForPioSetupAndDmaActivate) {
    // For PIO the script sends a PIO Setup before every 512-byte block. For DMA it sends a single
    // Activate, which must bring all 1024 bytes.
    for (bool dma : {false, true}) {
        SCOPED_TRACE(dma);
        port_rig r;
        scripted_device& d = r.attach(0);
        std::vector<u8> image(1024);
        for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<u8>(i ^ 0x5A);
        r.m->memory().write(DATA, image.data(), 1024);
        std::vector<u8> received;
        d.on_fis = [&](const fis::fis& f) {
            if (f[0] == fis::FIS_DATA) {
                // The first four bytes are the FIS header, not data.
                received.insert(received.end(), f.begin() + 4, f.end());
                if (received.size() == 1024) d.send_d2h(0x50, 0, true);
                else if (!dma) d.send_pio_setup(false, 0x58, 0x80, 512, false);
                return;
            }
            if (dma) {
                sim::sata::fis act(4, 0);
                act[0] = fis::FIS_DMA_ACTIVATE;
                d.link.to_host(act);
            } else {
                d.send_pio_setup(false, 0x58, 0x80, 512, false);
            }
        };
        r.start();
        r.issue(dma ? 0xCA : 0x30, 2, 512, true);
        EXPECT_EQ(received, image);
        EXPECT_EQ(r.prdbc(), 1024u);
        EXPECT_EQ(r.prd(0, PxCI), 0u);
    }
}

// The link fault hits the FLUSH CACHE command. Though the script would answer with good status,
// the command stays in PxCI and the port halts.
TEST(AhciModel, InterfaceErrorStopsThePort) {
    port_rig r("{}", R"([{"link": {"faults": [{"kind": "interface_error", "command": "0xE7"}]}}, {}])");
    scripted_device& d = r.attach(0);
    d.on_fis = [&](const fis::fis&) { d.send_d2h(0x50, 0, true); };
    r.start();
    r.issue(0xE7);
    EXPECT_NE(r.prd(0, PxIS) & PxIS_IFS, 0u);
    EXPECT_EQ(r.prd(0, PxCI), 1u);
    EXPECT_TRUE(r.hba->port(0).halted());
    EXPECT_NE(r.prd(0, PxSERR) & sim::sata::SERR_DIAG_C, 0u);
}

TEST(AhciModel, LevelInterruptFollowsIsIeAndInterruptDisable) {
    port_rig r;
    scripted_device& d = r.attach(0);
    d.on_fis = [&](const fis::fis&) { d.send_d2h(0x50, 0, true); };
    r.start();
    // Leftovers from the link coming up are cleared, so that DHRS from the command is what drives
    // the line.
    r.pwr(0, PxIS, 0xFFFFFFFF);
    r.pwr(0, PxSERR, 0xFFFFFFFF);
    r.pwr(0, PxIE, PxIS_DHRS);
    r.issue(0xE7);
    EXPECT_EQ(r.rd(IS), 1u);
    EXPECT_FALSE(r.line_high(11)) << "GHC.IE is clear";
    r.wr(GHC, GHC_AE | GHC_IE);
    EXPECT_TRUE(r.line_high(11));
    // IS is cleared by writing 1, but it mirrors PxIS and PxIE. The port's own bit has to go
    // first, as at the end of this test, or IS comes straight back.
    r.wr(IS, 1);
    EXPECT_EQ(r.rd(IS), 1u) << "IS sets itself again while PxIS has an enabled bit";
    EXPECT_TRUE(r.line_high(11));
    // 0x0406 adds bit 10, Interrupt Disable, to 0x0006. The cause stays pending, so the line rises
    // again once the bit is cleared.
    r.m->pci().find(0, 31, 2)->config_write(0x04, 2, 0x0406);
    EXPECT_FALSE(r.line_high(11)) << "Interrupt Disable holds INTx";
    r.m->pci().find(0, 31, 2)->config_write(0x04, 2, 0x0006);
    EXPECT_TRUE(r.line_high(11));
    r.pwr(0, PxIS, PxIS_DHRS);
    r.wr(IS, 1);
    EXPECT_EQ(r.rd(IS), 0u);
    EXPECT_FALSE(r.line_high(11));
}

TEST(AhciModel, BiosPresets) {
    // The plain rig is used because port_rig would write GHC and hide what the BIOS left there.
    adapter_rig r(adapter_machine(
        "{}", two_ports,
        R"({"mode": "ahci", "ports": [{"cmd": "0x0017", "ie": "0x7800002F", "sctl": "0x320"}, {"cmd": "0x0006"}]})"));
    EXPECT_EQ(r.rd(GHC), GHC_AE | GHC_IE);
    for (int p = 0; p < 2; ++p) {
        SCOPED_TRACE(p);
        u32 clb = r.prd(p, PxCLB), fb = r.prd(p, PxFB);
        EXPECT_LT(clb, 0x100000u) << "BIOS areas lie in conventional memory";
        EXPECT_EQ(r.hba->bios_areas().count(clb), 1u);
        EXPECT_EQ(r.hba->bios_areas().count(fb), 1u);
    }
    // 0x0017 is ST, SUD, POD and FRE. The adapter adds FR and CR itself because both engines run;
    // port 1 has neither started and reads back its bare 0x0006.
    EXPECT_EQ(r.prd(0, PxCMD), 0x0017u | PxCMD_FR | PxCMD_CR);
    EXPECT_EQ(r.prd(0, PxIE), 0x7800002Fu);
    EXPECT_EQ(r.prd(0, PxSCTL), 0x320u);
    EXPECT_EQ(r.prd(1, PxCMD), 0x0006u);
    adapter_rig legacy(adapter_machine("{}", two_ports, no_bios));
    EXPECT_EQ(legacy.rd(GHC), 0u);
    EXPECT_EQ(legacy.prd(0, PxCLB), 0u);
    EXPECT_EQ(legacy.prd(0, PxCMD) & (PxCMD_ST | PxCMD_FRE), 0u);
}

TEST(AhciModel, RegisterLogCountsRepeatedReads) {
    port_rig r;
    // Drops the GHC write made by the rig's constructor, which would otherwise count as a second
    // write below.
    r.m->log().clear();
    for (int i = 0; i < 5; ++i) r.rd(VS);
    r.rd(CAP);
    r.wr(IS, 0);
    auto reads = r.events("ahci_read");
    // Successive reads of one register fold into a single event with a repeat count, so six reads
    // give two events.
    ASSERT_EQ(reads.size(), 2u);
    EXPECT_EQ(reads[0]["offset"], VS);
    EXPECT_EQ(reads[0]["repeat"], 5);
    EXPECT_EQ(reads[1]["offset"], CAP);
    EXPECT_EQ(r.events("ahci_write").size(), 1u);
}

}  // namespace
