#include "sim/pic.h"

namespace sim {

namespace {

int lowest_bit(u8 v) {
    for (int i = 0; i < 8; ++i)
        if (v & (1u << i)) return i;
    return -1;
}

constexpr u8 ocw3_marker = 0x08;
constexpr u8 ocw3_read_register = 0x02;  // RR: bit 0 (RIS) picks ISR or IRR
constexpr u8 icw1_marker = 0x10;
constexpr u8 icw1_icw4_needed = 0x01;
constexpr u8 ocw2_command = 0xE0;
constexpr u8 eoi_nonspecific = 0x20;
constexpr u8 eoi_specific = 0x60;
constexpr int spurious_level = 7;

}  // namespace

void i8259::set_line(int n, bool level) {
    u8 bit = static_cast<u8>(1u << n);
    // Only a low-to-high change latches an edge, so a line held high does not request again after
    // it was acknowledged.
    if (level && !(lines & bit)) edges |= bit;
    if (!level) edges &= static_cast<u8>(~bit);  // a request must stay up until acknowledged
    lines = level ? static_cast<u8>(lines | bit) : static_cast<u8>(lines & ~bit);
}

int i8259::highest_in_service() const { return lowest_bit(isr); }

// Lower numbers have higher priority. With level 3 in service, request 5 yields -1 and request 1
// yields 1; a repeat of level 3 waits too.
int i8259::best_request() const {
    int req = lowest_bit(static_cast<u8>(irr() & ~imr));
    if (req < 0) return -1;
    int svc = highest_in_service();
    if (svc >= 0 && svc <= req) return -1;
    return req;
}

int i8259::acknowledge() {
    // The output drops even when no request is left; the pair's update() raises it again if
    // another request qualifies.
    int_out = false;
    int req = best_request();
    if (req < 0) return -1;
    u8 bit = static_cast<u8>(1u << req);
    isr |= bit;
    edges &= static_cast<u8>(~bit);
    return req;
}

void i8259::command(u8 value, eoi_sender who, unsigned eoi_counts[2]) {
    // The initialisation bit is tested first, since the other bits of such a value have different
    // meanings. The vector base and the trigger modes survive this step.
    if (value & icw1_marker) {
        // Initialisation: masks, in-service bits and the edge sense are cleared.
        init_step = 1;
        icw4_needed = value & icw1_icw4_needed;
        imr = 0;
        isr = 0;
        edges = 0;
        int_out = false;
        read_isr = false;
        return;
    }
    if (value & ocw3_marker) {
        if (value & ocw3_read_register) read_isr = value & 1;
        return;
    }
    // A nonspecific end of interrupt clears the highest-priority level in service, and is counted
    // even if there was none. Other OCW2 commands, such as rotation, have no effect.
    if ((value & ocw2_command) == eoi_nonspecific) {
        int svc = highest_in_service();
        if (svc >= 0) isr &= static_cast<u8>(~(1u << svc));
        ++eoi_counts[static_cast<int>(who)];
    } else if ((value & ocw2_command) == eoi_specific) {
        isr &= static_cast<u8>(~(1u << (value & 7)));
        ++eoi_counts[static_cast<int>(who)];
    }
}

void i8259::data(u8 value) {
    switch (init_step) {
    case 1:
        // The low three bits are dropped because the chip adds the level there: base 0x70 with
        // level 2 gives vector 0x72.
        vector_base = value & 0xF8;
        init_step = 2;
        break;
    case 2:
        // The cascade byte is consumed but not stored, as the wiring is fixed in pic_pair. Without
        // a fourth word the next data write is already a mask.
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
    ports_.map(elcr_port, 2, this);
}

pic_pair::~pic_pair() {
    ports_.unmap(0x20, 2, this);
    ports_.unmap(0xA0, 2, this);
    ports_.unmap(elcr_port, 2, this);
}

void pic_pair::set_masks(u8 master_mask, u8 slave_mask) {
    chip_[0].imr = master_mask;
    chip_[1].imr = slave_mask;
    update();
}

void pic_pair::set_elcr(u16 levels) {
    levels &= static_cast<u16>(~elcr_fixed_edge);
    chip_[0].elcr = static_cast<u8>(levels);
    chip_[1].elcr = static_cast<u8>(levels >> 8);
    update();
}

// Several sources may share a line, which stays high while at least one of them drives it. Entries
// that drive nothing are erased, so the map holds active sources only.
void pic_pair::drive(int irq, const void* source, bool level) {
    if (irq < 0 || irq > 15) return;
    u16 bit = static_cast<u16>(1u << irq);
    u16& driven = sources_[source];
    driven = level ? static_cast<u16>(driven | bit) : static_cast<u16>(driven & ~bit);
    if (!driven) sources_.erase(source);
    bool high = false;
    for (const auto& s : sources_) high = high || (s.second & bit);
    if (irq < 8)
        chip_[0].set_line(irq, high);
    else
        chip_[1].set_line(irq - 8, high);
    update();
}

bool pic_pair::line(int irq) const {
    if (irq < 0 || irq > 15) return false;
    return (chip_[irq >> 3].lines >> (irq & 7)) & 1;
}

void pic_pair::update() {
    // INT rises with a request it may pass on and stays up until acknowledged.
    if (chip_[1].best_request() >= 0) chip_[1].int_out = true;
    // The slave's INT output drives master line 2.
    chip_[0].set_line(2, chip_[1].int_out);
    if (chip_[0].best_request() >= 0) chip_[0].int_out = true;
    if (on_change) on_change();
}

int pic_pair::acknowledge() {
    if (!chip_[0].int_out) return -1;
    int vector;
    int m = chip_[0].acknowledge();
    if (m < 0) {
        // A spurious master interrupt sets no in-service bit and returns level 7, vector 0x0F with
        // the initial base.
        ++spurious_[0];
        vector = chip_[0].vector_base + spurious_level;
    } else if (m == 2) {
        int s = chip_[1].acknowledge();
        if (s < 0) ++spurious_[1];
        vector = chip_[1].vector_base + (s < 0 ? spurious_level : s);
    } else {
        vector = chip_[0].vector_base + m;
    }
    update();
    return vector;
}

void pic_pair::bios_eoi(int irq) {
    // Levels 8 to 15 are in service on both chips, so both need the command.
    if (irq >= 8) chip_[1].command(eoi_nonspecific, eoi_sender::bios, eoi_[1]);
    chip_[0].command(eoi_nonspecific, eoi_sender::bios, eoi_[0]);
    update();
}

u32 pic_pair::port_read(u16 port, int) {
    if (port == elcr_port || port == elcr_port + 1) return chip_[port - elcr_port].elcr;
    i8259& c = chip_[port >= 0xA0 ? 1 : 0];
    if (port & 1) return c.imr;
    return c.read_isr ? c.isr : c.irr();
}

void pic_pair::write_chip(int c, bool data_port, u8 value, eoi_sender who) {
    if (data_port)
        chip_[c].data(value);
    else
        chip_[c].command(value, who, eoi_[c]);
    update();
}

void pic_pair::port_write(u16 port, int, u32 value) {
    if (port == elcr_port || port == elcr_port + 1) {
        u16 levels = elcr();
        int shift = 8 * (port - elcr_port);
        // Only the addressed half changes: a write to the second port replaces bits 8-15.
        // set_elcr() then strips the lines that must stay edge-triggered.
        levels = static_cast<u16>((levels & ~(0xFFu << shift)) | (value & 0xFF) << shift);
        set_elcr(levels);
        return;
    }
    write_chip(port >= 0xA0 ? 1 : 0, port & 1, static_cast<u8>(value), eoi_sender::program);
}

}  // namespace sim
