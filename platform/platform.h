// The platform layer: the one door through which the drive tools reach the
// machine they run on.
//
// Every service mirrors a DOS, DPMI, BIOS or processor facility one for one,
// at its own level: a DPMI function stays a DPMI function, a port access stays
// a port access.  The system code calls the free functions below; they forward
// to the one backend installed for the process (the simulated PC in tests and
// demonstrations).  Nothing here knows which backend runs.
//
// Conventions:
//  - DPMI-style calls answer 0 on success and -1 on failure, as the host's
//    carry flag would.
//  - A protected-mode handler is a selector:offset pair, a real-mode vector a
//    segment:offset pair.  Interrupt handlers of the program are plain
//    functions; the host's wrappers give them a selector:offset entry.
//  - Memory reached through a selector is read and written only through the
//    peek/poke/copy services, never through a plain pointer.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace platform {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;

// Protected-mode interrupt handler address.
struct pm_vector {
    u16 selector = 0;
    u32 offset = 0;
};

// Real-mode interrupt vector.
struct rm_vector {
    u16 segment = 0;
    u16 offset = 0;
};

// A program routine entered from an interrupt vector through a host wrapper.
using interrupt_handler = void (*)();

// Registers for a real-mode interrupt call (DPMI 0300h).
struct rm_registers {
    u32 edi = 0, esi = 0, ebp = 0, ebx = 0, edx = 0, ecx = 0, eax = 0;
    u16 flags = 0, es = 0, ds = 0;
};
constexpr u16 carry_flag = 0x0001;

// DPMI memory information record (handle, size, address), as used by the
// physical address mapping (0800h/0801h) and by 0508h.
struct mem_info {
    u32 handle = 0;
    u32 size = 0;
    u32 address = 0;
};

// DOS time of day (interrupt 21h, AH = 2Ch).
struct dos_time {
    u8 hour = 0, minute = 0, second = 0, hundredths = 0;
};

// A DPMI memory block of the program's heap, as the host allocated it.
struct memory_block {
    u32 handle = 0;
    u32 linear = 0;  // linear address of the block's first byte
    u32 size = 0;    // bytes
};

// Cursor shapes of the console.
enum class cursor_shape { none, normal, solid };

// Flags register bits used by the processor tests.
constexpr u32 eflags_if = 0x00000200;
constexpr u32 eflags_id = 0x00200000;

class backend {
public:
    virtual ~backend() = default;

    // --- x86 port I/O
    virtual u8 inb(u16 port) = 0;
    virtual u16 inw(u16 port) = 0;
    virtual u32 inl(u16 port) = 0;
    virtual void outb(u16 port, u8 value) = 0;
    virtual void outw(u16 port, u16 value) = 0;
    virtual void outl(u16 port, u32 value) = 0;
    // String I/O (REP INSW, REP OUTSW, REP INSD, REP OUTSD): count items
    // between one port and memory, the first item first, one port access
    // per item.
    virtual void insw(u16 port, u16* buffer, u32 count) = 0;
    virtual void outsw(u16 port, const u16* buffer, u32 count) = 0;
    virtual void insl(u16 port, u32* buffer, u32 count) = 0;
    virtual void outsl(u16 port, const u32* buffer, u32 count) = 0;

    // --- processor
    virtual u32 read_eflags() = 0;
    virtual void write_eflags(u32 value) = 0;  // only the ID bit is kept
    virtual void cpuid(u32 leaf, u32 out[4]) = 0;  // EAX, EBX, ECX, EDX
    virtual u64 rdtsc() = 0;
    virtual void disable_interrupts() = 0;     // CLI
    virtual void enable_interrupts() = 0;      // STI
    virtual bool interrupts_enabled() = 0;
    virtual void sgdt(u32* base, u16* limit) = 0;
    virtual u16 str() = 0;

    // --- DPMI: descriptors (0000h, 0001h, 0006h, 0007h, 0008h; LSL)
    virtual int allocate_ldt_descriptors(int count, u16* selector) = 0;
    virtual int free_ldt_descriptor(u16 selector) = 0;
    virtual int get_segment_base(u16 selector, u32* base) = 0;
    virtual int set_segment_base(u16 selector, u32 base) = 0;
    virtual int set_segment_limit(u16 selector, u32 limit) = 0;
    virtual u32 get_segment_limit(u16 selector) = 0;

    // --- DPMI: memory (0800h, 0801h, 0508h, 0600h, 0100h, 0101h)
    virtual int physical_address_mapping(mem_info* info) = 0;
    virtual int free_physical_address_mapping(mem_info* info) = 0;
    // info: handle = memory block, address = page-aligned offset within the
    // block, size = number of pages; physical = first physical page.
    virtual int map_device_in_memory_block(mem_info* info, u32 physical) = 0;
    virtual int lock_linear_region(u32 linear, u32 size) = 0;
    // The heap's DPMI memory block that holds a linear address.
    virtual int find_memory_block(u32 linear, memory_block* out) = 0;
    // Returns the real-mode segment, or -1; *selector receives the block's selector.
    virtual int allocate_dos_memory(u16 paragraphs, u16* selector) = 0;
    virtual int free_dos_memory(u16 selector) = 0;

    // --- DPMI: interrupt vectors (0200h, 0204h, 0205h) and wrappers
    virtual int get_real_mode_vector(u8 vector, rm_vector* out) = 0;
    virtual int get_pm_vector(u8 vector, pm_vector* out) = 0;
    virtual int set_pm_vector(u8 vector, const pm_vector* handler) = 0;
    // An interrupt-return wrapper: saves the interrupted state, runs the
    // routine on a valid stack and returns from the interrupt.
    virtual int make_iret_wrapper(interrupt_handler routine, pm_vector* out) = 0;
    virtual int free_iret_wrapper(const pm_vector* wrapper) = 0;
    // Installs the routine in front of the vector's current handler: every
    // interrupt runs the routine and then passes on to that handler.
    virtual int chain_pm_vector(u8 vector, interrupt_handler routine, pm_vector* installed) = 0;
    // Real-mode interrupt call (0300h): BIOS, DOS and driver services.
    virtual int real_mode_interrupt(u8 vector, rm_registers* regs) = 0;

    // --- memory through a selector
    virtual u8 peekb(u16 selector, u32 offset) = 0;
    virtual u16 peekw(u16 selector, u32 offset) = 0;
    virtual u32 peekl(u16 selector, u32 offset) = 0;
    virtual void pokeb(u16 selector, u32 offset, u8 value) = 0;
    virtual void pokew(u16 selector, u32 offset, u16 value) = 0;
    virtual void pokel(u16 selector, u32 offset, u32 value) = 0;
    virtual void movedata(u16 src_selector, u32 src_offset, u16 dst_selector, u32 dst_offset,
                          u32 length) = 0;

    // --- the runtime's segments and start-up state
    virtual u16 code_selector() = 0;
    virtual u16 data_selector() = 0;
    virtual u16 ds_alias_selector() = 0;  // data alias used by interrupt handlers
    virtual u16 dos_selector() = 0;       // conventional memory, base 0
    virtual u32 program_base_address() = 0;
    virtual void set_near_pointer_flag() = 0;
    virtual bool near_pointer_flag() = 0;
    // Heap blocks for memory whose pages are translated or locked.
    virtual void* heap_alloc(std::size_t size) = 0;
    virtual void heap_free(void* block) = 0;

    // --- time
    virtual u32 processor_clock() = 0;  // the runtime's clock(): 5 counts per BIOS tick
    virtual void get_dos_time(dos_time* out) = 0;
    virtual void sleep_seconds(unsigned seconds) = 0;

    // --- environment
    virtual const char* get_env(const char* name) = 0;
    virtual int set_env(const char* name, const char* value) = 0;

    // --- console
    // Standard output: teletype output at the cursor, scrolling the screen.
    virtual void write_stdout(const char* text, std::size_t length) = 0;
    // Text window services, in 1-based screen columns and rows.
    virtual void window(int left, int top, int right, int bottom) = 0;
    virtual void text_attribute(u8 attribute) = 0;
    virtual u8 get_text_attribute() = 0;
    virtual void clear_window() = 0;
    virtual void goto_xy(int column, int row) = 0;  // window-relative
    virtual int where_x() = 0;
    virtual int where_y() = 0;
    virtual void put_text_window(const char* text, std::size_t length) = 0;  // in the window, current attribute
    virtual int get_cells(int left, int top, int right, int bottom, void* cells) = 0;  // 1 = done
    virtual int put_cells(int left, int top, int right, int bottom, const void* cells) = 0;
    virtual void set_cursor(cursor_shape shape) = 0;
    virtual int screen_columns() = 0;
    virtual int screen_rows() = 0;
    // Keyboard: a key, 0 followed by a scan code for extended keys.
    virtual int get_key() = 0;
    virtual bool key_pressed() = 0;
    // A line of input without its end; false when no line can be had.
    virtual bool read_line(char* buffer, std::size_t capacity) = 0;
    // The same for a secret: the characters are not echoed, only the line
    // end is shown.
    virtual bool read_hidden_line(char* buffer, std::size_t capacity) = 0;
    // Ctrl-C (SIGINT): ignore it, or restore the handling saved before.
    virtual void ignore_ctrl_c() = 0;
    virtual void restore_ctrl_c() = 0;
};

// The process's backend.  Installed once at start; install(nullptr) removes it.
void install(backend* b);
backend* installed();

namespace detail {
extern backend* current;
}

inline backend& be() { return *detail::current; }

// --- free forwarding functions: the names the system code uses
inline u8 inb(u16 port) { return be().inb(port); }
inline u16 inw(u16 port) { return be().inw(port); }
inline u32 inl(u16 port) { return be().inl(port); }
inline void outb(u16 port, u8 v) { be().outb(port, v); }
inline void outw(u16 port, u16 v) { be().outw(port, v); }
inline void outl(u16 port, u32 v) { be().outl(port, v); }
inline void insw(u16 port, u16* b, u32 n) { be().insw(port, b, n); }
inline void outsw(u16 port, const u16* b, u32 n) { be().outsw(port, b, n); }
inline void insl(u16 port, u32* b, u32 n) { be().insl(port, b, n); }
inline void outsl(u16 port, const u32* b, u32 n) { be().outsl(port, b, n); }

inline u32 read_eflags() { return be().read_eflags(); }
inline void write_eflags(u32 v) { be().write_eflags(v); }
inline void cpuid(u32 leaf, u32 out[4]) { be().cpuid(leaf, out); }
inline u64 rdtsc() { return be().rdtsc(); }
inline void disable_interrupts() { be().disable_interrupts(); }
inline void enable_interrupts() { be().enable_interrupts(); }
inline bool interrupts_enabled() { return be().interrupts_enabled(); }
inline void sgdt(u32* base, u16* limit) { be().sgdt(base, limit); }
inline u16 str() { return be().str(); }

inline int allocate_ldt_descriptors(int n, u16* sel) { return be().allocate_ldt_descriptors(n, sel); }
inline int free_ldt_descriptor(u16 sel) { return be().free_ldt_descriptor(sel); }
inline int get_segment_base(u16 sel, u32* base) { return be().get_segment_base(sel, base); }
inline int set_segment_base(u16 sel, u32 base) { return be().set_segment_base(sel, base); }
inline int set_segment_limit(u16 sel, u32 limit) { return be().set_segment_limit(sel, limit); }
inline u32 get_segment_limit(u16 sel) { return be().get_segment_limit(sel); }

inline int physical_address_mapping(mem_info* i) { return be().physical_address_mapping(i); }
inline int free_physical_address_mapping(mem_info* i) { return be().free_physical_address_mapping(i); }
inline int map_device_in_memory_block(mem_info* i, u32 phys) { return be().map_device_in_memory_block(i, phys); }
inline int lock_linear_region(u32 linear, u32 size) { return be().lock_linear_region(linear, size); }
inline int find_memory_block(u32 linear, memory_block* out) { return be().find_memory_block(linear, out); }
inline int allocate_dos_memory(u16 paragraphs, u16* sel) { return be().allocate_dos_memory(paragraphs, sel); }
inline int free_dos_memory(u16 sel) { return be().free_dos_memory(sel); }

inline int get_real_mode_vector(u8 v, rm_vector* out) { return be().get_real_mode_vector(v, out); }
inline int get_pm_vector(u8 v, pm_vector* out) { return be().get_pm_vector(v, out); }
inline int set_pm_vector(u8 v, const pm_vector* h) { return be().set_pm_vector(v, h); }
inline int make_iret_wrapper(interrupt_handler r, pm_vector* out) { return be().make_iret_wrapper(r, out); }
inline int free_iret_wrapper(const pm_vector* w) { return be().free_iret_wrapper(w); }
inline int chain_pm_vector(u8 v, interrupt_handler r, pm_vector* out) { return be().chain_pm_vector(v, r, out); }
inline int real_mode_interrupt(u8 v, rm_registers* r) { return be().real_mode_interrupt(v, r); }

inline u8 peekb(u16 s, u32 o) { return be().peekb(s, o); }
inline u16 peekw(u16 s, u32 o) { return be().peekw(s, o); }
inline u32 peekl(u16 s, u32 o) { return be().peekl(s, o); }
inline void pokeb(u16 s, u32 o, u8 v) { be().pokeb(s, o, v); }
inline void pokew(u16 s, u32 o, u16 v) { be().pokew(s, o, v); }
inline void pokel(u16 s, u32 o, u32 v) { be().pokel(s, o, v); }
inline void movedata(u16 ss, u32 so, u16 ds, u32 dof, u32 n) { be().movedata(ss, so, ds, dof, n); }

inline u16 code_selector() { return be().code_selector(); }
inline u16 data_selector() { return be().data_selector(); }
inline u16 ds_alias_selector() { return be().ds_alias_selector(); }
inline u16 dos_selector() { return be().dos_selector(); }
inline u32 program_base_address() { return be().program_base_address(); }
inline void set_near_pointer_flag() { be().set_near_pointer_flag(); }
inline bool near_pointer_flag() { return be().near_pointer_flag(); }
inline void* heap_alloc(std::size_t n) { return be().heap_alloc(n); }
inline void heap_free(void* p) { be().heap_free(p); }

inline u32 processor_clock() { return be().processor_clock(); }
inline void get_dos_time(dos_time* t) { be().get_dos_time(t); }
inline void sleep_seconds(unsigned s) { be().sleep_seconds(s); }

inline const char* get_env(const char* n) { return be().get_env(n); }
inline int set_env(const char* n, const char* v) { return be().set_env(n, v); }

inline void window(int l, int t, int r, int b) { be().window(l, t, r, b); }
inline void text_attribute(u8 a) { be().text_attribute(a); }
inline u8 get_text_attribute() { return be().get_text_attribute(); }
inline void text_color(int fg) { text_attribute(static_cast<u8>((get_text_attribute() & 0xF0) | (fg & 0x0F))); }
inline void text_background(int bg) { text_attribute(static_cast<u8>((get_text_attribute() & 0x8F) | ((bg & 7) << 4))); }
inline void clear_window() { be().clear_window(); }
inline void goto_xy(int x, int y) { be().goto_xy(x, y); }
inline int where_x() { return be().where_x(); }
inline int where_y() { return be().where_y(); }
inline int get_cells(int l, int t, int r, int b, void* c) { return be().get_cells(l, t, r, b, c); }
inline int put_cells(int l, int t, int r, int b, const void* c) { return be().put_cells(l, t, r, b, c); }
inline void set_cursor(cursor_shape s) { be().set_cursor(s); }
inline int screen_columns() { return be().screen_columns(); }
inline int screen_rows() { return be().screen_rows(); }
inline int get_key() { return be().get_key(); }
inline bool key_pressed() { return be().key_pressed(); }
inline bool read_line(char* b, std::size_t n) { return be().read_line(b, n); }
inline bool read_hidden_line(char* b, std::size_t n) { return be().read_hidden_line(b, n); }
inline void ignore_ctrl_c() { be().ignore_ctrl_c(); }
inline void restore_ctrl_c() { be().restore_ctrl_c(); }

// Formatted output: standard output (the C runtime's printf) and the text
// window (the console's cprintf).  Both format into a bounded buffer first.
int print(const char* format, ...) __attribute__((format(printf, 1, 2)));
int vprint(const char* format, va_list args);
int cprint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void put_string(const char* text);  // standard output, no formatting

}  // namespace platform
