// machines/sb700_legacy.json: EMM386 loaded, so the SB700 that the BIOS left
// in AHCI mode runs in legacy operation, with the maker's drive alone on
// port 2 (the primary slave).  Discovery names it by its port, dravolin's
// standard download reaches it whole, and the chip is back in AHCI mode
// afterwards.
#include "scenario.h"

#include <cstring>

#include "ata/dev.h"
#include "ctlr/controller_factory.h"
#include "ctlr/ctlr.h"
#include "platform/platform.h"
#include "sim/description.h"
#include "sim/devices/ahci.h"
#include "sim/devices/pci_ide.h"

namespace {

using namespace scenario;

std::unique_ptr<sim::machine> sb700_machine() {
    return sim::load_machine_file(std::string(DV_SOURCE_DIR) + "/machines/sb700_legacy.json");
}

sim::ata_disk* maker_drive(sim::machine& m) {
    sim::pci_ide* ide = sim::pci_ide::of(m.pci().find(0, 17, 0));
    return ide ? dynamic_cast<sim::ata_disk*>(ide->channel(0).drive(1)) : nullptr;
}

sim::ahci_hba* adapter(sim::machine& m) { return sim::ahci_hba::of(m.pci().find(0, 17, 0)); }

TEST(Sb700Legacy, DiscoveryNamesTheMakersDriveByItsPort) {
    std::unique_ptr<sim::machine> m = sb700_machine();
    platform::install(&m->backend());
    ctlr_list list = detect_controllers(nullptr, 0);
    ASSERT_NE(list, nullptr);
    ASSERT_NE(list[0], nullptr);
    EXPECT_STREQ(list[0]->get_name(), "ATI SB700-AHCI");
    EXPECT_STREQ(list[0]->class_name(), "Ctlr_SA_ATI_SB700");
    list[0]->probe_devices(false, 0, nullptr);
    ASSERT_EQ(list[0]->get_device_count(), 1);
    EXPECT_STREQ(list[0]->get_devices()[0]->get_name(), "Corvane SATA Device 2");
    EXPECT_EQ(list[1], nullptr);
    release_controller_list(list);
    platform::install(nullptr);
    EXPECT_EQ(adapter(*m)->ghc(), 0x80000002u) << "AHCI mode as the BIOS left it";
}

TEST(Sb700Legacy, StandardDownloadReachesTheDriveWhole) {
    temp_folder folder;
    package_files files;
    files.app_payload = package_tool::generated_bytes(16384, 1);
    files.overlay_payload = package_tool::generated_bytes(4096, 2);
    const std::string prefix = write_package(folder, files);
    std::unique_ptr<sim::machine> m = sb700_machine();
    sim::ata_disk* maker = maker_drive(*m);
    ASSERT_NE(maker, nullptr);
    run_outcome o = run_dravolin(*m, {"-m", "Fieldfare", "-f", prefix});
    EXPECT_EQ(o.run.stopped, "");
    EXPECT_EQ(o.run.exit_code, 0) << o.run.output;
    EXPECT_EQ(o.shown, banner::success) << o.screen;
    EXPECT_NE(o.run.output.find("on ATI SB700-AHCI"), std::string::npos) << o.run.output;
    ASSERT_EQ(maker->downloads().size(), 1u);
    const std::vector<u8>& image = maker->downloads()[0].image;
    const std::vector<u8> payloads = payloads_of(files);
    ASSERT_EQ(image.size(), 512 + payloads.size());
    EXPECT_EQ(std::memcmp(image.data() + 512, payloads.data(), payloads.size()), 0);
    EXPECT_EQ(maker->downloads()[0].error, 0);
    // No command of the run waited out a 15 s time-out.
    for (const sim::command_record& c : maker->commands())
        EXPECT_LT(c.finished_ns - c.issued_ns, 15 * sim::ns_per_s) << "command " << int(c.command);
    EXPECT_EQ(adapter(*m)->ghc(), 0x80000002u) << "put back into AHCI mode";
}

}  // namespace
