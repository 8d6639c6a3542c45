// Tarnlow on the Promise example machines: the maker's drive listed on the
// chip it hangs on, every ATA drive counted, the packet device not.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "enumerate/enumeration.h"
#include "sim/description.h"
#include "sim/run.h"

namespace {

const std::string banner =
    "\n\nTarnlow v1.11\n"
    "Copyright (C) Corvane Storage. Drive listing for Corvane drives\n";

TEST(PromiseTarnlow, ListsTheMakersDriveOnEachPromiseMachine) {
    struct row {
        const char* machine;
        const char* chip;
        const char* marks;  // what discovery prints per port
        const char* count;
    } rows[] = {
        {"promise_40518", "Promise PDC40518", " i i i i", "Detected 2 devices"},
        {"promise_20375", "Promise PDC20375", "", "Detected 2 devices"},
        {"promise_81518", "Promise PDC81518", " i i i i i i i i", "Detected 1 devices"},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.machine);
        std::unique_ptr<sim::machine> m =
            sim::load_machine_file(std::string(DV_SOURCE_DIR) + "/machines/" + w.machine + ".json");
        sim::run_result r = sim::run_program(*m, tarnlow_main, {"Tarnlow"});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.output, banner + "Scanning for devices...\nScanning for devices on " + w.chip + "...\n" + w.marks +
                                w.count +
                                "\nDevice scan complete\n"
                                "Device  Model            SN             FW       Controller\n"
                                "0       VK21040A         VKPM0001        3.04    " +
                                w.chip + "\n");
    }
}

}  // namespace
