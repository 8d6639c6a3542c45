// The cursor keeps one disk position in CHS and LBA form; every setter and
// step recomputes the other form from the drive's geometry.
#include <gtest/gtest.h>

#include "tests/ata/test_model.h"

namespace {

// Sectors count from 1 in this form, so the first place on the disk is 0/0/1 and not 0/0/0.
struct chs {
    u32 c;
    u8 h, s;
};

// 1000 cylinders, 16 heads, 63 sectors per track: 1008000 sectors.
class Cursor : public ::testing::Test {
protected:
    // Setting current_chs_valid makes the current geometry count. The LBA capacity equals 1000 *
    // 16 * 63, so both forms end at the same sector and a wrap can be checked in either.
    void SetUp() override {
        identify_fields f;
        f.current_chs_valid = true;
        f.current_cylinders = 1000;
        f.current_heads = 16;
        f.current_sectors = 63;
        f.lba28_sectors = 1008000;
        model.load(f);
    }
    // Checking all four values each time catches a setter or step that updates one form and leaves
    // the other stale.
    void expect_at(chs want, u64 lba) {
        EXPECT_EQ(model.cylinder(), want.c);
        EXPECT_EQ(model.head(), want.h);
        EXPECT_EQ(model.sector(), want.s);
        EXPECT_EQ(model.lba(), lba);
    }
    test_model model;
};

TEST_F(Cursor, StartsAtTheFirstSector) { expect_at({0, 0, 1}, 0); }

// One cylinder is 16 * 63 = 1008 sectors. The last sector splits as 1007999 = 999 * 1008 + 15 * 63
// + 62, and the remainder 62 becomes sector 63.
TEST_F(Cursor, LbaToChs) {
    struct row {
        u32 lba;
        chs at;
        u32 kept;
    } rows[] = {
        {0, {0, 0, 1}, 0},
        {62, {0, 0, 63}, 62},
        {63, {0, 1, 1}, 63},
        {1008, {1, 0, 1}, 1008},
        {1007999, {999, 15, 63}, 1007999},
        {0xF0000000u | 1008, {1, 0, 1}, 1008},  // bits 28-31 are dropped
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.lba);
        EXPECT_EQ(model.set_lba28(r.lba), r.kept);
        expect_at(r.at, r.kept);
    }
    // The top 16 of the 64 bits are dropped, which leaves 63, the first sector under head 1.
    EXPECT_EQ(model.set_lba48(0xFFFF000000000000ull | 63), 63u);
    expect_at({0, 1, 1}, 63);
}

// Each setter changes one field and keeps the others, so the expected LBA grows by one term per
// call and the order of the calls matters.
TEST_F(Cursor, ChsToLba) {
    EXPECT_EQ(model.set_cylinder(2), 2u);
    EXPECT_EQ(model.lba(), 2u * 1008);
    EXPECT_EQ(model.set_head(31), 15);  // keeps 4 bits
    EXPECT_EQ(model.lba(), 2u * 1008 + 15 * 63);
    EXPECT_EQ(model.set_sector(10), 10);
    // Sector 10 adds 9, since sector 1 is offset 0 in its track.
    EXPECT_EQ(model.lba(), 2u * 1008 + 15 * 63 + 9);
}

TEST_F(Cursor, StepsWrapAtTheEndsOfTheDisk) {
    model.set_lba28(1007999);
    EXPECT_EQ(model.next_sector(), 1);
    expect_at({0, 0, 1}, 0);
    EXPECT_EQ(model.previous_sector(), 63);
    expect_at({999, 15, 63}, 1007999);

    EXPECT_EQ(model.next_lba(), 0u);
    expect_at({0, 0, 1}, 0);
    EXPECT_EQ(model.previous_lba(), 1007999u);
    expect_at({999, 15, 63}, 1007999);
}

TEST_F(Cursor, StepsCarryIntoTheNextField) {
    model.set_lba28(62);  // 0/0/63
    model.next_sector();
    expect_at({0, 1, 1}, 63);
    model.previous_sector();
    expect_at({0, 0, 63}, 62);

    // 15 * 63 = 945 is the last head of cylinder 0, so the next head must carry into cylinder 1.
    model.set_lba28(15 * 63);  // 0/15/1
    EXPECT_EQ(model.next_head(), 0);
    expect_at({1, 0, 1}, 1008);
    EXPECT_EQ(model.previous_head(), 15);
    expect_at({0, 15, 1}, 15 * 63);

    // Head 15 and sector 1 are left over from the step above, which is where the 15 * 63 in the
    // LBA below comes from.
    model.set_cylinder(999);
    EXPECT_EQ(model.next_cylinder(), 0u);
    EXPECT_EQ(model.previous_cylinder(), 999u);
    EXPECT_EQ(model.lba(), 999u * 1008 + 15 * 63);

    // 500 = 7 * 63 + 59, hence head 7 and sector 60 of cylinder 0.
    model.set_lba28(500);
    EXPECT_EQ(model.next_lba(), 501u);
    EXPECT_EQ(model.previous_lba(), 500u);
    expect_at({0, 7, 60}, 500);
}

// Without IDENTIFY data there is no geometry: nothing may divide by zero and
// the steps stay within the forms.
TEST(CursorWithoutGeometry, NothingFaults) {
    test_model model;
    EXPECT_EQ(model.set_lba28(12345), 12345u);
    EXPECT_EQ(model.sector(), 1);
    model.next_sector();
    model.previous_sector();
    model.next_head();
    model.previous_head();
    model.next_cylinder();
    model.previous_cylinder();
    // With a capacity of 0 no LBA lies inside the disk, so both LBA steps are expected to answer
    // 0.
    EXPECT_EQ(model.next_lba(), 0u);
    EXPECT_EQ(model.previous_lba(), 0u);
    // With zero heads and sectors per track only the term sector - 1 is left, and 0 - 1 wraps to
    // all ones in 64 bits.
    model.set_sector(0);  // unchecked; gives the sector before the track
    EXPECT_EQ(model.lba(), ~0ull);
}

}  // namespace
