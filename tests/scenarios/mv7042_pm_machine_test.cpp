// machines/mv7042_pm.json: a plain drive on port 0 of the Marvell four-port
// chip and the maker's drive on port 2 of a multiplier on port 1.  What
// discovery finds there, and the standard download to the drive behind the
// multiplier: it ends SUCCESS with the image on the drive, and no command
// after it waits out a missing interrupt.
#include "scenario.h"

#include <cstring>
#include <fstream>
#include <utility>

#include "ata/dev.h"
#include "ctlr/controller_factory.h"
#include "ctlr/ctlr.h"
#include "platform/platform.h"
#include "sim/description.h"
#include "sim/devices/mv7042.h"
#include "sim/devices/port_multiplier.h"
#include "sim/devices/sata_front_end.h"

namespace {

using namespace scenario;

std::unique_ptr<sim::machine> mv_machine() {
    return sim::load_machine_file(std::string(DV_SOURCE_DIR) + "/machines/mv7042_pm.json");
}

sim::ata_disk* disk_behind(sim::machine& m, int chip_port, int pm_port) {
    sim::mv7042* chip = sim::mv7042::of(m.pci().find(0, 4, 0));
    if (!chip) return nullptr;
    sim::sata_device_end* end = chip->port(chip_port).device();
    if (pm_port >= 0) {
        auto* pm = dynamic_cast<sim::port_multiplier*>(end);
        end = pm ? pm->device(pm_port) : nullptr;
    }
    auto* fe = dynamic_cast<sim::sata_front_end*>(end);
    return fe ? dynamic_cast<sim::ata_disk*>(&fe->device()) : nullptr;
}

TEST(Mv7042Machine, DiscoveryNamesThePortDriveAndTheDriveBehindTheMultiplier) {
    std::unique_ptr<sim::machine> m = mv_machine();
    const found_drives found = discover_all(*m);
    const found_drives expected = {
        {"Marvell 88SX7042 SATA", {"SATA Device 0", "Corvane SATA Device 513"}},
    };
    EXPECT_EQ(found, expected);
}

TEST(Mv7042Machine, StandardDownloadToTheDriveBehindTheMultiplier) {
    temp_folder folder;
    package_files files;
    files.app_payload = package_tool::generated_bytes(16384, 1);
    files.overlay_payload = package_tool::generated_bytes(4096, 2);
    const std::string prefix = write_package(folder, files);
    std::filesystem::create_directory(folder.file("data"));
    std::unique_ptr<sim::machine> m = mv_machine();
    m->log().set_data_folder(folder.file("data"));
    sim::ata_disk* maker = disk_behind(*m, 1, 2);
    sim::ata_disk* plain = disk_behind(*m, 0, -1);
    ASSERT_NE(maker, nullptr);
    ASSERT_NE(plain, nullptr);

    run_outcome o = run_dravolin(*m, {"-m", "Fieldfare", "-f", prefix});
    EXPECT_EQ(o.run.stopped, "");
    EXPECT_EQ(o.run.exit_code, 0) << o.run.output;
    EXPECT_EQ(o.shown, banner::success) << o.screen;
    EXPECT_NE(o.run.output.find("on Marvell 88SX7042 SATA"), std::string::npos) << o.run.output;
    EXPECT_NE(o.run.output.find("Sending Standard Download\nDownload procedure complete\n"), std::string::npos)
        << o.run.output;

    // The image, byte for byte, on the drive and in the data folder.
    ASSERT_EQ(maker->downloads().size(), 1u);
    const std::vector<u8>& image = maker->downloads()[0].image;
    const std::vector<u8> payloads = payloads_of(files);
    ASSERT_EQ(image.size(), 512 + payloads.size());
    EXPECT_EQ(std::memcmp(image.data() + 512, payloads.data(), payloads.size()), 0);
    EXPECT_EQ(maker->downloads()[0].error, 0);
    std::size_t saved = 0;
    for (const sim::command_record& c : commands_of(*maker, 0x92)) {
        if (c.data_file.empty()) continue;
        EXPECT_EQ(read_all(folder.file("data/" + c.data_file)), image);
        ++saved;
    }
    EXPECT_EQ(saved, 1u);
    EXPECT_TRUE(plain->downloads().empty());

    // No command waited out a 15-second interrupt wait: each one followed the
    // end of the one before within a few seconds (the drive's activation
    // after the image is its own busy time, not a wait).
    const std::vector<sim::command_record>& got = maker->commands();
    for (std::size_t i = 1; i < got.size(); ++i) {
        ASSERT_TRUE(got[i - 1].finished) << "command " << i - 1;
        EXPECT_LT(got[i].issued_ns - got[i - 1].finished_ns, 5 * sim::ns_per_s)
            << "command " << std::hex << int(got[i].command) << " after " << int(got[i - 1].command);
    }
    EXPECT_EQ(sim::mv7042::of(m->pci().find(0, 4, 0))->faults_seen(), 0u);
}

}  // namespace
