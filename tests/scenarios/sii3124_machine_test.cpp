// machines/sii3124.json: the maker's drive on port 1 and a plain drive on
// port 3 of a four-port command-engine chip, ports 0 and 2 empty.  What
// discovery finds there, and dravolin's standard download: it
// ends SUCCESS with the image on the drive byte for byte, and nothing is
// written to an I/O port of the chip's BARs.
#include "scenario.h"

#include <cstring>
#include <fstream>
#include <utility>

#include "ata/dev.h"
#include "ctlr/controller_factory.h"
#include "ctlr/ctlr.h"
#include "platform/platform.h"
#include "sim/description.h"
#include "sim/devices/sata_front_end.h"
#include "sim/devices/sii3124.h"

namespace {

using namespace scenario;

std::unique_ptr<sim::machine> sii_machine() {
    return sim::load_machine_file(std::string(DV_SOURCE_DIR) + "/machines/sii3124.json");
}

sim::ata_disk* disk_on(sim::machine& m, int port) {
    sim::sii3124* chip = sim::sii3124::of(m.pci().find(0, 4, 0));
    auto* fe = chip ? dynamic_cast<sim::sata_front_end*>(chip->port(port).device()) : nullptr;
    return fe ? dynamic_cast<sim::ata_disk*>(&fe->device()) : nullptr;
}

TEST(Sii3124Machine, DiscoveryNamesTheDrivesByTheirPorts) {
    std::unique_ptr<sim::machine> m = sii_machine();
    platform::install(&m->backend());
    ctlr_list list = detect_controllers(nullptr, 0);
    std::vector<std::pair<std::string, std::vector<std::string>>> found;
    for (ctlr** c = list; c && *c; ++c) {
        (*c)->probe_devices(false, 0, nullptr);
        std::vector<std::string> drives;
        for (int i = 0; i < (*c)->get_device_count(); ++i) drives.push_back((*c)->get_devices()[i]->get_name());
        found.emplace_back((*c)->get_name(), drives);
    }
    ASSERT_NE(list[0], nullptr);
    EXPECT_STREQ(list[0]->class_name(), "Ctlr_SA_SI_3124");
    release_controller_list(list);
    platform::install(nullptr);
    const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
        {"SiI 3124", {"Corvane SATA Device 1", "SATA Device 3"}},
    };
    EXPECT_EQ(found, expected);
}

TEST(Sii3124Machine, StandardDownloadEndsSucceededWithTheImageOnTheDrive) {
    temp_folder folder;
    package_files files;
    files.app_payload = package_tool::generated_bytes(64 * 512, 1);
    files.overlay_payload = package_tool::generated_bytes(8 * 512, 2);
    const std::string prefix = write_package(folder, files);
    std::filesystem::create_directory(folder.file("data"));
    std::unique_ptr<sim::machine> m = sii_machine();
    m->log().set_data_folder(folder.file("data"));
    sim::ata_disk* maker = disk_on(*m, 1);
    sim::ata_disk* plain = disk_on(*m, 3);
    ASSERT_NE(maker, nullptr);
    ASSERT_NE(plain, nullptr);
    // The chip's I/O BAR (BAR4) and the low halves of its memory BARs, as a
    // task-file or bus-master driver would take them.
    std::vector<std::unique_ptr<port_spy>> spies;
    for (u16 port : {0xD000, 0xD002, 0xD004, 0x0000, 0x0002, 0x0004, 0x0006, 0x0007})
        spies.push_back(std::make_unique<port_spy>(*m, port));

    run_outcome o = run_dravolin(*m, {"-m", "Fieldfare", "-f", prefix});
    EXPECT_EQ(o.run.stopped, "");
    EXPECT_EQ(o.run.exit_code, 0) << o.run.output;
    EXPECT_EQ(o.shown, banner::success) << o.screen;
    EXPECT_NE(o.run.output.find("on SiI 3124"), std::string::npos) << o.run.output;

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
    for (const auto& spy : spies) EXPECT_TRUE(spy->writes.empty()) << "an I/O port of the chip was written";
    EXPECT_TRUE(m->log().of_kind("sii_fault").empty());
}

}  // namespace

namespace {

using namespace scenario;

// Machines on which the chip can find nothing: the run goes on to its end
// without a drive and without a SUCCESS banner.
TEST(Sii3124Machine, WithoutInterruptOrLockedBuffersTheRunGoesOnWithoutDrives) {
    struct row {
        const char* name;
        const char* patch;  // merged into the machine
        bool function;      // the patch is the chip function's
    };
    const row rows[] = {
        {"no interrupt line", R"({"interrupt_line": 255})", true},
        {"near-pointer mode", R"({"page_tables": {"frames": "contiguous", "reach": "directory_high"}})", false},
    };
    temp_folder folder;
    package_files files;
    const std::string prefix = write_package(folder, files);
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        std::ifstream in(std::string(DV_SOURCE_DIR) + "/machines/sii3124.json");
        json d = json::parse(in);
        if (w.function) d["pci"][2].merge_patch(json::parse(w.patch));
        else d.merge_patch(json::parse(w.patch));
        d["keys"] = "c";
        std::unique_ptr<sim::machine> m = sim::build_machine(d);
        sim::ata_disk* maker = disk_on(*m, 1);
        ASSERT_NE(maker, nullptr);
        run_outcome o = run_dravolin(*m, {"-m", "Fieldfare", "-f", prefix});
        EXPECT_EQ(o.run.stopped, "");
        EXPECT_EQ(o.run.exit_code, 4) << "no drive" << o.run.output;
        EXPECT_EQ(o.shown, banner::failed) << o.screen;
        EXPECT_TRUE(maker->downloads().empty());
    }
}

}  // namespace

namespace {

using namespace scenario;

// A drive that stops asking for the image after its first block has not
// taken it, whatever its status says.
TEST(Sii3124Machine, ADriveThatTookPartOfTheImageEndsTheRunFailed) {
    temp_folder folder;
    package_files files;
    files.app_payload = package_tool::generated_bytes(64 * 512, 1);
    files.overlay_payload = package_tool::generated_bytes(8 * 512, 2);
    const std::string prefix = write_package(folder, files);
    std::ifstream in(std::string(DV_SOURCE_DIR) + "/machines/sii3124.json");
    json d = json::parse(in);
    for (json& f : d["pci"])
        if (f.value("model", "") == "sii3124")
            f["ports"][1]["drive"]["faults"] = json::parse(R"([{"command": 146, "kind": "end_early", "count": -1}])");
    d["keys"] = "c";
    std::unique_ptr<sim::machine> m = sim::build_machine(d);

    run_outcome o = run_dravolin(*m, {"-m", "Fieldfare", "-f", prefix});
    EXPECT_EQ(o.run.stopped, "");
    EXPECT_EQ(o.run.exit_code, 3) << o.run.output;
    EXPECT_EQ(banner_name(o.shown), banner_name(banner::failed)) << o.screen;
    sim::ata_disk* maker = disk_on(*m, 1);
    ASSERT_NE(maker, nullptr);
    EXPECT_FALSE(commands_of(*maker, 0x92).empty()) << "the download was sent";
    EXPECT_TRUE(maker->downloads().empty()) << "the drive took no image whole";
}

}  // namespace
