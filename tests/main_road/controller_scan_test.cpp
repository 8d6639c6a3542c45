// The scan's status lines and its count of ATA drives.
#include <gtest/gtest.h>

#include <string>

#include "drive_rig.h"
#include "sim/run.h"
#include "upgrade/controller_scan.h"
#include "upgrade/message_stream.h"

namespace {

using main_road::disk;
using main_road::json;

struct scan_case {
    const char* name;
    json primary;
    json secondary;
    long count;
    // Looked for as substrings, in no checked order. The newline after "Found 1 Device" rules out
    // the plural form.
    std::vector<std::string> lines;
};

TEST(ControllerScan, CountsAtaDrivesOnlyAndReportsOnTheMessageStream) {
    const scan_case cases[] = {
        {"two disks", disk(), disk(), 2,
         {"Scanning for controllers...", "Scanning for devices...", "Scanning for devices on Generic PCI ATA...",
          "Found 2 Devices", "Scan complete, 1 Controllers and 2 devices detected"}},
        {"one disk", disk(), nullptr, 1, {"Found 1 Device\n", "Scan complete, 1 Controllers and 1 device detected"}},
        {"a packet device is not counted", disk(), R"({"model": "atapi"})"_json, 1,
         {"Found 1 Device\n", "and 1 device detected"}},
        {"no drive", nullptr, nullptr, 0, {"Found 0 Devices", "Scan complete, 1 Controllers and 0 devices detected"}},
    };
    for (const scan_case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::machine_builder b;
        b.pci(R"({"bus": 0, "device": 1, "function": 0, "vendor_id": "0x8086", "device_id": "0x7110",
                  "class": "0x06", "subclass": "0x01", "header_type": "0x80"})"_json);
        b.pci(main_road::ide_function(c.primary, c.secondary));
        std::unique_ptr<sim::machine> m = b.build();
        sim::installed_machine on(*m);
        message_stream = stream_target::standard_output;
        device_count = 0;
        scan_controllers(false, false);
        message_stream = stream_target::none;
        EXPECT_EQ(device_count, c.count);
        const std::string out = m->console().captured();
        for (const std::string& line : c.lines) EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
        release_controllers();
        EXPECT_EQ(scanned_ctlr_list, nullptr);
    }
}

// With nothing added to the builder the scan finds no controller; the closing line then speaks of
// controllers only and has no device part.
TEST(ControllerScan, MachineWithoutControllers) {
    std::unique_ptr<sim::machine> m = sim::machine_builder().build();
    sim::installed_machine on(*m);
    message_stream = stream_target::standard_output;
    device_count = 0;
    scan_controllers(false, false);
    message_stream = stream_target::none;
    EXPECT_EQ(device_count, 0);
    EXPECT_NE(m->console().captured().find("Scan complete, 0 controllers detected"), std::string::npos);
    release_controllers();
}

}  // namespace
