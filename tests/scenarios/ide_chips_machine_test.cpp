// machines/ide_chips.json, the example machine of the PCI IDE chips: what
// discovery finds on each chip, the standard download to the maker's drive
// on its HPT371, and "-n" leaving the Promise chip alone.
#include "scenario.h"

#include <cstring>
#include <utility>

#include "ctlr/controller_factory.h"
#include "ctlr/ctlr.h"
#include "ata/dev.h"
#include "platform/platform.h"
#include "sim/description.h"

namespace {

using namespace scenario;

std::unique_ptr<sim::machine> chip_machine() {
    return sim::load_machine_file(std::string(DV_SOURCE_DIR) + "/machines/ide_chips.json");
}

sim::ata_device* drive_on(sim::machine& m, int device, int function, int channel, int position) {
    sim::pci_ide* ide = sim::pci_ide::of(m.pci().find(0, static_cast<u8>(device), static_cast<u8>(function)));
    return ide ? ide->channel(channel).drive(position) : nullptr;
}

TEST(IdeChipsMachine, DiscoveryNamesEveryDriveOnItsChip) {
    std::unique_ptr<sim::machine> m = chip_machine();
    const found_drives found = discover_all(*m);
    const found_drives expected = {
        {"HighPoint HPT371", {"Corvane ATA Device 0"}},
        {"CMD PCI649", {"ATA Device 0"}},
        {"Promise PDC20269", {"ATA Device 2"}},
        {"HighPoint HPT366 Primary", {"ATA Device 0"}},
        {"HighPoint HPT366 Secondary", {"ATA Device 1"}},
    };
    EXPECT_EQ(found, expected);
}

TEST(IdeChipsMachine, StandardDownloadToTheDriveOnTheHpt371) {
    temp_folder folder;
    package_files files;
    files.app_payload = package_tool::generated_bytes(16384, 1);
    files.overlay_payload = package_tool::generated_bytes(4096, 2);
    const std::string prefix = write_package(folder, files);
    std::unique_ptr<sim::machine> m = chip_machine();
    auto* maker = dynamic_cast<sim::ata_disk*>(drive_on(*m, 2, 0, 1, 0));
    ASSERT_NE(maker, nullptr);

    run_outcome o = run_dravolin(*m, {"-m", "Fieldfare", "-f", prefix});
    EXPECT_EQ(o.run.stopped, "");
    EXPECT_EQ(o.run.exit_code, 0) << o.run.output;
    EXPECT_EQ(o.shown, banner::success) << o.screen;
    EXPECT_NE(o.run.output.find("on HighPoint HPT371 Bus 0 Device 0\nSending Standard Download\n"
                                "Download procedure complete\n"),
              std::string::npos)
        << o.run.output;
    for (const char* chip : {"CMD PCI649", "Promise PDC20269", "HighPoint HPT366 Primary", "HighPoint HPT366 Secondary"})
        EXPECT_NE(o.run.output.find(std::string("on ") + chip + " Bus"), std::string::npos) << chip;

    ASSERT_EQ(maker->downloads().size(), 1u);
    const std::vector<u8>& image = maker->downloads()[0].image;
    const std::vector<u8> payloads = payloads_of(files);
    ASSERT_EQ(image.size(), 512 + payloads.size());
    EXPECT_EQ(std::memcmp(image.data() + 512, payloads.data(), payloads.size()), 0);
    const std::pair<int, int> others[][2] = {{{3, 0}, {0, 0}}, {{4, 0}, {1, 0}}, {{5, 0}, {0, 0}}, {{5, 1}, {0, 1}}};
    for (const auto& where : others) {
        auto* d = dynamic_cast<sim::ata_disk*>(drive_on(*m, where[0].first, where[0].second, where[1].first,
                                                        where[1].second));
        ASSERT_NE(d, nullptr);
        EXPECT_TRUE(d->downloads().empty());
    }
}

TEST(IdeChipsMachine, WithNThePromiseChipGetsNoController) {
    temp_folder folder;
    const std::string prefix = write_package(folder, package_files());
    std::unique_ptr<sim::machine> m = chip_machine();
    sim::ata_device* promise_drive = drive_on(*m, 4, 0, 1, 0);
    ASSERT_NE(promise_drive, nullptr);
    run_outcome o = run_dravolin(*m, {"-n", "-m", "Fieldfare", "-f", prefix});
    EXPECT_EQ(o.run.exit_code, 0) << o.run.output;
    EXPECT_EQ(o.shown, banner::success);
    EXPECT_EQ(o.run.output.find("Promise"), std::string::npos) << o.run.output;
    EXPECT_EQ(o.run.output.find("Generic PCI ATA"), std::string::npos) << "not even the generic controller";
    EXPECT_NE(o.run.output.find("on HighPoint HPT371 Bus 0 Device 0"), std::string::npos);
    EXPECT_TRUE(promise_drive->commands().empty());
    EXPECT_EQ(promise_drive->resets(), 0u);
}

}  // namespace
