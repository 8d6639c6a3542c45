// The DPMI host's own bookkeeping, the same over every machine underneath:
// the runtime's fixed selectors and the LDT descriptors, the program's heap
// blocks (each with pages of its own, so that device memory can be mapped
// into them), DOS memory blocks in conventional memory, and the page tables
// with the descriptor table and task-state segment through which a program
// finds the physical frames of its locked pages.
//
// The tables are an image in the conventional memory the backend keeps; the
// frames entered in them come from the machine underneath (a frame pool on
// the simulated PC, the kernel's page map on hardware).  The host owns its
// heap blocks and gives their pages back when it goes.
#pragma once

#include <cstddef>
#include <functional>
#include <map>

#include "platform/dos_pc/types.h"
#include "platform/platform.h"

namespace dos_pc {

// Where the host keeps its tables: below 1 MB where the program can walk
// them, or one of them out of reach (which sends the program to near-pointer
// mode).
enum class table_reach { reachable, gdt_high, tss_high, directory_high };

struct host_layout {
    table_reach tables = table_reach::reachable;
    // Conventional memory handed out as DOS blocks: segments from the first,
    // so many paragraphs.
    u32 dos_first_segment = 0x1000;
    u32 dos_paragraphs = 0x7000;
};

class dpmi_host {
public:
    static constexpr u16 code_sel = 0x00A7, data_sel = 0x00AF, alias_sel = 0x00B7, dos_sel = 0x00BF;
    static constexpr u16 task_sel = 0x0028;
    static constexpr u32 page = 4096;
    static constexpr u32 conventional_size = 0x110000;  // 1 MB and the high memory area

    struct descriptor {
        u32 base = 0;
        u32 limit = 0;
    };
    struct heap_block {
        u32 handle = 0;
        u32 size = 0;        // bytes asked for
        void* base = nullptr;  // first byte of the block's own pages
        u32 length = 0;      // bytes of those pages
    };
    // Gives the frame for a page being locked; false leaves the page as it is
    // (it has its frame already, or none can be had).
    using frame_source = std::function<bool(u32 linear_page, u32* frame)>;

    // conventional: conventional_size bytes the backend keeps.
    dpmi_host(u8* conventional, host_layout layout);
    ~dpmi_host();
    dpmi_host(const dpmi_host&) = delete;
    dpmi_host& operator=(const dpmi_host&) = delete;

    // --- descriptors
    std::map<u16, descriptor>& descriptors() { return descriptors_; }
    descriptor* find_descriptor(u16 sel);
    int allocate_ldt(int count, u16* sel);
    int free_ldt(u16 sel);
    // The linear address of selector:offset; false when the selector does not exist.
    bool linear(u16 sel, u32 offset, u32* out);

    // --- the program's heap
    void* heap_alloc(std::size_t size);
    const heap_block* block_of(const void* p) const;  // the block heap_alloc gave p for
    // Gives the block's pages back and clears their page-table entries; false
    // for a pointer the heap did not give.
    bool heap_free(void* p);
    int find_block(u32 linear, platform::memory_block* out) const;
    // DPMI 0508h checks: the block of the handle, page-aligned offset and
    // physical page, pages inside the block.  Enters the device pages in the
    // page tables and gives the linear address of the first; -1 when refused.
    int device_pages(const platform::mem_info& info, u32 physical, u32* first_linear);

    // --- DOS memory
    int dos_alloc(u16 paragraphs, u16* selector);  // the segment, or -1
    int dos_free(u16 selector);
    u32 dos_blocks_in_use() const { return static_cast<u32>(dos_blocks_.size()); }
    // The linear range the DOS blocks come from.
    u32 dos_arena_start() const { return layout_.dos_first_segment * 16; }
    u32 dos_arena_end() const { return (layout_.dos_first_segment + layout_.dos_paragraphs) * 16; }

    // --- page tables
    u32 page_directory() const { return page_directory_; }
    u32 gdt_base() const { return gdt_base_; }
    u16 task_register() const { return task_sel; }
    // Locks give frames only when the program can walk to them.
    bool locks_give_frames() const {
        return layout_.tables == table_reach::reachable || layout_.tables == table_reach::directory_high;
    }
    int lock_region(u32 linear, u32 size, const frame_source& frame_for);
    u32 page_entry(u32 linear) const;  // 0 when there is none

private:
    void build_tables();
    u32 page_table_for(u32 linear);  // creates the table; 0 when the directory is out of reach
    u32 existing_table_for(u32 linear) const;

    u8* conv_;
    host_layout layout_;
    std::map<u16, descriptor> descriptors_;
    u16 next_ldt_ = 0x0107;
    std::map<u32, heap_block> heap_;  // the address heap_alloc gave -> block
    u32 next_handle_ = 0x1000;
    struct dos_block {
        u16 segment;
        u16 paragraphs;
    };
    std::map<u16, dos_block> dos_blocks_;  // selector -> block
    u32 page_directory_ = 0;
    u32 gdt_base_ = 0;
    u32 next_table_ = 0;
};

}  // namespace dos_pc
