// dravolin on machines/ich9_ahci.json: the maker's drive on port 0 of an
// ICH9 AHCI adapter, driven through the AHCI driver.  Each row patches the
// drive (or its link) and checks the exit code, the banner, what the drive
// took and the data folder.
#include "scenario.h"

#include <fstream>
#include <sstream>

#include "sim/devices/ahci.h"
#include "sim/devices/sata_front_end.h"

namespace {

using namespace scenario;

json ich9_ahci() {
    std::ifstream in(std::string(DV_SOURCE_DIR) + "/machines/ich9_ahci.json");
    std::ostringstream all;
    all << in.rdbuf();
    return json::parse(all.str());
}

json& port_description(json& machine, int port) {
    for (json& f : machine["pci"])
        if (f.value("model", "") == "ahci") return f["ports"][port];
    throw std::runtime_error("no adapter");
}

sim::ahci_hba* adapter(sim::machine& m) { return sim::ahci_hba::of(m.pci().find(0, 31, 2)); }

sim::ata_disk* disk_on_port(sim::machine& m, int port) {
    auto* fe = dynamic_cast<sim::sata_front_end*>(adapter(m)->port(port).device());
    return fe ? dynamic_cast<sim::ata_disk*>(&fe->device()) : nullptr;
}

struct ahci_row {
    const char* name;
    std::vector<std::string> args;  // after "-m Fieldfare"; paths in the run's folder
    json drive_patch;               // merged into port 0's drive
    json link;                      // port 0's link, when not null
    int exit_code;
    std::vector<std::vector<u8>> images;  // what the drive must hold, in order (package: the payload part)
};

class Ich9Ahci : public ::testing::Test {
protected:
    temp_folder folder;
    package_files files;
    std::string prefix;
    std::vector<u8> raw = package_tool::generated_bytes(6 * 512, 50);
    std::vector<u8> seg0 = package_tool::generated_bytes(2 * 512, 40);
    std::vector<u8> seg1 = package_tool::generated_bytes(3 * 512, 41);

    void SetUp() override {
        prefix = write_package(folder, files);
        ASSERT_TRUE(package_tool::write_file(folder.file("image.bin"), raw));
        ASSERT_TRUE(package_tool::write_file(folder.file("dld00.bin"), seg0));
        ASSERT_TRUE(package_tool::write_file(folder.file("dld01.bin"), seg1));
        std::filesystem::create_directory(folder.file("data"));
    }

    void check(const ahci_row& r) {
        SCOPED_TRACE(r.name);
        json d = ich9_ahci();
        json& port0 = port_description(d, 0);
        port0["drive"].merge_patch(r.drive_patch);
        if (!r.link.is_null()) port0["link"] = r.link;
        if (r.exit_code != 0) d["keys"] = "c";
        std::unique_ptr<sim::machine> m = sim::build_machine(d);
        m->log().set_data_folder(folder.file("data"));
        working_folder here(folder.path());
        std::vector<std::string> args = {"-m", "Fieldfare"};
        args.insert(args.end(), r.args.begin(), r.args.end());
        run_outcome o = run_dravolin(*m, args);
        EXPECT_EQ(o.run.stopped, "");
        EXPECT_EQ(o.run.exit_code, r.exit_code) << o.run.output;
        EXPECT_EQ(banner_name(o.shown), banner_name(r.exit_code == 0 ? banner::success : banner::failed)) << o.screen;
        EXPECT_EQ(adapter(*m)->faults_seen(), 0u) << "the driver kept the adapter's rules";

        sim::ata_disk* disk = disk_on_port(*m, 0);
        ASSERT_NE(disk, nullptr);
        if (r.exit_code != 0) {
            for (const auto& got : disk->downloads()) EXPECT_NE(got.error, 0) << "no image was taken whole";
            return;
        }
        ASSERT_EQ(disk->downloads().size(), r.images.size());
        for (std::size_t i = 0; i < r.images.size(); ++i) {
            const std::vector<u8>& got = disk->downloads()[i].image;
            const std::vector<u8>& want = r.images[i];
            ASSERT_GE(got.size(), want.size()) << "image " << i;
            EXPECT_TRUE(std::equal(want.begin(), want.end(), got.end() - static_cast<std::ptrdiff_t>(want.size())))
                << "image " << i;
        }
        // The data folder holds every image the drive took, byte for byte.
        std::size_t saved = 0;
        for (const sim::command_record& c : commands_of(*disk, 0x92)) {
            if (c.data_file.empty()) continue;
            ASSERT_LT(saved, disk->downloads().size());
            EXPECT_EQ(read_all(folder.file("data/" + c.data_file)), disk->downloads()[saved].image);
            ++saved;
        }
        EXPECT_EQ(saved, r.images.size());
    }
};

TEST_F(Ich9Ahci, DownloadsEndSucceededWithTheImageOnTheDrive) {
    const ahci_row rows[] = {
        {"standard", {"-f", "fw"}, json::object(), nullptr, 0, {payloads_of(files)}},
        {"-b", {"-b", "-f", "image.bin"}, json::object(), nullptr, 0, {raw}},
        {"segments", {"-b"}, json::object(), nullptr, 0, {seg0, seg1}},
    };
    for (const ahci_row& r : rows) check(r);
}

TEST_F(Ich9Ahci, DrivesThatDidNotTakeTheImageEndFailed) {
    const ahci_row rows[] = {
        {"busy for ever", {"-f", "fw"}, json::parse(R"({"faults": [{"command": 146, "kind": "busy", "count": -1}]})"),
         nullptr, 3, {}},
        {"a task-file error",
         {"-f", "fw"},
         json::parse(R"({"faults": [{"command": 146, "kind": "abort", "count": -1}]})"),
         nullptr,
         3,
         {}},
        {"the command ignored",
         {"-f", "fw"},
         json::parse(R"({"faults": [{"command": 146, "kind": "ignore", "count": -1}]})"),
         nullptr,
         3,
         {}},
        {"the image ignored after its first block",
         {"-f", "fw"},
         json::parse(R"({"faults": [{"command": 146, "kind": "end_early", "count": -1}]})"),
         nullptr,
         3,
         {}},
        {"an interface error", {"-f", "fw"}, json::object(),
         json::parse(R"({"faults": [{"kind": "interface_error", "command": 146, "count": -1}]})"), 3, {}},
    };
    for (const ahci_row& r : rows) check(r);
}

}  // namespace
