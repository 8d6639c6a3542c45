// The Promise example machines: what discovery names on each, dravolin's
// standard download to the maker's drive on port 7 of the PDC81518 while a
// sharer raises its own interrupts on the same line, and "-n" leaving every
// Promise chip alone.
#include "scenario.h"

#include <cstring>
#include <utility>

#include "ata/dev.h"
#include "ctlr/controller_factory.h"
#include "ctlr/ctlr.h"
#include "platform/platform.h"
#include "sim/description.h"
#include "sim/devices/irq_sharer.h"
#include "sim/devices/promise_81518.h"
#include "sim/devices/sata_front_end.h"

namespace {

using namespace scenario;

// The name is the bare file name: "promise_81518" loads machines/promise_81518.json under
// DV_SOURCE_DIR.
std::unique_ptr<sim::machine> machine_file(const std::string& name) {
    return sim::load_machine_file(std::string(DV_SOURCE_DIR) + "/machines/" + name + ".json");
}

// Walks from the PCI function at bus 0, device 4 through port 7 to the disk behind its SATA front
// end. Each failed cast or lookup ends in null, so a changed machine file shows up as a null
// result. The pointer belongs to the machine and must not outlive it.
sim::ata_disk* maker_on_81518(sim::machine& m) {
    sim::promise_81518* chip = sim::promise_81518::of(m.pci().find(0, 4, 0));
    auto* fe = chip ? dynamic_cast<sim::sata_front_end*>(chip->port(7).device()) : nullptr;
    return fe ? dynamic_cast<sim::ata_disk*>(&fe->device()) : nullptr;
}

// Null when the machine has no sharer at device 5; the "-n" test relies on that to skip its check.
sim::irq_sharer* sharer_of(sim::machine& m) { return sim::irq_sharer::of(m.pci().find(0, 5, 0)); }

TEST(PromiseMachines, DiscoveryNamesEveryDriveOnItsChip) {
    struct row {
        const char* machine;
        const char* controller;
        // Compared whole, so order and count matter too. The number in a name is not the position
        // in the list: "SATA Device 2" is the second entry on the PDC40518.
        std::vector<std::string> drives;
    } rows[] = {
        {"promise_40518", "Promise PDC40518", {"Corvane SATA Device 0", "SATA Device 2"}},
        {"promise_20375", "Promise PDC20375", {"SATA Device 0", "Corvane ATA Device 2", "ATAPI Device 3"}},
        {"promise_81518", "Promise PDC81518", {"Corvane SATA Device 7"}},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.machine);
        std::unique_ptr<sim::machine> m = machine_file(w.machine);
        // Detection and probing run against the installed backend, so this comes before both, and
        // the controllers are released before it is taken away.
        platform::install(&m->backend());
        ctlr_list list = detect_controllers(nullptr, 0);
        ASSERT_NE(list, nullptr);
        ASSERT_NE(list[0], nullptr);
        // The list ends with a null entry; this one right after the first proves that exactly one
        // controller was made.
        ASSERT_EQ(list[1], nullptr);
        EXPECT_STREQ(list[0]->get_name(), w.controller);
        list[0]->probe_devices(false, 0, nullptr);
        std::vector<std::string> drives;
        for (int i = 0; i < list[0]->get_device_count(); ++i) drives.push_back(list[0]->get_devices()[i]->get_name());
        EXPECT_EQ(drives, w.drives);
        release_controller_list(list);
        platform::install(nullptr);
    }
}

TEST(PromiseMachines, StandardDownloadOnThe81518WhileItsLineIsShared) {
    temp_folder folder;
    package_files files;
    files.app_payload = package_tool::generated_bytes(16384, 1);
    files.overlay_payload = package_tool::generated_bytes(4096, 2);
    const std::string prefix = write_package(folder, files);
    std::unique_ptr<sim::machine> m = machine_file("promise_81518");
    sim::ata_disk* maker = maker_on_81518(*m);
    ASSERT_NE(maker, nullptr);
    sim::irq_sharer* sharer = sharer_of(*m);
    ASSERT_NE(sharer, nullptr);

    run_outcome o = run_dravolin(*m, {"-m", "Fieldfare", "-f", prefix});
    EXPECT_EQ(o.run.stopped, "");
    EXPECT_EQ(o.run.exit_code, 0) << o.run.output;
    EXPECT_EQ(o.shown, banner::success) << o.screen;
    // One unbroken string, so any extra message between the drive's line and the completion line
    // fails the test. "Bus 7" is the port.
    EXPECT_NE(o.run.output.find("on Promise PDC81518 Bus 7 Device 0\nSending Standard Download\n"
                                "Download procedure complete\n"),
              std::string::npos)
        << o.run.output;
    ASSERT_EQ(maker->downloads().size(), 1u);
    const std::vector<u8>& image = maker->downloads()[0].image;
    const std::vector<u8> payloads = payloads_of(files);
    // Checked before the memcmp, which would otherwise read past the end of a short image. The
    // first 512 bytes count only towards the length; their content is not compared.
    ASSERT_EQ(image.size(), 512 + payloads.size());
    EXPECT_EQ(std::memcmp(image.data() + 512, payloads.data(), payloads.size()), 0);

    // The sharer's handler saw each of its interrupts, and its line never
    // kept coming back unserved.
    EXPECT_GT(sharer->raised(), 5u) << "the run lasted through several of them";
    // The last interrupt may still be pending when the run ends. With 8 raised and the line still
    // asserted, 7 must have been served; with the line down, all 8.
    EXPECT_EQ(sharer->served(), sharer->raised() - (sharer->asserted() ? 1 : 0));
    // The bound grows with the sharer's count: 8 raised allow fewer than 2160 deliveries. A line
    // left unserved and delivered over and over would pass that.
    EXPECT_LT(m->delivered_interrupts(), 20 * (sharer->raised() + 100)) << "deliveries stay bounded";
    EXPECT_EQ(m->wild_interrupts(), 0u);
}

TEST(PromiseMachines, WithNNoPromiseChipGetsAController) {
    temp_folder folder;
    const std::string prefix = write_package(folder, package_files());
    for (const char* name : {"promise_81518", "promise_40518", "promise_20375"}) {
        SCOPED_TRACE(name);
        std::unique_ptr<sim::machine> m = machine_file(name);
        // Queued before the run, since run_dravolin returns only once the run is over; it answers
        // the prompt that a failed run waits at.
        m->console().push_keys("c");
        run_outcome o = run_dravolin(*m, {"-n", "-m", "Fieldfare", "-f", prefix});
        EXPECT_EQ(o.run.stopped, "");
        EXPECT_EQ(o.run.output.find("Promise"), std::string::npos) << o.run.output;
        // Silence in the output is not enough, as a chip could be accessed without being named;
        // the machine's log shows the accesses themselves.
        EXPECT_TRUE(m->log().of_kind("promise_access").empty()) << "the chip was never touched";
        EXPECT_TRUE(m->log().of_kind("ata_command").empty());
        if (sim::irq_sharer* sharer = sharer_of(*m)) {
            EXPECT_EQ(sharer->served(), sharer->raised() - (sharer->asserted() ? 1 : 0));
        }
    }
}

}  // namespace
