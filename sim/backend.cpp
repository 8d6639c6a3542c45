#include "sim/backend.h"

#include <cstring>
#include <termios.h>
#include <unistd.h>

#include "sim/machine.h"

namespace sim {

namespace {
constexpr u32 cpuid_edx_tsc = 0x10;

// While a secret is typed at the host's terminal, the terminal does not echo
// it either.
class terminal_echo_off {
public:
    terminal_echo_off() {
        if (!isatty(0) || tcgetattr(0, &saved_) != 0) return;
        termios quiet = saved_;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        active_ = tcsetattr(0, TCSANOW, &quiet) == 0;
    }
    ~terminal_echo_off() {
        if (active_) tcsetattr(0, TCSANOW, &saved_);
    }
    terminal_echo_off(const terminal_echo_off&) = delete;
    terminal_echo_off& operator=(const terminal_echo_off&) = delete;

private:
    termios saved_{};
    bool active_ = false;
};
}  // namespace

// --- ports

u8 sim_backend::inb(u16 port) {
    // The port is read before time moves, so the value is the device's state at the call; what
    // changes during the step is seen by the next access. The wider reads keep the same order.
    u8 v = static_cast<u8>(m_.ports().read(port, 1));
    m_.step(m_.config().port_ns, true);
    return v;
}
u16 sim_backend::inw(u16 port) {
    u16 v = static_cast<u16>(m_.ports().read(port, 2));
    m_.step(m_.config().port_ns, true);
    return v;
}
u32 sim_backend::inl(u16 port) {
    u32 v = m_.ports().read(port, 4);
    m_.step(m_.config().port_ns, true);
    return v;
}
void sim_backend::outb(u16 port, u8 value) {
    // The write reaches the device before its cost is charged, so an event that the write
    // schedules for soon can already come due in this step.
    m_.ports().write(port, 1, value);
    m_.step(m_.config().port_ns, false);
}
void sim_backend::outw(u16 port, u16 value) {
    m_.ports().write(port, 2, value);
    m_.step(m_.config().port_ns, false);
}
void sim_backend::outl(u16 port, u32 value) {
    m_.ports().write(port, 4, value);
    m_.step(m_.config().port_ns, false);
}

// String I/O: the device sees one access per item, each costing what a
// single access costs, so timing, interrupts between items and faults at
// item n are those of single accesses; only the round trip through the
// platform layer is saved.  A device with a data port of its own serves the
// 16-bit items itself (port_device::read_words); any other gets single
// accesses, and so does every device while the bus has an observer.  A
// device may leave the bus in the middle of a block: the port is looked up
// again whenever the bus changed.
void sim_backend::insw(u16 port, u16* buffer, u32 count) {
    read_pace pace(m_);
    u32 i = 0;
    while (i < count) {
        pace.restart();
        port_device* d = m_.ports().observer ? nullptr : m_.ports().at(port);
        const u32 served = d ? d->read_words(port, buffer + i, count - i, pace) : 0;
        i += served;
        if (served) continue;
        do buffer[i++] = static_cast<u16>(m_.ports().read(port, 2));
        while (pace.next() && i < count);
    }
}
void sim_backend::outsw(u16 port, const u16* buffer, u32 count) {
    write_pace pace(m_);
    u32 i = 0;
    while (i < count) {
        pace.restart();
        port_device* d = m_.ports().observer ? nullptr : m_.ports().at(port);
        const u32 served = d ? d->write_words(port, buffer + i, count - i, pace) : 0;
        i += served;
        if (served) continue;
        do m_.ports().write(port, 2, buffer[i++]);
        while (pace.next() && i < count);
    }
}
void sim_backend::insl(u16 port, u32* buffer, u32 count) {
    const u64 cost = m_.config().port_ns;
    for (u32 i = 0; i < count; ++i) {
        buffer[i] = m_.ports().read(port, 4);
        m_.step(cost, true);
    }
}
void sim_backend::outsl(u16 port, const u32* buffer, u32 count) {
    const u64 cost = m_.config().port_ns;
    for (u32 i = 0; i < count; ++i) {
        m_.ports().write(port, 4, buffer[i]);
        m_.step(cost, false);
    }
}

// --- processor

u32 sim_backend::read_eflags() {
    m_.step(m_.config().tsc_ns, true);
    // Bit 1 is set in the result because that bit reads as one on x86. IF comes from the machine's
    // interrupt flag and the ID bit from the last write_eflags().
    return (m_.interrupt_flag() ? platform::eflags_if : 0) | 0x2 | m_.eflags_id;
}
// A program detects CPUID by flipping the ID bit here and reading it back with read_eflags().
// Without has_cpuid the stored bit stays 0, so the flip does not last.
void sim_backend::write_eflags(u32 value) {
    // The ID bit sticks only on processors that have CPUID; IF is not
    // changed this way (the program uses CLI and STI).
    m_.eflags_id = m_.config().has_cpuid ? (value & platform::eflags_id) : 0;
    m_.step(m_.config().tsc_ns, false);
}
void sim_backend::cpuid(u32 leaf, u32 out[4]) {
    // Clearing all four registers first means that a leaf other than 0 or 1 answers with zeros.
    out[0] = out[1] = out[2] = out[3] = 0;
    if (leaf == 0) {
        // Leaf 0 reports 1 as the highest leaf, which matches the two leaves answered here.
        out[0] = 1;
        // The vendor text runs through EBX, EDX and ECX in that order, so its parts go to out[1],
        // out[3] and out[2].
        std::memcpy(&out[1], "Genu", 4);
        std::memcpy(&out[3], "ineI", 4);
        std::memcpy(&out[2], "ntel", 4);
    } else if (leaf == 1) {
        out[0] = 0x0633;
        // The time-stamp counter is the one feature bit that can be set, and it follows the same
        // has_tsc setting that rdtsc() obeys.
        out[3] = m_.config().has_tsc ? cpuid_edx_tsc : 0;
    }
    m_.step(m_.config().call_ns, false);
}
u64 sim_backend::rdtsc() {
    // The cost is charged before the counter is read, so the count is taken at the end of the
    // call.
    m_.step(m_.config().tsc_ns, true);
    return m_.config().has_tsc ? m_.tsc() : 0;
}
void sim_backend::disable_interrupts() {
    // The flag is cleared before time passes, so the step of this call already runs with
    // interrupts off.
    m_.set_interrupt_flag(false);
    m_.step(m_.config().tsc_ns, false);
}
void sim_backend::enable_interrupts() {
    // The flag is set before the step, so an interrupt that was held back can be delivered within
    // this call.
    m_.set_interrupt_flag(true);
    m_.step(m_.config().tsc_ns, false);
}
bool sim_backend::interrupts_enabled() { return m_.interrupt_flag(); }
// A table limit is its size in bytes less one: 0x00FF means 256 bytes, room for 32 descriptors of
// 8 bytes.
void sim_backend::sgdt(u32* base, u16* limit) {
    *base = m_.gdt_base();
    *limit = 0x00FF;
    m_.step(m_.config().tsc_ns, true);
}
u16 sim_backend::str() {
    m_.step(m_.config().tsc_ns, true);
    return m_.task_register();
}

// --- descriptors

int sim_backend::allocate_ldt_descriptors(int count, u16* selector) {
    m_.step(m_.config().call_ns, false);
    return m_.allocate_ldt(count, selector);
}
int sim_backend::free_ldt_descriptor(u16 selector) {
    m_.step(m_.config().call_ns, false);
    return m_.free_ldt(selector);
}
int sim_backend::get_segment_base(u16 selector, u32* base) {
    m_.step(m_.config().call_ns, true);
    auto* d = m_.find_descriptor(selector);
    // An unknown selector leaves *base untouched, so the caller must look at the result before
    // using it.
    if (!d) return -1;
    *base = d->base;
    return 0;
}
int sim_backend::set_segment_base(u16 selector, u32 base) {
    m_.step(m_.config().call_ns, false);
    auto* d = m_.find_descriptor(selector);
    if (!d) return -1;
    d->base = base;
    return 0;
}
int sim_backend::set_segment_limit(u16 selector, u32 limit) {
    m_.step(m_.config().call_ns, false);
    auto* d = m_.find_descriptor(selector);
    // The selector is tested first, so the injected fault is asked only for calls that would
    // otherwise succeed.
    if (!d || m_.faults().set_limit.trip()) return -1;
    d->limit = limit;
    // This fault lets the call succeed but stores a different limit: 0xFFFF reads back as 0xFFFE.
    // It is noticed only by a caller that compares with get_segment_limit().
    if (m_.faults().limit_reads_back_other) d->limit = limit - 1;
    return 0;
}
u32 sim_backend::get_segment_limit(u16 selector) {
    m_.step(m_.config().tsc_ns, true);
    auto* d = m_.find_descriptor(selector);
    // An unknown selector gives 0, which looks the same as a descriptor whose limit is 0.
    return d ? d->limit : 0;
}

// --- DPMI memory

int sim_backend::physical_address_mapping(platform::mem_info* info) {
    m_.step(m_.config().call_ns, false);
    return m_.map_physical(info);
}
int sim_backend::free_physical_address_mapping(platform::mem_info* info) {
    m_.step(m_.config().call_ns, false);
    return m_.unmap_physical(info);
}
int sim_backend::map_device_in_memory_block(platform::mem_info* info, u32 physical) {
    m_.step(m_.config().call_ns, false);
    return m_.map_device_pages(info, physical);
}
int sim_backend::lock_linear_region(u32 linear, u32 size) {
    m_.step(m_.config().call_ns, false);
    return m_.lock_region(linear, size);
}
int sim_backend::find_memory_block(u32 linear, platform::memory_block* out) {
    m_.step(m_.config().call_ns, true);
    return m_.find_block(linear, out);
}
int sim_backend::allocate_dos_memory(u16 paragraphs, u16* selector) {
    m_.step(m_.config().call_ns, false);
    return m_.dos_alloc(paragraphs, selector);
}
int sim_backend::free_dos_memory(u16 selector) {
    m_.step(m_.config().call_ns, false);
    return m_.dos_free(selector);
}

// --- vectors

int sim_backend::get_real_mode_vector(u8 vector, platform::rm_vector* out) {
    m_.step(m_.config().call_ns, true);
    // The real-mode table lies at the start of conventional memory with four bytes per vector, so
    // vector 0x1C is found at 0x70. It is read directly, and changes made there by memory writes
    // show up here.
    const u8* ivt = m_.memory().conventional() + vector * 4;
    // Offset comes before segment, each low byte first: the bytes 10 00 00 F0 give F000:0010.
    out->offset = static_cast<u16>(ivt[0] | ivt[1] << 8);
    out->segment = static_cast<u16>(ivt[2] | ivt[3] << 8);
    return 0;
}
int sim_backend::get_pm_vector(u8 vector, platform::pm_vector* out) {
    m_.step(m_.config().call_ns, true);
    *out = m_.pm_vector_of(vector);
    return 0;
}
int sim_backend::set_pm_vector(u8 vector, const platform::pm_vector* handler) {
    // The handler is in place before the step, so an interrupt delivered during this call already
    // goes to the new one. chain_pm_vector() keeps the same order.
    m_.set_pm_vector(vector, *handler);
    m_.step(m_.config().call_ns, false);
    return 0;
}
int sim_backend::make_iret_wrapper(platform::interrupt_handler routine, platform::pm_vector* out) {
    m_.step(m_.config().call_ns, false);
    return m_.make_wrapper(routine, out);
}
int sim_backend::free_iret_wrapper(const platform::pm_vector* wrapper) {
    m_.step(m_.config().call_ns, false);
    return m_.free_wrapper(wrapper);
}
int sim_backend::chain_pm_vector(u8 vector, platform::interrupt_handler routine, platform::pm_vector* installed) {
    int r = m_.chain_vector(vector, routine, installed);
    m_.step(m_.config().call_ns, false);
    return r;
}
int sim_backend::real_mode_interrupt(u8 vector, platform::rm_registers* regs) {
    int r = m_.real_mode_interrupt(vector, regs);
    // A real-mode interrupt is charged as ten ordinary calls, after its work is done.
    m_.step(m_.config().call_ns * 10, true);
    return r;
}

// --- memory through selectors

u32 sim_backend::linear(u16 selector, u32 offset) {
    u32 at;
    if (!m_.host().linear(selector, offset, &at)) throw stop("access through an invalid selector " + std::to_string(selector));
    return at;
}

u8 sim_backend::peekb(u16 s, u32 o) {
    u8 v = static_cast<u8>(m_.read_linear(linear(s, o), 1));
    m_.step(m_.config().memory_ns, true);
    return v;
}
u16 sim_backend::peekw(u16 s, u32 o) {
    u16 v = static_cast<u16>(m_.read_linear(linear(s, o), 2));
    m_.step(m_.config().memory_ns, true);
    return v;
}
u32 sim_backend::peekl(u16 s, u32 o) {
    u32 v = m_.read_linear(linear(s, o), 4);
    m_.step(m_.config().memory_ns, true);
    return v;
}
void sim_backend::pokeb(u16 s, u32 o, u8 v) {
    m_.write_linear(linear(s, o), 1, v);
    m_.step(m_.config().memory_ns, false);
}
void sim_backend::pokew(u16 s, u32 o, u16 v) {
    m_.write_linear(linear(s, o), 2, v);
    m_.step(m_.config().memory_ns, false);
}
void sim_backend::pokel(u16 s, u32 o, u32 v) {
    m_.write_linear(linear(s, o), 4, v);
    m_.step(m_.config().memory_ns, false);
}
void sim_backend::movedata(u16 ss, u32 so, u16 ds, u32 dof, u32 n) {
    // Both addresses are worked out before the loop, so an invalid selector throws before the
    // first byte is moved.
    u32 from = linear(ss, so), to = linear(ds, dof);
    // Bytes move one at a time in rising order, each through the machine's linear access.
    for (u32 i = 0; i < n; ++i) m_.write_linear(to + i, 1, m_.read_linear(from + i, 1));
    // Time passes once, after the whole block: 512 bytes cost memory_ns plus 128 ns, and no step
    // falls within the copy.
    m_.step(m_.config().memory_ns + n / 4, false);
}

// --- runtime

u16 sim_backend::code_selector() { return machine::code_sel; }
u16 sim_backend::data_selector() { return machine::data_sel; }
u16 sim_backend::ds_alias_selector() { return machine::alias_sel; }
u16 sim_backend::dos_selector() { return machine::dos_sel; }
// With a base of 0, a program offset and its linear address are the same number, which agrees with
// linear() for the data selector.
u32 sim_backend::program_base_address() { return 0; }
void sim_backend::set_near_pointer_flag() { m_.near_pointers = true; }
bool sim_backend::near_pointer_flag() { return m_.near_pointers; }
void* sim_backend::heap_alloc(std::size_t size) {
    m_.step(m_.config().call_ns, false);
    return m_.heap_alloc(size);
}
void sim_backend::heap_free(void* block) {
    m_.step(m_.config().call_ns, false);
    m_.heap_free(block);
}

// --- time

u32 sim_backend::processor_clock() {
    m_.step(m_.config().memory_ns, true, true);
    // BIOS ticks come at about 18.2 a second, so five counts per tick make about 91 a second. The
    // result moves in jumps of five.
    return m_.bios_ticks_since_start() * 5;
}
void sim_backend::get_dos_time(platform::dos_time* out) {
    *out = m_.time_of_day();
    m_.step(m_.config().call_ns, true);
}
void sim_backend::sleep_seconds(unsigned seconds) { m_.sleep(seconds * ns_per_s); }

// --- environment

const char* sim_backend::get_env(const char* name) { return name ? m_.get_env(name) : nullptr; }
int sim_backend::set_env(const char* name, const char* value) {
    // A null name or value is refused before the machine's environment is touched.
    if (!name || !value) return -1;
    m_.set_env(name, value);
    return 0;
}

// --- console

void sim_backend::write_stdout(const char* text, std::size_t length) {
    m_.console().write_stdout(text, length);
    m_.step(m_.config().call_ns, false);
}
void sim_backend::window(int l, int t, int r, int b) { m_.console().window(l, t, r, b); }
void sim_backend::text_attribute(u8 a) { m_.console().set_attribute(a); }
u8 sim_backend::get_text_attribute() { return m_.console().attribute(); }
void sim_backend::clear_window() {
    m_.console().clear_window();
    m_.step(m_.config().call_ns, false);
}
void sim_backend::goto_xy(int x, int y) { m_.console().goto_xy(x, y); }
int sim_backend::where_x() { return m_.console().where_x(); }
int sim_backend::where_y() { return m_.console().where_y(); }
void sim_backend::put_text_window(const char* text, std::size_t n) {
    m_.console().put_window_text(text, n);
    m_.step(m_.config().call_ns, false);
}
int sim_backend::get_cells(int l, int t, int r, int b, void* cells) {
    m_.step(m_.config().call_ns, true);
    if (m_.faults().cells.trip()) return 0;
    return m_.console().get_cells(l, t, r, b, cells) ? 1 : 0;
}
int sim_backend::put_cells(int l, int t, int r, int b, const void* cells) {
    m_.step(m_.config().call_ns, false);
    if (m_.faults().cells.trip()) return 0;
    return m_.console().put_cells(l, t, r, b, cells) ? 1 : 0;
}
void sim_backend::set_cursor(platform::cursor_shape shape) { m_.console().set_cursor_shape(static_cast<int>(shape)); }
int sim_backend::screen_columns() { return text_console::columns; }
int sim_backend::screen_rows() { return text_console::rows; }
int sim_backend::get_key() {
    m_.step(m_.config().call_ns, false);
    int k = m_.console().next_key();
    if (k < 0) throw stop("the program waits for a key and the key script is used up");
    return k;
}
bool sim_backend::key_pressed() {
    m_.step(m_.config().call_ns, true);
    return m_.console().key_available();
}
bool sim_backend::read_line(char* buffer, std::size_t capacity) { return console_line(buffer, capacity, true); }
bool sim_backend::read_hidden_line(char* buffer, std::size_t capacity) {
    terminal_echo_off quiet;
    return console_line(buffer, capacity, false);
}
bool sim_backend::console_line(char* buffer, std::size_t capacity, bool echo) {
    if (!buffer || capacity == 0) return false;
    if (!m_.console().read_line(buffer, capacity, echo))
        throw stop("the program waits for a line and the key script is used up");
    m_.step(m_.config().call_ns, false);
    return true;
}
void sim_backend::ignore_ctrl_c() { m_.ctrl_c_ignored = true; }
void sim_backend::restore_ctrl_c() { m_.ctrl_c_ignored = false; }

}  // namespace sim
