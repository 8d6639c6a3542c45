// The SFF-8038i bus master with the ATA disk: PRD walks across several
// entries in both directions, tables shorter and longer than the transfer,
// memory errors, injected errors, direction mismatches and the status bits.
#include "tests/sim_devices/ide_helpers.h"

#include <cstring>

namespace {

using namespace idetest;
using namespace sim::ata;

// One piece of memory for a table entry. The entry has 16 bits for the count, so the cast in
// load_table turns 65536 into 0, which the engine takes as 64 KiB.
struct region {
    u32 address;
    u32 count;  // bytes; 65536 written as 0
};

// The members are initialised in declaration order, and the installation, the drive reference and
// the host each need the machine, so it has to stay first.
struct Dma : ::testing::Test {
    std::unique_ptr<sim::machine> m = build(json::array({channel(disk("DMA DISK", 10000))}));
    sim::installed_machine on{*m};
    sim::ata_disk& d = disk_at(*m, 0, 0);
    host x{*m};
    static constexpr u32 table = 0x10000;

    // Writes entries of 8 bytes: address, count, flags. The last one gets the end mark that stops
    // the walk; an empty list would leave no mark at all. The table must lie in conventional
    // memory, and its address is handed to the engine at the end.
    void load_table(const std::vector<region>& regions, u32 at = table) {
        u8* mem = m->memory().conventional();
        for (size_t i = 0; i < regions.size(); ++i) {
            u8* e = mem + at + 8 * i;
            u32 a = regions[i].address;
            u16 c = static_cast<u16>(regions[i].count);
            u16 flags = i + 1 == regions.size() ? sim::bm::PRD_END : 0;
            std::memcpy(e, &a, 4);
            std::memcpy(e + 4, &c, 2);
            std::memcpy(e + 6, &flags, 2);
        }
        platform::outl(bm_base + 4, at);
    }
    u8 bm_status() { return platform::inb(bm_base + 2); }
    // Prepares the engine, issues the command and starts the engine, as a driver does.
    void run(u8 command, bool to_memory, u8 count, u32 lba) {
        // Writing ones clears the interrupt and error bits of an earlier run, which would
        // otherwise satisfy wait_interrupt at once. It also zeroes the drive capable bits.
        platform::outb(bm_base + 2, 0x06);
        platform::outb(bm_base, to_memory ? 0x08 : 0x00);
        x.task(0, count, lba);
        x.command(command);
        platform::outb(bm_base, to_memory ? 0x09 : 0x01);
    }
    // Polls the engine, not the drive, and returns false after one simulated second. The loop can
    // time out because the status reads move the clock.
    bool wait_interrupt() {
        sim::u64 end = m->clock().now() + sim::ns_per_s;
        while (!(bm_status() & sim::bm::ST_INTERRUPT))
            if (m->clock().now() > end) return false;
        return true;
    }
    std::vector<u8> memory(u32 at, u32 n) {
        std::vector<u8> v(n);
        m->memory().read(at, v.data(), n);
        return v;
    }
};

TEST_F(Dma, ReadWalksSeveralEntries) {
    for (u32 s = 0; s < 8; ++s) d.set_sector(100 + s, pattern(512, static_cast<u8>(s)));
    // The entries hold 1, 2 and 5 sectors, 4096 bytes in all. The pieces are read back and joined
    // in table order, so a wrong step between entries shows up as shifted data.
    load_table({{0x20000, 512}, {0x30100, 1024}, {0x40000, 2560}});
    run(CMD_READ_DMA, true, 8, 100);
    ASSERT_TRUE(wait_interrupt());
    EXPECT_EQ(bm_status() & 0x07, sim::bm::ST_INTERRUPT) << "inactive, no error, interrupt";
    EXPECT_TRUE(irq_line(*m, 14));
    EXPECT_EQ(x.status(), 0x50);
    // Stops the engine but keeps the direction bit, then the interrupt bit is cleared by writing a
    // one to it.
    platform::outb(bm_base, 0x08);
    platform::outb(bm_base + 2, sim::bm::ST_INTERRUPT);
    EXPECT_EQ(bm_status() & 0x07, 0);
    std::vector<u8> expect;
    for (u8 s = 0; s < 8; ++s) {
        auto p = pattern(512, s);
        expect.insert(expect.end(), p.begin(), p.end());
    }
    std::vector<u8> got = memory(0x20000, 512), b = memory(0x30100, 1024), c = memory(0x40000, 2560);
    got.insert(got.end(), b.begin(), b.end());
    got.insert(got.end(), c.begin(), c.end());
    EXPECT_EQ(got, expect);
    EXPECT_EQ(ide(*m).bus_master(0).entries_walked(), 3u);
    const auto* r = d.last_command();
    EXPECT_EQ(r->protocol, sim::ata_protocol::dma_in);
    EXPECT_EQ(r->bytes, 4096u);
}

TEST_F(Dma, WriteTakesDataFromEveryEntryIncludingA64KEntry) {
    std::vector<u8> data = pattern(65536 + 1024, 0x33);
    m->memory().write(0x50000, data.data(), 1024);
    m->memory().write(0x60000, data.data() + 1024, 65536);
    // 1024 + 65536 bytes are 130 sectors. The first entry supplies sectors 0 and 1, the second the
    // rest, so the samples below take both sides of the seam and the very last sector.
    load_table({{0x50000, 1024}, {0x60000, 65536}});
    run(CMD_WRITE_DMA, false, 130, 10);
    ASSERT_TRUE(wait_interrupt());
    EXPECT_EQ(x.status(), 0x50);
    EXPECT_EQ(bm_status() & 0x03, 0);
    for (u32 s : {0u, 1u, 2u, 129u})
        EXPECT_EQ(d.sector(10 + s), std::vector<u8>(data.begin() + 512 * s, data.begin() + 512 * (s + 1))) << s;
}

TEST_F(Dma, TableShorterThanTheTransferStopsTheEngineAndCanBeContinued) {
    for (u32 s = 0; s < 4; ++s) d.set_sector(s, pattern(512, static_cast<u8>(0x40 + s)));
    load_table({{0x20000, 1024}});
    run(CMD_READ_DMA, true, 4, 0);
    EXPECT_FALSE(wait_interrupt());
    EXPECT_EQ(bm_status() & 0x07, 0) << "table used up: inactive, and no interrupt";
    // 0x58 is ready with DRQ set: two of the four sectors are still waiting in the drive.
    EXPECT_EQ(x.alt(), 0x58) << "the drive still wants to transfer";
    load_table({{0x21000, 1024}}, 0x11000);
    // The start bit has to go from 0 to 1 for the engine to take up the new table. The drive
    // carries on where it was, so 0x21000 receives sector 2, pattern 0x42.
    platform::outb(bm_base, 0x08);
    platform::outb(bm_base, 0x09);
    ASSERT_TRUE(wait_interrupt());
    EXPECT_EQ(x.status(), 0x50);
    EXPECT_EQ(memory(0x21000, 512), pattern(512, 0x42));
}

TEST_F(Dma, TableLongerThanTheTransferStaysActive) {
    // The entry has room for 8192 bytes but two sectors fill 1024, so the drive finishes before
    // the engine meets its end mark.
    load_table({{0x20000, 8192}});
    run(CMD_READ_DMA, true, 2, 0);
    ASSERT_TRUE(wait_interrupt());
    EXPECT_EQ(bm_status() & 0x07, sim::bm::ST_INTERRUPT | sim::bm::ST_ACTIVE);
    platform::outb(bm_base, 0x08);
    EXPECT_EQ(bm_status() & 0x01, 0) << "stopping the engine clears active";
}

TEST_F(Dma, MemoryThatReachesNothingAndInjectedErrorsSetTheErrorBit) {
    load_table({{0x7FF00000, 512}});
    run(CMD_READ_DMA, true, 1, 0);
    x.wait_ready();
    // The drive gave its data to the engine, which could not place it.
    EXPECT_EQ(bm_status() & 0x07, sim::bm::ST_ERROR | sim::bm::ST_INTERRUPT);
    EXPECT_EQ(m->log().of_kind("bm_error").size(), 1u);

    x.soft_reset();
    x.wait_ready();
    // Arms one error for the next transfer. This time the engine fails before taking data, so the
    // drive keeps DRQ and raises no interrupt, unlike the case above.
    ide(*m).bus_master(0).error_fault().once();
    load_table({{0x20000, 512}});
    run(CMD_READ_DMA, true, 1, 0);
    x.wait_ready();
    EXPECT_EQ(bm_status() & 0x07, sim::bm::ST_ERROR);
    EXPECT_EQ(x.alt(), 0x58);
    EXPECT_EQ(ide(*m).bus_master(0).bytes_moved(), 512u) << "only the first transfer moved data";
}

TEST_F(Dma, DirectionMismatchMovesNothing) {
    load_table({{0x20000, 512}});
    platform::outb(bm_base + 2, 0x06);
    // 0x08 has the engine write to memory, while WRITE DMA needs it to read from there. Neither
    // side can proceed and the wait runs out.
    platform::outb(bm_base, 0x08);
    x.task(0, 1, 0);
    x.command(CMD_WRITE_DMA);
    platform::outb(bm_base, 0x09);  // the engine would write memory
    EXPECT_FALSE(wait_interrupt());
    EXPECT_EQ(ide(*m).bus_master(0).bytes_moved(), 0u);
    EXPECT_EQ(m->log().of_kind("bm_direction_mismatch").size(), 1u);
}

// Data moves a sector per burst at the drive's rate: memory keeps its old
// contents until a burst reaches it, and the engine reads Active meanwhile.
TEST_F(Dma, MemoryFillsBurstByBurst) {
    d.timing().dma_sector_ns = 100 * sim::ns_per_us;
    for (u32 s = 0; s < 8; ++s) d.set_sector(200 + s, pattern(512, static_cast<u8>(0x60 + s)));
    const std::vector<u8> old(4096, 0xEE);
    m->memory().write(0x20000, old.data(), old.size());
    load_table({{0x20000, 4096}});
    const u64 t0 = m->clock().now();
    run(CMD_READ_DMA, true, 8, 200);
    EXPECT_EQ(bm_status() & sim::bm::ST_ACTIVE, sim::bm::ST_ACTIVE);
    EXPECT_EQ(memory(0x20000, 4096), old) << "nothing has arrived at the start";
    // Bursts go at the drive's first DMA request (after its command time) and
    // every 100 us after it: four have gone 350 us in.
    m->clock().advance_to(t0 + d.timing().command_ns + 350 * sim::ns_per_us);
    EXPECT_EQ(bm_status() & 0x07, sim::bm::ST_ACTIVE);
    for (u32 s = 0; s < 8; ++s)
        EXPECT_EQ(memory(0x20000 + 512 * s, 512), s < 4 ? pattern(512, static_cast<u8>(0x60 + s)) : std::vector<u8>(512, 0xEE))
            << "sector " << s;
    ASSERT_TRUE(wait_interrupt());
    EXPECT_EQ(bm_status() & 0x07, sim::bm::ST_INTERRUPT);
    for (u32 s = 0; s < 8; ++s) EXPECT_EQ(memory(0x20000 + 512 * s, 512), pattern(512, static_cast<u8>(0x60 + s)));
    EXPECT_GE(m->clock().now() - t0, 800 * sim::ns_per_us) << "eight sectors at the drive's rate";
}

// SFF-8038i forbids a region with an odd byte count and one that crosses a
// 64 KiB boundary: the engine stops with its error bit and moves nothing of it.
TEST_F(Dma, ForbiddenRegionsStopTheEngineWithTheErrorBit) {
    struct row {
        const char* name;
        std::vector<region> table;
        const char* reason;
        u64 moved;
    } rows[] = {
        {"crosses 64 KiB", {{0x2FF00, 512}}, "region crosses a 64 KiB boundary", 0},
        {"odd byte count", {{0x20000, 511}}, "odd byte count", 0},
        {"second region crosses", {{0x20000, 512}, {0x3FE00, 1024}}, "region crosses a 64 KiB boundary", 512},
        {"64 KiB region not aligned", {{0x20200, 0x10000}}, "region crosses a 64 KiB boundary", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        x.soft_reset();
        x.wait_ready();
        m->log().clear();
        const u64 before = ide(*m).bus_master(0).bytes_moved();
        load_table(r.table);
        run(CMD_READ_DMA, true, 4, 0);
        x.wait_ready();
        for (int i = 0; i < 10; ++i) x.alt();
        EXPECT_EQ(bm_status() & 0x03, sim::bm::ST_ERROR);
        EXPECT_EQ(x.alt(), 0x58) << "the drive still wants its data";
        EXPECT_EQ(ide(*m).bus_master(0).bytes_moved() - before, r.moved);
        auto errors = m->log().of_kind("bm_error");
        ASSERT_EQ(errors.size(), 1u);
        EXPECT_EQ(errors[0]["reason"], r.reason);
        platform::outb(bm_base, 0x08);
        platform::outb(bm_base + 2, 0x06);
    }
}

TEST_F(Dma, StatusRegisterBits) {
    // Has to come first, because the writes in the loop drop the capable bit.
    EXPECT_EQ(bm_status(), sim::bm::ST_DRIVE0_DMA) << "as the BIOS leaves it";
    struct {
        u8 before_int_err;  // set by the engine
        u8 write;
        u8 after;
    } cases[] = {
        {0x06, 0x00, 0x06},  // writing zero keeps the sticky bits
        {0x06, 0x04, 0x02},  // write one clears interrupt
        {0x06, 0x02, 0x04},  // write one clears error
        {0x06, 0x66, 0x60},  // drive capable bits are plain read/write
        {0x00, 0x01, 0x00},  // active is read-only
    };
    for (auto c : cases) {
        auto& bm = ide(*m).bus_master(0);
        platform::outb(bm_base + 2, 0x06);  // clear both
        // The error is made by a real failed transfer, followed by a reset to free the drive. It
        // precedes the interrupt because run() clears both sticky bits and would wipe out an
        // interrupt set earlier.
        if (c.before_int_err & 0x02) {
            bm.error_fault().once();
            load_table({{0x20000, 512}});
            run(CMD_READ_DMA, true, 1, 0);
            x.wait_ready();
            x.soft_reset();
            x.wait_ready();
        }
        if (c.before_int_err & 0x04) bm.interrupt();
        // Zeroes leave the sticky bits alone, so the state built above survives and the whole
        // register can be compared with the last column.
        platform::outb(bm_base + 2, 0x00);  // drop the capable bits
        ASSERT_EQ(bm_status() & 0x06, c.before_int_err & 0x06);
        platform::outb(bm_base + 2, c.write);
        EXPECT_EQ(bm_status(), c.after) << std::hex << int(c.write);
    }
    // The low two bits are dropped: 0x77 becomes 0x74.
    platform::outl(bm_base + 4, 0x12345677);
    EXPECT_EQ(platform::inl(bm_base + 4), 0x12345674u) << "the table address is dword aligned";
    EXPECT_EQ(platform::inb(bm_base + 8 + 2), 0x00) << "the secondary engine has its own registers";
}

}  // namespace
