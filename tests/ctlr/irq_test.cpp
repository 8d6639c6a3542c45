// The shared interrupt layer on the simulated 8259A pair: chains, the
// dispatcher's end-of-interrupt, and the restore of a line by its last hook.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ctlr/ctlr.h"
#include "platform/platform.h"
#include "sim/builder.h"

namespace {

// A controller that records the order in which the dispatcher offers it
// interrupts and answers with a fixed claim.
struct recording_ctlr : ctlr {
    // Belongs to the fixture and is shared by the controllers of a test, so one list shows the
    // order across them.
    std::vector<int>* calls;
    // Nonzero tells the dispatcher that the interrupt was this controller's.
    int claim;
    recording_ctlr(int index, std::vector<int>* calls, int claim) : ctlr(index, "recording"), calls(calls), claim(claim) {}
    // Unhooks while the object is still whole, so that no chain keeps a pointer to a destroyed
    // controller. The controllers are locals of the tests and so die before TearDown removes the
    // platform the unhooking needs.
    ~recording_ctlr() override { unhook_irq(); }
    const char* class_name() const override { return "Ctlr_Test"; }
    // The length of "Ctlr_Test" without its terminating zero.
    int class_name_length() const override { return 9; }
    int service_interrupt(int) override {
        calls->push_back(index);
        return claim;
    }
};

struct Interrupts : ::testing::Test {
    std::unique_ptr<sim::machine> m = sim::machine_builder().build();
    std::vector<int> calls;
    void SetUp() override { platform::install(&m->backend()); }
    void TearDown() override { platform::install(nullptr); }

    std::unique_ptr<recording_ctlr> make(int index, int claim = 0) {
        return std::make_unique<recording_ctlr>(index, &calls, claim);
    }
    // Raises the line and lets the next platform call deliver it.
    void fire(int line) {
        // Delivery happens inside a platform call, so a harmless read of port 0x80 gives the
        // pending line its chance. Lowering the line afterwards lets the next fire() raise a new
        // edge.
        m->pic().raise(line);
        platform::inb(0x80);
        m->pic().lower(line);
    }
    // Chip 0 is the master and chip 1 the slave. Acknowledgements are counted by sender, which
    // separates those of the dispatcher from those of the BIOS handler.
    unsigned program_eoi(int chip) { return m->pic().eoi_count(chip, sim::eoi_sender::program); }
    unsigned bios_eoi(int chip) { return m->pic().eoi_count(chip, sim::eoi_sender::bios); }
    platform::pm_vector vector(u8 v) { return m->pm_vector_of(v); }
};

bool same(const platform::pm_vector& a, const platform::pm_vector& b) {
    return a.selector == b.selector && a.offset == b.offset;
}

TEST_F(Interrupts, ChainedControllersAreOfferedEveryInterruptNewestFirst) {
    // The older controller declines and the newer claims, so the order 2, 1 shows both that the
    // newest hook comes first and that its claim does not end the walk.
    auto older = make(1, 0), newer = make(2, 1);
    ASSERT_NE(older->hook_irq(11, 0), nullptr);
    ASSERT_NE(newer->hook_irq(11, 0), nullptr);
    fire(11);
    fire(11);
    EXPECT_EQ(calls, (std::vector<int>{2, 1, 2, 1})) << "every hook is called, also after a claim";
    EXPECT_EQ(older->get_irq_hook()->service_count, 2u);
    EXPECT_EQ(newer->get_irq_hook()->service_count, 2u);
    EXPECT_EQ(program_eoi(1), 2u);
    EXPECT_EQ(program_eoi(0), 2u);
    EXPECT_EQ(bios_eoi(0), 2u) << "the BIOS handler behind the chain acknowledges on its own";
}

TEST_F(Interrupts, EndOfInterruptGoesToTheSlaveBeforeTheMaster) {
    auto c = make(1, 1);
    // Hooked exclusively, so that the BIOS handler does not run and add its own acknowledgement to
    // the recorded states.
    ASSERT_NE(c->hook_irq(11, 1), nullptr);
    // Snapshot both in-service registers at every change of the pair.
    std::vector<std::pair<int, int>> states;
    // The handler already installed is kept and called first, so the machine goes on reacting to
    // changes. It is put back before `states` goes out of scope, since the lambda holds a
    // reference to it.
    auto previous = m->pic().on_change;
    m->pic().on_change = [&] {
        previous();
        std::pair<int, int> s{m->pic().master().isr, m->pic().slave().isr};
        // Changes that leave both in-service registers alone are dropped by comparing with the
        // last snapshot.
        if (states.empty() || states.back() != s) states.push_back(s);
    };
    fire(11);
    m->pic().on_change = previous;
    std::vector<std::pair<int, int>> expected{{0x00, 0x00}, {0x04, 0x08}, {0x04, 0x00}, {0x00, 0x00}};
    EXPECT_EQ(states, expected);
}

struct eoi_case {
    const char* name;
    int line;
    int exclusive;
    int claim;
    // Acknowledgements expected after one interrupt, before the second is fired.
    unsigned program_slave, program_master, bios_master;
};
void PrintTo(const eoi_case& c, std::ostream* os) { *os << c.name; }

class EndOfInterrupt : public Interrupts, public ::testing::WithParamInterface<eoi_case> {};

TEST_P(EndOfInterrupt, SentOnceAndTheLineLeftOutOfService) {
    const eoi_case& c = GetParam();
    auto ctl = make(1, c.claim);
    ASSERT_NE(ctl->hook_irq(c.line, c.exclusive), nullptr);
    fire(c.line);
    EXPECT_EQ(calls.size(), 1u);
    EXPECT_EQ(program_eoi(1), c.program_slave);
    EXPECT_EQ(program_eoi(0), c.program_master);
    EXPECT_EQ(bios_eoi(0), c.bios_master);
    // For an unclaimed chained line the dispatcher sends nothing, and the BIOS handler's
    // acknowledgement alone has to clear the registers.
    EXPECT_EQ(m->pic().master().isr, 0) << "the line must not stay in service";
    EXPECT_EQ(m->pic().slave().isr, 0);
    // A second interrupt of the line still gets through.
    fire(c.line);
    EXPECT_EQ(calls.size(), 2u);
}

const eoi_case eoi_cases[] = {
    {"chained_slave_line_claimed", 11, 0, 1, 1, 1, 1},
    {"chained_slave_line_unclaimed", 11, 0, 0, 0, 0, 1},
    {"exclusive_slave_line_claimed", 14, 1, 1, 1, 1, 0},
    // Nobody else sees an exclusive line, so the dispatcher acknowledges it.
    {"exclusive_slave_line_unclaimed", 14, 1, 0, 1, 1, 0},
    {"exclusive_master_line_claimed", 5, 1, 1, 0, 1, 0},
    {"exclusive_master_line_unclaimed", 5, 1, 0, 0, 1, 0},
    {"chained_master_line_claimed", 5, 0, 1, 0, 1, 1},
};
INSTANTIATE_TEST_SUITE_P(Lines, EndOfInterrupt, ::testing::ValuesIn(eoi_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Interrupts, NothingInServiceCallsNobody) {
    auto c = make(1, 1);
    ASSERT_NE(c->hook_irq(11, 0), nullptr);
    // Keeps real deliveries out while the dispatcher is called directly with hand-set registers.
    platform::disable_interrupts();
    irq_dispatch();  // master in-service register empty
    m->pic().master().isr = 0x04;  // cascade in service, slave empty
    irq_dispatch();
    // No acknowledgement was sent, so the cascade bit set by hand must be removed by hand before
    // interrupts are enabled again.
    m->pic().master().isr = 0;
    platform::enable_interrupts();
    EXPECT_TRUE(calls.empty());
    EXPECT_EQ(program_eoi(0) + program_eoi(1), 0u);
}

// A request that goes away before the processor takes it is delivered as the
// spurious IR7 of its controller, with nothing of the slave in service.  On an
// exclusive line nobody else acknowledges it: a spurious IRQ 15 must release
// the master's cascade line (master only), a spurious IRQ 7 needs nothing; in
// both cases the line works afterwards.
struct spurious_case {
    const char* name;
    int line;
    unsigned program_master, program_slave;
};
void PrintTo(const spurious_case& c, std::ostream* os) { *os << c.name; }

class Spurious : public Interrupts, public ::testing::WithParamInterface<spurious_case> {};

TEST_P(Spurious, AcknowledgedAsTheControllerNeedsAndTheLineWorksAfterwards) {
    const spurious_case& c = GetParam();
    auto ctl = make(1, 1);
    ASSERT_NE(ctl->hook_irq(c.line, 1), nullptr);
    platform::disable_interrupts();
    m->pic().raise(c.line);
    platform::inb(0x80);
    m->pic().lower(c.line);
    platform::enable_interrupts();
    EXPECT_EQ(m->pic().spurious(c.line < 8 ? 0 : 1), 1u);
    EXPECT_TRUE(calls.empty()) << "a spurious interrupt is nobody's";
    EXPECT_EQ(program_eoi(0), c.program_master);
    EXPECT_EQ(program_eoi(1), c.program_slave);
    EXPECT_EQ(m->pic().master().isr, 0);
    EXPECT_EQ(m->pic().slave().isr, 0);
    fire(c.line);
    EXPECT_EQ(calls.size(), 1u) << "the line is delivered again";
}

const spurious_case spurious_cases[] = {
    {"slave_ir15", 15, 1, 0},
    {"master_ir7", 7, 0, 0},
};
INSTANTIATE_TEST_SUITE_P(Lines, Spurious, ::testing::ValuesIn(spurious_cases),
                         [](const auto& info) { return std::string(info.param.name); });

struct restore_case {
    const char* name;
    int line;
    int first_exclusive;
    bool masked_before;
};
void PrintTo(const restore_case& c, std::ostream* os) { *os << c.name; }

class LastUnhook : public Interrupts, public ::testing::WithParamInterface<restore_case> {};

TEST_P(LastUnhook, RestoresVectorAndMaskOnlyWhenTheLineEmpties) {
    const restore_case& c = GetParam();
    const u8 v = c.line < 8 ? 0x08 + c.line : 0x70 + c.line - 8;
    const u16 mask_port = c.line < 8 ? 0x21 : 0xA1;
    const u8 bit = static_cast<u8>(1u << (c.line & 7));
    u8 mask = platform::inb(mask_port);
    // Sets the starting state of this line only; the mask bits of its neighbours are kept.
    platform::outb(mask_port, c.masked_before ? mask | bit : mask & ~bit);
    const platform::pm_vector bios = vector(v);

    auto first = make(1), second = make(2);
    ASSERT_NE(first->hook_irq(c.line, c.first_exclusive), nullptr);
    // The second hook asks for the opposite kind, so a line whose entry followed the latest hook
    // would be noticed.
    ASSERT_NE(second->hook_irq(c.line, !c.first_exclusive), nullptr);
    const platform::pm_vector entered = vector(v);
    EXPECT_FALSE(same(entered, bios));
    EXPECT_EQ(platform::inb(mask_port) & bit, 0) << "hooked lines are open";
    if (c.line >= 8) {
        EXPECT_EQ(platform::inb(0x21) & 0x04, 0) << "and so is the cascade";
    }
    if (c.first_exclusive) {
        EXPECT_TRUE(same(entered, irq_wrappers[c.line])) << "the first hook decides the entry";
    }

    // The hook that set up the entry leaves first. The other controller still depends on the line,
    // so vector and open mask must not change yet.
    EXPECT_EQ(first->unhook_irq(), 0);
    EXPECT_TRUE(same(vector(v), entered));
    EXPECT_EQ(platform::inb(mask_port) & bit, 0);

    EXPECT_EQ(second->unhook_irq(), 0);
    EXPECT_TRUE(same(vector(v), bios));
    // The line returns to the mask state it had before the first hook, masked or open, and is not
    // simply closed.
    EXPECT_EQ(platform::inb(mask_port) & bit, c.masked_before ? bit : 0);
    EXPECT_EQ(irq_chains[c.line], nullptr);
    EXPECT_EQ(irq_wrappers[c.line].selector, 0) << "the wrapper goes with the last hook";
    EXPECT_EQ(second->unhook_irq(), 0) << "no hook: nothing to do";
}

const restore_case restore_cases[] = {
    {"masked_slave_line_chained_first", 11, 0, true},
    {"open_slave_line_exclusive_first", 14, 1, false},
    {"masked_master_line_exclusive_first", 5, 1, true},
    {"open_master_line_chained_first", 3, 0, false},
};
INSTANTIATE_TEST_SUITE_P(Lines, LastUnhook, ::testing::ValuesIn(restore_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Interrupts, HookRefusals) {
    auto c = make(1);
    // Valid lines are 0 to 15; 0xFF is what PCI configuration space holds for a device with no
    // interrupt line connected.
    for (int line : {-1, 16, 0xFF}) EXPECT_EQ(c->hook_irq(line, 0), nullptr) << line;
    ASSERT_NE(c->hook_irq(14, 0), nullptr);
    EXPECT_EQ(c->hook_irq(15, 0), nullptr) << "one hook per controller";
    EXPECT_EQ(c->get_irq_hook()->irq, 14);
}

struct host_refusal_case {
    const char* name;
    int exclusive;
    bool wrapper_fails;
};
void PrintTo(const host_refusal_case& c, std::ostream* os) { *os << c.name; }

class HostRefusal : public Interrupts, public ::testing::WithParamInterface<host_refusal_case> {};

TEST_P(HostRefusal, FailsTheHookAndLeavesTheLineAsItWas) {
    const host_refusal_case& c = GetParam();
    const platform::pm_vector bios = vector(0x76);
    const u8 mask = platform::inb(0xA1) | 0x40;
    platform::outb(0xA1, mask);
    (c.wrapper_fails ? m->faults().wrapper : m->faults().chain).once();
    auto ctl = make(1, 1);
    EXPECT_EQ(ctl->hook_irq(14, c.exclusive), nullptr);
    EXPECT_EQ(ctl->get_irq_hook(), nullptr);
    EXPECT_TRUE(same(vector(0x76), bios)) << "no vector may point nowhere";
    EXPECT_EQ(platform::inb(0xA1), mask);
    EXPECT_EQ(irq_chains[14], nullptr);
    // The host works again: the hook can be made.
    ASSERT_NE(ctl->hook_irq(14, c.exclusive), nullptr);
    // Proves that the retried hook is complete: the interrupt reaches the controller once and none
    // goes astray.
    fire(14);
    EXPECT_EQ(m->wild_interrupts(), 0u);
    EXPECT_EQ(calls.size(), 1u);
}

// An exclusive hook needs a wrapper from the host and a chained one needs its chain service, so
// each case fails the service its kind uses.
const host_refusal_case host_refusal_cases[] = {
    {"wrapper_refused", 1, true},
    {"chain_refused", 0, false},
};
INSTANTIATE_TEST_SUITE_P(Host, HostRefusal, ::testing::ValuesIn(host_refusal_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(Interrupts, UnmaskReopensAMaskedLine) {
    auto c = make(1, 1);
    ASSERT_NE(c->hook_irq(11, 0), nullptr);
    platform::outb(0xA1, platform::inb(0xA1) | 0x08);
    platform::outb(0x21, platform::inb(0x21) | 0x04);
    c->unmask_irq();
    EXPECT_EQ(platform::inb(0xA1) & 0x08, 0);
    EXPECT_EQ(platform::inb(0x21) & 0x04, 0);
}

}  // namespace
