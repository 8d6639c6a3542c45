// The two 8259A interrupt controllers of the PC: master at 20h/21h (vectors
// 08h-0Fh), slave at A0h/A1h (vectors 70h-77h) cascaded on master line 2,
// fully nested as the BIOS leaves them, with the chipset's edge/level control
// registers (ELCR) at 4D0h (lines 0-7) and 4D1h (lines 8-15).
//
// As on the data sheet:
// - An edge-triggered line requests on its rising edge; a level-triggered one
//   requests while it is high, so a line still high after the end of
//   interrupt is requested again.  Either way the request must stay up until
//   the processor acknowledges it.
// - INT, once raised, stays raised until the acknowledge.  A request that
//   went away in between (dropped, or masked) gives IR7's vector with no
//   in-service bit: the spurious IR7 on the master, and on the slave the
//   spurious IR15, for which the master has put its cascade line in service.
// - Several devices may drive one line (PCI INTx lines are shared, wired-OR):
//   each drives it through its own source, and the line is high while any is.
//
// Every end-of-interrupt command is counted by its sender, so tests can tell
// the program's acknowledgements from those of the BIOS handlers.
#pragma once

#include <functional>
#include <map>

#include "sim/port_bus.h"

namespace sim {

enum class eoi_sender { program, bios };

class i8259 {
public:
    u8 isr = 0, imr = 0xFF;
    u8 elcr = 0;        // 1 = level-triggered line
    u8 vector_base = 0;
    bool read_isr = false;
    int init_step = 0;  // 0: operating; 1-3: expecting ICW2-ICW4
    bool icw4_needed = false;
    u8 lines = 0;       // input levels
    u8 edges = 0;       // rising edges seen and not yet acknowledged
    bool int_out = false;

    // The interrupt request register: what the inputs request now.
    u8 irr() const { return static_cast<u8>((lines & elcr) | (edges & lines & ~elcr)); }
    void set_line(int n, bool level);
    // Highest-priority request that may interrupt now, or -1.
    int best_request() const;
    int highest_in_service() const;
    // The acknowledge: answers the level put in service, or -1 (spurious IR7).
    int acknowledge();
    void command(u8 value, eoi_sender who, unsigned eoi_counts[2]);
    void data(u8 value);
};

class pic_pair : public port_device {
public:
    static constexpr u16 elcr_port = 0x4D0;
    // Lines whose ELCR bit is always 0 (edge): the timer, keyboard, cascade,
    // real-time clock and coprocessor lines.
    static constexpr u16 elcr_fixed_edge = 0x2107;

    explicit pic_pair(port_bus& ports);
    ~pic_pair() override;

    // Device side: the level of IRQ line 0-15 as one source drives it (null:
    // the anonymous source of set_line, raise and lower).
    void drive(int irq, const void* source, bool level);
    void set_line(int irq, bool level) { drive(irq, nullptr, level); }
    void raise(int irq) { set_line(irq, true); }
    void lower(int irq) { set_line(irq, false); }
    bool line(int irq) const;

    // Processor side.
    bool interrupt_pending() const { return chip_[0].int_out; }
    // Acknowledges the pending interrupt and answers its vector (-1: none);
    // a request that went away answers IR7's vector of its controller.
    int acknowledge();
    // The BIOS's own end-of-interrupt for a line (non-specific, slave first).
    void bios_eoi(int irq);
    unsigned spurious(int chip) const { return spurious_[chip]; }

    u32 port_read(u16 port, int width) override;
    void port_write(u16 port, int width, u32 value) override;

    i8259& master() { return chip_[0]; }
    i8259& slave() { return chip_[1]; }
    // End-of-interrupt commands received: [chip][sender].
    unsigned eoi_count(int chip, eoi_sender who) const { return eoi_[chip][static_cast<int>(who)]; }
    void set_masks(u8 master_mask, u8 slave_mask);
    // Edge/level control of lines 0-15 (bit n = line n), as the BIOS sets it.
    void set_elcr(u16 levels);
    u16 elcr() const { return static_cast<u16>(chip_[0].elcr | chip_[1].elcr << 8); }

    std::function<void()> on_change;  // a line, mask or in-service bit changed

private:
    void update();
    void write_chip(int c, bool data_port, u8 value, eoi_sender who);

    port_bus& ports_;
    i8259 chip_[2];
    std::map<const void*, u16> sources_;  // source -> the lines it drives high
    unsigned eoi_[2][2] = {{0, 0}, {0, 0}};
    unsigned spurious_[2] = {0, 0};
};

}  // namespace sim
