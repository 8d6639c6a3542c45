/*
 * Runs the simulated PC around one virtual clock: sleeping moves the clock in slices, due events
 * fire, and pending interrupts are delivered between slices through a table of protected-mode
 * vectors. A vector leads to the built-in BIOS handler, to a registered wrapper or, failing both,
 * is counted as wild. Linear addresses are resolved through conventional memory, physical mappings
 * and device pages before they are taken as plain host pointers. Locked pages get simulated
 * physical frames. Many host calls first ask a fault switch whether they must fail, and then
 * answer -1 or null.
 */
#include "sim/machine.h"

#include <cstring>
#include <sys/mman.h>

#include <nlohmann/json.hpp>

#include "sim/backend.h"

namespace sim {

namespace {

constexpr u32 page = memory_bus::page_size;
constexpr u32 dos_first_segment = 0x1000;
constexpr u32 frame_pool = 0x01000000;    // program frames from 16 MB
constexpr u32 frame_count = 16384;        // 64 MB of frames
constexpr u32 scatter_stride = 5;         // consecutive pages never adjacent

// The boundary must be a power of two: 0x1001 rounded to 0x1000 gives 0x2000, and exact multiples
// stay as they are.
u32 round_up(u32 v, u32 to) { return (v + to - 1) & ~(to - 1); }

void put32(u8* p, u32 v) { std::memcpy(p, &v, 4); }

dos_pc::host_layout layout_of(const machine_config& c) {
    return dos_pc::host_layout{c.tables, dos_first_segment, c.dos_free_paragraphs};
}

}  // namespace

machine::machine(machine_config config)
    : config_(std::move(config)), host_(memory_.conventional(), layout_of(config_)) {
    backend_ = std::make_unique<sim_backend>(*this);
    eflags_id = 0;
    // A vector nobody hooked has its own number as offset; dispatch recognises the BIOS default by
    // exactly that.
    for (int v = 0; v < 256; ++v) pm_vectors_[v] = platform::pm_vector{bios_sel, static_cast<u32>(v)};
    pic_.set_masks(config_.pic_master_mask, config_.pic_slave_mask);
    pic_.on_change = [this] { activity_ = true; };

    u8* conv = memory_.conventional();
    // Interrupt 67h is hooked only by an expanded-memory manager.
    if (config_.emm386 != emm386_state::absent) {
        // A real-mode vector is stored low byte first, offset before segment, so these bytes read
        // C800:1234.
        conv[0x67 * 4] = 0x34;
        conv[0x67 * 4 + 1] = 0x12;
        conv[0x67 * 4 + 2] = 0x00;
        conv[0x67 * 4 + 3] = 0xC8;
    }
    console_.push_keys(config_.keys);
    schedule_tick();
}

void machine::log_event(nlohmann::json e) { log_.add(std::move(e), clock_.now()); }

machine::~machine() {
    // Mappings the program never unmapped still hold reserved address space.
    for (auto& m : mappings_) munmap(m.second.reservation, m.second.reserved);
}

// --- time

u64 machine::short_of_event(u64 cost) const {
    // Trims a cost so that the clock stops 1 ns before the next event: at 100 with an event at
    // 150, a cost of 80 becomes 49. When the event is only 1 ns away the full cost is returned, or
    // time would stop moving.
    u64 next = clock_.next_event();
    if (next > clock_.now() + 1 && clock_.now() + cost >= next) return next - 1 - clock_.now();
    return cost;
}

void machine::over_time() {
    const std::string text =
        "the run passed its virtual time limit of " + std::to_string(config_.max_virtual_ns / ns_per_s) + " s";
    if (over_time_ending_) over_time_ending_(text);
    // Only the first call throws. Later ones return, so cleanup that spends more virtual time
    // after the stop is not thrown out of again.
    if (over_time_thrown_) return;
    over_time_thrown_ = true;
    throw stop(text);
}

void machine::sleep(u64 ns) {
    // The end is fixed beforehand and the rest worked out anew each round, because a delivered
    // handler may use up time itself. The slice cap must not be 0, or the clock would never get
    // there.
    u64 until = clock_.now() + ns;
    while (clock_.now() < until) {
        u64 left = until - clock_.now();
        clock_.advance(left < config_.poll_cap_ns ? left : config_.poll_cap_ns);
        if (if_ && depth_ == 0 && pic_.interrupt_pending()) deliver();
    }
    activity_ = true;
}

void machine::schedule_tick() {
    // Tick edges are events, so a program polling the tick sees each edge at
    // its exact instant.
    u64 next = (bios_ticks_since_start() + 1) * config_.bios_tick_ns;
    // The event books its own successor. Each edge is a multiple of the tick length counted from
    // the start, so rounding does not add up over a long run.
    clock_.schedule_at(next, [this] {
        u8* bda = memory_.conventional() + 0x46C;
        u32 ticks;
        std::memcpy(&ticks, bda, 4);
        put32(bda, ticks + 1);
        schedule_tick();
    });
}

void machine::take_tsc_rate() const {
    // The whole-number rates stay 0 unless they are exact. 2.5 counts per ns gives 2500 MHz but no
    // whole rate per ns; 3 gives 3000 and 3. A rate that is not a whole number of MHz leaves both
    // at 0.
    tsc_rate_ = config_.tsc_per_ns;
    tsc_per_ns_whole_ = tsc_mhz_ = 0;
    const double mhz = config_.tsc_per_ns * 1000;
    if (!(mhz >= 1 && mhz < 1e9) || mhz != static_cast<double>(static_cast<u64>(mhz))) return;
    tsc_mhz_ = static_cast<u64>(mhz);
    if (tsc_mhz_ % 1000 == 0) tsc_per_ns_whole_ = tsc_mhz_ / 1000;
}

u32 machine::bios_ticks_since_start() const { return static_cast<u32>(clock_.now() / config_.bios_tick_ns); }

platform::dos_time machine::time_of_day() const {
    // DOS keeps the time in BIOS ticks: it moves once per tick.
    u64 t = config_.start_time_ns + bios_ticks_since_start() * config_.bios_tick_ns;
    // Hundredths of a second since midnight, wrapping after 24 hours. 4530050 splits into 12
    // hours, 35 minutes, 0 seconds and 50 hundredths.
    u64 day_cs = (t / (10 * ns_per_ms)) % (24ull * 3600 * 100);
    platform::dos_time d;
    d.hour = static_cast<u8>(day_cs / 360000);
    d.minute = static_cast<u8>(day_cs / 6000 % 60);
    d.second = static_cast<u8>(day_cs / 100 % 60);
    d.hundredths = static_cast<u8>(day_cs % 100);
    return d;
}

// --- interrupts

void machine::set_interrupt_flag(bool on) {
    if (on != if_) activity_ = true;
    if_ = on;
}

void machine::deliver() {
    // Handlers run one after another, not nested: invoke raises the depth, so a handler that turns
    // interrupts on again still gets no second one delivered inside it. The flag is tested each
    // round because invoke puts it back.
    while (if_ && depth_ == 0 && pic_.interrupt_pending()) {
        int v = pic_.acknowledge();
        if (v < 0) return;
        ++delivered_;
        invoke(static_cast<u8>(v));
    }
}

void machine::invoke(u8 vector) {
    bool saved = if_;
    if_ = false;
    ++depth_;
    dispatch(pm_vectors_[vector], vector);
    --depth_;
    if_ = saved;  // IRET restores the flags
    activity_ = true;
}

void machine::dispatch(const platform::pm_vector& h, u8 vector) {
    if (h.selector == bios_sel && h.offset == vector) {
        bios_handler(vector);
        return;
    }
    if (h.selector == wrapper_sel && h.offset >= 1 && h.offset <= handlers_.size()) {
        const handler_entry& e = handlers_[h.offset - 1];
        if (e.live) {
            // Copied before the call, since the routine may add or free wrappers; nothing is read
            // through the entry afterwards.
            platform::pm_vector previous = e.previous;
            bool chained = e.chained;
            e.routine();
            // The older handler runs after the new one. The chain ends at the BIOS, at a wrapper
            // that was not chained, or as a wild interrupt.
            if (chained) dispatch(previous, vector);
            return;
        }
    }
    ++wild_interrupts_;
    log_event({{"event", "wild_interrupt"}, {"vector", vector}, {"selector", h.selector}, {"offset", h.offset}});
}

void machine::bios_handler(u8 vector) {
    // Vectors 08h-0Fh are IRQ 0-7 and 70h-77h are IRQ 8-15, so 76h gives 14. Other vectors do
    // nothing here.
    int irq = vector >= 0x08 && vector <= 0x0F ? vector - 0x08 : vector >= 0x70 && vector <= 0x77 ? vector - 0x70 + 8 : -1;
    if (irq < 0) return;
    // IR7 of either controller may be spurious: the BIOS looks at the
    // controller's in-service bit, acknowledges nothing for a spurious IRQ 7
    // and only the master's cascade for a spurious IRQ 15.
    const i8259& chip = irq < 8 ? pic_.master() : pic_.slave();
    if ((irq & 7) == 7 && !(chip.isr & 0x80)) {
        if (irq == 15) pic_.bios_eoi(7);
        return;
    }
    pic_.bios_eoi(irq);
}

void machine::set_pm_vector(u8 v, const platform::pm_vector& h) {
    pm_vectors_[v] = h;
    activity_ = true;
}

int machine::make_wrapper(platform::interrupt_handler routine, platform::pm_vector* out) {
    if (faults_.wrapper.trip() || !routine) return -1;
    // The offset handed out is the entry's position counted from 1, which leaves 0 invalid.
    handlers_.push_back(handler_entry{true, false, routine, {}});
    *out = platform::pm_vector{wrapper_sel, static_cast<u32>(handlers_.size())};
    return 0;
}

int machine::free_wrapper(const platform::pm_vector* w) {
    if (!w || w->selector != wrapper_sel || w->offset < 1 || w->offset > handlers_.size()) return -1;
    handler_entry& e = handlers_[w->offset - 1];
    if (!e.live || e.chained) return -1;
    // The entry is only marked dead, because removing it would shift the offsets of later
    // wrappers. A vector still pointing here counts as wild; a second free answers -1.
    e.live = false;
    return 0;
}

int machine::chain_vector(u8 v, platform::interrupt_handler routine, platform::pm_vector* out) {
    if (faults_.chain.trip() || !routine) return -1;
    // The current vector has to be saved before it is replaced below, or the chain would lead back
    // to itself.
    handlers_.push_back(handler_entry{true, true, routine, pm_vectors_[v]});
    platform::pm_vector entry{wrapper_sel, static_cast<u32>(handlers_.size())};
    set_pm_vector(v, entry);
    if (out) *out = entry;
    return 0;
}

int machine::real_mode_interrupt(u8 v, platform::rm_registers* r) {
    dos_pc::dos_facts facts{config_.emm386, config_.windows, [this] { return time_of_day(); }};
    return dos_pc::real_mode_service(v, r, console_, facts);
}

// --- descriptors and memory through selectors

int machine::allocate_ldt(int count, u16* sel) {
    if (faults_.ldt.trip()) return -1;
    return host_.allocate_ldt(count, sel);
}

int machine::free_ldt(u16 sel) { return host_.free_ldt(sel); }

u32 machine::read_linear(u32 linear, int width) {
    // Starts at zero so that a read of one or two bytes comes back zero-extended.
    u32 v = 0;
    if (linear < memory_bus::conventional_size) {
        std::memcpy(&v, memory_.conventional() + linear, static_cast<std::size_t>(width));
        return v;
    }
    if (!mappings_.empty()) {
        // The first mapping above the address is found, then the one before it is the only
        // candidate. With 0x2000 bytes reserved at 0x50000000, address 0x50001004 reads the
        // mapping's physical base plus 0x1004.
        auto it = mappings_.upper_bound(linear);
        if (it != mappings_.begin()) {
            --it;
            if (linear - it->first < it->second.reserved)
                return memory_.read_sized(it->second.physical + (linear - it->first), width);
        }
    }
    if (!device_pages_.empty()) {
        auto it = device_pages_.find(linear & ~(page - 1));
        if (it != device_pages_.end()) return memory_.read_sized(it->second + (linear & (page - 1)), width);
    }
    // What is left is the program's own memory, where the linear address is the host pointer
    // itself; it must therefore fit in 32 bits.
    std::memcpy(&v, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(linear)), static_cast<std::size_t>(width));
    return v;
}

void machine::write_linear(u32 linear, int width, u32 value) {
    activity_ = true;
    if (linear < memory_bus::conventional_size) {
        std::memcpy(memory_.conventional() + linear, &value, static_cast<std::size_t>(width));
        return;
    }
    // The same search order as in read_linear; the two must agree, or a write would land elsewhere
    // than the read that follows it.
    if (!mappings_.empty()) {
        auto it = mappings_.upper_bound(linear);
        if (it != mappings_.begin()) {
            --it;
            if (linear - it->first < it->second.reserved) {
                memory_.write_sized(it->second.physical + (linear - it->first), width, value);
                return;
            }
        }
    }
    if (!device_pages_.empty()) {
        auto it = device_pages_.find(linear & ~(page - 1));
        if (it != device_pages_.end()) {
            memory_.write_sized(it->second + (linear & (page - 1)), width, value);
            return;
        }
    }
    std::memcpy(reinterpret_cast<void*>(static_cast<std::uintptr_t>(linear)), &value, static_cast<std::size_t>(width));
}

int machine::map_physical(platform::mem_info* info) {
    if (faults_.mapping.trip() || info->size == 0) return -1;
    // Whole pages are mapped and the offset is added back at the end: 0xFEB00080 with size 0x80
    // reserves one page for 0xFEB00000 and answers its linear address plus 0x80.
    u32 first = info->address & ~(page - 1);
    u32 length = round_up(info->size + (info->address - first), page);
    // Reserve linear space nobody else uses; touching it by plain pointer faults.
    void* r = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (r == MAP_FAILED) return -1;
    u32 linear = static_cast<u32>(reinterpret_cast<std::uintptr_t>(r));
    mappings_[linear] = mapping{first, info->size, r, length};
    info->address = linear + (info->address - first);
    log_event({{"event", "dpmi_map"}, {"physical", first}, {"size", info->size}});
    return 0;
}

int machine::unmap_physical(platform::mem_info* info) {
    // Any address in the mapping's first page finds it, so the unaligned address map_physical
    // returned works. One in a later page answers -1.
    u32 linear = info->address & ~(page - 1);
    auto it = mappings_.find(linear);
    if (it == mappings_.end()) return -1;
    munmap(it->second.reservation, it->second.reserved);
    log_event({{"event", "dpmi_unmap"}, {"physical", it->second.physical}});
    mappings_.erase(it);
    return 0;
}

int machine::map_device_pages(platform::mem_info* info, u32 physical) {
    if (faults_.map_device.trip()) return -1;
    u32 first;
    if (host_.device_pages(*info, physical, &first) != 0) return -1;
    // The size counts pages here, not bytes as in map_physical.
    for (u32 i = 0; i < info->size; ++i) device_pages_[first + i * page] = physical + i * page;
    log_event({{"event", "dpmi_map_device"}, {"physical", physical}, {"pages", info->size}});
    return 0;
}

void* machine::heap_alloc(std::size_t size) {
    if (faults_.heap.trip()) return nullptr;
    void* p = host_.heap_alloc(size);
    if (const auto* block = host_.block_of(p))
        memory_.add_host_range(static_cast<u32>(reinterpret_cast<std::uintptr_t>(block->base)), block->length);
    return p;
}

void machine::heap_free(void* p) {
    if (!p) return;
    const auto* block = host_.block_of(p);
    if (!block) {
        violations_.push_back("heap_free of an unknown block");
        return;
    }
    // Everything tied to the block's address range goes before the block itself is freed. A device
    // page left behind would redirect accesses to a later block at the same address.
    u32 base = static_cast<u32>(reinterpret_cast<std::uintptr_t>(block->base));
    for (auto d = device_pages_.begin(); d != device_pages_.end();) {
        if (d->first >= base && d->first < base + block->length) {
            violations_.push_back("heap block freed with device memory mapped into it");
            d = device_pages_.erase(d);
        } else {
            ++d;
        }
    }
    // The pages go back to the host: their frames too.
    for (u32 a = base; a < base + block->length; a += page) memory_.clear_frame(a);
    memory_.remove_host_range(base);
    host_.heap_free(p);
}

int machine::find_block(u32 linear, platform::memory_block* out) { return host_.find_block(linear, out); }

int machine::dos_alloc(u16 paragraphs, u16* selector) {
    if (faults_.dos_alloc.trip()) return -1;
    return host_.dos_alloc(paragraphs, selector);
}

int machine::dos_free(u16 selector) { return host_.dos_free(selector); }

// --- frames of locked pages

u32 machine::next_frame() {
    if (frames_given_ >= frame_count) throw stop("simulated DPMI host: out of physical frames");
    u32 k = frames_given_++;
    u32 index = k;
    if (config_.frames == frame_layout::scattered) {
        // Runs of run_pages adjacent frames; consecutive runs never adjacent.
        const u32 n = std::max<u32>(1, config_.run_pages);
        const u32 runs = frame_count / n;
        // A run count divisible by 5 would bring stride 5 back to run 0 early, so 7 is taken then.
        // With runs of 4 pages there are 4096 runs and the stride is 5: pages 0-3 get frames 0-3,
        // page 4 gets frame 20.
        const u32 stride = runs % scatter_stride ? scatter_stride : scatter_stride + 2;
        index = ((k / n) * stride % runs) * n + k % n;
    }
    return frame_pool + index * page;
}

int machine::lock_region(u32 linear, u32 size) {
    if (faults_.lock.trip()) return -1;
    host_.lock_region(linear, size, [this](u32 a, u32* frame) {
        // A page that already has a frame keeps it, so locking it again does not change its
        // physical address.
        if (memory_.frame_of(a, frame)) return false;
        *frame = next_frame();
        memory_.set_frame(a, *frame);
        return true;
    });
    activity_ = true;
    return 0;
}

u32 machine::frame_of(u32 linear) const {
    u32 frame;
    // 0 means the page has no frame; next_frame starts at 16 MB, so it never hands out 0. The
    // offset within the page is not added.
    return memory_.frame_of(linear & ~(page - 1), &frame) ? frame : 0;
}

const char* machine::get_env(const std::string& name) const {
    auto it = config_.environment.find(name);
    // The text belongs to the configuration; callers must not free it. An unset name gives null, a
    // name set to nothing an empty string.
    return it == config_.environment.end() ? nullptr : it->second.c_str();
}

}  // namespace sim
