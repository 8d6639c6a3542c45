#include <gtest/gtest.h>

#include "hw/timer.h"
#include "hw/types.h"
#include "platform/platform.h"
#include "sim/builder.h"
#include "sim/run.h"

namespace {

// A device that raises an interrupt line at a set time and drops it again
// when the program reads its one port.
struct test_device : sim::device, sim::port_device {
    sim::machine& m;
    int irq;
    u16 port;
    test_device(sim::machine& machine, int line, u16 p) : m(machine), irq(line), port(p) { m.ports().map(port, 1, this); }
    ~test_device() override { m.ports().unmap(port, 1, this); }
    // The event holds a bare pointer to the device, so the device must still exist when the clock
    // reaches the set time.
    void raise_at(sim::u64 t) {
        m.clock().schedule_at(t, [this] { m.pic().raise(irq); });
    }
    sim::u32 port_read(u16, int) override {
        m.pic().lower(irq);
        return 0;
    }
    void port_write(u16, int, sim::u32) override {}
};

int hits = 0;
sim::u64 hit_at = 0;
sim::machine* current = nullptr;

void handler() {
    ++hits;
    hit_at = current->clock().now();
    platform::inb(0x300);  // the device drops its line
    platform::outb(0xA0, 0x20);
    platform::outb(0x20, 0x20);
}

struct Interrupts : ::testing::Test {
    std::unique_ptr<sim::machine> m = sim::machine_builder().build();
    test_device* dev = nullptr;
    void SetUp() override {
        hits = 0;
        current = m.get();
        dev = &m->add_device<test_device>(*m, 11, 0x300);
        platform::install(&m->backend());
        // IRQ 11 is vector 0x73 and masked by the BIOS: open it.
        platform::pm_vector wrapper;
        ASSERT_EQ(platform::make_iret_wrapper(handler, &wrapper), 0);
        platform::set_pm_vector(0x73, &wrapper);
        platform::outb(0xA1, platform::inb(0xA1) & ~0x08);
    }
    // Runs before the fixture's members are destroyed, so the platform drops the backend while its
    // machine still exists.
    void TearDown() override { platform::install(nullptr); }
};

TEST_F(Interrupts, DeliveredInTheMiddleOfABusyWait) {
    timer t;
    sim::u64 at = m->clock().now() + 5 * sim::ns_per_ms;
    dev->raise_at(at);
    t.wait_ms(20);
    EXPECT_EQ(hits, 1);
    EXPECT_GE(hit_at, at);
    EXPECT_LT(hit_at, at + 10 * sim::ns_per_us) << "the handler runs at the next platform call";
    EXPECT_EQ(m->pic().eoi_count(1, sim::eoi_sender::program), 1u);
    EXPECT_EQ(m->pic().eoi_count(0, sim::eoi_sender::program), 1u);
}

TEST_F(Interrupts, HeldWhileTheInterruptFlagIsClear) {
    timer t;
    platform::disable_interrupts();
    dev->raise_at(m->clock().now() + sim::ns_per_ms);
    t.wait_ms(10);
    EXPECT_EQ(hits, 0);
    platform::enable_interrupts();
    EXPECT_EQ(hits, 1) << "delivered as soon as the flag is set";
}

TEST_F(Interrupts, HeldWhileTheLineIsMasked) {
    timer t;
    platform::outb(0xA1, platform::inb(0xA1) | 0x08);
    dev->raise_at(m->clock().now() + sim::ns_per_ms);
    t.wait_ms(10);
    EXPECT_EQ(hits, 0);
    platform::outb(0xA1, platform::inb(0xA1) & ~0x08);
    // The read's value is unused; the call gives the unmasked interrupt a point to be delivered.
    platform::inb(0x21);
    EXPECT_EQ(hits, 1);
}

TEST_F(Interrupts, ChainedHandlerPassesOnToTheBios) {
    platform::pm_vector bios;
    platform::get_pm_vector(0x76, &bios);
    // Static, so that the lambda can use it without a capture and still convert to a plain
    // function pointer.
    static int chained_hits;
    chained_hits = 0;
    platform::pm_vector installed;
    ASSERT_EQ(platform::chain_pm_vector(0x76, [] { ++chained_hits; }, &installed), 0);
    m->pic().raise(14);
    platform::inb(0x21);
    EXPECT_EQ(chained_hits, 1);
    // The BIOS handler behind it acknowledged the line at both controllers.
    EXPECT_EQ(m->pic().eoi_count(1, sim::eoi_sender::bios), 1u);
    EXPECT_EQ(m->pic().eoi_count(0, sim::eoi_sender::bios), 1u);
    EXPECT_EQ(m->pic().master().isr, 0);
    EXPECT_EQ(m->pic().slave().isr, 0);
    platform::set_pm_vector(0x76, &bios);
}

TEST_F(Interrupts, InServiceRegisterThroughOcw3) {
    platform::disable_interrupts();
    m->pic().raise(14);
    // Deliver by hand to look at the controllers in the middle.
    int vector = m->pic().acknowledge();
    EXPECT_EQ(vector, 0x76);
    // 0x0B makes later reads of this port return the in-service register. The choice persists,
    // which is why the last read of 0xA0 needs no second command.
    platform::outb(0x20, 0x0B);
    EXPECT_EQ(platform::inb(0x20), 0x04) << "master: cascade line in service";
    platform::outb(0xA0, 0x0B);
    EXPECT_EQ(platform::inb(0xA0), 0x40) << "slave: line 14 in service";
    platform::outb(0xA0, 0x20);
    platform::outb(0x20, 0x20);
    EXPECT_EQ(platform::inb(0xA0), 0x00);
    platform::enable_interrupts();
}

TEST_F(Interrupts, VectorPointingNowhereIsRecorded) {
    platform::pm_vector nowhere{0, 0};
    platform::set_pm_vector(0x73, &nowhere);
    dev->raise_at(m->clock().now());
    platform::inb(0x21);
    EXPECT_EQ(m->wild_interrupts(), 1u);
    EXPECT_EQ(hits, 0);
}

}  // namespace
