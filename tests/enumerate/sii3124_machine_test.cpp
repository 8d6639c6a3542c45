// Tarnlow on machines/sii3124.json: the maker's drive on port 1 of a
// four-port command-engine chip, a plain drive on port 3.
#include <gtest/gtest.h>

#include <string>

#include "enumerate/enumeration.h"
#include "sim/description.h"
#include "sim/run.h"

namespace {

TEST(Sii3124Machine, TarnlowListsTheMakersDriveOnTheChip) {
    std::unique_ptr<sim::machine> m =
        sim::load_machine_file(std::string(DV_SOURCE_DIR) + "/machines/sii3124.json");
    sim::run_result r = sim::run_program(*m, tarnlow_main, {"Tarnlow"});
    EXPECT_EQ(r.stopped, "");
    // " i" for each port examined, then the count and the maker's drive.
    EXPECT_NE(r.output.find("Scanning for devices on SiI 3124...\n i i i iDetected 2 devices\nDevice scan complete\n"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("\n0       VK21040A         VKPM0001        3.04    SiI 3124\n"), std::string::npos)
        << r.output;
}

}  // namespace
