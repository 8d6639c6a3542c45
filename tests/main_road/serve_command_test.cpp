// The bounded service of the walk's own commands.
#include <gtest/gtest.h>

#include "drive_rig.h"
#include "upgrade/walk_state.h"

namespace {

using main_road::disk;
using main_road::json;
using main_road::rig;


// The bounds are seconds of the simulated clock: min_s is included, max_s is not.
struct serve_case {
    const char* name;
    json faults;
    served outcome;
    double min_s, max_s;
};

TEST(ServeCommand, EndsDoneFailedOrAfterTheCommandTimeOut) {
    const serve_case cases[] = {
        {"answers", json::array(), served::done, 0, 1},
        {"aborts", R"([{"command": "0xEC", "kind": "abort"}])"_json, served::failed, 0, 1},
        // A drive that never finishes must not hold the run for ever.
        {"stays busy", R"([{"command": "0xEC", "kind": "busy"}])"_json, served::timed_out, 15, 16},
    };
    for (const serve_case& c : cases) {
        SCOPED_TRACE(c.name);
        rig r(disk());
        cmd_ATA* drive = r.drive(0);
        ASSERT_NE(drive, nullptr);
        r.disk_at(0).faults() = {};
        for (const json& f : c.faults) {
            sim::drive_fault fault;
            fault.command = static_cast<int>(sim::json_number(f.at("command")));
            fault.kind = f.at("kind") == "busy" ? sim::fault_kind::busy : sim::fault_kind::abort;
            r.disk_at(0).faults().push_back(fault);
        }
        timer clock;
        command_block block;
        const double start = r.virtual_s();
        drive->build_identify_device(block);
        EXPECT_EQ(serve_command(*drive, block, clock), c.outcome);
        EXPECT_GE(r.virtual_s() - start, c.min_s);
        EXPECT_LT(r.virtual_s() - start, c.max_s);
    }
}

TEST(ServeCommand, RefusedBlockIsNotServed) {
    rig r(disk());
    cmd_ATA* drive = r.drive(0);
    ASSERT_NE(drive, nullptr);
    timer clock;
    command_block block;
    // The block is never built, so it does not reach the prepared state and must be turned away.
    block.state = command_state::not_issued;
    EXPECT_EQ(serve_command(*drive, block, clock), served::refused);
}

}  // namespace
