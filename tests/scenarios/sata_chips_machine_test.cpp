// machines/sata_chips.json, the example machine of the serial-ATA chips
// driven through their SCRs: the standard download reaches both of the
// maker's drives (the VIA 8237's and the Frodo's) byte for byte, and leaves
// the SiS 180's plain drive alone.
#include "scenario.h"

#include <cstring>

#include "sim/description.h"
#include "sim/devices/ata_disk.h"
#include "sim/devices/sata_taskfile.h"

namespace {

using namespace scenario;

sim::ata_disk* drive_on(sim::machine& m, int device, int port) {
    sim::sata_taskfile* tf = sim::sata_taskfile::of(m.pci().find(0, static_cast<u8>(device), 0));
    return tf ? dynamic_cast<sim::ata_disk*>(tf->port(port).drive()) : nullptr;
}

TEST(SataChipsMachine, StandardDownloadToBothMakersDrives) {
    temp_folder folder;
    package_files files;
    files.app_payload = package_tool::generated_bytes(16384, 1);
    files.overlay_payload = package_tool::generated_bytes(4096, 2);
    const std::string prefix = write_package(folder, files);
    std::unique_ptr<sim::machine> m =
        sim::load_machine_file(std::string(DV_SOURCE_DIR) + "/machines/sata_chips.json");
    sim::ata_disk* via = drive_on(*m, 15, 0);
    sim::ata_disk* sis = drive_on(*m, 16, 0);
    sim::ata_disk* frodo = drive_on(*m, 17, 5);
    ASSERT_NE(via, nullptr);
    ASSERT_NE(sis, nullptr);
    ASSERT_NE(frodo, nullptr);

    run_outcome o = run_dravolin(*m, {"-m", "Fieldfare", "-f", prefix});
    EXPECT_EQ(o.run.stopped, "");
    EXPECT_EQ(o.run.exit_code, 0) << o.run.output;
    EXPECT_EQ(o.shown, banner::success) << o.screen;
    // "Bus" is the port.
    for (const char* where : {"on VIA 8237 Bus 0 Device 0", "on ServerWorks Frodo Bus 5 Device 0"})
        EXPECT_NE(o.run.output.find(std::string(where) + "\nSending Standard Download\nDownload procedure complete\n"),
                  std::string::npos)
            << where << "\n" << o.run.output;
    EXPECT_NE(o.run.output.find("on SiS SATA RAID 180 Bus 0 Device 0\nNot Corvane\n"), std::string::npos);

    const std::vector<u8> payloads = payloads_of(files);
    for (sim::ata_disk* d : {via, frodo}) {
        ASSERT_EQ(d->downloads().size(), 1u);
        const std::vector<u8>& image = d->downloads()[0].image;
        ASSERT_EQ(image.size(), 512 + payloads.size());
        EXPECT_EQ(std::memcmp(image.data() + 512, payloads.data(), payloads.size()), 0);
    }
    EXPECT_TRUE(sis->downloads().empty());
}

}  // namespace
