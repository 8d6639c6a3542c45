// The drive's reset with presence test: the limits of the master's and the
// slave's waits, and a position where nothing answers.
#include <gtest/gtest.h>

#include "ata/dev_ATA.h"
#include "tests/ctlr/ide_rig.h"

namespace {

using namespace ide_test;

struct reset_case {
    const char* name;
    int position;         // the drive reset: 0 master, 1 slave
    bool master_busy;     // the master stays busy after the reset
    bool slave_busy;
    bool slave_present;
    bool answers;
    double min_s, max_s;  // virtual time the reset takes
};
void PrintTo(const reset_case& c, std::ostream* os) { *os << c.name; }

class PresenceTest : public ::testing::TestWithParam<reset_case> {};

json busy_after_reset() { return R"([{"command": "reset", "kind": "busy", "count": -1}])"_json; }

TEST_P(PresenceTest, GivesUpWithinItsLimit) {
    const reset_case& rc = GetParam();
    json master = disk("M", json::object(), rc.master_busy ? busy_after_reset() : json::array());
    json slave = rc.slave_present ? disk("S", json::object(), rc.slave_busy ? busy_after_reset() : json::array())
                                  : json(nullptr);
    json ch = channel(master, slave);
    ch["absent_slave"] = "floating";
    rig r(ide_function({ch, nullptr}));
    dev* d = r.c->attach_device("Dev_ATA", 0, rc.position);
    ASSERT_NE(d, nullptr);
    const double start = r.virtual_s();
    command_block b;
    d->as_dev_ATA()->build_soft_reset(b);
    const double took = r.virtual_s() - start;
    EXPECT_EQ(b.state, rc.answers ? command_state::issued : command_state::not_issued);
    EXPECT_EQ(b.protocol, command_protocol::device_reset);
    EXPECT_GE(took, rc.min_s);
    EXPECT_LE(took, rc.max_s);
}

const reset_case reset_cases[] = {
    {"master_answers", 0, false, false, true, true, 0, 0.1},
    {"slave_answers", 1, false, false, true, true, 0, 0.1},
    // The channel's reset waits 32 s for the master first.
    {"master_stays_busy", 0, true, false, true, false, 63, 65},
    {"slave_stays_busy", 1, false, true, true, false, 2, 3},
    {"no_slave_on_a_floating_bus", 1, false, false, false, false, 2, 3},
};
INSTANTIATE_TEST_SUITE_P(Positions, PresenceTest, ::testing::ValuesIn(reset_cases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PresenceTestEmptyChannel, MasterReadingAllOnesStopsAtOnce) {
    rig r(ide_function({channel(nullptr, nullptr), nullptr}));
    dev* d = r.c->attach_device("Dev_ATA", 0, 0);
    ASSERT_NE(d, nullptr);
    const double start = r.virtual_s();
    command_block b;
    d->as_dev_ATA()->build_soft_reset(b);
    EXPECT_EQ(b.state, command_state::not_issued);
    EXPECT_LT(r.virtual_s() - start, 0.1);
}

}  // namespace
