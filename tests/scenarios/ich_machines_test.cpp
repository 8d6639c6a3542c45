// machines/ich9_shadow.json, an ICH9 the BIOS left in AHCI mode with EMM386
// loaded: dravolin's standard download reaches the maker's drive on the
// legacy channels, after which the AHCI state is as the BIOS left it.
#include "scenario.h"

#include <cstring>

#include "sim/description.h"
#include "sim/devices/ahci.h"
#include "sim/devices/pci_ide.h"

namespace {

using namespace scenario;

std::unique_ptr<sim::machine> machine_file(const char* name) {
    return sim::load_machine_file(std::string(DV_SOURCE_DIR) + "/machines/" + name);
}

// GHC, then PxCMD, PxIE and PxSCTL of ports 0-5.
std::vector<u32> ahci_state(sim::ahci_hba& hba) {
    std::vector<u32> v = {hba.mmio_read(0x04, 4)};
    for (u32 p = 0; p < 6; ++p)
        for (u32 reg : {0x18u, 0x14u, 0x2Cu}) v.push_back(hba.mmio_read(0x100 + 0x80 * p + reg, 4));
    return v;
}

TEST(Ich9Shadow, StandardDownloadOnTheShadowPartLeavesItsAhciStateAsFound) {
    temp_folder folder;
    package_files files;
    const std::string prefix = write_package(folder, files);
    std::unique_ptr<sim::machine> m = machine_file("ich9_shadow.json");
    sim::ahci_hba* hba = sim::ahci_hba::of(m->pci().find(0, 31, 2));
    ASSERT_NE(hba, nullptr);
    const std::vector<u32> before = ahci_state(*hba);
    auto* maker = dynamic_cast<sim::ata_disk*>(sim::pci_ide::of(m->pci().find(0, 31, 2))->channel(0).drive(0));
    ASSERT_NE(maker, nullptr);
    run_outcome o = run_dravolin(*m, {"-m", "Fieldfare", "-f", prefix});
    EXPECT_EQ(o.run.stopped, "");
    EXPECT_EQ(o.run.exit_code, 0) << o.run.output;
    EXPECT_EQ(o.shown, banner::success) << o.screen;
    EXPECT_NE(o.run.output.find("on Intel ICH9 (shadow)"), std::string::npos) << o.run.output;
    ASSERT_EQ(maker->downloads().size(), 1u);
    const std::vector<u8>& image = maker->downloads()[0].image;
    const std::vector<u8> payloads = payloads_of(files);
    ASSERT_EQ(image.size(), 512 + payloads.size());
    EXPECT_EQ(std::memcmp(image.data() + 512, payloads.data(), payloads.size()), 0);
    EXPECT_EQ(maker->downloads()[0].error, 0);
    EXPECT_EQ(ahci_state(*hba), before) << "AHCI mode with every port as the BIOS left it";
    EXPECT_EQ(hba->faults_seen(), 0u);
}

}  // namespace
