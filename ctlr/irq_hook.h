// The shared hardware-interrupt layer: one controller's registration on one
// IRQ line (`irq_hook`), the chains of hooks per line, and the dispatcher
// that every hooked line enters.
//
// The first hook of a line decides how the line is entered: chained (the
// dispatcher runs, then the handler that was there before) or exclusive (the
// dispatcher alone, through an interrupt-return wrapper).  Chains change only
// with interrupts disabled; the dispatcher runs with them disabled, so it
// never sees a half-linked chain.  The dispatcher allocates nothing and waits
// for nothing.
#pragma once

#include "hw/types.h"
#include "platform/platform.h"

class ctlr;

// A line's protected-mode handler and real-mode vector, as they were found.
struct irq_vector_save {
    platform::pm_vector pm;
    platform::rm_vector rm;
};

struct irq_hook {
    ctlr* owner;
    irq_hook* next;  // the next older hook of the same line
    u8 irq;
    u8 saved_mask;   // the line's bit of the 8259A mask before the first hook
    irq_vector_save saved_vector;
    u32 service_count;
};

namespace irq {
constexpr int line_count = 16;
constexpr u16 pic_master_command = 0x20;
constexpr u16 pic_master_mask = 0x21;
constexpr u16 pic_slave_command = 0xA0;
constexpr u16 pic_slave_mask = 0xA1;
constexpr u8 ocw3_read_isr = 0x0B;
constexpr u8 ocw2_nonspecific_eoi = 0x20;
constexpr int cascade_line = 2;
constexpr u8 master_vector_base = 0x08;
constexpr u8 slave_vector_base = 0x70;

inline u8 vector_of(int line) {
    return static_cast<u8>(line < 8 ? master_vector_base + line : slave_vector_base + (line - 8));
}
inline u16 mask_port_of(int line) { return line < 8 ? pic_master_mask : pic_slave_mask; }
inline u8 mask_bit_of(int line) { return static_cast<u8>(1u << (line & 7)); }
}  // namespace irq

// Chain heads, newest hook first; null = line not hooked.
extern irq_hook* irq_chains[irq::line_count];
// The interrupt-return wrapper around the dispatcher per line; selector 0 and
// offset 0 when none has been made.
extern platform::pm_vector irq_wrappers[irq::line_count];
// Whether the line's first hook entered it exclusively (nobody else sees its
// interrupts, so the dispatcher must acknowledge every one of them).
extern bool irq_exclusive[irq::line_count];

// The shared handler: finds the line in service from the 8259A pair and
// offers the interrupt to every hook of that line, newest first.
void irq_dispatch();
