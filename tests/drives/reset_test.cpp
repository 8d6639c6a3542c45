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
    int slave_reset_ms = 0;  // the slave's own reset time (0: the model's default)
};
void PrintTo(const reset_case& c, std::ostream* os) { *os << c.name; }

class PresenceTest : public ::testing::TestWithParam<reset_case> {};

json busy_after_reset() { return R"([{"command": "reset", "kind": "busy", "count": -1}])"_json; }

TEST_P(PresenceTest, GivesUpWithinItsLimit) {
    const reset_case& rc = GetParam();
    json master = disk("M", json::object(), rc.master_busy ? busy_after_reset() : json::array());
    json slave_options = json::object();
    if (rc.slave_reset_ms) slave_options["reset_ms"] = rc.slave_reset_ms;
    json slave = rc.slave_present ? disk("S", slave_options, rc.slave_busy ? busy_after_reset() : json::array())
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
    // A slave that never finishes never asserts PDIAG-: the master holds BSY
    // for 31 s before it reports, then the slave's own test gives up in 2 s.
    {"slave_stays_busy", 1, false, true, true, false, 33, 34},
    {"no_slave_on_a_floating_bus", 1, false, false, false, false, 2, 3},
    // A slow slave holds the master's ready (PDIAG-); both answer within the limits.
    {"master_waits_for_a_5_s_slave", 0, false, false, true, true, 5, 5.1, 5000},
    {"slave_after_a_5_s_reset", 1, false, false, true, true, 5, 5.1, 5000},
    {"master_waits_for_a_30_s_slave", 0, false, false, true, true, 30, 30.1, 30000},
    {"slave_after_a_30_s_reset", 1, false, false, true, true, 30, 30.1, 30000},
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
