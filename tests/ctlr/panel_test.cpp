// The controller list panel on the simulated text screen.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ctlr/controller_panel.h"
#include "ctlr/ctlr.h"
#include "sim/builder.h"

namespace {

// A controller with a name and a flat list of the given length: the panel
// shows what get_name and get_device_count answer.
struct counted_ctlr : ctlr {
    // The index and name go to the base class; the drive count is set directly in the inherited
    // fields, so no discovery is needed.
    counted_ctlr(int index, const std::string& name, int drives) : ctlr(index, name.c_str()) {
        device_count = drives;
        // The trailing () makes every slot null. With 0 drives this is a zero-length array, which
        // delete[] must still release.
        devices = new dev*[drives]();
    }
    // The base destructor runs after this one, so the freed list is also cleared to null and 0 for
    // it.
    ~counted_ctlr() override {
        delete[] devices;
        devices = nullptr;
        device_count = 0;
    }
    const char* class_name() const override { return "Ctlr_Test"; }
    int class_name_length() const override { return 9; }
};

const banner_info banner{"TEST TOOL", "v", "1.0", 1.0f, "notice"};

// The list holds bare pointers into owned, with a null entry after the twelve controllers.
// TearDown uninstalls the platform before the members, and with them the simulated machine, are
// destroyed.
struct Panel : ::testing::Test {
    std::unique_ptr<sim::machine> m = sim::machine_builder().build();
    std::vector<std::unique_ptr<counted_ctlr>> owned;
    std::vector<ctlr*> list;
    void SetUp() override {
        platform::install(&m->backend());
        // The drive counts repeat 0, 1, 2, so neighbouring rows show different figures. Each
        // controller has its own allocation, so growth of owned leaves the pointers in list valid.
        for (int i = 0; i < 12; ++i) {
            owned.push_back(std::make_unique<counted_ctlr>(i, "Controller " + std::to_string(i), i % 3));
            list.push_back(owned.back().get());
        }
        list.push_back(nullptr);
    }
    void TearDown() override { platform::install(nullptr); }

    // 1-based row and column, as the panel places them.
    std::string text(int row, int col, int width) { return m->console().row_text(row - 1).substr(col - 1, width); }
    // The background is in the high half of the attribute byte, and the mask drops its top bit:
    // 0x1F gives 1.
    int background(int row, int col) { return (m->console().attr_at(row - 1, col - 1) >> 4) & 7; }
    // Reads the eight entry rows 8, 10, up to 22. The prefix is 11 characters long, so "Controller
    // 10" yields 10; rows without it are skipped.
    std::vector<int> shown() {
        std::vector<int> out;
        for (int row = 8; row <= 22; row += 2) {
            std::string t = text(row, 15, 40);
            if (t.rfind("Controller ", 0) == 0) out.push_back(std::stoi(t.substr(11)));
        }
        return out;
    }
    // The bar must cover exactly columns 14 to 64: each of them has background 0, and the columns
    // on both sides do not.
    bool highlighted(int row) {
        for (int col = 14; col <= 64; ++col)
            if (background(row, col) != 0) return false;
        return background(row, 13) != 0 && background(row, 65) != 0;
    }
};

TEST_F(Panel, FirstPageWithTheDownArrow) {
    panel_selection s{3, -1, 0};
    show_controller_panel(banner, list.data(), 12, &s);
    EXPECT_EQ(text(6, 15, 10), "Controller");
    EXPECT_EQ(text(6, 57, 7), "Devices");
    EXPECT_EQ(m->console().char_at(6, 13), 0xC4);
    EXPECT_EQ(m->console().char_at(6, 63), 0xC4);
    EXPECT_EQ(shown(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(text(14, 58, 3), "  0") << "controller 3 has 3 % 3 drives";
    EXPECT_EQ(text(12, 58, 3), "  2");
    // Entry i of an unscrolled page is on row 8 + 2 * i, so selection 3 is on row 14.
    EXPECT_TRUE(highlighted(14));
    EXPECT_FALSE(highlighted(12));
    EXPECT_EQ(m->console().char_at(21, 66), 0x19);
    EXPECT_NE(m->console().char_at(7, 66), 0x18);
}

TEST_F(Panel, MovingPastThePageScrollsAndWithinItOnlyMovesTheHighlight) {
    panel_selection s{3, -1, 0};
    show_controller_panel(banner, list.data(), 12, &s);
    // Index 9 is past the page 0 to 7, so the page moves just far enough to make 9 its last entry:
    // it starts at 9 - 7 = 2.
    EXPECT_EQ(move_panel_selection(banner, list.data(), 12, &s, 9), 0);
    EXPECT_EQ(shown(), (std::vector<int>{2, 3, 4, 5, 6, 7, 8, 9}));
    EXPECT_EQ(m->console().char_at(7, 66), 0x18);
    EXPECT_EQ(m->console().char_at(21, 66), 0x19);
    EXPECT_TRUE(highlighted(22));

    // Entry 4 is already on the page 2 to 9, at row 8 + 2 * (4 - 2) = 12, so no scrolling is
    // needed.
    EXPECT_EQ(move_panel_selection(banner, list.data(), 12, &s, 4), 0);
    EXPECT_TRUE(highlighted(12));
    EXPECT_FALSE(highlighted(22));
    EXPECT_EQ(background(22, 30), 1) << "the old row is back on the panel colour";

    EXPECT_EQ(move_panel_selection(banner, list.data(), 12, &s, 0), 0);
    EXPECT_EQ(shown(), (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
    EXPECT_TRUE(highlighted(8));
}

TEST_F(Panel, RefusedMovesAndAnEmptyList) {
    panel_selection s{3, -1, 0};
    show_controller_panel(banner, list.data(), 12, &s);
    // These are the nearest indexes outside 0 to 11; 12 would select the null entry that ends the
    // list.
    for (int bad : {-1, 12}) EXPECT_EQ(move_panel_selection(banner, list.data(), 12, &s, bad), 1);
    EXPECT_EQ(move_panel_selection(banner, list.data(), 12, nullptr, 2), 1);
    EXPECT_EQ(s.selected, 3);

    ctlr* empty[] = {nullptr};
    panel_selection e{0, -1, 0};
    show_controller_panel(banner, empty, 0, &e);
    EXPECT_EQ(text(6, 15, 10), "Controller");
    EXPECT_TRUE(shown().empty());
    EXPECT_EQ(e.first, -1) << "nothing placed";
}

}  // namespace
