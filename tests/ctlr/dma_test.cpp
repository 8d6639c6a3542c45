// Bus-master DMA set-up of the IDE controller: the bounce buffer and the PRD
// table in DOS memory, read back from the simulated conventional memory, and
// the engine's registers as a small recording port device shows them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "ctlr/ctlr_ATA.h"
#include "platform/platform.h"
#include "sim/builder.h"

namespace {

// Runs the controller's DMA set-up on a simulated machine and checks what it left in memory and in
// the bus-master ports. The fixture maps a recording port device at bm_base and builds the
// controller from a hand-made PCI record whose bus-master BAR names that range. Tests call
// setup_dma, take the table address from the recorded PRD register and follow it into conventional
// memory, where table() decodes the entries. The platform backend must be installed before the
// controller is made and stay installed until the controller is gone.
constexpr u16 bm_base = 0xF000;
constexpr u32 dos_start = 0x10000;  // where the simulated DOS hands out its first block

// The bus-master ports of both channels: the status reads as set by the
// test, every write is recorded.
struct recording_bus_master : sim::device, sim::port_device {
    sim::machine& m;
    u8 status[2] = {0x60, 0x60};
    u8 command[2] = {0, 0};
    u32 prd[2] = {0, 0};
    std::vector<std::pair<u16, u32>> writes;
    explicit recording_bus_master(sim::machine& machine) : m(machine) { m.ports().map(bm_base, 16, this); }
    ~recording_bus_master() override { m.ports().unmap(bm_base, 16, this); }
    sim::u32 port_read(u16 port, int) override {
        // Each channel has eight ports: 0xF00A is offset 10, which gives channel 1, register 2
        // (status).
        int ch = (port - bm_base) / 8, reg = (port - bm_base) % 8;
        return reg == 0 ? command[ch] : reg == 2 ? status[ch] : reg == 4 ? prd[ch] : 0;
    }
    void port_write(u16 port, int, sim::u32 value) override {
        writes.push_back({port, value});
        int ch = (port - bm_base) / 8, reg = (port - bm_base) % 8;
        if (reg == 0) command[ch] = static_cast<u8>(value);
        // Bits 1 (error) and 2 (interrupt) clear when written as one; the other bits ignore
        // writes. With status 0x66, writing 0x64 leaves 0x62.
        if (reg == 2) status[ch] = static_cast<u8>(status[ch] & ~(value & 0x06));
        if (reg == 4) prd[ch] = value;
    }
};

// The header is indexed in dwords, so header[4] to header[8] are the five BARs from configuration
// offset 0x10 on. Bit 0 of a BAR marks I/O space: 0x1F1 means port 0x1F0. A bar4 of 0 describes a
// function without bus-master ports.
pci_record native_record(u32 bar4) {
    pci_record r;
    r.header[0] = 0x12348086;
    r.header[2] = 0x01018F00;  // storage, IDE, both channels native, bus master
    r.header[4] = 0x1F1;
    r.header[5] = 0x3F5;
    r.header[6] = 0x171;
    r.header[7] = 0x375;
    r.header[8] = bar4;
    r.header[15] = 0x0000010B;  // interrupt line 11, pin A
    return r;
}

struct prd {
    u32 address;
    u32 count;  // as the engine takes it: 0 = 65536
    bool last;
    bool operator==(const prd& o) const { return address == o.address && count == o.count && last == o.last; }
};

std::ostream& operator<<(std::ostream& os, const prd& p) {
    return os << "{" << std::hex << p.address << ", " << std::dec << p.count << (p.last ? ", end}" : "}");
}

struct Dma : ::testing::Test {
    std::unique_ptr<sim::machine> m = sim::machine_builder().build();
    recording_bus_master* bm = nullptr;
    std::unique_ptr<ctlr_ATA> c;
    // The backend goes in first and the port device is mapped before the controller exists, so
    // port accesses made during its construction already reach the recorder.
    void SetUp() override {
        platform::install(&m->backend());
        bm = &m->add_device<recording_bus_master>(*m);
        pci_record r = native_record(bm_base | 1);
        c = std::make_unique<ctlr_ATA>(0, "Generic PCI ATA", &r);
    }
    void TearDown() override {
        // Destroyed here by hand, because as a member it would outlive TearDown and be destroyed
        // with no platform installed.
        c.reset();
        platform::install(nullptr);
    }
    const u8* conventional() { return m->memory().conventional(); }
    // Makes the next DOS block start `below` bytes under a 64 KB boundary.
    void place_next_block(u32 below) {
        u16 sel;
        // DOS memory is counted in 16-byte paragraphs, so `below` must be a multiple of 16. For
        // 512 the pad is 0xFE00 / 16 = 0xFE0 paragraphs and the next block starts at 0x1FE00. This
        // holds only while nothing else has been allocated.
        u32 pad = (0x20000 - below - dos_start) / 16;
        ASSERT_GE(platform::allocate_dos_memory(static_cast<u16>(pad), &sel), 0);
    }
    // Follows the table from the address last written to the channel's PRD register, which serves
    // directly as an index into conventional memory. A set-up must have succeeded first.
    std::vector<prd> table(int ch) {
        std::vector<prd> out;
        for (u32 at = bm->prd[ch];; at += 8) {
            u32 address, count = 0, flags = 0;
            std::memcpy(&address, conventional() + at, 4);
            // Count and flags are 16 bits wide in memory; the variables start at zero so that
            // their upper halves stay clear.
            std::memcpy(&count, conventional() + at + 4, 2);
            std::memcpy(&flags, conventional() + at + 6, 2);
            out.push_back({address, count ? count : 65536, (flags & 0x8000) != 0});
            // Bit 15 of the flags ends the table. The size limit stops the walk after 65 entries
            // if no end mark turns up.
            if (flags & 0x8000 || out.size() > 64) break;
        }
        return out;
    }
};

struct split_case {
    const char* name;
    u32 below;   // bytes from the buffer's start to the next 64 KB boundary
    u32 length;  // bytes
    // Addresses before the boundary are written as wrapped unsigned values: 0x20000 + (-512u)
    // gives 0x1FE00 in 32-bit arithmetic.
    std::vector<prd> expected;  // addresses relative to that boundary
};
void PrintTo(const split_case& c, std::ostream* os) { *os << c.name; }

class PrdSplit : public Dma, public ::testing::WithParamInterface<split_case> {};

TEST_P(PrdSplit, RegionsNeverCrossA64KBoundary) {
    const split_case& sc = GetParam();
    if (sc.below) place_next_block(sc.below);
    // Without padding the buffer starts at dos_start, which is itself a 64 KB boundary.
    const u32 boundary = sc.below ? 0x20000 : dos_start;
    std::vector<u16> data(sc.length / 2);
    ASSERT_EQ(c->setup_dma(0, data.data(), static_cast<int>(data.size()), 1), 0);
    std::vector<prd> expected;
    for (prd p : sc.expected) expected.push_back({boundary + p.address, p.count, p.last});
    EXPECT_EQ(table(0), expected);
    // `end` is the table's last byte, not the one after it, so a table that finishes exactly at a
    // boundary still passes.
    u32 start = bm->prd[0], end = start + 8 * static_cast<u32>(expected.size()) - 1;
    EXPECT_EQ(start >> 16, end >> 16) << "the table itself stays inside one 64 KB block";
    EXPECT_EQ(bm->command[0], 0x08) << "stopped, direction toward memory";
}

// The counts of a case add up to its length: 131072 bytes starting 4096 below a boundary become
// 4096 + 65536 + 61440. The first piece stops at the boundary and later pieces hold at most 64 KB.
const split_case split_cases[] = {
    {"boundary_start_full_64k", 0, 65536, {{0, 65536, true}}},
    {"512_below_full_64k", 512, 65536, {{-512u, 512, false}, {0, 65024, true}}},
    {"4k_below_128k", 4096, 131072, {{-4096u, 4096, false}, {0, 65536, false}, {0x10000, 61440, true}}},
    {"fits_below_the_boundary", 4096, 512, {{-4096u, 512, true}}},
    {"ends_on_the_boundary", 512, 512, {{-512u, 512, true}}},
    {"more_than_a_megabyte_of_pieces", 0, 0x48000, {{0, 65536, false}, {0x10000, 65536, false},
                                                    {0x20000, 65536, false}, {0x30000, 65536, false},
                                                    {0x40000, 0x8000, true}}},
};
INSTANTIATE_TEST_SUITE_P(Buffers, PrdSplit, ::testing::ValuesIn(split_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dma, TableNextToABoundaryMovesUpToIt) {
    // A buffer that ends 16 bytes below a boundary puts the table's block
    // there; three entries do not fit in 16 bytes.
    std::vector<u16> data((3 * 65536 - 16) / 2);
    // The length is passed in words and the last argument is the direction: 0 toward the device, 1
    // toward memory. The buffer covers 0x10000 to 0x3FFEF, and a 24-byte table at 0x3FFF0 would
    // run past 0x40000.
    ASSERT_EQ(c->setup_dma(1, data.data(), static_cast<int>(data.size()), 0), 0);
    EXPECT_EQ(bm->prd[1], dos_start + 3 * 65536);
    EXPECT_EQ(table(1).size(), 3u);
    EXPECT_EQ(bm->command[1], 0x00) << "stopped, direction toward the device";
}

TEST_F(Dma, WriteDataIsInTheBounceBufferAndReadDataComesBackCut) {
    std::vector<u16> out(1024);
    for (unsigned i = 0; i < out.size(); ++i) out[i] = static_cast<u16>(i * 7 + 1);
    ASSERT_EQ(c->setup_dma(0, out.data(), 1024, 0), 0);
    u32 bounce = table(0)[0].address;
    EXPECT_EQ(std::memcmp(conventional() + bounce, out.data(), 2048), 0);
    c->finish_dma(0, out.data(), 1024);  // toward the device: nothing copied back
    EXPECT_EQ(out[5], 36);

    std::vector<u16> in(1024, 0xEEEE);
    ASSERT_EQ(c->setup_dma(0, in.data(), 1024, 1), 0);
    // The table is read again because the second set-up may have placed its buffer elsewhere.
    bounce = table(0)[0].address;
    std::memset(m->memory().conventional() + bounce, 0x5A, 2048);
    c->finish_dma(0, in.data(), 100);  // the drive moved fewer words than prepared
    EXPECT_EQ(in[99], 0x5A5A);
    EXPECT_EQ(in[100], 0xEEEE) << "nothing past the words asked for";
}

TEST_F(Dma, RefusalsKeepOrFreeTheBlocksAsTheyShould) {
    std::vector<u16> data(256);
    ASSERT_EQ(c->setup_dma(0, data.data(), 256, 1), 0);
    const u32 blocks = m->dos_blocks_in_use();
    // One block for the bounce buffer and one for the PRD table.
    EXPECT_EQ(blocks, 2u);
    EXPECT_EQ(c->setup_dma(0, data.data(), 0, 1), 1) << "no words";
    EXPECT_EQ(m->dos_blocks_in_use(), blocks) << "earlier blocks stay";

    bm->status[0] |= 0x01;  // engine still running
    EXPECT_EQ(c->setup_dma(0, data.data(), 256, 1), 1);
    c->free_dma(0);
    EXPECT_EQ(m->dos_blocks_in_use(), blocks) << "an active engine keeps its memory";
    bm->status[0] &= ~0x01;

    // Lets the first allocation, the bounce buffer, succeed and fails the second. The count of
    // zero afterwards shows that both the new buffer and the blocks of the earlier set-up were
    // given back.
    m->faults().dos_alloc.skip = 1;  // the table's block is refused
    m->faults().dos_alloc.count = 1;
    EXPECT_EQ(c->setup_dma(0, data.data(), 256, 1), 1);
    EXPECT_EQ(m->dos_blocks_in_use(), 0u) << "a failed set-up holds no blocks";
    // Now the very first allocation fails, so the bounce buffer itself is refused.
    m->faults().dos_alloc.once();
    EXPECT_EQ(c->setup_dma(0, data.data(), 256, 1), 1);
    EXPECT_EQ(m->dos_blocks_in_use(), 0u);
}

TEST_F(Dma, StatusBitsAreClearedByWritingOnesAndKeepTheCapableBits) {
    bm->status[1] = 0x66;  // capable bits, interrupt and error
    c->clear_bm_interrupt(1);
    // Port offset 10 is channel 1's status. 0x64 carries the capable bits and the interrupt bit;
    // the error bit is written as zero so that a pending error survives for clear_bm_error.
    EXPECT_EQ(bm->writes.back(), (std::pair<u16, u32>{bm_base + 10, 0x64}));
    c->clear_bm_error(1);
    EXPECT_EQ(bm->writes.back(), (std::pair<u16, u32>{bm_base + 10, 0x62}));
    EXPECT_EQ(c->bm_interrupt_pending(1), 0);
    bm->command[1] = 0x09;
    // The command register is in the high byte and the status in the low one: 0x09 and 0x60.
    EXPECT_EQ(c->bm_command_status(1), 0x0960);
}

// A port device over the ISA DMA controller's ports, where a bus-master
// base of 0 would land.
struct isa_dma_ports : sim::device, sim::port_device {
    sim::machine& m;
    unsigned accesses = 0;
    explicit isa_dma_ports(sim::machine& machine) : m(machine) { m.ports().map(0, 16, this); }
    ~isa_dma_ports() override { m.ports().unmap(0, 16, this); }
    sim::u32 port_read(u16, int) override {
        ++accesses;
        return 0;
    }
    void port_write(u16, int, sim::u32) override { ++accesses; }
};

TEST_F(Dma, WithoutABusMasterBarNothingTouchesTheIsaDmaPorts) {
    auto& isa = m->add_device<isa_dma_ports>(*m);
    // Assigning the new controller directly would construct it while the old one still existed, so
    // the old one goes first.
    c.reset();
    pci_record r = native_record(0);
    c = std::make_unique<ctlr_ATA>(0, "Generic PCI ATA", &r);
    std::vector<u16> data(256);
    for (int ch = 0; ch < 2; ++ch) {
        EXPECT_EQ(c->dma_allowed(ch), 0);
        EXPECT_EQ(c->setup_dma(ch, data.data(), 256, 1), 1);
        c->start_dma(ch);
        c->stop_dma(ch);
        c->clear_bm_interrupt(ch);
        c->clear_bm_error(ch);
        c->set_prd_address(ch, 0x12345678);
        EXPECT_EQ(c->bm_interrupt_pending(ch), 0);
        EXPECT_EQ(c->bm_active(ch), 0);
        EXPECT_TRUE(c->channel_polled(ch)) << "its interrupts cannot be told apart";
        EXPECT_EQ(c->interrupts_enabled(ch), 0);
    }
    // 11 is the interrupt line in the record, so the service routine is tried with the function's
    // own line.
    c->service_interrupt(11);
    EXPECT_EQ(isa.accesses, 0u);
    EXPECT_EQ(m->dos_blocks_in_use(), 0u);
}

TEST_F(Dma, OtherChannelsAnswerZeroWithoutPortAccess) {
    // Drops the writes made while the controller was constructed; only those of the calls below
    // count.
    bm->writes.clear();
    EXPECT_EQ(c->busmaster_base(2), 0);
    EXPECT_EQ(c->bm_command_status(2), 0);
    std::vector<u16> data(256);
    EXPECT_EQ(c->setup_dma(2, data.data(), 256, 1), 1);
    EXPECT_EQ(c->read_register(2, 7), 0);
    EXPECT_TRUE(bm->writes.empty());
}

}  // namespace
