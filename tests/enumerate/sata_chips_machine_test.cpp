// Tarnlow on machines/sata_chips.json: a VIA 8237 with the maker's drive on
// port 0, a SiS 180 with a plain drive, and an eight-port Frodo with the
// maker's drive on port 5.
#include <gtest/gtest.h>

#include <string>

#include "enumerate/enumeration.h"
#include "sim/description.h"
#include "sim/run.h"

namespace {

TEST(SataChipsMachine, TarnlowListsTheMakersDrivesOnTheirChips) {
    std::unique_ptr<sim::machine> m = sim::load_machine_file(std::string(DV_SOURCE_DIR) + "/machines/sata_chips.json");
    sim::run_result r = sim::run_program(*m, tarnlow_main, {"Tarnlow"});
    EXPECT_EQ(r.stopped, "");
    // " i" for every port examined, running into the next line.
    EXPECT_EQ(r.output,
              "\n\nTarnlow v1.11\n"
              "Copyright (C) Corvane Storage. Drive listing for Corvane drives\n"
              "Scanning for devices...\n"
              "Scanning for devices on VIA 8237...\n"
              " i iScanning for devices on SiS SATA RAID 180...\n"
              " i iScanning for devices on ServerWorks Frodo...\n"
              " i i i i i i i iDetected 3 devices\n"
              "Device scan complete\n"
              "Device  Model            SN             FW       Controller\n"
              "0       VK21040A         VKPM0001        3.04    VIA 8237\n"
              "1       VK21040A         VKPM0002        3.04    ServerWorks Frodo\n");
}

}  // namespace
