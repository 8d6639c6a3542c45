/*
 * Keeps selector descriptors, page-backed heap blocks, DOS blocks and a page-table image, the last
 * inside the conventional memory passed in. The constructor fills the fixed selectors and the
 * tables; heap pages get entries only later, through lock_region or device_pages, and heap_free
 * clears them. Directory and table addresses serve as offsets into that memory, so each is checked
 * against 1 MB before use. dos_alloc takes its selectors from allocate_ldt. Refusals come back as
 * -1, false or null, but running out of page-table room throws stop.
 */
#include "platform/dos_pc/dpmi_host.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <sys/mman.h>

namespace dos_pc {

namespace {

// Room for 30 pages: the directory and 29 tables, each table covering 4 MB of linear space.
constexpr u32 tables_area = 0x80000;  // page directory, then page tables
constexpr u32 tables_end = 0x9E000;
constexpr u32 gdt_low = 0x9E000;
constexpr u32 tss_low = 0x9F000;
constexpr u32 tss_cr3 = 0x1C;
constexpr u32 pte_present_rw = 0x007;  // present, writable, user
constexpr u32 heap_header = 16;         // like a heap block, a block does not start on a page
constexpr u32 below_1mb = 0x100000;

// to must be a power of two, as the mask comes from to - 1: 4097 rounds up to 8192 for 4096, while
// 4096 stays.
u32 round_up(u32 v, u32 to) { return (v + to - 1) & ~(to - 1); }
u32 address_of(const void* p) { return static_cast<u32>(reinterpret_cast<std::uintptr_t>(p)); }

}  // namespace

dpmi_host::dpmi_host(u8* conventional, host_layout layout) : conv_(conventional), layout_(layout) {
    descriptors_[code_sel] = {0, 0x7FFFFFFF};
    descriptors_[data_sel] = {0, 0x7FFFFFFF};
    descriptors_[alias_sel] = {0, 0x7FFFFFFF};
    // The highest real-mode address: FFFF:FFFF is 0xFFFF0 + 0xFFFF = 0x10FFEF.
    descriptors_[dos_sel] = {0, 0x10FFEF};
    build_tables();
}

dpmi_host::~dpmi_host() {
    for (auto& h : heap_) munmap(h.second.base, h.second.length);
}

// --- descriptors

dpmi_host::descriptor* dpmi_host::find_descriptor(u16 sel) {
    auto it = descriptors_.find(sel);
    return it == descriptors_.end() ? nullptr : &it->second;
}

// Selectors go up by 8, one table slot, which leaves the low three bits (table and privilege) set.
// Three from 0x0107 are 0x0107, 0x010F and 0x0117; the caller gets the first and derives the
// others.
int dpmi_host::allocate_ldt(int count, u16* sel) {
    if (count < 1) return -1;
    u16 first = next_ldt_;
    for (int i = 0; i < count; ++i) {
        descriptors_[next_ldt_] = {0, 0};
        next_ldt_ = static_cast<u16>(next_ldt_ + 8);
    }
    *sel = first;
    return 0;
}

int dpmi_host::free_ldt(u16 sel) {
    // The runtime's fixed selectors all lie below 0x0100, so this bound keeps them from being
    // freed.
    if (sel < 0x0100 || !descriptors_.erase(sel)) return -1;
    return 0;
}

bool dpmi_host::linear(u16 sel, u32 offset, u32* out) {
    // The fixed selectors skip the map, which counts on their base staying 0.
    switch (sel) {
    case data_sel:
    case alias_sel:
    case code_sel:
    case dos_sel: *out = offset; return true;  // these have base 0
    default: break;
    }
    descriptor* d = find_descriptor(sel);
    if (!d) return false;
    *out = d->base + offset;
    return true;
}

// --- heap

void* dpmi_host::heap_alloc(std::size_t size) {
    // The header is added before rounding: 4080 bytes fit one page, 4081 take two.
    u32 length = round_up(static_cast<u32>(size) + heap_header, page);
    void* base = mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return nullptr;
    // The key is the pointer given out, so block_of and heap_free accept exactly that address and
    // none inside the block.
    heap_[address_of(base) + heap_header] = heap_block{next_handle_++, static_cast<u32>(size), base, length};
    return static_cast<u8*>(base) + heap_header;
}

const dpmi_host::heap_block* dpmi_host::block_of(const void* p) const {
    auto it = heap_.find(address_of(p));
    return it == heap_.end() ? nullptr : &it->second;
}

bool dpmi_host::heap_free(void* p) {
    auto it = heap_.find(address_of(p));
    if (it == heap_.end()) return false;
    // The pages go back to the host: their page-table entries too.
    u32 base = address_of(it->second.base);
    for (u32 a = base; a < base + it->second.length; a += page)
        if (u32 table = existing_table_for(a)) std::memset(conv_ + table + ((a >> 12) & 0x3FF) * 4, 0, 4);
    munmap(it->second.base, it->second.length);
    heap_.erase(it);
    return true;
}

int dpmi_host::find_block(u32 linear, platform::memory_block* out) const {
    for (auto& h : heap_) {
        u32 base = address_of(h.second.base);
        // Matches an address anywhere in the block's pages, header included. Subtracting first
        // avoids a wrap of base + length near 4 GB.
        if (linear >= base && linear - base < h.second.length) {
            out->handle = h.second.handle;
            out->linear = base;
            out->size = h.second.length;
            return 0;
        }
    }
    return -1;
}

int dpmi_host::device_pages(const platform::mem_info& info, u32 physical, u32* first_linear) {
    const heap_block* block = nullptr;
    for (auto& h : heap_)
        if (h.second.handle == info.handle) block = &h.second;
    if (!block || (info.address & (page - 1)) || (physical & (page - 1))) return -1;
    if (info.address + info.size * page > block->length) return -1;
    u32 first = address_of(block->base) + info.address;
    // The host's page tables show the device pages from now on.
    for (u32 i = 0; i < info.size; ++i) {
        u32 linear = first + i * page;
        // Updates a table that is already there; only lock_region creates them.
        if (u32 table = existing_table_for(linear)) {
            u32 entry = (physical + i * page) | pte_present_rw;
            std::memcpy(conv_ + table + ((linear >> 12) & 0x3FF) * 4, &entry, 4);
        }
    }
    *first_linear = first;
    return 0;
}

// --- DOS memory

int dpmi_host::dos_alloc(u16 paragraphs, u16* selector) {
    if (paragraphs == 0) return -1;
    // First fit in the free conventional memory.
    u32 seg = layout_.dos_first_segment;
    u32 end = layout_.dos_first_segment + layout_.dos_paragraphs;
    // dos_blocks_ is ordered by selector; the walk below needs address order.
    std::map<u16, u16> used;  // segment -> paragraphs
    for (auto& b : dos_blocks_) used[b.second.segment] = b.second.paragraphs;
    for (auto& u : used) {
        // seg is the end of the block before. With blocks at 0x1000 (0x20 paragraphs) and 0x1050
        // (0x10), a request for 0x30 gets 0x1020, and one for 0x31 moves on to 0x1060.
        if (u.first >= seg + paragraphs) break;
        seg = u.first + u.second;
    }
    if (seg + paragraphs > end) return -1;
    u16 sel;
    if (allocate_ldt(1, &sel) != 0) return -1;
    // A limit is the last valid offset: 0x10 paragraphs give 0xFF.
    descriptors_[sel] = {seg * 16u, paragraphs * 16u - 1};
    dos_blocks_[sel] = dos_block{static_cast<u16>(seg), paragraphs};
    *selector = sel;
    return static_cast<int>(seg);
}

int dpmi_host::dos_free(u16 selector) {
    if (!dos_blocks_.erase(selector)) return -1;
    descriptors_.erase(selector);
    return 0;
}

// --- page tables

void dpmi_host::build_tables() {
    page_directory_ = tables_area;
    next_table_ = tables_area + page;
    gdt_base_ = gdt_low;
    u32 tss = tss_low;
    switch (layout_.tables) {
    case table_reach::reachable: break;
    case table_reach::gdt_high: gdt_base_ = 0x00200000; break;
    case table_reach::tss_high: tss = 0x00300000; break;
    case table_reach::directory_high: page_directory_ = 0x00400000; break;
    }
    if (gdt_base_ < below_1mb) {
        // The task-state segment's descriptor, at the task register's slot.
        u8* d = conv_ + gdt_base_ + task_sel;
        // Limit 0x67 means 104 bytes; 0x89 marks a present, available 32-bit TSS. The base is
        // split over bytes 2 to 4 and 7: 0x0009F000 becomes 00 F0 09 and 00.
        d[0] = 0x67;
        d[1] = 0x00;
        d[2] = static_cast<u8>(tss);
        d[3] = static_cast<u8>(tss >> 8);
        d[4] = static_cast<u8>(tss >> 16);
        d[5] = 0x89;
        d[6] = 0x00;
        d[7] = static_cast<u8>(tss >> 24);
    }
    if (tss < below_1mb) std::memcpy(conv_ + tss + tss_cr3, &page_directory_, 4);
}

u32 dpmi_host::existing_table_for(u32 linear) const {
    if (page_directory_ >= below_1mb) return 0;
    u32 pde;
    // The top ten bits pick the directory entry: 0x08403000 >> 22 is 33. A result of 0 can mean
    // "none" because tables start above the directory.
    std::memcpy(&pde, conv_ + page_directory_ + (linear >> 22) * 4, 4);
    return (pde & 1) ? pde & ~(page - 1) : 0;
}

u32 dpmi_host::page_table_for(u32 linear) {
    if (page_directory_ >= below_1mb) return 0;
    // A second table for the same 4 MB would lose the entries of its other pages.
    if (u32 table = existing_table_for(linear)) return table;
    if (next_table_ >= tables_end) throw stop("DPMI host: out of room for page tables");
    u32 table = next_table_;
    next_table_ += page;
    u32 pde = table | pte_present_rw;
    std::memcpy(conv_ + page_directory_ + (linear >> 22) * 4, &pde, 4);
    return table;
}

u32 dpmi_host::page_entry(u32 linear) const {
    u32 table = existing_table_for(linear);
    if (!table) return 0;
    u32 pte;
    std::memcpy(&pte, conv_ + table + ((linear >> 12) & 0x3FF) * 4, 4);
    return pte;
}

int dpmi_host::lock_region(u32 linear, u32 size, const frame_source& frame_for) {
    if (size == 0 || !locks_give_frames()) return 0;  // near-pointer programs get no frames of their own
    // Partly covered pages count: 0x5FF0 with size 0x20 enters 0x5000 and 0x6000.
    for (u32 a = linear & ~(page - 1); a < linear + size; a += page) {
        u32 frame;
        // A refused page does not change the result, so a caller that cares must note it inside
        // frame_for.
        if (!frame_for(a, &frame)) continue;
        if (u32 table = page_table_for(a)) {
            u32 entry = frame | pte_present_rw;
            std::memcpy(conv_ + table + ((a >> 12) & 0x3FF) * 4, &entry, 4);
        }
    }
    return 0;
}

}  // namespace dos_pc
