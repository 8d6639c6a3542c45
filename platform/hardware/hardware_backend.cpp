/*
 * Carries out the program's platform calls on a Linux machine: port and processor calls become the
 * matching instructions, descriptors and memory blocks go to a dpmi_host, screen and keys to a
 * text_console. These share conventional_, an anonymous mapping with real low RAM laid over the
 * part used for DOS blocks. For locked pages physical_ supplies the frame and host_ enters it in
 * the page tables. Accesses by selector go through at(), which chooses between the image and the
 * process's own addresses. A missing selector or used-up keys end the run by throwing
 * dos_pc::stop.
 */
#include "platform/hardware/hardware_backend.h"

#include <cpuid.h>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <sys/io.h>
#include <sys/mman.h>
#include <x86intrin.h>

namespace hardware {

namespace {

constexpr u32 page = dos_pc::dpmi_host::page;
constexpr u32 conventional_size = dos_pc::dpmi_host::conventional_size;
// The DOS blocks come from 64 KB to 512 KB: low RAM that the kernel keeps
// out of its allocator and that lies below its real-mode trampoline and the
// extended BIOS data area.
constexpr u32 dos_first_segment = 0x1000;
constexpr u32 dos_paragraphs = 0x7000;
constexpr u32 dos_start = dos_first_segment * 16;
// Exclusive end, 0x8000 * 16 = 0x80000. The dpmi_host's page directory starts at that very
// address, so a larger arena would run into the tables.
constexpr u32 dos_end = (dos_first_segment + dos_paragraphs) * 16;
// The BIOS tick: 65536 periods of the 1.193182 MHz timer.
constexpr u64 bios_tick_ns = 54925439;
// At about 18.2 ticks a second this makes roughly 91 counts a second.
constexpr u32 clock_counts_per_tick = 5;

u32 round_up(u32 v, u32 to) { return (v + to - 1) & ~(to - 1); }
// Linear addresses are 32-bit process addresses, so pointers must fit in 32 bits to survive the
// way there and back.
u32 linear_of(const void* p) { return static_cast<u32>(reinterpret_cast<std::uintptr_t>(p)); }
void* pointer_of(u32 linear) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(linear)); }

u64 monotonic_ns() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<u64>(t.tv_sec) * 1000000000ull + static_cast<u64>(t.tv_nsec);
}

}  // namespace

hardware_backend::hardware_backend() {
    // Anonymous pages start as zeros, and the dpmi_host counts on it: it never clears its page
    // directory, so an entry reads as not present until it is set.
    void* image = mmap(nullptr, conventional_size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (image == MAP_FAILED) throw std::runtime_error("no memory for the conventional-memory image");
    conventional_ = static_cast<u8*>(image);
    std::string why;
    // The range is checked before it is mapped over the image, as DOS blocks are written straight
    // to that RAM.
    if (!physical_memory::plain_ram(dos_start, dos_end, &why) ||
        !physical_.map(dos_start, dos_end - dos_start, conventional_ + dos_start)) {
        // The destructor does not run when a constructor throws, so the image has to be released
        // here.
        munmap(image, conventional_size);
        throw std::runtime_error(why.empty() ? "cannot map low RAM for the DOS blocks through /dev/mem" : why);
    }
    // Built only after the image is in place, because both constructors write into it at once.
    host_ = std::make_unique<dos_pc::dpmi_host>(
        conventional_, dos_pc::host_layout{dos_pc::table_reach::reachable, dos_first_segment, dos_paragraphs});
    console_ = std::make_unique<dos_pc::text_console>(conventional_);
    // Output goes to the terminal as it is written and is not also collected in memory.
    console_->set_capture(false);
    console_->set_echo_to_host(true);
}

hardware_backend::~hardware_backend() {
    // Console and host hold pointers into the image, so they go before it is unmapped. The last
    // munmap also removes the low RAM laid over it.
    console_.reset();
    host_.reset();
    for (auto& w : windows_) physical_memory::unmap(w.second.base, w.second.length);
    munmap(conventional_, conventional_size);
}

// --- ports

u8 hardware_backend::inb(u16 port) { return ::inb(port); }
// Port instructions fault unless the process has been given I/O permission first.
u16 hardware_backend::inw(u16 port) { return ::inw(port); }
u32 hardware_backend::inl(u16 port) { return ::inl(port); }
// The C library takes the value first and the port second, the reverse of this interface.
void hardware_backend::outb(u16 port, u8 value) { ::outb(value, port); }
void hardware_backend::outw(u16 port, u16 value) { ::outw(value, port); }
void hardware_backend::outl(u16 port, u32 value) { ::outl(value, port); }
void hardware_backend::insw(u16 port, u16* buffer, u32 count) { ::insw(port, buffer, count); }
void hardware_backend::outsw(u16 port, const u16* buffer, u32 count) { ::outsw(port, buffer, count); }
// count is in 32-bit units, not bytes: 128 fills a 512-byte buffer.
void hardware_backend::insl(u16 port, u32* buffer, u32 count) { ::insl(port, buffer, count); }
void hardware_backend::outsl(u16 port, const u32* buffer, u32 count) { ::outsl(port, buffer, count); }

// --- processor

u32 hardware_backend::read_eflags() {
    // The processor's interrupt flag is masked out and interrupts_on_ is reported in its place.
    u32 flags = static_cast<u32>(__readeflags()) & ~platform::eflags_if;
    return flags | (interrupts_on_ ? platform::eflags_if : 0);
}

void hardware_backend::write_eflags(u32 value) {
    u32 flags = static_cast<u32>(__readeflags());
    // Only the ID bit is taken from value, the bit programs toggle to test for CPUID; the others
    // keep their current state, the interrupt flag included.
    __writeeflags((flags & ~platform::eflags_id) | (value & platform::eflags_id));
}

void hardware_backend::cpuid(u32 leaf, u32 out[4]) {
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(leaf, a, b, c, d);
    out[0] = a;
    out[1] = b;
    out[2] = c;
    out[3] = d;
}

u64 hardware_backend::rdtsc() { return __rdtsc(); }

void hardware_backend::sgdt(u32* base, u16* limit) {
    *base = host_->gdt_base();
    *limit = 0x00FF;
}

// --- descriptors

int hardware_backend::get_segment_base(u16 selector, u32* base) {
    auto* d = host_->find_descriptor(selector);
    if (!d) return -1;
    *base = d->base;
    return 0;
}

int hardware_backend::set_segment_base(u16 selector, u32 base) {
    auto* d = host_->find_descriptor(selector);
    if (!d) return -1;
    // d points into the host's map, so the next access through an LDT selector uses the new base.
    d->base = base;
    return 0;
}

int hardware_backend::set_segment_limit(u16 selector, u32 limit) {
    auto* d = host_->find_descriptor(selector);
    if (!d) return -1;
    d->limit = limit;
    return 0;
}

u32 hardware_backend::get_segment_limit(u16 selector) {
    auto* d = host_->find_descriptor(selector);
    // A result of 0 can mean a missing selector or a descriptor whose limit is 0.
    return d ? d->limit : 0;
}

// --- DPMI memory

int hardware_backend::physical_address_mapping(platform::mem_info* info) {
    if (info->size == 0) return -1;
    u32 first = info->address & ~(page - 1);
    // The offset in the first page is added before rounding: 0x20 bytes at 0xFEBC1010 map one page
    // from 0xFEBC1000, and the caller gets the mapping's address plus 0x10.
    u32 length = round_up(info->size + (info->address - first), page);
    void* p = physical_.map(first, length);
    if (!p) return -1;
    // Keyed by the page-aligned start, which the release call recovers from the address given out
    // by masking its low bits.
    windows_[linear_of(p)] = window_mapping{p, length};
    info->address = linear_of(p) + (info->address - first);
    return 0;
}

int hardware_backend::free_physical_address_mapping(platform::mem_info* info) {
    auto it = windows_.find(info->address & ~(page - 1));
    if (it == windows_.end()) return -1;
    physical_memory::unmap(it->second.base, it->second.length);
    windows_.erase(it);
    return 0;
}

int hardware_backend::map_device_in_memory_block(platform::mem_info* info, u32 physical) {
    u32 first;
    // The host checks handle, alignment and range first, so a refused request never replaces a
    // page.
    if (host_->device_pages(*info, physical, &first) != 0) return -1;
    // The block's pages are replaced by the device's; they go back with the block.
    return physical_.map(physical, info->size * page, pointer_of(first)) ? 0 : -1;
}

int hardware_backend::lock_linear_region(u32 linear, u32 size) {
    if (size == 0) return 0;
    u32 first = linear & ~(page - 1);
    // Whole pages are locked: 0x20 bytes at 0x1FF0 give first = 0x1000 and a length of 0x2000.
    u32 length = round_up(linear + size - first, page);
    // Comes before the frame lookup: mlock brings the pages into RAM, and a page not yet present
    // has no frame to find.
    if (mlock(pointer_of(first), length) != 0) return -1;
    bool all_found = true;
    host_->lock_region(linear, size, [&](u32 a, u32* frame) {
        *frame = physical_.frame_of(pointer_of(a));
        // One page without a frame does not stop the rest from being entered; the call as a whole
        // then reports -1.
        if (*frame == 0) all_found = false;
        return *frame != 0;
    });
    return all_found ? 0 : -1;
}

void hardware_backend::heap_free(void* block) {
    // Null is ignored, and a pointer the heap did not give has no effect.
    if (block) host_->heap_free(block);
}

// --- vectors

int hardware_backend::get_real_mode_vector(u8 vector, platform::rm_vector* out) {
    // Four bytes a vector, offset before segment, from the start of the image: vector 0x10 is at
    // 0x40.
    const u8* ivt = conventional_ + vector * 4;
    out->offset = static_cast<u16>(ivt[0] | ivt[1] << 8);
    out->segment = static_cast<u16>(ivt[2] | ivt[3] << 8);
    return 0;
}

int hardware_backend::get_pm_vector(u8, platform::pm_vector* out) {
    *out = platform::pm_vector{};
    return 0;
}

int hardware_backend::real_mode_interrupt(u8 vector, platform::rm_registers* regs) {
    // Programs are told there is no expanded-memory manager and no Windows; only the time of day
    // is looked up, when asked for.
    dos_pc::dos_facts facts{dos_pc::emm386_state::absent, dos_pc::windows_state::none,
                            [this] { return time_of_day(); }};
    return dos_pc::real_mode_service(vector, regs, *console_, facts);
}

// --- memory through selectors

volatile u8* hardware_backend::at(u16 selector, u32 offset, u32 width) {
    u32 linear;
    if (!host_->linear(selector, offset, &linear))
        throw dos_pc::stop("access through an invalid selector " + std::to_string(selector));
    // The whole access must fit in the image, and subtracting first keeps the test from
    // overflowing: 4 bytes at 0x10FFFC are the last that do. Other linear addresses are used as
    // process pointers, as for heap blocks and device windows.
    if (linear < conventional_size && conventional_size - linear >= width) return conventional_ + linear;
    return static_cast<volatile u8*>(pointer_of(linear));
}

u8 hardware_backend::peekb(u16 s, u32 o) { return *at(s, o, 1); }
// Volatile keeps the compiler from dropping or merging accesses, which matters when the address is
// a device register.
u16 hardware_backend::peekw(u16 s, u32 o) { return *reinterpret_cast<volatile u16*>(at(s, o, 2)); }
u32 hardware_backend::peekl(u16 s, u32 o) { return *reinterpret_cast<volatile u32*>(at(s, o, 4)); }
void hardware_backend::pokeb(u16 s, u32 o, u8 v) { *at(s, o, 1) = v; }
void hardware_backend::pokew(u16 s, u32 o, u16 v) { *reinterpret_cast<volatile u16*>(at(s, o, 2)) = v; }
void hardware_backend::pokel(u16 s, u32 o, u32 v) { *reinterpret_cast<volatile u32*>(at(s, o, 4)) = v; }

void hardware_backend::movedata(u16 ss, u32 so, u16 ds, u32 dof, u32 n) {
    // Returns before the selectors are looked up, so an empty move never throws.
    if (n == 0) return;
    volatile u8* from = at(ss, so, n);
    volatile u8* to = at(ds, dof, n);
    // memmove, since two selectors can name overlapping memory.
    std::memmove(const_cast<u8*>(to), const_cast<u8*>(from), n);
}

// --- time

u32 hardware_backend::processor_clock() {
    // Dividing first makes the clock jump by 5 at each tick, as one driven by the BIOS tick does:
    // 200 ms is 3 whole ticks, so 15.
    return static_cast<u32>(monotonic_ns() / bios_tick_ns * clock_counts_per_tick);
}

platform::dos_time hardware_backend::time_of_day() const {
    timespec t{};
    clock_gettime(CLOCK_REALTIME, &t);
    std::tm local{};
    localtime_r(&t.tv_sec, &local);
    platform::dos_time d;
    d.hour = static_cast<u8>(local.tm_hour);
    d.minute = static_cast<u8>(local.tm_min);
    d.second = static_cast<u8>(local.tm_sec);
    // Ten million nanoseconds to a hundredth: 987654321 gives 98.
    d.hundredths = static_cast<u8>(t.tv_nsec / 10000000);
    return d;
}

void hardware_backend::get_dos_time(platform::dos_time* out) { *out = time_of_day(); }

void hardware_backend::sleep_seconds(unsigned seconds) {
    timespec t{static_cast<time_t>(seconds), 0};
    // A signal cuts nanosleep short and leaves the remaining time in t, so the loop sleeps just
    // the rest.
    while (nanosleep(&t, &t) != 0) {
    }
}

// --- environment

const char* hardware_backend::get_env(const char* name) { return name ? std::getenv(name) : nullptr; }

int hardware_backend::set_env(const char* name, const char* value) {
    if (!name || !value) return -1;
    return setenv(name, value, 1) == 0 ? 0 : -1;
}

// --- keyboard

int hardware_backend::get_key() {
    // An extended key takes two calls: 0 first, then its scan code.
    int k = console_->next_key();
    if (k < 0) throw dos_pc::stop("the program waits for a key and the key script is used up");
    return k;
}

bool hardware_backend::read_line(char* buffer, std::size_t capacity) {
    // The console always writes a terminator, so a buffer without room for one byte is refused.
    // That gives false, while used-up keys throw.
    if (!buffer || capacity == 0) return false;
    if (!console_->read_line(buffer, capacity, true))
        throw dos_pc::stop("the program waits for a line and the key script is used up");
    return true;
}

bool hardware_backend::read_hidden_line(char* buffer, std::size_t capacity) {
    if (!buffer || capacity == 0) return false;
    // Without echo the typed characters stay off the screen, but the closing new line is still
    // written.
    if (!console_->read_line(buffer, capacity, false))
        throw dos_pc::stop("the program waits for a line and the key script is used up");
    return true;
}

void hardware_backend::ignore_ctrl_c() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    // There is room for one earlier action, so call restore_ctrl_c before ignoring again. The flag
    // is set only if the old action was really saved.
    sigint_saved_ = sigaction(SIGINT, &ignore, &saved_sigint_) == 0;
}

void hardware_backend::restore_ctrl_c() {
    if (sigint_saved_) sigaction(SIGINT, &saved_sigint_, nullptr);
    // Makes a second restore do nothing.
    sigint_saved_ = false;
}

}  // namespace hardware
