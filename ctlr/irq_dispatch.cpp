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

constexpr int spurious_slave_line = 15;

// The line being serviced: the lowest-numbered bit of the master's in-service
// register, or of the slave's when the cascade line is in service.  -1: none.
// The cascade in service with an empty slave register is the slave's
// spurious IR7, reported as `spurious_slave`.
int line_in_service(bool* spurious_slave) {
    *spurious_slave = false;
    platform::outb(irq::pic_master_command, irq::ocw3_read_isr);
    int line = lowest_bit(platform::inb(irq::pic_master_command));
    if (line != irq::cascade_line) return line;
    platform::outb(irq::pic_slave_command, irq::ocw3_read_isr);
    int slave = lowest_bit(platform::inb(irq::pic_slave_command));
    if (slave < 0) *spurious_slave = true;
    return slave < 0 ? -1 : 8 + slave;
}

void end_of_interrupt(int line) {
    if (line >= 8) platform::outb(irq::pic_slave_command, irq::ocw2_nonspecific_eoi);
    platform::outb(irq::pic_master_command, irq::ocw2_nonspecific_eoi);
}

bool exclusive(int line) { return irq_chains[line] && irq_exclusive[line]; }

}  // namespace

void irq_dispatch() {
    platform::disable_interrupts();
    bool spurious_slave;
    int line = line_in_service(&spurious_slave);
    if (line >= 0) {
        bool claimed = false;
        for (irq_hook* h = irq_chains[line]; h; h = h->next) {
            ++h->service_count;
            if (h->owner->service_interrupt(line)) claimed = true;
        }
        // On a chained line the previous handler acknowledges what nobody
        // claimed; on an exclusive line nobody else will, and a line left in
        // service would block itself and every lower-priority line for good.
        if (claimed || exclusive(line)) end_of_interrupt(line);
    } else if (spurious_slave && exclusive(spurious_slave_line)) {
        // A request on the slave went away before it was acknowledged: the
        // slave put nothing in service, the master its cascade line, which
        // only the master's end-of-interrupt releases.  (A spurious IRQ 7
        // puts nothing in service at all and gets no end-of-interrupt.)
        platform::outb(irq::pic_master_command, irq::ocw2_nonspecific_eoi);
    }
    platform::enable_interrupts();
}
