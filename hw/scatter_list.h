// Scatter lists: a buffer as the physically contiguous runs a bus master
// must be given, found by translating it page by page.
#pragma once

#include <vector>

#include "hw/types.h"

// One physically contiguous run of a buffer.
struct sg_entry {
    u32 physical;
    u32 length;
};
static_assert(sizeof(sg_entry) == 8, "sg_entry is two 32-bit words");

using scatter_list_t = std::vector<sg_entry>;

// The runs of the length bytes from the near address, adjacent pages merged.
// Empty when any page of it has no translation.
void build_scatter_list(scatter_list_t& list, const void* address, u32 length);
