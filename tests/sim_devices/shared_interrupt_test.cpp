// PCI interrupts as a PC delivers them: two native IDE functions wired-OR on
// one level-triggered line, the second still asserting when the first has
// been served, and the PCI command register's Interrupt Disable bit.
#include "tests/sim_devices/ide_helpers.h"

namespace {

using namespace idetest;

constexpr int line = 11;
constexpr u8 vector = 0x73;

// Function n at 0:(1+n).0, both channels native on `line`.
json native_function(int n) {
    u32 io = 0xE000 + 0x100u * static_cast<u32>(n);
    auto bar = [&](u32 offset, u32 size) { return json{{"value", io + offset + 1}, {"size", size}}; };
    json f = ide_function(json::array({channel(disk("DISK" + std::to_string(n)))}), 0x8F, line);
    f["device"] = 1 + n;
    f["function"] = 0;
    f["bars"] = {bar(0x00, 8), bar(0x10, 4), bar(0x20, 8), bar(0x30, 4), bar(0x40, 16)};
    return f;
}
u16 command_base(int n) { return static_cast<u16>(0xE000 + 0x100 * n); }
u16 control_base(int n) { return static_cast<u16>(command_base(n) + 0x10); }
u16 bm_status(int n) { return static_cast<u16>(command_base(n) + 0x42); }

// The handler serves one function per interrupt, the first whose bus master
// shows an interrupt, as a driver chained on the line would.
std::vector<int> served;
void serve_one() {
    for (int n = 0; n < 2; ++n)
        if (platform::inb(bm_status(n)) & sim::bm::ST_INTERRUPT) {
            platform::inb(static_cast<u16>(command_base(n) + 7));
            platform::outb(bm_status(n), sim::bm::ST_INTERRUPT);
            served.push_back(n);
            break;
        }
    platform::outb(0xA0, 0x20);
    platform::outb(0x20, 0x20);
}

struct Shared : ::testing::Test {
    std::unique_ptr<sim::machine> m;
    void make(sim::machine_builder b) {
        served.clear();
        m = b.build();
        platform::install(&m->backend());
        platform::pm_vector wrapper;
        ASSERT_EQ(platform::make_iret_wrapper(serve_one, &wrapper), 0);
        platform::set_pm_vector(vector, &wrapper);
        platform::outb(0xA1, static_cast<u8>(platform::inb(0xA1) & ~(1u << (line - 8))));
        platform::outb(0x21, static_cast<u8>(platform::inb(0x21) & ~0x04));
    }
    void TearDown() override { platform::install(nullptr); }
    // A non-data command on function n, run to its end without letting its
    // interrupt in.
    void finish_command(int n) {
        host h(*m, command_base(n), control_base(n));
        h.select(0);
        h.run(0xE5);  // CHECK POWER MODE
    }
};

TEST_F(Shared, TheSecondFunctionIsDeliveredAfterTheFirstIsServed) {
    struct row {
        const char* name;
        const char* elcr;  // null: as the BIOS sets it
        std::vector<int> served;
        bool line_left_high;
    } rows[] = {
        {"level, as the BIOS sets a PCI line", nullptr, {0, 1}, false},
        // An edge-triggered line that never falls gives no second edge.
        {"edge", "0", {0}, true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        sim::machine_builder b;
        b.pci(native_function(0)).pci(native_function(1));
        if (r.elcr) b.set("elcr", r.elcr);
        make(b);
        EXPECT_EQ((m->pic().elcr() >> line) & 1, r.elcr ? 0 : 1);
        platform::disable_interrupts();
        finish_command(0);
        finish_command(1);
        EXPECT_TRUE(m->pic().line(line));
        platform::enable_interrupts();
        platform::inb(0x80);
        EXPECT_EQ(served, r.served);
        EXPECT_EQ(m->pic().line(line), r.line_left_high);
        EXPECT_EQ(m->pic().master().isr | m->pic().slave().isr, 0);
        platform::install(nullptr);
    }
}

TEST_F(Shared, InterruptDisableHoldsTheFunctionsIntxAndStatusStillShowsIt) {
    make(sim::machine_builder().pci(native_function(0)));
    sim::pci_function& f = *m->pci().find(0, 1, 0);
    f.config_write(0x04, 2, f.word(0x04) | sim::pci_ide::PCI_CMD_INTX_DISABLE);
    finish_command(0);
    EXPECT_FALSE(m->pic().line(line));
    EXPECT_TRUE(served.empty());
    EXPECT_TRUE(f.byte(0x06) & sim::pci_ide::PCI_STATUS_INTERRUPT) << "the pin's state shows in the status";
    f.config_write(0x04, 2, f.word(0x04) & ~sim::pci_ide::PCI_CMD_INTX_DISABLE);
    platform::inb(0x80);
    EXPECT_EQ(served, std::vector<int>{0}) << "the held interrupt comes once INTx is enabled";
    EXPECT_FALSE(f.byte(0x06) & sim::pci_ide::PCI_STATUS_INTERRUPT);
    // Compatibility channels drive IRQ 14 and 15 whatever the bit says.
    auto compat = build(json::array({channel(disk())}));
    sim::installed_machine on(*compat);
    sim::pci_function& g = *compat->pci().find(0, 1, 1);
    g.config_write(0x04, 2, g.word(0x04) | sim::pci_ide::PCI_CMD_INTX_DISABLE);
    host h(*compat);
    h.select(0);
    h.run(0xE5);
    EXPECT_TRUE(irq_line(*compat, 14));
}

}  // namespace
