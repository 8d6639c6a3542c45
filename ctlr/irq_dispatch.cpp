#include "ctlr/ctlr.h"
#include "ctlr/irq_hook.h"

irq_hook* irq_chains[irq::line_count];
platform::pm_vector irq_wrappers[irq::line_count];
bool irq_exclusive[irq::line_count];

namespace {

// Lowest-numbered set bit, or -1.
int lowest_bit(u8 value) {
    for (int i = 0; i < 8; ++i)
        if (value & (1u << i)) return i;
    return -1;
}

int line_in_service() {
    platform::outb(irq::pic_master_command, irq::ocw3_read_isr);
    int line = lowest_bit(platform::inb(irq::pic_master_command));
    if (line != irq::cascade_line) return line;
    platform::outb(irq::pic_slave_command, irq::ocw3_read_isr);
    int slave = lowest_bit(platform::inb(irq::pic_slave_command));
    return slave < 0 ? -1 : 8 + slave;
}

void end_of_interrupt(int line) {
    if (line >= 8) platform::outb(irq::pic_slave_command, irq::ocw2_nonspecific_eoi);
    platform::outb(irq::pic_master_command, irq::ocw2_nonspecific_eoi);
}

}  // namespace

void irq_dispatch() {
    platform::disable_interrupts();
    int line = line_in_service();
    if (line >= 0) {
        bool claimed = false;
        for (irq_hook* h = irq_chains[line]; h; h = h->next) {
            ++h->service_count;
            if (h->owner->service_interrupt(line)) claimed = true;
        }
        // On a chained line the previous handler acknowledges what nobody
        // claimed; on an exclusive line nobody else will, and a line left in
        // service would block itself and every lower-priority line for good.
        if (claimed || (irq_chains[line] && irq_exclusive[line])) end_of_interrupt(line);
    }
    platform::enable_interrupts();
}
