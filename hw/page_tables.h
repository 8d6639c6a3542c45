// Translation of the program's near addresses to physical addresses by
// walking the processor's page tables, which the DPMI host keeps where the
// program can read them through the conventional-memory selector: the task
// register names the task-state segment in the global descriptor table, its
// CR3 field names the page directory.  Locked heap blocks come from here too,
// since locking only helps a program that can then translate the pages.
#pragma once

#include <cstddef>

#include "hw/types.h"

namespace page_tables {
constexpr u32 page_size = 4096;
constexpr u32 page_mask = 0xFFFFF000u;
constexpr u32 offset_mask = 0x00000FFFu;
constexpr u32 conventional_top = 0x000FFFFFu;  // the last byte the DOS selector reaches
constexpr u32 selector_index_mask = 0xFFF8;    // a selector without its RPL and TI bits
constexpr u32 tss_cr3 = 0x1C;                  // CR3 field of a 32-bit task-state segment
constexpr u32 pte_present = 0x001;
constexpr unsigned directory_shift = 22;
constexpr unsigned table_shift = 12;
constexpr u32 table_index_mask = 0x3FF;
}  // namespace page_tables

// The physical address of the page directory, or 0 when the tables cannot be
// reached below 1 MB.  Found once per run (per installed backend).
u32 find_page_directory();
// A new run (a new machine, a new backend) starts without a cached directory.
void forget_page_directory();

// The raw page-table entry (flags included) of a near address, or 0 when the
// directory or its entry is missing.
u32 page_table_entry(const void* address);
void set_page_table_entry(const void* address, u32 value);

// The physical address of a near address, and the bytes from it to the end of
// its page.  False when the address has no translation.
bool physical_address_of(const void* address, u32* physical, u32* bytes_left);

// A heap block of n bytes locked in memory, only when the page directory can
// be found (so its frames can be translated); null otherwise.  Released with
// platform::heap_free.
void* alloc_locked(std::size_t n);

// The current code and data segment selectors.
u16 code_selector();
u16 data_selector();
