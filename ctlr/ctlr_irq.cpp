// Hooking and unhooking a controller's IRQ line.
#include <new>

#include "ctlr/ctlr.h"

namespace {

// Interrupts off for the life of the guard; the flag is put back as found.
class interrupts_off {
public:
    interrupts_off() : was_on(platform::interrupts_enabled()) { platform::disable_interrupts(); }
    ~interrupts_off() {
        if (was_on) platform::enable_interrupts();
    }
    interrupts_off(const interrupts_off&) = delete;
    interrupts_off& operator=(const interrupts_off&) = delete;

private:
    bool was_on;
};

bool has_wrapper(int line) { return irq_wrappers[line].selector != 0 || irq_wrappers[line].offset != 0; }

void clear_mask_bit(u16 port, u8 bit) {
    u8 mask = platform::inb(port);
    if (mask & bit) platform::outb(port, static_cast<u8>(mask & ~bit));
}

// Enters an unhooked line for the dispatcher.  False when the host refused,
// in which case the vector is as it was.
bool enter_line(int line, bool exclusive) {
    u8 vector = irq::vector_of(line);
    if (exclusive) return platform::set_pm_vector(vector, &irq_wrappers[line]) == 0;
    platform::pm_vector installed;
    return platform::chain_pm_vector(vector, irq_dispatch, &installed) == 0;
}

}  // namespace

irq_hook* ctlr::hook_irq(int irq, int exclusive) {
    if (irq < 0 || irq >= irq::line_count || hook) return nullptr;
    irq_hook* h = new (std::nothrow) irq_hook();
    if (!h) return nullptr;
    h->owner = this;
    h->next = nullptr;
    h->irq = static_cast<u8>(irq);

    if (exclusive && !has_wrapper(irq)) {
        platform::pm_vector wrapper;
        if (platform::make_iret_wrapper(irq_dispatch, &wrapper) == 0) irq_wrappers[irq] = wrapper;
    }
    {
        interrupts_off guard;
        if (irq_chains[irq]) {
            // The line is entered already; its mode stays as the first hook set it.
            h->saved_vector = irq_chains[irq]->saved_vector;
            h->saved_mask = irq_chains[irq]->saved_mask;
            h->next = irq_chains[irq];
            irq_chains[irq] = h;
        } else {
            // A line entered through a vector that points nowhere would lose
            // every interrupt, so a refused wrapper or chain fails the hook.
            if (exclusive && !has_wrapper(irq)) {
                delete h;
                return nullptr;
            }
            u16 mask_port = irq::mask_port_of(irq);
            u8 mask = platform::inb(mask_port);
            u8 bit = irq::mask_bit_of(irq);
            h->saved_mask = static_cast<u8>(mask & bit);
            u8 vector = irq::vector_of(irq);
            platform::get_pm_vector(vector, &h->saved_vector.pm);
            platform::get_real_mode_vector(vector, &h->saved_vector.rm);
            if (!enter_line(irq, exclusive != 0)) {
                delete h;
                return nullptr;
            }
            irq_chains[irq] = h;
            irq_exclusive[irq] = exclusive != 0;
            if (irq >= 8) clear_mask_bit(irq::pic_master_mask, irq::mask_bit_of(irq::cascade_line));
            platform::outb(mask_port, static_cast<u8>(mask & ~bit));
        }
    }
    hook = h;
    return h;
}

int ctlr::unhook_irq() {
    if (!hook) return 0;
    int line = hook->irq;
    int result = 1;
    {
        interrupts_off guard;
        for (irq_hook** link = &irq_chains[line]; *link; link = &(*link)->next) {
            if (*link != hook) continue;
            *link = hook->next;
            if (!irq_chains[line]) {
                u16 mask_port = irq::mask_port_of(line);
                platform::outb(mask_port, static_cast<u8>(platform::inb(mask_port) | hook->saved_mask));
                platform::set_pm_vector(irq::vector_of(line), &hook->saved_vector.pm);
                irq_exclusive[line] = false;
            }
            delete hook;
            hook = nullptr;
            result = 0;
            break;
        }
    }
    // The vector no longer leads to the wrapper, so it can go.
    if (!irq_chains[line] && has_wrapper(line)) {
        platform::free_iret_wrapper(&irq_wrappers[line]);
        irq_wrappers[line] = platform::pm_vector{};
    }
    return result;
}

void ctlr::unmask_irq() {
    if (!hook) return;
    int line = hook->irq;
    clear_mask_bit(irq::mask_port_of(line), irq::mask_bit_of(line));
    if (line >= 8) clear_mask_bit(irq::pic_master_mask, irq::mask_bit_of(irq::cascade_line));
}
