// The two 8259A interrupt controllers of the PC: master at 20h/21h (vectors
// 08h-0Fh), slave at A0h/A1h (vectors 70h-77h) cascaded on master line 2,
// edge-triggered and fully nested as the BIOS leaves them.
//
// Every end-of-interrupt command is counted by its sender, so tests can tell
// the program's acknowledgements from those of the BIOS handlers.
#pragma once

#include <functional>

#include "sim/port_bus.h"

namespace sim {

enum class eoi_sender { program, bios };

class i8259 {
public:
    u8 irr = 0, isr = 0, imr = 0xFF;
    u8 vector_base = 0;
    bool read_isr = false;
    int init_step = 0;  // 0: operating; 1-3: expecting ICW2-ICW4
    bool icw4_needed = false;
    u8 lines = 0;       // input levels, for edge detection

    void set_line(int n, bool level);
    // Highest-priority request that may interrupt now, or -1.
    int best_request() const;
    int highest_in_service() const;
    void command(u8 value, eoi_sender who, unsigned eoi_counts[2]);
    void data(u8 value);
};

class pic_pair : public port_device {
public:
    explicit pic_pair(port_bus& ports);
    ~pic_pair() override;

    // Device side: the level of IRQ line 0-15.
    void set_line(int irq, bool level);
    void raise(int irq) { set_line(irq, true); }
    void lower(int irq) { set_line(irq, false); }

    // Processor side.
    bool interrupt_pending() const { return pending_; }
    // Acknowledges the pending interrupt and answers its vector (-1: none).
    int acknowledge();
    // The BIOS's own end-of-interrupt for a line (non-specific, slave first).
    void bios_eoi(int irq);

    u32 port_read(u16 port, int width) override;
    void port_write(u16 port, int width, u32 value) override;

    i8259& master() { return chip_[0]; }
    i8259& slave() { return chip_[1]; }
    // End-of-interrupt commands received: [chip][sender].
    unsigned eoi_count(int chip, eoi_sender who) const { return eoi_[chip][static_cast<int>(who)]; }
    void set_masks(u8 master_mask, u8 slave_mask);

    std::function<void()> on_change;  // a line, mask or in-service bit changed

private:
    void update();
    void write_chip(int c, bool data_port, u8 value, eoi_sender who);

    port_bus& ports_;
    i8259 chip_[2];
    unsigned eoi_[2][2] = {{0, 0}, {0, 0}};
    bool pending_ = false;
};

}  // namespace sim
