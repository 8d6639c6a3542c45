#include <gtest/gtest.h>

#include "platform/platform.h"
#include "sim/builder.h"
#include "sim/run.h"

namespace {

// The cursor read back is in the same 1-based, window-relative terms that
// positioned it, also after text moved it.
TEST(SimConsole, CursorReadBackMatchesItsPositioning) {
    auto m = sim::machine_builder().build();
    sim::installed_machine on(*m);
    struct row {
        int left, top, x, y;
        const char* text;
        int after_x, after_y;
    };
    const row rows[] = {{1, 1, 1, 1, "", 1, 1}, {1, 1, 5, 3, "abc", 8, 3}, {11, 4, 2, 2, "", 2, 2}, {11, 4, 1, 1, "xy", 3, 1}};
    for (const row& r : rows) {
        platform::window(r.left, r.top, 80, 24);
        platform::goto_xy(r.x, r.y);
        EXPECT_EQ(platform::where_x(), r.x);
        EXPECT_EQ(platform::where_y(), r.y);
        platform::cprint("%s", r.text);
        EXPECT_EQ(platform::where_x(), r.after_x);
        EXPECT_EQ(platform::where_y(), r.after_y);
        EXPECT_EQ(m->console().cursor_col(), r.left - 1 + r.after_x - 1);
    }
}

}  // namespace
