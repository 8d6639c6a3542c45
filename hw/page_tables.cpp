/*
 * Finds the page directory and uses it to read or change the page-table entry behind a near
 * address. Every lookup first gets the directory from find_page_directory, which keeps its answer
 * in one shared cache, then goes through entry_location to the entry itself. All table reads and
 * writes use the DOS selector, so a directory above its reach counts as not found. Locked
 * allocation asks for the directory first and gives up without it.
 */
#include "hw/page_tables.h"

#include <cstdint>

#include "platform/platform.h"

using namespace page_tables;

namespace {

struct directory_cache {
    platform::backend* owner = nullptr;
    u32 directory = 0;
};
directory_cache cache;

// The tables are indexed by linear address, so the program base has to be added to the near
// address before any lookup.
u32 linear_of(const void* address) {
    return static_cast<u32>(reinterpret_cast<std::uintptr_t>(address)) + platform::program_base_address();
}

// Where the page-table entry of a linear address lies, or 0 when its
// directory entry is not present.
u32 entry_location(u32 directory, u32 linear) {
    u16 dos = platform::dos_selector();
    // The top ten bits pick the directory entry and the next ten the table entry, four bytes each.
    // Linear 0x00403025 reads the directory at offset 4 and yields the table's frame plus 12.
    u32 pde = platform::peekl(dos, directory + (linear >> directory_shift) * 4);
    if (!(pde & pte_present)) return 0;
    return (pde & page_mask) + ((linear >> table_shift) & table_index_mask) * 4;
}

}  // namespace

u32 find_page_directory() {
    // Only a usable directory counts as a hit. After a failed search the whole walk is repeated on
    // the next call.
    if (cache.owner == platform::installed() && cache.directory != 0 && cache.directory <= conventional_top)
        return cache.directory;
    cache.owner = platform::installed();
    cache.directory = 0;
    u32 gdt = 0;
    u16 limit = 0;
    platform::sgdt(&gdt, &limit);
    u32 descriptor = gdt + (platform::str() & selector_index_mask);
    if (descriptor + 2 > conventional_top) return 0;
    u16 dos = platform::dos_selector();
    // The descriptor splits the segment base: bits 0-15 at byte 2, bits 16-23 at byte 4, bits
    // 24-31 at byte 7. A word of 0x5000 with bytes 0x01 and 0x00 gives 0x00015000.
    u32 tss = platform::peekw(dos, descriptor + 2) | static_cast<u32>(platform::peekb(dos, descriptor + 4)) << 16 |
              static_cast<u32>(platform::peekb(dos, descriptor + 7)) << 24;
    if (tss > conventional_top) return 0;
    u32 directory = platform::peekl(dos, tss + tss_cr3) & page_mask;
    cache.directory = directory;
    if (directory == 0 || directory > conventional_top) return 0;
    return directory;
}

void forget_page_directory() { cache = directory_cache{}; }

u32 page_table_entry(const void* address) {
    u32 directory = find_page_directory();
    if (!directory) return 0;
    u32 at = entry_location(directory, linear_of(address));
    return at ? platform::peekl(platform::dos_selector(), at) : 0;
}

void set_page_table_entry(const void* address, u32 value) {
    u32 directory = find_page_directory();
    if (!directory) return;
    if (u32 at = entry_location(directory, linear_of(address))) platform::pokel(platform::dos_selector(), at, value);
}

bool physical_address_of(const void* address, u32* physical, u32* bytes_left) {
    u32 entry = page_table_entry(address);
    if (!(entry & pte_present)) return false;
    // The offset within the page is that of the linear address: the frame
    // replaces the linear page, not the near one.
    u32 linear = linear_of(address);
    *physical = (entry & page_mask) | (linear & offset_mask);
    *bytes_left = page_size - (linear & offset_mask);
    return true;
}

void* alloc_locked(std::size_t n) {
    if (!find_page_directory()) return nullptr;
    void* block = platform::heap_alloc(n);
    if (!block) return nullptr;
    if (platform::lock_linear_region(linear_of(block), static_cast<u32>(n)) != 0) {
        platform::heap_free(block);
        return nullptr;
    }
    return block;
}

u16 code_selector() { return platform::code_selector(); }
u16 data_selector() { return platform::data_selector(); }
