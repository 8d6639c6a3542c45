// A block of program memory with a known physical address, for bus masters.
//
// Locked mode (the page tables can be read below 1 MB): the block is locked
// and every page is translated through the page tables; pages need not be
// physically adjacent, so users that span more than one page take the
// scatter list.  Near-pointer mode (the tables cannot be reached): the data
// segment is widened to 4 GB and linear addresses are taken as physical.
//
// Failures are thrown as the constant texts below; nothing catches them but
// the programs' last-resort handler.
#pragma once

#include <cstdint>

#include "hw/scatter_list.h"
#include "hw/types.h"
#include "platform/platform.h"

namespace dma_error {
inline constexpr char emm386[] = "Error - unable to coexist with EMM386";
inline constexpr char no_memory[] = "Error allocating DMA Buffer\n";
inline constexpr char set_limit[] = "Unable to Set Segment Limit for non-CWS mode";
inline constexpr char get_limit[] = "Unable to Get Segment Limit for non-CWS mode";
}  // namespace dma_error

class dma_buffer {
public:
    // alignment: a power of two (0 counts as 1).  Throws a dma_error text.
    dma_buffer(u32 size, u32 alignment);
    // The block goes back to the heap, unless device memory was mapped into
    // its pages: the host would hand those pages out again still mapped, so
    // such a block stays out of the heap for the rest of the run.
    ~dma_buffer();
    dma_buffer(const dma_buffer&) = delete;
    dma_buffer& operator=(const dma_buffer&) = delete;

    // The aligned buffer.  Final once resolve_physical or map_physical ran.
    void* address() const { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(address_)); }
    // The physical address of address(); 0 until resolved.
    u32 physical_address() const { return physical_; }
    u32 size() const { return size_; }
    bool locked() const { return locked_ != 0; }
    bool mapped() const { return mapped_ != 0; }

    // 1 when the physical address is (now) known or the buffer is mapped,
    // 0 when it had been resolved before.  Moves address() so that the
    // physical address is aligned as asked; throws dma_error::no_memory when
    // no page of the block has a frame so aligned.
    int resolve_physical();
    // The buffer's physically contiguous runs (resolving it first): the
    // truth for everything that spans more than one page.
    void scatter_list(scatter_list_t& list);
    // Remaps the buffer's pages onto the physical range {handle, size,
    // address} (device memory).  0 on success, -1 on failure; a failure after
    // the checks leaves the buffer marked mapped.
    int map_physical(const platform::mem_info& range);

private:
    u32 block_end() const;

    u32 size_ = 0;
    u32 alignment_ = 0;
    u32 block_ = 0;    // the allocated block: size + alignment + 4096 bytes
    u32 address_ = 0;  // near address of the aligned buffer inside the block
    u32 mapped_ = 0;
    u32 physical_ = 0;
    u32 locked_ = 0;
};
