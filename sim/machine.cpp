#include "sim/machine.h"

#include <cstring>
#include <sys/mman.h>

#include "sim/backend.h"

namespace sim {

namespace {

constexpr u32 page = memory_bus::page_size;
constexpr u32 dos_first_segment = 0x1000;
constexpr u32 tables_area = 0x80000;      // page directory, then page tables
constexpr u32 tables_end = 0x9E000;
constexpr u32 gdt_low = 0x9E000;
constexpr u32 tss_low = 0x9F000;
constexpr u32 frame_pool = 0x01000000;    // program frames from 16 MB
constexpr u32 frame_count = 16384;        // 64 MB of frames
constexpr u32 scatter_stride = 5;         // consecutive pages never adjacent
constexpr u32 pte_present_rw = 0x007;     // present, writable, user

u32 round_up(u32 v, u32 to) { return (v + to - 1) & ~(to - 1); }

void put32(u8* p, u32 v) { std::memcpy(p, &v, 4); }

}  // namespace

machine::machine(machine_config config) : config_(std::move(config)) {
    backend_ = std::make_unique<sim_backend>(*this);
    eflags_id = 0;
    descriptors_[code_sel] = {0, 0x7FFFFFFF};
    descriptors_[data_sel] = {0, 0x7FFFFFFF};
    descriptors_[alias_sel] = {0, 0x7FFFFFFF};
    descriptors_[dos_sel] = {0, 0x10FFEF};
    for (int v = 0; v < 256; ++v) pm_vectors_[v] = platform::pm_vector{bios_sel, static_cast<u32>(v)};
    pic_.set_masks(config_.pic_master_mask, config_.pic_slave_mask);
    pic_.on_change = [this] { activity_ = true; };

    u8* conv = memory_.conventional();
    // Interrupt 67h is hooked only by an expanded-memory manager.
    if (config_.emm386 != emm386_state::absent) {
        conv[0x67 * 4] = 0x34;
        conv[0x67 * 4 + 1] = 0x12;
        conv[0x67 * 4 + 2] = 0x00;
        conv[0x67 * 4 + 3] = 0xC8;
    }
    build_tables();
    console_.push_keys(config_.keys);
    schedule_tick();
}

machine::~machine() {
    for (auto& m : mappings_) munmap(m.second.reservation, m.second.reserved);
    for (auto& h : heap_) munmap(h.second.base, h.second.length);
}

// --- time

u64 machine::short_of_event(u64 cost) const {
    u64 next = clock_.next_event();
    if (next > clock_.now() + 1 && clock_.now() + cost >= next) return next - 1 - clock_.now();
    return cost;
}

void machine::over_time() const {
    throw stop("the run passed its virtual time limit of " + std::to_string(config_.max_virtual_ns / ns_per_s) + " s");
}

void machine::sleep(u64 ns) {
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
    clock_.schedule_at(next, [this] {
        u8* bda = memory_.conventional() + 0x46C;
        u32 ticks;
        std::memcpy(&ticks, bda, 4);
        put32(bda, ticks + 1);
        schedule_tick();
    });
}

u64 machine::tsc() const {
    return config_.tsc_start + static_cast<u64>(static_cast<double>(clock_.now()) * config_.tsc_per_ns);
}

u32 machine::bios_ticks_since_start() const { return static_cast<u32>(clock_.now() / config_.bios_tick_ns); }

platform::dos_time machine::time_of_day() const {
    // DOS keeps the time in BIOS ticks: it moves once per tick.
    u64 t = config_.start_time_ns + bios_ticks_since_start() * config_.bios_tick_ns;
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
            platform::pm_vector previous = e.previous;
            bool chained = e.chained;
            e.routine();
            if (chained) dispatch(previous, vector);
            return;
        }
    }
    ++wild_interrupts_;
    log_event({{"event", "wild_interrupt"}, {"vector", vector}, {"selector", h.selector}, {"offset", h.offset}});
}

void machine::bios_handler(u8 vector) {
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
    handlers_.push_back(handler_entry{true, false, routine, {}});
    *out = platform::pm_vector{wrapper_sel, static_cast<u32>(handlers_.size())};
    return 0;
}

int machine::free_wrapper(const platform::pm_vector* w) {
    if (!w || w->selector != wrapper_sel || w->offset < 1 || w->offset > handlers_.size()) return -1;
    handler_entry& e = handlers_[w->offset - 1];
    if (!e.live || e.chained) return -1;
    e.live = false;
    return 0;
}

int machine::chain_vector(u8 v, platform::interrupt_handler routine, platform::pm_vector* out) {
    if (faults_.chain.trip() || !routine) return -1;
    handlers_.push_back(handler_entry{true, true, routine, pm_vectors_[v]});
    platform::pm_vector entry{wrapper_sel, static_cast<u32>(handlers_.size())};
    set_pm_vector(v, entry);
    if (out) *out = entry;
    return 0;
}

int machine::real_mode_interrupt(u8 v, platform::rm_registers* r) {
    auto ah = [&] { return static_cast<u8>(r->eax >> 8); };
    auto set_ax = [&](u16 ax) { r->eax = (r->eax & 0xFFFF0000u) | ax; };
    auto set_bx = [&](u16 bx) { r->ebx = (r->ebx & 0xFFFF0000u) | bx; };
    auto set_dx = [&](u16 dx) { r->edx = (r->edx & 0xFFFF0000u) | dx; };
    auto set_cx = [&](u16 cx) { r->ecx = (r->ecx & 0xFFFF0000u) | cx; };
    r->flags &= static_cast<u16>(~platform::carry_flag);
    switch (v) {
    case 0x10:
        switch (ah()) {
        case 0x00: console_.set_mode(static_cast<u8>(r->eax & 0x7F)); break;
        case 0x01: break;
        case 0x02: console_.set_cursor((r->edx >> 8) & 0xFF, r->edx & 0xFF); break;
        case 0x03:
            set_dx(static_cast<u16>(console_.cursor_row() << 8 | console_.cursor_col()));
            set_cx(console_.cursor_shape() == 2 ? 0x0007 : console_.cursor_shape() == 0 ? 0x2000 : 0x0607);
            break;
        case 0x0F:
            set_ax(static_cast<u16>(text_console::columns << 8 | console_.mode()));
            set_bx(static_cast<u16>(r->ebx & 0x00FF));
            break;
        default: break;
        }
        return 0;
    case 0x21:
        if ((r->eax & 0xFFFF) == 0x3306) {
            set_bx(config_.windows == windows_state::nt ? 0x3205 : 0x1606);
            return 0;
        }
        if (ah() == 0x2C) {
            platform::dos_time t = time_of_day();
            set_cx(static_cast<u16>(t.hour << 8 | t.minute));
            set_dx(static_cast<u16>(t.second << 8 | t.hundredths));
            return 0;
        }
        if (ah() == 0x30) {
            set_ax(0x1606);
            return 0;
        }
        r->flags |= platform::carry_flag;
        return 0;
    case 0x2F:
        if ((r->eax & 0xFFFF) == 0x1600) set_ax(config_.windows == windows_state::enhanced ? 0x0004 : 0x0000);
        return 0;
    case 0x67:
        if (config_.emm386 == emm386_state::absent) return 0;  // no handler: nothing answers
        if ((r->eax & 0xFFFF) == 0xFFA5) set_ax(config_.emm386 == emm386_state::loaded ? 0x845A : 0x0084);
        return 0;
    default: return 0;
    }
}

// --- descriptors and memory through selectors

machine::descriptor* machine::find_descriptor(u16 sel) {
    auto it = descriptors_.find(sel);
    return it == descriptors_.end() ? nullptr : &it->second;
}

int machine::allocate_ldt(int count, u16* sel) {
    if (faults_.ldt.trip() || count < 1) return -1;
    u16 first = next_ldt_;
    for (int i = 0; i < count; ++i) {
        descriptors_[next_ldt_] = {0, 0};
        next_ldt_ = static_cast<u16>(next_ldt_ + 8);
    }
    *sel = first;
    return 0;
}

int machine::free_ldt(u16 sel) {
    if (sel < 0x0100 || !descriptors_.erase(sel)) return -1;
    return 0;
}

u32 machine::read_linear(u32 linear, int width) {
    u32 v = 0;
    if (linear < memory_bus::conventional_size) {
        std::memcpy(&v, memory_.conventional() + linear, static_cast<std::size_t>(width));
        return v;
    }
    if (!mappings_.empty()) {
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
    std::memcpy(&v, reinterpret_cast<const void*>(static_cast<std::uintptr_t>(linear)), static_cast<std::size_t>(width));
    return v;
}

void machine::write_linear(u32 linear, int width, u32 value) {
    activity_ = true;
    if (linear < memory_bus::conventional_size) {
        std::memcpy(memory_.conventional() + linear, &value, static_cast<std::size_t>(width));
        return;
    }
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
    heap_block* block = nullptr;
    for (auto& h : heap_)
        if (h.second.handle == info->handle) block = &h.second;
    if (!block || (info->address & (page - 1)) || (physical & (page - 1))) return -1;
    u32 base = static_cast<u32>(reinterpret_cast<std::uintptr_t>(block->base));
    if (info->address + info->size * page > block->length) return -1;
    for (u32 i = 0; i < info->size; ++i) {
        u32 linear = base + info->address + i * page;
        device_pages_[linear] = physical + i * page;
        // The host's page tables show the device page from now on.
        if (page_directory_ < 0x100000) {
            u32 pde;
            std::memcpy(&pde, memory_.conventional() + page_directory_ + (linear >> 22) * 4, 4);
            if (pde & 1)
                put32(memory_.conventional() + (pde & ~(page - 1)) + ((linear >> 12) & 0x3FF) * 4,
                      (physical + i * page) | pte_present_rw);
        }
    }
    log_event({{"event", "dpmi_map_device"}, {"physical", physical}, {"pages", info->size}});
    return 0;
}

void* machine::heap_alloc(std::size_t size) {
    if (faults_.heap.trip()) return nullptr;
    // Each block has pages of its own, and like a heap block it does not
    // start on a page boundary.
    constexpr u32 header = 16;
    u32 length = round_up(static_cast<u32>(size) + header, page);
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    u32 linear = static_cast<u32>(reinterpret_cast<std::uintptr_t>(base));
    heap_[linear + header] = heap_block{next_handle_++, static_cast<u32>(size), base, length};
    memory_.add_host_range(linear, length);
    return static_cast<u8*>(base) + header;
}

void machine::heap_free(void* p) {
    if (!p) return;
    u32 linear = static_cast<u32>(reinterpret_cast<std::uintptr_t>(p));
    auto it = heap_.find(linear);
    if (it == heap_.end()) {
        violations_.push_back("heap_free of an unknown block");
        return;
    }
    u32 base = static_cast<u32>(reinterpret_cast<std::uintptr_t>(it->second.base));
    for (auto d = device_pages_.begin(); d != device_pages_.end();) {
        if (d->first >= base && d->first < base + it->second.length) {
            violations_.push_back("heap block freed with device memory mapped into it");
            d = device_pages_.erase(d);
        } else {
            ++d;
        }
    }
    // The pages go back to the host: their frames and page-table entries too.
    for (u32 a = base; a < base + it->second.length; a += page) {
        u32 frame;
        if (!memory_.frame_of(a, &frame)) continue;
        memory_.clear_frame(a);
        if (page_directory_ < 0x100000) {
            u32 pde;
            std::memcpy(&pde, memory_.conventional() + page_directory_ + (a >> 22) * 4, 4);
            if (pde & 1) put32(memory_.conventional() + (pde & ~(page - 1)) + ((a >> 12) & 0x3FF) * 4, 0);
        }
    }
    memory_.remove_host_range(base);
    munmap(it->second.base, it->second.length);
    heap_.erase(it);
}

int machine::find_block(u32 linear, platform::memory_block* out) {
    for (auto& h : heap_) {
        u32 base = static_cast<u32>(reinterpret_cast<std::uintptr_t>(h.second.base));
        if (linear >= base && linear - base < h.second.length) {
            out->handle = h.second.handle;
            out->linear = base;
            out->size = h.second.length;
            return 0;
        }
    }
    return -1;
}

int machine::dos_alloc(u16 paragraphs, u16* selector) {
    if (faults_.dos_alloc.trip() || paragraphs == 0) return -1;
    // First fit in the free conventional memory.
    u32 seg = dos_first_segment;
    u32 end = dos_first_segment + config_.dos_free_paragraphs;
    std::map<u16, u16> used;  // segment -> paragraphs
    for (auto& b : dos_blocks_) used[b.second.segment] = b.second.paragraphs;
    for (auto& u : used) {
        if (u.first >= seg + paragraphs) break;
        seg = u.first + u.second;
    }
    if (seg + paragraphs > end) return -1;
    u16 sel;
    if (allocate_ldt(1, &sel) != 0) return -1;
    descriptors_[sel] = {seg * 16u, paragraphs * 16u - 1};
    dos_blocks_[sel] = dos_block{static_cast<u16>(seg), paragraphs};
    *selector = sel;
    return static_cast<int>(seg);
}

int machine::dos_free(u16 selector) {
    if (!dos_blocks_.erase(selector)) return -1;
    descriptors_.erase(selector);
    return 0;
}

// --- page tables

void machine::build_tables() {
    u8* conv = memory_.conventional();
    page_directory_ = tables_area;
    next_table_ = tables_area + page;
    gdt_base_ = gdt_low;
    u32 tss = tss_low;
    switch (config_.tables) {
    case table_reach::reachable: break;
    case table_reach::gdt_high: gdt_base_ = 0x00200000; break;
    case table_reach::tss_high: tss = 0x00300000; break;
    case table_reach::directory_high: page_directory_ = 0x00400000; break;
    }
    if (gdt_base_ < 0x100000) {
        // The task-state segment's descriptor, at the task register's slot.
        u8* d = conv + gdt_base_ + task_register();
        d[0] = 0x67;
        d[1] = 0x00;
        d[2] = static_cast<u8>(tss);
        d[3] = static_cast<u8>(tss >> 8);
        d[4] = static_cast<u8>(tss >> 16);
        d[5] = 0x89;
        d[6] = 0x00;
        d[7] = static_cast<u8>(tss >> 24);
    }
    if (tss < 0x100000) put32(conv + tss + 0x1C, page_directory_);
}

u32 machine::page_table_for(u32 linear) {
    if (page_directory_ >= 0x100000) return 0;
    u8* conv = memory_.conventional();
    u32 pde_at = page_directory_ + (linear >> 22) * 4;
    u32 pde;
    std::memcpy(&pde, conv + pde_at, 4);
    if (pde & 1) return pde & ~(page - 1);
    if (next_table_ >= tables_end) throw stop("simulated DPMI host: out of room for page tables");
    u32 table = next_table_;
    next_table_ += page;
    put32(conv + pde_at, table | pte_present_rw);
    return table;
}

u32 machine::next_frame() {
    if (frames_given_ >= frame_count) throw stop("simulated DPMI host: out of physical frames");
    u32 k = frames_given_++;
    u32 index = config_.frames == frame_layout::contiguous ? k : (k * scatter_stride) % frame_count;
    return frame_pool + index * page;
}

int machine::lock_region(u32 linear, u32 size) {
    if (faults_.lock.trip()) return -1;
    if (size == 0) return 0;
    bool tables = config_.tables == table_reach::reachable || config_.tables == table_reach::directory_high;
    for (u32 a = linear & ~(page - 1); a < linear + size; a += page) {
        u32 frame;
        if (memory_.frame_of(a, &frame)) continue;
        if (!tables) continue;  // the host gives near-pointer programs no frames of their own
        frame = next_frame();
        memory_.set_frame(a, frame);
        if (u32 table = page_table_for(a)) put32(memory_.conventional() + table + ((a >> 12) & 0x3FF) * 4, frame | pte_present_rw);
    }
    activity_ = true;
    return 0;
}

u32 machine::frame_of(u32 linear) const {
    u32 frame;
    return memory_.frame_of(linear & ~(page - 1), &frame) ? frame : 0;
}

const char* machine::get_env(const std::string& name) const {
    auto it = config_.environment.find(name);
    return it == config_.environment.end() ? nullptr : it->second.c_str();
}

}  // namespace sim
