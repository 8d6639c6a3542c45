// A text-screen view of a controller list: one row per controller with its
// display name and device count, eight rows to a page, the selected row
// highlighted, arrows when more lies above or below the page.  A library
// operation that the programs do not open.
#pragma once

#include "hw/banner_info.h"

class ctlr;

struct panel_selection {
    int selected;  // index of the highlighted controller
    int first;     // index shown in the first row; -1 = not placed yet
    int last;      // index of the last row of the page
};

// The list is closed by a null entry, as the factory makes it.
void show_controller_panel(const banner_info& banner, ctlr* const* list, int count, panel_selection* selection);
// 1, and nothing done, when the index lies outside the list or there is no
// selection record; 0 when the selection moved.
int move_panel_selection(const banner_info& banner, ctlr* const* list, int count, panel_selection* selection,
                         int new_index);
