// "-c": a list of drive configuration modules, each drive given the first
// one whose stated needs it meets, in an image laid out for that module.
#include "scenario.h"

#include <cstring>

#include "upgrade/config_pick.h"
#include "upgrade/download_descriptor.h"

namespace {

using namespace scenario;

constexpr int cmd_download = 0x92;

// A DRVCFG payload whose first sector states the capacity it needs.
std::vector<u8> config_payload(u32 sectors, u32 capacity_needed, u32 seed) {
    std::vector<u8> p = package_tool::generated_bytes(sectors * 512, seed);
    auto put = [&p](int w, u16 v) {
        p[2 * w] = static_cast<u8>(v);
        p[2 * w + 1] = static_cast<u8>(v >> 8);
    };
    put(0, identify_sector_marker);
    put(21, 0);  // no buffer need
    put(60, static_cast<u16>(capacity_needed));
    put(61, static_cast<u16>(capacity_needed >> 16));
    return p;
}

std::string write_config(const temp_folder& folder, const std::string& name, const std::vector<u8>& payload) {
    package_tool::module_plan plan;
    plan.type = package_tool::kind::drvcfg;
    plan.config_name = name;
    plan.payload = payload;
    const std::string path = folder.file(name + ".cfg");
    EXPECT_TRUE(package_tool::write_file(path, package_tool::build_module(plan)));
    return path;
}

void expect_config_image(const std::vector<u8>& image, const std::vector<u8>& payload) {
    ASSERT_EQ(image.size(), 512 + payload.size());
    EXPECT_EQ(std::memcmp(image.data() + 512, payload.data(), payload.size()), 0);
    download_descriptor d;
    std::memcpy(d.words, image.data(), 512);
    EXPECT_EQ(d.words[descriptor_word::drvcfg_sectors], payload.size() / 512);
    EXPECT_EQ(d.words[descriptor_word::drvcfg_checksum], payload_checksum(payload.data(), static_cast<u32>(payload.size())));
    EXPECT_EQ(d.words[descriptor_word::checksum], descriptor_checksum(d));
}

TEST(ConfigList, EachDriveGetsTheModuleThatSuitsItWholeInItsOwnImage) {
    temp_folder folder;
    // The first module needs a large drive, the second a small one; they
    // differ in length.
    const std::vector<u8> large = config_payload(2, 100000000, 31);
    const std::vector<u8> small = config_payload(3, 1000000, 32);
    const std::string list = write_config(folder, "large", large) + "," + write_config(folder, "small", small);

    // The second channel's drive is visited first: the small one, which
    // takes the second module; the large drive after it must still get the
    // first module, not what the small drive was given.
    std::unique_ptr<sim::machine> m =
        ide_machine({maker_drive("VKPM0001", R"({"sectors": 200000000})"_json)},
                    {maker_drive("VKSM0001", R"({"sectors": 50000000})"_json)})
            .build();
    run_outcome o = run_dravolin(*m, {"-m", maker_family, "-c", "-f", list});
    EXPECT_EQ(o.run.stopped, "");
    EXPECT_EQ(o.run.exit_code, 0) << o.run.output;
    EXPECT_EQ(o.shown, banner::success);

    sim::ata_disk* big_drive = disk_at(*m, 0);
    sim::ata_disk* small_drive = disk_at(*m, 1);
    ASSERT_EQ(big_drive->downloads().size(), 1u);
    ASSERT_EQ(small_drive->downloads().size(), 1u);
    {
        SCOPED_TRACE("small drive");
        expect_config_image(small_drive->downloads()[0].image, small);
        EXPECT_EQ(commands_of(*small_drive, cmd_download).at(0).count, 4);
    }
    {
        SCOPED_TRACE("large drive");
        expect_config_image(big_drive->downloads()[0].image, large);
        EXPECT_EQ(commands_of(*big_drive, cmd_download).at(0).count, 3);
    }
}

}  // namespace
