// The block-letter SUCCESS or FAILED banner that ends a run, written
// straight into text video memory above the cursor.
#pragma once

#include "hw/types.h"

// 0 and 1 draw SUCCESS; 3, 4, 7, 110 and 125 draw FAILED; other results
// draw nothing.
void show_result_banner(int result);

// The bitmap rows of a banner, for tests: 6 rows of CP437 cells, each row
// `width` characters.  Null for a result without banner.
struct banner_bitmap {
    const u8* cells;  // rows one after the other
    int width;
    int height;
    u8 colour;
};
const banner_bitmap* banner_for(int result);
