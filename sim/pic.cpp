#include "sim/pic.h"

namespace sim {

namespace {

// Bit 0 is the highest priority, so the lowest set bit wins; -1 means that no bit is set.
int lowest_bit(u8 v) {
    for (int i = 0; i < 8; ++i)
        if (v & (1u << i)) return i;
    return -1;
}

constexpr u8 ocw3_marker = 0x08;
constexpr u8 icw1_marker = 0x10;
constexpr u8 eoi_nonspecific = 0x20;
constexpr u8 eoi_specific = 0x60;

}  // namespace

void i8259::set_line(int n, bool level) {
    u8 bit = static_cast<u8>(1u << n);
    bool was = lines & bit;
    if (level && !was) irr |= bit;  // rising edge latches the request
    if (!level) irr &= static_cast<u8>(~bit);  // a request must stay up until acknowledged
    lines = level ? (lines | bit) : (lines & ~bit);
}

int i8259::highest_in_service() const { return lowest_bit(isr); }

int i8259::best_request() const {
    int req = lowest_bit(static_cast<u8>(irr & ~imr));
    if (req < 0) return -1;
    int svc = highest_in_service();
    if (svc >= 0 && svc <= req) return -1;
    return req;
}

void i8259::command(u8 value, eoi_sender who, unsigned eoi_counts[2]) {
    // ICW1 must be tested before the other forms, because its remaining bits could match theirs.
    // It restarts the initialization sequence that data() then steps through.
    if (value & icw1_marker) {
        init_step = 1;
        icw4_needed = value & 1;
        imr = 0;
        isr = irr = 0;
        read_isr = false;
        return;
    }
    if (value & ocw3_marker) {
        if (value & 2) read_isr = value & 1;
        return;
    }
    // OCW2
    if ((value & 0xE0) == eoi_nonspecific) {
        int svc = highest_in_service();
        if (svc >= 0) isr &= static_cast<u8>(~(1u << svc));
        ++eoi_counts[static_cast<int>(who)];
    } else if ((value & 0xE0) == eoi_specific) {
        isr &= static_cast<u8>(~(1u << (value & 7)));
        ++eoi_counts[static_cast<int>(who)];
    }
}

void i8259::data(u8 value) {
    switch (init_step) {
    case 1:
        vector_base = value & 0xF8;
        init_step = 2;
        break;
    case 2:
        init_step = icw4_needed ? 3 : 0;
        break;
    case 3:
        init_step = 0;
        break;
    default:
        imr = value;
    }
}

pic_pair::pic_pair(port_bus& ports) : ports_(ports) {
    chip_[0].vector_base = 0x08;
    chip_[1].vector_base = 0x70;
    ports_.map(0x20, 2, this);
    ports_.map(0xA0, 2, this);
}

pic_pair::~pic_pair() {
    ports_.unmap(0x20, 2, this);
    ports_.unmap(0xA0, 2, this);
}

void pic_pair::set_masks(u8 master_mask, u8 slave_mask) {
    chip_[0].imr = master_mask;
    chip_[1].imr = slave_mask;
    update();
}

void pic_pair::set_line(int irq, bool level) {
    if (irq < 0 || irq > 15) return;
    if (irq < 8)
        chip_[0].set_line(irq, level);
    else
        chip_[1].set_line(irq - 8, level);
    update();
}

void pic_pair::update() {
    // The slave's INT output drives master line 2.
    chip_[0].set_line(2, chip_[1].best_request() >= 0);
    pending_ = chip_[0].best_request() >= 0;
    if (on_change) on_change();
}

int pic_pair::acknowledge() {
    int m = chip_[0].best_request();
    if (m < 0) return -1;
    int vector;
    if (m == 2) {
        int s = chip_[1].best_request();
        if (s < 0) return -1;
        chip_[1].isr |= static_cast<u8>(1u << s);
        chip_[1].irr &= static_cast<u8>(~(1u << s));
        vector = chip_[1].vector_base + s;
    } else {
        vector = chip_[0].vector_base + m;
    }
    chip_[0].isr |= static_cast<u8>(1u << m);
    chip_[0].irr &= static_cast<u8>(~(1u << m));
    update();
    return vector;
}

void pic_pair::bios_eoi(int irq) {
    if (irq >= 8) chip_[1].command(eoi_nonspecific, eoi_sender::bios, eoi_[1]);
    chip_[0].command(eoi_nonspecific, eoi_sender::bios, eoi_[0]);
    update();
}

u32 pic_pair::port_read(u16 port, int) {
    i8259& c = chip_[port >= 0xA0 ? 1 : 0];
    if (port & 1) return c.imr;
    return c.read_isr ? c.isr : c.irr;
}

void pic_pair::write_chip(int c, bool data_port, u8 value, eoi_sender who) {
    if (data_port)
        chip_[c].data(value);
    else
        chip_[c].command(value, who, eoi_[c]);
    update();
}

void pic_pair::port_write(u16 port, int, u32 value) {
    write_chip(port >= 0xA0 ? 1 : 0, port & 1, static_cast<u8>(value), eoi_sender::program);
}

}  // namespace sim
