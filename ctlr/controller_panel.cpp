/*
 * Draws a paged list of controllers on a text screen and moves the highlight through it. Both
 * entry points work on the caller's panel_selection, which carries the page bounds and the
 * highlighted index from call to call. The first draw places the page when first is -1. After
 * that, a move within the page only recolours two rows, while a move beyond it shifts the page and
 * redraws the whole screen. The panel must therefore have been drawn before a move.
 */
#include "ctlr/controller_panel.h"

#include "ctlr/ctlr.h"
#include "hw/screen.h"
#include "platform/platform.h"

namespace {

constexpr int page_rows = 8;
constexpr int heading_row = 6;
constexpr int rule_row = 7;
constexpr int first_row = 8;
constexpr int row_step = 2;
constexpr int last_row = first_row + (page_rows - 1) * row_step;  // 22
constexpr int name_column = 15;
constexpr int count_column = 58;
constexpr int devices_heading_column = 57;
constexpr int highlight_left = 14;
constexpr int highlight_width = 51;  // columns 14-64
constexpr int arrow_column = 67;
constexpr int selected_background = 0;
constexpr char rule_char = static_cast<char>(0xC4);
constexpr char arrow_up = 0x18;
constexpr char arrow_down = 0x19;

// Entries stand two lines apart: index 5 on a page that starts at 3 lands on row 8 + 2 * 2 = 12.
// An index off the page gives a row outside the list area.
int row_of(const panel_selection& s, int index) { return first_row + (index - s.first) * row_step; }
bool on_page(const panel_selection& s, int index) { return index >= s.first && index < s.first + page_rows; }

void rule(int from, int to) {
    platform::goto_xy(from, rule_row);
    for (int c = from; c <= to; ++c) platform::cprint("%c", rule_char);
}

}  // namespace

void show_controller_panel(const banner_info& banner, ctlr* const* list, int count, panel_selection* selection) {
    show_title_screen(banner, "CONTROLLERS");
    platform::goto_xy(name_column, heading_row);
    platform::cprint("Controller");
    platform::goto_xy(devices_heading_column, heading_row);
    platform::cprint("Devices");
    rule(14, 55);
    rule(56, 64);
    // An empty list still gets its title, headings and rule, but the selection is left unplaced.
    if (!list || !list[0] || !selection) return;

    panel_selection& s = *selection;
    if (s.first == -1) {
        if (s.selected <= page_rows - 1) {
            s.first = 0;
            s.last = count < page_rows - 1 ? count : page_rows - 1;
        } else {
            // The selected entry becomes the bottom row: selected 10 gives last 10 and first 3.
            s.last = s.selected;
            s.first = s.selected - (page_rows - 1);
        }
    }
    for (int i = s.first, row = first_row; i >= 0 && i < count && i < s.first + page_rows && list[i];
         ++i, row += row_step) {
        platform::text_color(15);
        platform::goto_xy(name_column, row);
        const char* name = list[i]->get_name();
        platform::cprint("%-40s", name ? name : "");
        platform::goto_xy(count_column, row);
        platform::cprint("%3d", list[i]->get_device_count());
        if (i == s.selected) set_row_background(highlight_left, row, highlight_width, selected_background);
    }
    if (s.first > 0) {
        platform::goto_xy(arrow_column, first_row);
        platform::cprint("%c", arrow_up);
    }
    if (s.last < count - 1) {
        platform::goto_xy(arrow_column, last_row);
        platform::cprint("%c", arrow_down);
    }
}

int move_panel_selection(const banner_info& banner, ctlr* const* list, int count, panel_selection* selection,
                         int new_index) {
    if (new_index < 0 || new_index >= count || !selection) return 1;
    panel_selection& s = *selection;
    if (new_index > s.last || new_index < s.first) {
        // The page shifts just far enough to take in the new index: from page 0-7, index 8 gives
        // 1-8; from page 5-12, index 4 gives 4-11.
        if (new_index > s.last) {
            s.last = new_index;
            s.first = new_index - (page_rows - 1);
        } else {
            s.first = new_index;
            s.last = new_index + (page_rows - 1);
        }
        // Set before the redraw, which takes the row to highlight from it.
        s.selected = new_index;
        show_controller_panel(banner, list, count, selection);
        return 0;
    }
    if (on_page(s, s.selected))
        set_row_background(highlight_left, row_of(s, s.selected), highlight_width, screen::panel_background);
    s.selected = new_index;
    set_row_background(highlight_left, row_of(s, s.selected), highlight_width, selected_background);
    return 0;
}
