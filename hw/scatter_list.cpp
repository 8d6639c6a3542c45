/*
 * Walks a buffer page by page, asking physical_address_of for each piece, and joins a piece to the
 * previous run when it follows on physically. One untranslatable page discards the whole list.
 */
#include "hw/scatter_list.h"

#include <cstdint>

#include "hw/page_tables.h"

namespace {
// A run is merged only while the merged length cannot wrap.
constexpr u32 merge_limit = 0xFFBFFFFFu;
}  // namespace

void build_scatter_list(scatter_list_t& list, const void* address, u32 length) {
    list.clear();
    const u8* cursor = static_cast<const u8*>(address);
    u32 done = 0;
    while (done < length) {
        u32 physical = 0, run = 0;
        if (!physical_address_of(cursor, &physical, &run)) {
            list.clear();
            return;
        }
        cursor += run;
        done += run;
        // Trims the last page: 100 bytes from a page start first count 4096, then lose 3996.
        if (done > length) run -= done - length;
        if (!list.empty() && list.back().physical + list.back().length == physical && list.back().length <= merge_limit)
            list.back().length += run;
        else
            list.push_back(sg_entry{physical, run});
    }
}
