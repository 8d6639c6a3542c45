// One of the maker's drives alone on the primary channel, reached through
// the task file.
#pragma once

#include <memory>

#include "maker/maker_constants.h"
#include "sim/devices/maker_disk.h"
#include "tests/sim_devices/ide_helpers.h"

namespace maker_model {

struct maker_fixture : ::testing::Test {
    std::unique_ptr<sim::machine> m;
    std::unique_ptr<sim::installed_machine> on;
    sim::maker_disk* d = nullptr;
    maker::guard_constants k = maker::built_in_constants();

    // A fresh machine with `drive` as the primary master.
    void make(idetest::json drive) {
        on.reset();
        m = idetest::build(idetest::json::array({idetest::channel(drive)}));
        on = std::make_unique<sim::installed_machine>(*m);
        d = &dynamic_cast<sim::maker_disk&>(*idetest::ide(*m).channel(0).drive(0));
    }
    idetest::host h() { return idetest::host(*m); }
};

}  // namespace maker_model
