// The AHCI driver's command path against the adapter model and a disk
// behind port 0: the emulated task file and data register, how a command's
// transfer is sized into the PRD table, what is refused before anything is
// issued, and how drive errors and short transfers end a command.
#include <cstring>

#include "ata/dev_SA.h"
#include "hw/scatter_list.h"
#include "tests/sata/ahci_rig.h"

namespace {

using namespace ahcirig;
namespace reg = sim::ahci;
using namespace ata_register;

// Issues commands by writing the emulated ATA registers of port 0, then compares three views of
// the outcome: the registers and state the driver shows, the lists and FIS area in the model's
// memory, and the drive's own command log. The write to the command register is what starts a
// command, so the other registers are written before it. The small helpers describe the machine,
// run discovery, wait in simulated time and decode the PRD table that the driver built.
options one_disk(const std::string& drive_extra = "", const std::string& hba = R"({"ports": 1})") {
    options o;
    o.hba = hba;
    o.ports = "[{\"drive\": " + disk("GENERIC SATA DISK", drive_extra) + "}]";
    return o;
}

// The driver's devices of a probe on port 0.
dev_SA* probed(rig& r) {
    // Discovery must run before the port has a device to return; callers check the result for
    // null.
    r.c->probe_devices(false, 0, nullptr);
    return r.c->port_device(0);
}

// Returns silently when the limit passes, so the caller has to check the condition again
// afterwards.
void wait_until(rig& r, const std::function<bool()>& done, u32 ms = 1000) {
    timer_mark mark;
    r.c->get_timer()->start(mark);
    while (!done() && r.c->get_timer()->elapsed_ms(mark) < ms) r.c->get_timer()->wait_us(10);
}

// PRD table of slot 0 as the model's memory holds it: entries and the bytes
// they cover.
struct prd_view {
    u32 entries = 0;
    u64 bytes = 0;
    bool last_interrupts = false;
    bool writes = false;
};
// Decodes what the driver wrote for slot 0: the command header at PxCLB leads to the command
// table, whose PRD entries are added up.
prd_view prd_table(rig& r) {
    prd_view v;
    const u32 clb = r.prd(0, reg::PxCLB);
    u8 h[16];
    r.m->memory().read(clb, h, 16);
    // The header's upper 16 bits count the PRD entries and bit 6 marks a write to the drive:
    // 0x00020045 would mean two entries and a write.
    const u32 dw0 = u32(h[0]) | u32(h[1]) << 8 | u32(h[2]) << 16 | u32(h[3]) << 24;
    // Only the low half of the table's address is used, so the table has to lie below 4 GiB.
    const u32 table = u32(h[8]) | u32(h[9]) << 8 | u32(h[10]) << 16 | u32(h[11]) << 24;
    v.entries = dw0 >> 16;
    v.writes = dw0 & (1u << 6);
    for (u32 e = 0; e < v.entries; ++e) {
        u8 p[16];
        // The PRD entries start 0x80 bytes into the command table and take 16 bytes each, so entry
        // 2 is at offset 0xA0.
        r.m->memory().read(table + 0x80 + e * 16, p, 16);
        const u32 flags = u32(p[12]) | u32(p[13]) << 8 | u32(p[14]) << 16 | u32(p[15]) << 24;
        // The 22-bit byte count is stored less one: 0x1FF stands for 512 bytes.
        v.bytes += (flags & 0x3FFFFF) + 1;
        // Bit 31 asks for an interrupt once the entry is processed; only the last entry's bit is
        // recorded.
        if (e + 1 == v.entries) v.last_interrupts = flags >> 31;
    }
    return v;
}

struct write_set {
    int reg;
    int value;
};

// Writes go to port 0 in list order, which matters: the command must come last, and two writes to
// count supply the high byte and then the low one.
void write_all(ctlr_AHCI& c, const std::vector<write_set>& w) {
    for (const write_set& x : w) c.write_register(0, static_cast<unsigned>(x.reg), x.value);
}

TEST(AhciCommands, PioDataInShowsTheBlockAfterTheDescriptorInterrupt) {
    // A drive slower than the issue's 10 ms wait shows the busy phase.
    rig r(one_disk(R"(, "options": {"command_us": 30000})"));
    dev_SA* d = probed(r);
    ASSERT_NE(d, nullptr);
    // Drops whatever discovery left pending, so that the next interrupt seen belongs to this
    // command.
    d->clear_interrupt();
    write_all(*r.c, {{device, 0xA0}, {command, 0xEC}});
    EXPECT_EQ(r.c->read_register(0, status), 0x80);
    wait_until(r, [&] { return d->interrupt_pending(); });
    ASSERT_TRUE(d->interrupt_pending()) << "the descriptor-processed interrupt told the drive";
    // 0x58 is ready (0x40), seek complete (0x10) and data request (0x08), with busy clear.
    EXPECT_EQ(r.c->read_register(0, status), 0x58);
    d->clear_interrupt();
    u16 words[256];
    // Each read of the data register takes one word, so 256 reads use up the 512-byte block.
    for (u16& w : words) w = static_cast<u16>(r.c->read_register(0, data));
    EXPECT_TRUE(d->interrupt_pending()) << "told again after the block";
    // The PIO Setup FIS lies at 0x20 in the received FIS area and its status is byte 2, hence
    // 0x22.
    const u32 pio_status = r.m->memory().read_sized(r.prd(0, reg::PxFB) + 0x22, 1);
    EXPECT_EQ(r.c->read_register(0, status), static_cast<int>(pio_status)) << "the PIO Setup FIS's status";
    EXPECT_EQ(r.c->read_register(0, data), 0) << "nothing past the command's blocks";
    // IDENTIFY text holds the first character of each pair in the high byte, and the model text
    // starts at word 27.
    EXPECT_EQ(words[27] & 0xFF00, u16('G') << 8) << "the model text's first letter";
}

TEST(AhciCommands, WithThePortsInterruptsOffTheBlockIsReadyButTheDriveIsNotTold) {
    rig r(one_disk(R"(, "options": {"command_us": 30000})"));
    dev_SA* d = probed(r);
    ASSERT_NE(d, nullptr);
    // Turned off only after discovery, which ran with the port's interrupts on.
    r.c->disable_interrupts(0);
    d->clear_interrupt();
    write_all(*r.c, {{device, 0xA0}, {command, 0xEC}});
    // A fixed wait, well past the drive's 30 ms, because the pending flag that other tests wait
    // for is expected to stay clear here.
    r.c->get_timer()->wait_ms(100);
    EXPECT_FALSE(d->interrupt_pending());
    EXPECT_EQ(r.c->read_register(0, status), 0x58) << "the descriptor interrupt still made the block ready";
    EXPECT_EQ(r.c->state_of(0).blocks_signalled, 1u);
    EXPECT_EQ(r.c->bm_interrupt_pending(0), 1);
    r.c->enable_interrupts(0);
}

TEST(AhciCommands, PioDataOutIsSentOnceEveryBlockIsInTheBuffer) {
    rig r(one_disk());
    dev_SA* d = probed(r);
    ASSERT_NE(d, nullptr);
    // Discovery has already sent commands to the drive, so the checks below compare against this
    // count.
    const std::size_t before = r.drive(0)->commands().size();
    d->clear_interrupt();
    write_all(*r.c, {{count, 3}, {lba_low, 9}, {device, 0xE0}, {command, 0x30}});
    EXPECT_TRUE(d->interrupt_pending()) << "the drive is asked for its first block at once";
    EXPECT_EQ(r.c->read_register(0, status), 0x58);
    EXPECT_EQ(r.prd(0, reg::PxIE) & reg::PxIS_DPS, 0u) << "no descriptor interrupt for a write";
    // Three blocks are 768 words. Status is checked after words 256 and 512 but not after 768,
    // since that word completes the buffer and lets the command go out.
    for (int w = 1; w <= 768; ++w) {
        r.c->write_register(0, data, w);
        if (w % 256 || w == 768) continue;
        EXPECT_EQ(r.c->read_register(0, status), 0x58) << "after word " << w;
        EXPECT_EQ(r.drive(0)->commands().size(), before) << "not sent before the last block";
    }
    wait_until(r, [&] { return !(r.c->read_register(0, status) & 0x80); });
    ASSERT_EQ(r.drive(0)->commands().size(), before + 1);
    const sim::command_record& got = r.drive(0)->commands().back();
    EXPECT_EQ(got.command, 0x30);
    // Three sectors of 512 bytes, sent as a single command.
    EXPECT_EQ(got.bytes, 1536u);
    // Ready and seek complete, with the data request bit gone.
    EXPECT_EQ(r.c->read_register(0, status), 0x50);
}

// One command and the PRD table expected for it.
struct sizing_row {
    const char* what;
    std::vector<write_set> writes;  // ending with the command
    u64 bytes;                      // the PRD table's
    bool writes_to_drive;
};

TEST(AhciCommands, TransfersAreSizedFromTheCommandsRegisters) {
    // A 48-bit command joins the last two writes to count, so 0x01 then 0x00 is 0x0100, or 256
    // sectors, while a 28-bit one uses the last write alone. DOWNLOAD MICROCODE takes its high
    // byte from LBA low: 0x02 and 0x10 give 0x210, or 528 blocks.
    const sizing_row rows[] = {
        {"DOWNLOAD MICROCODE: count and LBA low", {{features, 7}, {count, 0x10}, {lba_low, 0x02}, {command, 0x92}},
         0x210 * 512, true},
        {"READ DMA EXT, count 0x0100", {{count, 0x01}, {count, 0x00}, {command, 0x25}}, 256 * 512, false},
        {"READ DMA ignores a previous count", {{count, 0x05}, {count, 0x10}, {command, 0xC8}}, 16 * 512, false},
        {"READ SECTORS with count 0 is 256 sectors", {{count, 0}, {command, 0x20}}, 256 * 512, false},
        {"WRITE DMA with count 0 is 256 sectors", {{count, 0}, {command, 0xCA}}, 256 * 512, true},
        {"SMART READ DATA with count 0 is one block", {{features, 0xD0}, {count, 0}, {command, 0xB0}}, 512, false},
        {"READ MULTIPLE sized from its count", {{count, 4}, {command, 0xC4}}, 4 * 512, false},
        {"WRITE MULTIPLE sized from its count", {{count, 4}, {command, 0xC5}}, 4 * 512, true},
        {"a data row at 0 blocks goes out as non-data", {{count, 0}, {command, 0x5C}}, 0, false},
        {"a non-data command", {{command, 0xE0}}, 512, false},
    };
    rig r(one_disk());
    for (const sizing_row& row : rows) {
        SCOPED_TRACE(row.what);
        write_all(*r.c, row.writes);
        // Read straight after the command write: the table is already sized then, even for a PIO
        // write whose data has not been supplied.
        const prd_view v = prd_table(r);
        EXPECT_EQ(v.bytes, row.bytes);
        EXPECT_EQ(v.writes, row.writes_to_drive);
        // An empty table has no last entry whose interrupt bit could be checked.
        if (v.entries) {
            EXPECT_TRUE(v.last_interrupts);
        }
        // Gives a command that was sent time to end before the next row uses slot 0 again.
        r.c->get_timer()->wait_ms(5);
    }
}

TEST(AhciCommands, TransfersCoveredByTenRunsFitAndElevenAreRefused) {
    // Frames in runs of 16 pages: the data buffer's first ten runs hold the
    // largest transfer ten entries carry; one sector more needs an eleventh.
    options o = one_disk();
    // With 4 KiB pages a full run is 64 KiB. Ten full runs would hold 655,360 bytes, or 1280
    // sectors, written to count as 0x05 and then 0x00.
    o.page_tables = R"({"frames": "scattered", "reach": "reachable", "run_pages": 16})";
    rig r(o);
    scatter_list_t runs;
    // Builds the list from the driver's own buffer, so the limit follows the real frame layout and
    // allows for a first run that starts part way in.
    build_scatter_list(runs, r.c->state_of(0).data, ctlr_AHCI::data_buffer_bytes);
    // The buffer must extend past the eleventh run, or the extra sector could be refused for the
    // buffer's size instead of the number of entries.
    ASSERT_GT(runs.size(), 11u);
    u32 ten_runs_bytes = 0;
    for (std::size_t i = 0; i < 10; ++i) ten_runs_bytes += runs[i].length;
    const u32 fits = ten_runs_bytes / 512;
    write_all(*r.c, {{count, int(fits >> 8)}, {count, int(fits & 0xFF)}, {command, 0x25}});
    EXPECT_EQ(prd_table(r).entries, 10u);
    EXPECT_EQ(prd_table(r).bytes, u64(fits) * 512);
    // Lets the largest accepted read finish before the port gets the next command.
    r.c->get_timer()->wait_ms(50);
    const u32 one_more = fits + 1;
    const char* thrown = nullptr;
    // The driver reports a refusal by throwing a plain C string out of the register write.
    try {
        write_all(*r.c, {{count, int(one_more >> 8)}, {count, int(one_more & 0xFF)}, {command, 0x25}});
    } catch (const char* t) {
        thrown = t;
    }
    EXPECT_STREQ(thrown, ahci_text::out_of_prds);
}

TEST(AhciCommands, RefusedCommandsReachNothing) {
    rig r(one_disk());
    probed(r);
    // Discovery's commands are already in the log, so a refused command must leave this number
    // unchanged.
    const std::size_t issued = r.events("ahci_command").size();
    struct refusal {
        const char* what;
        std::vector<write_set> writes;
        const char* text;
    } rows[] = {
        {"more than the data buffer holds", {{count, 0x20}, {count, 0x01}, {command, 0x34}}, ahci_text::too_large},
        {"48-bit count 0 is 65536 sectors", {{count, 0}, {count, 0}, {command, 0x24}}, ahci_text::too_large},
        {"READ LONG", {{command, 0x22}}, ahci_text::not_supported},
        {"EXECUTE DEVICE DIAGNOSTIC", {{command, 0x90}}, ahci_text::not_supported},
    };
    for (const refusal& row : rows) {
        SCOPED_TRACE(row.what);
        const char* thrown = nullptr;
        try {
            write_all(*r.c, row.writes);
        } catch (const char* t) {
            thrown = t;
        }
        EXPECT_STREQ(thrown, row.text);
        // No slot bit may be set in PxCI, which would mean that the adapter had been given the
        // command.
        EXPECT_EQ(r.prd(0, reg::PxCI), 0u);
        EXPECT_EQ(r.events("ahci_command").size(), issued);
        EXPECT_EQ(r.c->read_register(0, status) & 0x80, 0) << "the port is not left busy";
    }
    // One 16-bit word more than the data buffer holds. setup_dma takes its length in words and
    // returns 1 to refuse, 0 to accept.
    std::vector<u16> big(ctlr_AHCI::data_buffer_bytes / 2 + 1);
    EXPECT_EQ(r.c->setup_dma(0, big.data(), static_cast<int>(big.size()), 0), 1);
    EXPECT_EQ(r.c->read_register(0, 9), 0) << "register numbers outside the interface read 0";
    EXPECT_EQ(r.c->read_register(0, 516), 0);
}

TEST(AhciCommands, TheDeviceRegisterAndHob) {
    rig r(one_disk());
    probed(r);
    // Bit 4 of the device register selects the slave. 0xB0 has it set and reads back 0; 0xAA has
    // it clear and reads back unchanged.
    r.c->write_register(0, device, 0xB0);
    EXPECT_EQ(r.c->read_register(0, device), 0) << "an AHCI port has no slave";
    r.c->write_register(0, device, 0xAA);
    EXPECT_EQ(r.c->read_register(0, device), 0xAA) << "the presence test reads back what it wrote";
    // READ NATIVE MAX ADDRESS EXT answers in all six LBA bytes.
    write_all(*r.c, {{device, 0x40}, {command, 0x27}});
    wait_until(r, [&] { return !(r.c->read_register(0, status) & 0x80); });
    const u32 fb = r.prd(0, reg::PxFB);
    // Reads one byte of the received FIS area. The D2H Register FIS starts at 0x40, so 0x47 is its
    // byte 7, the device register, and 0x44 is LBA low.
    auto rfis = [&](u32 at) { return static_cast<int>(r.m->memory().read_sized(fb + at, 1)); };
    EXPECT_EQ(r.c->read_register(0, device), rfis(0x47)) << "after a command: the D2H FIS's device byte";
    // Bit 7 of device control, HOB, switches the LBA and count registers to their high-order
    // bytes, which the FIS holds from 0x48 on.
    r.c->write_register(0, device_control, 0x80);
    EXPECT_EQ(r.c->read_register(0, lba_low), rfis(0x48));
    EXPECT_EQ(r.c->read_register(0, lba_mid), rfis(0x49));
    EXPECT_EQ(r.c->read_register(0, lba_high), rfis(0x4A));
    EXPECT_EQ(r.c->read_register(0, count), rfis(0x4D));
    EXPECT_EQ(r.c->read_register(0, error), rfis(0x43)) << "HOB leaves the error register alone";
    // With HOB clear the same register shows the low-order byte again.
    r.c->write_register(0, device_control, 0x00);
    EXPECT_EQ(r.c->read_register(0, lba_low), rfis(0x44));
}

// One fault and the state it must leave; count_value is also the number of blocks the test writes
// to the data register.
struct error_row {
    const char* what;
    std::string hba;
    std::string fault;
    u8 opcode;
    int count_value;
    u8 status_and;  // status bits that must be set at the end
    u8 error;
};

TEST(AhciCommands, DriveErrorsAndShortWritesEndTheCommandWithErr) {
    const error_row rows[] = {
        {"ERR sets TFES alone", R"({"ports": 1})", R"(, "faults": [{"command": "0xC1", "kind": "abort"}])", 0xC1, 0,
         0x01, 0x04},
        {"ERR sets TFES and DHRS", R"({"ports": 1, "err_sets_dhrs": true})",
         R"(, "faults": [{"command": "0xC1", "kind": "abort"}])", 0xC1, 0, 0x01, 0x04},
        {"a write the drive ended early", R"({"ports": 1})",
         R"(, "faults": [{"command": "0x30", "kind": "end_early", "after_bytes": 512}])", 0x30, 2, 0x01, 0x04},
    };
    for (const error_row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new rig for each row, because both the adapter options and the drive's fault differ.
        rig r(one_disk(row.fault, row.hba));
        dev_SA* d = probed(r);
        ASSERT_NE(d, nullptr);
        write_all(*r.c, {{count, row.count_value}, {device, 0xE0}, {command, row.opcode}});
        // Rows with count 0 write nothing. The write row supplies two blocks, 512 words, of which
        // the drive takes 512 bytes before it ends the command.
        for (int w = 0; w < row.count_value * 256; ++w) r.c->write_register(0, data, w);
        wait_until(r, [&] { return !(r.c->read_register(0, status) & 0x80); });
        EXPECT_EQ(r.c->read_register(0, status) & row.status_and, row.status_and);
        EXPECT_EQ(r.c->read_register(0, error), row.error);
        EXPECT_EQ(r.c->bm_interrupt_pending(0), 1);
        // The next command restarts the port stopped by the error.
        write_all(*r.c, {{device, 0xA0}, {command, 0xC0}});
        wait_until(r, [&] { return !(r.c->read_register(0, status) & 0x80); });
        EXPECT_EQ(r.drive(0)->commands().back().command, 0xC0) << "sent after the port was restarted";
    }
}

TEST(AhciCommands, AnInterfaceErrorLeavesTheCommandBusyUntilTheNextRestartsThePort) {
    options o;
    o.hba = R"({"ports": 1})";
    o.ports = "[{\"drive\": " + disk() +
              ", \"link\": {\"faults\": [{\"kind\": \"interface_error\", \"command\": \"0xE0\"}]}}]";
    rig r(o);
    ASSERT_NE(probed(r), nullptr);
    write_all(*r.c, {{device, 0xA0}, {command, 0xE0}});
    // Waits a fixed time, since the status is expected to stay at 0x80 and offers no change to
    // wait for.
    r.c->get_timer()->wait_ms(100);
    EXPECT_EQ(r.c->read_register(0, status), 0x80) << "no D2H FIS reached the adapter";
    EXPECT_NE(r.c->read_serror(0), 0u);
    // The adapter has stopped processing the port's list, so the next command can only get through
    // once the port is restarted.
    EXPECT_TRUE(r.hba->port(0).halted());
    write_all(*r.c, {{device, 0xA0}, {command, 0xE5}});
    wait_until(r, [&] { return !(r.c->read_register(0, status) & 0x80); });
    EXPECT_EQ(r.drive(0)->commands().back().command, 0xE5) << "sent after the port was restarted";
    EXPECT_EQ(r.c->read_register(0, status) & 0x01, 0);
}

TEST(AhciCommands, PolledPortsServeThemselvesOnAStatusRead) {
    options o = one_disk();
    o.line = "255";
    rig r(o);
    dev_SA* d = probed(r);
    ASSERT_NE(d, nullptr);
    EXPECT_TRUE(r.c->channel_polled(0));
    EXPECT_EQ(r.c->service_interrupt(11), 0) << "nothing pending: not claimed";
    write_all(*r.c, {{device, 0xA0}, {command, 0xEC}});
    // Reading the status is also what serves the port here, so this loop moves the command on as
    // well as watching it.
    wait_until(r, [&] { return r.c->read_register(0, status) != 0x80; });
    EXPECT_EQ(r.c->read_register(0, status), 0x58);
    EXPECT_EQ(r.c->state_of(0).blocks_signalled, 1u) << "the descriptor interrupt counts as the first block";
    EXPECT_EQ(r.c->bm_interrupt_pending(0), 1);
    // A DMA read polled through the bus-master activity bit.
    std::vector<u16> got(256 * 2, 0xEEEE);
    // Must precede the command write, so that the transfer is set up when the command starts.
    ASSERT_EQ(r.c->setup_dma(0, got.data(), static_cast<int>(got.size()), 1), 0);
    write_all(*r.c, {{count, 2}, {device, 0xE0}, {command, 0xC8}});
    wait_until(r, [&] { return r.c->bm_active(0) == 0; });
    // The caller's buffer gets its data only here; until then it keeps the 0xEEEE fill that the
    // last check looks for.
    r.c->finish_dma(0, got.data(), static_cast<int>(got.size()));
    EXPECT_EQ(r.c->read_register(0, status), 0x50);
    EXPECT_EQ(r.drive(0)->commands().back().bytes, 1024u);
    EXPECT_NE(got[0], 0xEEEE) << "the sectors were copied out of the data buffer";
}

// The quirk goes in through the constructor, so discovery's own IDENTIFY already runs with it and
// finding the device is the real check.
TEST(AhciCommands, ALateD2hOnADataInEndsItWithTheQuirk) {
    rig r(one_disk(R"(, "options": {"d2h_after_pio_in": true})"), ctlr_AHCI::quirk_d2h_ends_data_in);
    dev_SA* d = probed(r);
    ASSERT_NE(d, nullptr) << "IDENTIFY read whole although a D2H FIS followed its data";
    EXPECT_EQ(std::string(d->get_name()), "SATA Device 0");
}

}  // namespace
