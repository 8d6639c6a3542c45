// The standard ATA drive through the task file: IDENTIFY, the PIO protocols
// with DRQ blocks and multiple mode, READ/WRITE LONG, addressing, SET
// FEATURES, power states, SMART, unknown commands, faults and the record.
#include "tests/sim_devices/ide_helpers.h"

#include <cstdio>
#include <filesystem>

namespace {

using namespace idetest;
using namespace sim::ata;

// A machine with one drive as primary master. `on` refers to the machine, so it is declared after
// `m` and destroyed before it.
struct Disk : ::testing::Test {
    std::unique_ptr<sim::machine> m;
    std::unique_ptr<sim::installed_machine> on;
    sim::ata_disk* d = nullptr;
    // Replaces the machine, releasing `on` before the machine it refers to goes. `d` is set anew,
    // but a host taken earlier still refers to the old machine, so a test needs a new h() after
    // each call.
    void make(json drive) {
        on.reset();
        m = build(json::array({channel(drive)}));
        on = std::make_unique<sim::installed_machine>(*m);
        d = &disk_at(*m, 0, 0);
    }
    // Tests that need another capacity or option call make() again and drop this drive.
    void SetUp() override { make(disk("TEST DISK MODEL", 200000)); }
    host h() { return host(*m); }
};

TEST_F(Disk, IdentifyBuiltFromTheDescription) {
    // 0x12345678 sectors exceed the 28-bit limit of 0x0FFFFFFF, so the drive has to report two
    // different capacities.
    json drive = disk("ACME ROADRUNNER 9000", 0x12345678, R"({"max_multiple": 8, "udma_max": 4})"_json);
    drive["serial"] = "SER123";
    drive["firmware"] = "AB12";
    // Raw words by decimal index. They replace what the model would have computed.
    drive["identify_words"] = R"({"137": "0x5000", "0": "0x0C5A"})"_json;
    make(drive);
    host x = h();
    x.select(0);
    std::vector<u8> id = x.pio_in(CMD_IDENTIFY_DEVICE, 512, 512);
    ASSERT_EQ(id.size(), 512u);
    // Words are little-endian, but text has its first character in the high byte. Word 27 starts
    // at byte 54, so "ACME" lies there as "CAEM".
    auto word = [&](int w) { return static_cast<u16>(id[2 * w] | id[2 * w + 1] << 8); };
    EXPECT_EQ(std::string(reinterpret_cast<char*>(&id[54]), 4), "CAEM") << "first character in the high byte";
    sim::identify_data parsed;
    for (int i = 0; i < 256; ++i) parsed.words[i] = word(i);
    EXPECT_EQ(parsed.text(27, 20), "ACME ROADRUNNER 9000                    ");
    EXPECT_EQ(parsed.text(10, 10), "SER123              ");
    EXPECT_EQ(parsed.text(23, 4), "AB12    ");
    EXPECT_EQ(word(0), 0x0C5A) << "raw override";
    EXPECT_EQ(word(137), 0x5000);
    // The low byte is `max_multiple`, the most sectors a drive moves per DRQ block.
    EXPECT_EQ(word(47), 0x8008);
    EXPECT_EQ(word(60) | word(61) << 16, 0x0FFFFFFF) << "28-bit capacity is capped";
    EXPECT_EQ(word(83) & 0x0400, 0x0400) << "48-bit feature set for a drive past 28 bits";
    EXPECT_EQ(word(100) | u32(word(101)) << 16, 0x12345678u);
    // Bits 0 to 4 are the supported modes and bit 8 + 4 the selected one: 0x001F | 0x1000.
    EXPECT_EQ(word(88), 0x101F) << "UDMA 0-4 supported, 4 selected";
    EXPECT_EQ(word(255) & 0xFF, 0xA5);
    // With the 0xA5 marker in word 255, its high byte makes the 512 bytes add up to 0 modulo 256.
    // The sum covers the raw overrides too, so it has to be computed after them.
    u8 sum = 0;
    for (u8 b : id) sum = static_cast<u8>(sum + b);
    EXPECT_EQ(sum, 0) << "integrity checksum";
    EXPECT_EQ(x.status(), 0x50);
    const auto* r = d->last_command();
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->protocol, sim::ata_protocol::pio_in);
    EXPECT_EQ(r->bytes, 512u);
    EXPECT_TRUE(r->finished);
    // An ATA disk is no packet device.
    EXPECT_EQ(x.non_data(CMD_IDENTIFY_PACKET_DEVICE), 0x51);
    EXPECT_EQ(x.reg(1), ER_ABRT);
}

TEST_F(Disk, PioReadAndWriteInOneSectorDrqBlocks) {
    host x = h();
    std::vector<u8> data = pattern(3 * 512, 9);
    x.task(0, 3, 1000);
    x.command(CMD_WRITE_SECTORS);
    std::vector<bool> interrupts;
    for (int b = 0; b < 3; ++b) {
        ASSERT_TRUE(x.wait_drq());
        // The line is sampled before status() is read, since that read acknowledges the interrupt.
        // Without the acknowledgement the next sample would still show the old one.
        interrupts.push_back(irq_line(*m, 14));
        x.status();
        x.write_block(std::vector<u8>(data.begin() + b * 512, data.begin() + (b + 1) * 512));
        // alt() reads the alternate status, which leaves a pending interrupt alone.
        EXPECT_TRUE(x.alt() & 0x80) << "busy after each block";
    }
    ASSERT_TRUE(x.wait_ready());
    interrupts.push_back(irq_line(*m, 14));
    EXPECT_EQ(interrupts, (std::vector<bool>{false, true, true, true}))
        << "no interrupt for the first block of a write, one after every block";
    EXPECT_EQ(x.status(), 0x50);
    // The write began at LBA 1000, so sector 1001 holds the second 512 bytes.
    EXPECT_EQ(d->sector(1001), std::vector<u8>(data.begin() + 512, data.begin() + 1024));

    x.task(0, 3, 1000);
    x.command(CMD_READ_SECTORS);
    std::vector<u8> back;
    for (int b = 0; b < 3; ++b) {
        ASSERT_TRUE(x.wait_drq());
        EXPECT_TRUE(irq_line(*m, 14)) << "an interrupt for every block of a read";
        x.status();
        auto part = x.read_block(512);
        back.insert(back.end(), part.begin(), part.end());
    }
    // The read's last interrupt announced the last block; once that is taken the command is over
    // and the line stays low.
    EXPECT_FALSE(irq_line(*m, 14)) << "no interrupt after the last block of a read";
    EXPECT_EQ(x.alt(), 0x50);
    EXPECT_EQ(back, data);
    EXPECT_EQ(d->last_command()->bytes, 3u * 512);
}

TEST_F(Disk, MultipleModeBlocks) {
    host x = h();
    EXPECT_EQ(x.non_data(CMD_NOP), 0x51);
    // The count must be a power of two within the drive's limit, so 3 and 32 are refused; 0 is
    // accepted and turns the mode off. The 4 comes last because the rest of the test relies on it.
    struct {
        u8 count;
        bool ok;
    } settings[] = {{3, false}, {32, false}, {0, true}, {4, true}};
    for (auto s : settings) {
        x.task(0, s.count, 0);
        EXPECT_EQ(x.non_data(CMD_SET_MULTIPLE_MODE), s.ok ? 0x50 : 0x51) << int(s.count);
    }
    EXPECT_EQ(d->multiple(), 4);
    std::vector<u8> data = pattern(10 * 512, 3);
    x.task(0, 10, 50);
    x.command(CMD_WRITE_MULTIPLE);
    std::vector<size_t> blocks;
    size_t off = 0;
    // One pass per DRQ block: the inner loop writes words until the drive drops DRQ, so the block
    // sizes are measured, not assumed. Ten sectors at four per block give 4, 4 and 2.
    while (off < data.size() && x.wait_drq()) {
        x.status();
        size_t before = off;
        while (off < data.size() && (x.alt() & 0x08)) {
            x.write_block({data[off], data[off + 1]});
            off += 2;
        }
        blocks.push_back((off - before) / 512);
    }
    x.wait_ready();
    EXPECT_EQ(blocks, (std::vector<size_t>{4, 4, 2}));
    EXPECT_EQ(x.status(), 0x50);
    x.task(0, 10, 50);
    EXPECT_EQ(x.pio_in(CMD_READ_MULTIPLE, 10 * 512, 4 * 512), data);

    // A count of 0 switches multiple mode off, after which READ MULTIPLE is aborted rather than
    // treated as single-sector blocks.
    x.task(0, 0, 0);
    x.non_data(CMD_SET_MULTIPLE_MODE);
    x.task(0, 1, 0);
    EXPECT_EQ(x.non_data(CMD_READ_MULTIPLE), 0x51) << "multiple mode off";
}

TEST_F(Disk, ReadAndWriteLongCarryTheExtraBytes) {
    make(disk("LONG", 1000, R"({"long_extra_bytes": 8})"_json));
    host x = h();
    d->set_sector(7, pattern(512, 1));
    x.task(0, 1, 7);
    // 520 is the 512 data bytes plus the 8 extra bytes configured above.
    std::vector<u8> longs = x.pio_in(CMD_READ_LONG, 520, 520);
    ASSERT_EQ(longs.size(), 520u);
    EXPECT_EQ(std::vector<u8>(longs.begin(), longs.begin() + 512), pattern(512, 1));
    EXPECT_EQ(x.status(), 0x50);
    // Written back with the same ECC bytes the sector stays readable...
    x.task(0, 1, 7);
    EXPECT_EQ(x.pio_out(CMD_WRITE_LONG, longs, 520), 0x50);
    x.task(0, 1, 7);
    EXPECT_EQ(x.pio_in(CMD_READ_SECTORS, 512, 512), pattern(512, 1));
    EXPECT_EQ(x.status(), 0x50);
    // ...with other ECC bytes it no longer is, though READ LONG still reads it.
    longs[515] ^= 0xFF;
    x.task(0, 1, 7);
    // The changed byte 515 lies among the extra bytes at 512 to 519, so the data is intact but no
    // longer agrees with its ECC.
    EXPECT_EQ(x.pio_out(CMD_WRITE_LONG, longs, 520), 0x50);
    x.task(0, 1, 7);
    x.pio_in(CMD_READ_SECTORS, 512, 512);
    EXPECT_EQ(x.status(), 0x51);
    EXPECT_EQ(x.reg(1), ER_UNC);
    // The task file names the failing sector: register 3 is the low LBA byte.
    EXPECT_EQ(x.reg(3), 7);
    x.task(0, 1, 7);
    EXPECT_EQ(x.pio_in(CMD_READ_LONG, 520, 520), longs);
    x.task(0, 2, 7);
    EXPECT_EQ(x.non_data(CMD_READ_LONG), 0x51) << "one sector only";
    // A plain write makes the sector good again.
    x.task(0, 1, 7);
    EXPECT_EQ(x.pio_out(CMD_WRITE_SECTORS, pattern(512, 2), 512), 0x50);
    x.task(0, 1, 7);
    EXPECT_EQ(x.pio_in(CMD_READ_SECTORS, 512, 512), pattern(512, 2));
}

TEST_F(Disk, AddressingChsLbaAnd48Bit) {
    make(disk("BIG", 0x200000000ull));
    host x = h();
    // With 16 heads and 63 sectors per track, and sectors counted from 1, this is (2 * 16 + 3) *
    // 63 + 4 = 2209.
    d->set_sector((2 * 16 + 3) * 63 + 4, pattern(512, 5));
    // CHS cylinder 2, head 3, sector 5.
    x.set(2, 1);
    x.set(3, 5);
    x.set(4, 2);
    x.set(5, 0);
    // Bit 6 is clear for CHS addressing; the low four bits are head 3.
    x.set(6, 0xA3);
    EXPECT_EQ(x.pio_in(CMD_READ_SECTORS, 512, 512), pattern(512, 5));
    x.set(3, 0);
    EXPECT_EQ(x.non_data(CMD_READ_VERIFY), 0x51) << "sector 0 does not exist";
    EXPECT_EQ(x.reg(1), ER_IDNF);
    // 48-bit: previous bytes first.
    sim::u64 lba = 0x123456789ull;
    d->set_sector(lba, pattern(512, 6));
    // Each register keeps its previous value behind the current one, so the high half goes in
    // first. The count becomes 0, then 1: one sector.
    x.set(2, 0);
    x.set(2, 1);
    // For 0x123456789 the first pass writes 0x23, 0x01, 0x00 (bits 24 and up) and the second 0x89,
    // 0x67, 0x45. Swapping the passes would address a different sector.
    for (int r = 3; r <= 5; ++r) x.set(r, static_cast<u8>(lba >> (8 * r)));
    for (int r = 3; r <= 5; ++r) x.set(r, static_cast<u8>(lba >> (8 * (r - 3))));
    x.set(6, 0xE0);
    EXPECT_EQ(x.pio_in(CMD_READ_SECTORS_EXT, 512, 512), pattern(512, 6));
    EXPECT_EQ(d->last_command()->lba48(), lba);
    x.run(CMD_READ_NATIVE_MAX_EXT);
    // Bit 7 of the control register makes reads return the previous bytes. The last LBA is
    // 0x1FFFFFFFF, so registers 3 and 4 give 0xFF and 0x01 there.
    x.control(0x80);
    EXPECT_EQ(x.reg(3), 0xFF);
    EXPECT_EQ(x.reg(4), 0x01);
    x.control(0x00);
    EXPECT_EQ(x.reg(3), 0xFF);
    // A 28-bit drive knows no 48-bit commands, nor sectors past its end.
    make(disk("SMALL", 1000));
    host y = h();
    // Sector 999 is the last one, so the second sector of this request lies past the end.
    y.task(0, 2, 999);
    EXPECT_EQ(y.non_data(CMD_READ_SECTORS), 0x51);
    EXPECT_EQ(y.reg(1), ER_IDNF);
    y.task(0, 1, 0);
    EXPECT_EQ(y.non_data(CMD_READ_SECTORS_EXT), 0x51);
    EXPECT_EQ(y.reg(1), ER_ABRT);
}

TEST_F(Disk, SetFeaturesTransferModes) {
    // Rows build on one another: a refused code must leave the mode chosen before it. The last two
    // columns are the UDMA and multiword DMA modes then in force, -1 for none. 0x45 selects UDMA
    // 5, 0x46 is refused and 5 remains, 0x22 selects multiword 2 and ends UDMA.
    struct {
        u8 code;
        bool ok;
        int udma, mwdma;
    } cases[] = {{0x45, true, 5, -1}, {0x46, false, 5, -1}, {0x22, true, -1, 2}, {0x23, false, -1, 2},
                 {0x0C, true, -1, 2}, {0x0D, false, -1, 2}, {0x42, true, 2, -1}, {0x60, false, 2, -1}};
    host x = h();
    for (auto c : cases) {
        // The subcommand goes in the features register and the mode in the count register: the
        // type in the upper bits, the number in the lower three.
        x.task(SF_SET_TRANSFER_MODE, c.code, 0);
        EXPECT_EQ(x.non_data(CMD_SET_FEATURES), c.ok ? 0x50 : 0x51) << std::hex << int(c.code);
        EXPECT_EQ(d->udma_selected(), c.udma) << std::hex << int(c.code);
        EXPECT_EQ(d->mwdma_selected(), c.mwdma) << std::hex << int(c.code);
    }
    // UDMA 0 to 5 supported (0x3F), and bit 8 + 2 for mode 2, which the refused 0x60 left
    // selected.
    EXPECT_EQ(d->identify().words[88], 0x043F);
    x.task(0x99, 0, 0);
    EXPECT_EQ(x.non_data(CMD_SET_FEATURES), 0x51) << "unknown subcommand";
}

TEST_F(Disk, PowerUpInStandbyAndSpinUp) {
    make(disk("PUIS", 1000, R"({"power_up_in_standby": true, "spin_up_ms": 7000})"_json));
    host x = h();
    EXPECT_TRUE(d->standby());
    // The ATA value for a drive that needs SET FEATURES to spin up and whose IDENTIFY data is
    // complete.
    EXPECT_EQ(d->identify().words[2], 0x738C);
    x.run(CMD_CHECK_POWER_MODE);
    // CHECK POWER MODE answers in the count register: 0x00 is standby, 0xFF active or idle.
    EXPECT_EQ(x.reg(2), 0x00);
    sim::u64 t0 = m->clock().now();
    x.task(SF_SPIN_UP, 0, 0);
    EXPECT_EQ(x.non_data(CMD_SET_FEATURES), 0x50);
    // The spin-up is charged to the command that causes it, on the virtual clock, so the test
    // itself does not wait.
    EXPECT_GE(m->clock().now() - t0, 7 * sim::ns_per_s);
    EXPECT_FALSE(d->standby());
    x.run(CMD_CHECK_POWER_MODE);
    EXPECT_EQ(x.reg(2), 0xFF);
    // STANDBY IMMEDIATE, then a read pays the spin-up.
    EXPECT_EQ(x.non_data(CMD_STANDBY_IMMEDIATE), 0x50);
    EXPECT_TRUE(d->standby());
    t0 = m->clock().now();
    x.task(0, 1, 0);
    x.pio_in(CMD_READ_SECTORS, 512, 512);
    EXPECT_GE(m->clock().now() - t0, 7 * sim::ns_per_s);
    EXPECT_FALSE(d->standby());
}

TEST_F(Disk, Smart) {
    host x = h();
    // The subcommand goes in the features register and the key in LBA mid and high. The defaults
    // are the valid key; the drive aborts a SMART command that carries another.
    auto smart = [&](u8 sub, u8 mid = SMART_KEY_MID, u8 high = SMART_KEY_HIGH) {
        x.set(1, sub);
        x.set(4, mid);
        x.set(5, high);
        x.select(0);
    };
    smart(SMART_RETURN_STATUS);
    EXPECT_EQ(x.non_data(CMD_SMART), 0x50);
    // RETURN STATUS hands the key back unchanged while the drive is healthy. The failing drive
    // below answers 0xF4 and 0x2C instead.
    EXPECT_EQ(x.reg(4), 0x4F);
    EXPECT_EQ(x.reg(5), 0xC2);
    smart(SMART_READ_DATA);
    std::vector<u8> data = x.pio_in(CMD_SMART, 512, 512);
    ASSERT_EQ(data.size(), 512u);
    u8 sum = 0;
    for (u8 b : data) sum = static_cast<u8>(sum + b);
    EXPECT_EQ(sum, 0);
    smart(SMART_READ_DATA, 0x00, 0x00);
    EXPECT_EQ(x.non_data(CMD_SMART), 0x51) << "wrong key";
    smart(0xE0);
    EXPECT_EQ(x.non_data(CMD_SMART), 0x51) << "vendor subcommand unknown to the standard drive";
    smart(SMART_DISABLE);
    EXPECT_EQ(x.non_data(CMD_SMART), 0x50);
    smart(SMART_RETURN_STATUS);
    EXPECT_EQ(x.non_data(CMD_SMART), 0x51) << "disabled";
    // ENABLE has to work while SMART is disabled, or it could never be turned on again.
    smart(SMART_ENABLE);
    EXPECT_EQ(x.non_data(CMD_SMART), 0x50);

    make(disk("FAILING", 1000, R"({"smart_threshold_exceeded": true})"_json));
    host y = h();
    // The registers are set by hand because the lambda is bound to the first drive's host.
    y.set(1, SMART_RETURN_STATUS);
    y.set(4, SMART_KEY_MID);
    y.set(5, SMART_KEY_HIGH);
    y.select(0);
    EXPECT_EQ(y.non_data(CMD_SMART), 0x50);
    EXPECT_EQ(y.reg(4), 0xF4);
    EXPECT_EQ(y.reg(5), 0x2C);
}

TEST_F(Disk, UnknownCommandsAreAborted) {
    host x = h();
    for (u8 c : {0x01, 0x50, 0x87, 0xA0, 0xF0, 0xFA, 0xFF}) {
        EXPECT_EQ(x.non_data(c), 0x51) << std::hex << int(c);
        EXPECT_EQ(x.reg(1), ER_ABRT) << std::hex << int(c);
    }
    // Aborted commands are recorded like the others, one entry per opcode tried.
    EXPECT_EQ(d->commands().size(), 7u);
}

TEST_F(Disk, InjectedFaults) {
    struct fault_case {
        const char* what;
        sim::fault_kind kind;
        u8 error;
        bool ready;   // BSY clears within a second
        u8 status;    // then reads
        bool interrupt;
    } cases[] = {
        {"abort", sim::fault_kind::abort, 0, true, 0x51, true},
        {"error", sim::fault_kind::error, ER_UNC, true, 0x51, true},
        {"busy", sim::fault_kind::busy, 0, false, 0xD0, false},
        {"ignore", sim::fault_kind::ignore, 0, true, 0x50, false},
        {"lost link", sim::fault_kind::lost_link, 0, true, 0x7F, false},
    };
    for (const auto& c : cases) {
        make(disk());
        // The closing pair lets one matching command pass and then strikes once, so a good
        // IDENTIFY comes before and after the faulty one.
        d->faults().push_back({CMD_IDENTIFY_DEVICE, sim::fault_any, c.kind, c.error, 0, {1, 1}});
        host x = h();
        x.select(0);
        EXPECT_EQ(x.pio_in(CMD_IDENTIFY_DEVICE, 512, 512).size(), 512u) << c.what << ": the first one is skipped";
        // Acknowledges the good command's interrupt, so the line sampled below belongs to the
        // faulty one.
        x.status();
        x.command(CMD_IDENTIFY_DEVICE);
        // A lost link reads 0x7F, where BSY is clear, so it counts as ready here although no drive
        // answers.
        EXPECT_EQ(x.wait_ready(sim::ns_per_s), c.ready) << c.what;
        EXPECT_EQ(irq_line(*m, 14), c.interrupt) << c.what;
        // While BSY is set the other status bits carry no meaning, so the busy case compares bit 7
        // alone.
        EXPECT_EQ(x.status() & (c.kind == sim::fault_kind::busy ? 0x80 : 0xFF), c.status & (c.kind == sim::fault_kind::busy ? 0x80 : 0xFF)) << c.what;
        if (c.kind == sim::fault_kind::error || c.kind == sim::fault_kind::abort) {
            EXPECT_EQ(x.reg(1), c.kind == sim::fault_kind::error ? ER_UNC : ER_ABRT) << c.what;
        }
        // A reset recovers all but the lost link, which was set for ever.
        x.soft_reset();
        x.wait_ready();
        EXPECT_EQ(x.status(), c.kind == sim::fault_kind::lost_link ? 0x7F : 0x50) << c.what;
        // The fault was for one command only.
        if (c.kind != sim::fault_kind::lost_link) {
            EXPECT_EQ(x.pio_in(CMD_IDENTIFY_DEVICE, 512, 512).size(), 512u) << c.what;
        }
    }
}

TEST_F(Disk, LinkLostForAWhileThenTheCommandEndsAborted) {
    json drive = disk();
    drive["faults"] = R"([{"command": "0xE7", "kind": "lost_link", "lost_ms": 3000}])"_json;
    make(drive);
    host x = h();
    x.select(0);
    sim::u64 t0 = m->clock().now();
    x.command(CMD_FLUSH_CACHE);
    EXPECT_EQ(x.alt(), 0x7F);
    EXPECT_EQ(x.reg(3), 0x7F);
    // Each alt() costs virtual time, which is what moves the clock towards the link's return. The
    // bound of 10 s ends the loop should the link stay away.
    while (x.alt() == 0x7F && m->clock().now() - t0 < 10 * sim::ns_per_s) {
    }
    // Three seconds, with 2 ms allowed for the polling and the command itself.
    EXPECT_NEAR(double(m->clock().now() - t0), 3e9, 2e6);
    EXPECT_TRUE(irq_line(*m, 14));
    EXPECT_EQ(x.status(), 0x51);
    EXPECT_EQ(x.reg(1), ER_ABRT);
    EXPECT_EQ(x.non_data(CMD_FLUSH_CACHE), 0x50) << "one command only";
}

TEST_F(Disk, ResetFaultKeepsTheDriveBusy) {
    json drive = disk();
    // "reset" in place of an opcode ties the fault to a soft reset.
    drive["faults"] = R"([{"command": "reset", "kind": "busy"}])"_json;
    make(drive);
    host x = h();
    x.soft_reset();
    // Longer than the 31 s that ATA gives a drive to come out of reset, so a driver's full timeout
    // would pass.
    EXPECT_FALSE(x.wait_ready(35 * sim::ns_per_s));
    x.soft_reset();
    EXPECT_TRUE(x.wait_ready()) << "only the first reset hangs";
}

TEST_F(Disk, RecordAndLogOfCommandsWithSavedData) {
    std::string folder = std::string(DV_BINARY_DIR) + "/sim_devices_data";
    // Files left by an earlier run are removed first, so the size check below sees what this run
    // wrote.
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    // Set before the command runs, as its data is saved while the command is recorded.
    m->log().set_data_folder(folder);
    host x = h();
    x.task(0, 2, 0x345);
    EXPECT_EQ(x.pio_out(CMD_WRITE_SECTORS, pattern(1024, 4), 512), 0x50);
    auto events = m->log().of_kind("ata_command");
    ASSERT_EQ(events.size(), 1u);
    const json& e = events[0];
    EXPECT_EQ(e["drive"], "primary master");
    EXPECT_EQ(e["command"], 0x30);
    EXPECT_EQ(e["count"], 2);
    EXPECT_EQ(e["lba"], 0x345);
    // 0xE0 is LBA addressing with drive 0 selected.
    EXPECT_EQ(e["device"], 0xE0);
    EXPECT_EQ(e["protocol"], "pio_out");
    EXPECT_EQ(e["status"], 0x50);
    EXPECT_EQ(e["error"], 0);
    EXPECT_EQ(e["bytes"], 1024);
    ASSERT_TRUE(e.contains("data_file"));
    std::string file = folder + "/" + e["data_file"].get<std::string>();
    EXPECT_EQ(std::filesystem::file_size(file), 1024u);
    EXPECT_EQ(d->last_command()->data_file, e["data_file"].get<std::string>());
    std::filesystem::remove_all(folder);
}

}  // namespace

namespace {

using namespace idetest;

// Data reads are progress: a long PIO read costs port time, not polling time.
TEST(DiskTiming, DataReadsAreNotChargedAsPolling) {
    auto m = build(json::array({channel(disk("T", 1000))}));
    sim::installed_machine on(*m);
    host x(*m);
    // A count of 0 asks for 256 sectors, the most a 28-bit command can move.
    x.task(0, 0, 0);
    x.command(sim::ata::CMD_READ_SECTORS);
    sim::u64 t0 = m->clock().now();
    for (int s = 0; s < 256; ++s) {
        ASSERT_TRUE(x.wait_drq());
        x.status();
        x.read_block(512);
    }
    // At about 1 us a word the data takes some 66 ms. The limit leaves room for the status reads,
    // but not for a polling charge on top of every word.
    EXPECT_LT(m->clock().now() - t0, 200 * sim::ns_per_ms) << "65536 word reads at about a microsecond each";
}

}  // namespace
