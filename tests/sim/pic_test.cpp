// The 8259A pair as its data sheet describes it: edge and level triggering
// under the edge/level control registers, requests that go away before the
// acknowledge (spurious IR7 and IR15), priority nesting and specific
// end-of-interrupt, and lines shared by several sources.
#include <gtest/gtest.h>

#include <vector>

#include "sim/builder.h"

namespace {

using sim::u16;
using sim::u8;

struct Pic : ::testing::Test {
    std::unique_ptr<sim::machine> m = sim::machine_builder().build();
    sim::pic_pair& pic = m->pic();
    void SetUp() override { pic.set_masks(0x00, 0x00); }
    void eoi(int line) {
        if (line >= 8) pic.port_write(0xA0, 1, 0x20);
        pic.port_write(0x20, 1, 0x20);
    }
    u8 isr(int chip) { return chip ? pic.slave().isr : pic.master().isr; }
};

struct trigger_case {
    const char* name;
    int line;
    bool level;
    bool requested_again;  // after EOI with the line still high
};
void PrintTo(const trigger_case& c, std::ostream* os) { *os << c.name; }

class Trigger : public Pic, public ::testing::WithParamInterface<trigger_case> {};

TEST_P(Trigger, ALineStillHighAfterEoiIsRequestedAgainOnlyWhenLevelTriggered) {
    const trigger_case& c = GetParam();
    pic.set_elcr(c.level ? static_cast<u16>(1u << c.line) : 0);
    const int vector = c.line < 8 ? 0x08 + c.line : 0x70 + c.line - 8;
    pic.raise(c.line);
    ASSERT_TRUE(pic.interrupt_pending());
    EXPECT_EQ(pic.acknowledge(), vector);
    EXPECT_FALSE(pic.interrupt_pending()) << "in service: not requested again before EOI";
    eoi(c.line);
    EXPECT_EQ(pic.interrupt_pending(), c.requested_again);
    if (c.requested_again) {
        EXPECT_EQ(pic.acknowledge(), vector);
    }
    pic.lower(c.line);
    eoi(c.line);
    EXPECT_FALSE(pic.interrupt_pending());
    // A new edge is a new request in both modes.
    pic.raise(c.line);
    EXPECT_EQ(pic.acknowledge(), vector);
}

const trigger_case trigger_cases[] = {
    {"edge_master", 5, false, false},
    {"level_master", 5, true, true},
    {"edge_slave", 11, false, false},
    {"level_slave", 11, true, true},
};
INSTANTIATE_TEST_SUITE_P(Modes, Trigger, ::testing::ValuesIn(trigger_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct spurious_case {
    const char* name;
    int line;
    bool level;
    bool by_mask;  // the request goes away by masking, not by the line falling
    int vector;
    u8 master_isr, slave_isr;
};
void PrintTo(const spurious_case& c, std::ostream* os) { *os << c.name; }

class Spurious : public Pic, public ::testing::WithParamInterface<spurious_case> {};

TEST_P(Spurious, ARequestGoneBeforeTheAcknowledgeGivesIr7WithoutItsInServiceBit) {
    const spurious_case& c = GetParam();
    pic.set_elcr(c.level ? static_cast<u16>(1u << c.line) : 0);
    pic.raise(c.line);
    ASSERT_TRUE(pic.interrupt_pending());
    if (c.by_mask)
        pic.set_masks(c.line < 8 ? static_cast<u8>(1u << c.line) : 0, c.line < 8 ? 0 : static_cast<u8>(1u << (c.line - 8)));
    else
        pic.lower(c.line);
    EXPECT_TRUE(pic.interrupt_pending()) << "INT stays up until the acknowledge";
    EXPECT_EQ(pic.acknowledge(), c.vector);
    EXPECT_EQ(isr(0), c.master_isr);
    EXPECT_EQ(isr(1), c.slave_isr);
    EXPECT_EQ(pic.spurious(c.line < 8 ? 0 : 1), 1u);
    EXPECT_FALSE(pic.interrupt_pending());
}

const spurious_case spurious_cases[] = {
    {"master_edge_dropped", 5, false, false, 0x0F, 0x00, 0x00},
    {"master_level_dropped", 5, true, false, 0x0F, 0x00, 0x00},
    {"master_masked", 3, false, true, 0x0F, 0x00, 0x00},
    {"slave_edge_dropped", 11, false, false, 0x77, 0x04, 0x00},
    {"slave_level_dropped", 10, true, false, 0x77, 0x04, 0x00},
    {"slave_masked", 14, false, true, 0x77, 0x04, 0x00},
};
INSTANTIATE_TEST_SUITE_P(Cases, Spurious, ::testing::ValuesIn(spurious_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Pic, PriorityNestingAndSpecificEoi) {
    pic.raise(3);
    EXPECT_EQ(pic.acknowledge(), 0x0B);
    pic.raise(5);
    EXPECT_FALSE(pic.interrupt_pending()) << "a lower priority waits for the one in service";
    pic.raise(1);
    EXPECT_EQ(pic.acknowledge(), 0x09) << "a higher priority nests";
    EXPECT_EQ(isr(0), 0x0A);
    pic.port_write(0x20, 1, 0x63);  // specific EOI of level 3, under level 1
    EXPECT_EQ(isr(0), 0x02);
    EXPECT_FALSE(pic.interrupt_pending()) << "level 1 still in service holds level 5";
    eoi(1);
    EXPECT_EQ(pic.acknowledge(), 0x0D);
    // A slave line in service holds every lower master line and the other
    // slave lines of lower priority, but not a higher master line.
    eoi(5);
    pic.raise(12);
    EXPECT_EQ(pic.acknowledge(), 0x74);
    pic.raise(13);
    pic.raise(4);
    EXPECT_FALSE(pic.interrupt_pending());
    pic.raise(0);
    EXPECT_EQ(pic.acknowledge(), 0x08);
    eoi(0);
    eoi(12);
    EXPECT_EQ(pic.acknowledge(), 0x75) << "IRQ 13 comes through the cascade before IRQ 4";
}

TEST_F(Pic, SharedLineStaysHighWhileAnySourceDrivesIt) {
    int a = 0, b = 0;
    pic.set_elcr(1u << 11);
    pic.drive(11, &a, true);
    pic.drive(11, &b, true);
    pic.drive(11, &a, false);
    EXPECT_TRUE(pic.line(11));
    pic.drive(11, &b, false);
    EXPECT_FALSE(pic.line(11));
}

TEST_F(Pic, EdgeLevelControlRegisters) {
    pic.port_write(0x4D0, 1, 0xFF);
    pic.port_write(0x4D1, 1, 0xFF);
    EXPECT_EQ(pic.port_read(0x4D0, 1), 0xF8u) << "timer, keyboard and cascade are always edge";
    EXPECT_EQ(pic.port_read(0x4D1, 1), 0xDEu) << "the clock and the coprocessor are always edge";
    // As a BIOS sets them: level for the lines of PCI interrupt pins, but
    // IRQ 14 and 15 edge for the compatibility IDE channels.
    struct row {
        const char* name;
        std::vector<int> lines;
        u16 elcr;
    } rows[] = {
        {"no PCI interrupts", {}, 0x0000},
        {"two PCI lines", {11, 10}, 0x0C00},
        {"IDE lines stay edge", {14, 15, 9}, 0x0200},
        {"unrouted pin", {0xFF}, 0x0000},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sim::machine_builder b;
        int dev = 2;
        for (int line : r.lines)
            b.pci({{"bus", 0}, {"device", dev++}, {"function", 0}, {"interrupt_line", line}, {"interrupt_pin", 1}});
        EXPECT_EQ(b.build()->pic().elcr(), r.elcr);
    }
    EXPECT_EQ(sim::machine_builder().set("elcr", "0x0820").build()->pic().elcr(), 0x0820);
}

}  // namespace
