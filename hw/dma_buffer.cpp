#include "hw/dma_buffer.h"

#include "hw/emm386.h"
#include "hw/page_tables.h"

using page_tables::page_mask;
using page_tables::page_size;

namespace {

constexpr u32 limit_4gb = 0xFFFFFFFFu;

u32 near_of(const void* p) { return static_cast<u32>(reinterpret_cast<std::uintptr_t>(p)); }
const void* pointer_of(u32 near) { return reinterpret_cast<const void*>(static_cast<std::uintptr_t>(near)); }

u32 round_up_power_of_two(u32 v) {
    if (v == 0) return 1;
    u32 p = 1;
    while (p < v && p != 0x80000000u) p <<= 1;
    return p;
}

// Widens the data segment, its interrupt-time alias and the code segment to
// 4 GB, so that every linear address is a near address.
void enter_near_pointer_mode() {
    if (platform::set_segment_limit(data_selector(), limit_4gb) != 0) throw dma_error::set_limit;
    if (platform::get_segment_limit(data_selector()) != limit_4gb) throw dma_error::get_limit;
    platform::set_segment_limit(platform::ds_alias_selector(), limit_4gb);
    platform::set_segment_limit(code_selector(), limit_4gb);
    platform::set_near_pointer_flag();
}

}  // namespace

dma_buffer::dma_buffer(u32 size, u32 alignment) {
    locked_ = 1;
    alignment = round_up_power_of_two(alignment);
    if (emm386_loaded()) throw dma_error::emm386;
    // Room for an aligned near address and an aligned physical address.
    u64 total = static_cast<u64>(size) + alignment + page_size;
    if (total > 0xFFFFFFFFu) throw dma_error::no_memory;
    void* block = nullptr;
    if (find_page_directory()) {
        // With the tables in reach, linear addresses are not physical ones:
        // a block that cannot be locked must not fall back to taking them so.
        block = alloc_locked(static_cast<std::size_t>(total));
        if (!block) throw dma_error::no_memory;
    } else {
        block = platform::heap_alloc(static_cast<std::size_t>(total));
        if (!block) throw dma_error::no_memory;
        try {
            enter_near_pointer_mode();
        } catch (...) {
            platform::heap_free(block);
            throw;
        }
        locked_ = 0;
    }
    size_ = size;
    alignment_ = alignment;
    block_ = near_of(block);
    address_ = (block_ + alignment_) & (0u - alignment_);
    mapped_ = 0;
    physical_ = 0;
}

dma_buffer::~dma_buffer() {
    if (!block_ || !platform::installed()) return;
    if (locked_ && mapped_) return;
    platform::heap_free(reinterpret_cast<void*>(static_cast<std::uintptr_t>(block_)));
}

u32 dma_buffer::block_end() const { return block_ + size_ + alignment_ + page_size; }

int dma_buffer::resolve_physical() {
    if (mapped_) return 1;
    if (physical_) return 0;
    u32 base = platform::program_base_address();
    if (!locked_) {
        u32 p = block_ + base;
        physical_ = (p + alignment_) & (0u - alignment_);
        address_ = block_ + (physical_ - p);
        return 1;
    }
    // Every page has a frame of its own, so the aligned start is translated
    // itself rather than reckoned from the block's first page.
    u32 physical = 0, left = 0;
    if (alignment_ <= page_size) {
        // The offset within the page carries over to the frame, so an aligned
        // linear address is an aligned physical one.
        u32 near = ((block_ + base + alignment_) & (0u - alignment_)) - base;
        if (!physical_address_of(pointer_of(near), &physical, &left)) throw dma_error::no_memory;
        physical_ = physical;
        address_ = near;
        return 1;
    }
    // Larger alignments need a page whose frame is so aligned; the block
    // spans alignment / 4096 + 1 candidate pages.
    u32 first = ((block_ + base + page_size - 1) & page_mask) - base;
    for (u32 near = first; near + size_ <= block_end(); near += page_size) {
        if (!physical_address_of(pointer_of(near), &physical, &left)) break;
        if ((physical & (alignment_ - 1)) == 0) {
            physical_ = physical;
            address_ = near;
            return 1;
        }
    }
    throw dma_error::no_memory;
}

void dma_buffer::scatter_list(scatter_list_t& list) {
    list.clear();
    if (mapped_) return;  // device memory has no runs of the buffer's own
    resolve_physical();
    if (locked_)
        build_scatter_list(list, address(), size_);
    else
        list.push_back(sg_entry{physical_, size_});
}

int dma_buffer::map_physical(const platform::mem_info& range) {
    u32 base = platform::program_base_address();
    if (!locked_) {
        address_ = range.address - base;
        mapped_ = 1;
        return 0;
    }
    if (physical_) return -1;
    u32 in_page = range.address & page_tables::offset_mask;
    u32 first_page = range.address & page_mask;
    u64 length = (static_cast<u64>(range.size) + in_page + page_size - 1) & ~static_cast<u64>(page_size - 1);
    u32 start = address_ + base;
    if ((start & page_tables::offset_mask) || length == 0) return -1;
    // Pages past the block belong to other heap memory.
    if (address_ + length > block_end()) return -1;
    mapped_ = 1;
    u32 end = start + static_cast<u32>(length);
    for (u32 at = start; at < end;) {
        platform::memory_block block;
        if (platform::find_memory_block(at, &block) != 0) return -1;
        u32 block_stop = block.linear + block.size;
        u32 run_end = block_stop < end && block_stop > at ? block_stop : end;
        platform::mem_info pages;
        pages.handle = block.handle;
        pages.address = at - block.linear;
        pages.size = (run_end - at) / page_size;
        if (platform::map_device_in_memory_block(&pages, first_page + (at - start)) != 0) return -1;
        at = run_end;
    }
    address_ += in_page;
    return 0;
}
