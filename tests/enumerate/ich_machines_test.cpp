// Tarnlow on machines/ich9_shadow.json (an ICH9 the BIOS left in AHCI mode,
// EMM386 loaded) and machines/ich5_combined.json (an ICH5 in combined mode,
// a serial maker's drive and a parallel disk).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "enumerate/enumeration.h"
#include "sim/description.h"
#include "sim/run.h"

namespace {

struct listing_row {
    const char* machine;
    const char* count_line;
    const char* row;  // the maker's drive's listing row
};

TEST(IchMachines, TarnlowListsTheMakersDriveOnTheChip) {
    const listing_row rows[] = {
        {"ich9_shadow.json", "Detected 2 devices\n",
         "0       VK21040A         VKPM0001        3.04    Intel ICH9 (shadow)\n"},
        {"ich5_combined.json", "Detected 2 devices\n", "0       VK21040A         VKPM0001        3.04    Intel ICH5\n"},
    };
    for (const listing_row& r : rows) {
        SCOPED_TRACE(r.machine);
        std::unique_ptr<sim::machine> m = sim::load_machine_file(std::string(DV_SOURCE_DIR) + "/machines/" + r.machine);
        sim::run_result o = sim::run_program(*m, tarnlow_main, {"Tarnlow"});
        EXPECT_EQ(o.exit_code, 0);
        EXPECT_NE(o.output.find(r.count_line), std::string::npos) << o.output;
        EXPECT_NE(o.output.find(r.row), std::string::npos) << o.output;
    }
}

}  // namespace
