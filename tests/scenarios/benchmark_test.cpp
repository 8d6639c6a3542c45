// Figures, printed and not asserted: one dravolin run that sends the
// largest image one DOWNLOAD MICROCODE can carry, in real time and in
// memory held per image byte.
#include "scenario.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "upgrade/download_descriptor.h"

namespace {

using namespace scenario;

// A field of /proc/self/status in KiB ("VmRSS", "VmHWM"), 0 when unknown.
long status_kib(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.compare(0, key.size(), key) == 0) return std::stol(line.substr(key.size()));
    return 0;
}

// Starts the peak resident size afresh from the current one.
bool reset_peak() {
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    return static_cast<bool>(refs.flush());
}

TEST(ScenarioBenchmark, LargestImageInOneRun) {
    temp_folder folder;
    std::string prefix;
    constexpr sim::u32 overlay_sectors = 2;
    constexpr sim::u32 image_sectors = max_download_sectors;
    {
        package_files files;
        files.overlay_payload = package_tool::generated_bytes(overlay_sectors * 512, 22);
        files.app_payload = package_tool::generated_bytes((image_sectors - 1 - overlay_sectors) * 512, 21);
        prefix = write_package(folder, files);
    }
    std::unique_ptr<sim::machine> m =
        ide_machine({maker_drive("VKPM0001", R"({"options": {"download": {"activation_ms": 0}}})"_json)}).build();

    const long rss_before_kib = status_kib("VmRSS");
    const bool peak_known = reset_peak();
    const auto start = std::chrono::steady_clock::now();
    run_outcome o = run_dravolin(*m, {"-m", maker_family, "-f", prefix});
    const double real_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const long peak_kib = status_kib("VmHWM");

    ASSERT_EQ(o.run.exit_code, 0) << o.run.output;
    sim::ata_disk* d = disk_at(*m, 0);
    ASSERT_EQ(d->downloads().size(), 1u);
    EXPECT_EQ(d->downloads()[0].image.size(), std::size_t(image_sectors) * 512);

    const double image_bytes = double(image_sectors) * 512;
    std::printf("[ benchmark ] dravolin with a %u-sector image: %.3f s real (aim: under 0.25 s)\n", image_sectors,
                real_s);
    if (peak_known && peak_kib > 0)
        std::printf("[ benchmark ] resident memory the run added: %.2f bytes per image byte (aim: under 2)\n",
                    double(peak_kib - rss_before_kib) * 1024 / image_bytes);
    else
        std::printf("[ benchmark ] resident memory the run added: not measurable here\n");
}

}  // namespace
