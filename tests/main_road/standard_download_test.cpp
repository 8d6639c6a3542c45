// The standard download against the simulated ATA disk: what the drive
// receives, how the wait ends, and how the drive's interface is put back.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "drive_rig.h"
#include "sim/devices/ata_registers.h"
#include "tools/package_writer.h"
#include "upgrade/message_stream.h"
#include "upgrade/standard_download.h"

namespace {

using main_road::disk;
using main_road::json;
using main_road::rig;

// The ATA opcodes of DOWNLOAD MICROCODE, SET FEATURES and SET MULTIPLE MODE.
constexpr u8 cmd_download = 0x92, cmd_set_features = 0xEF, cmd_set_multiple = 0xC6;

// Turns the message stream on for a scope. The destructor turns it off again even when a failed
// ASSERT leaves the test early, so later tests do not inherit it.
struct message_stream_on {
    message_stream_on() { message_stream = stream_target::standard_output; }
    ~message_stream_on() { message_stream = stream_target::none; }
};

// Copies the command log from the first use of an opcode, that command included, to the end. This
// drops what the probe sent before it. The result is empty if the opcode was never sent, so
// callers check the size or use at() before relying on an element.
std::vector<sim::command_record> commands_after(const sim::ata_disk& d, u8 first) {
    const auto& all = d.commands();
    auto at = std::find_if(all.begin(), all.end(), [first](const sim::command_record& r) { return r.command == first; });
    return std::vector<sim::command_record>(at, all.end());
}

TEST(StandardDownload, SendsTheImageWithTheSaveSubcommandAndPutsTheInterfaceBack) {
    rig r(disk(R"({"multiple": 8, "transfer_mode": "udma4"})"_json));
    cmd_ATA* drive = r.drive(0);
    ASSERT_NE(drive, nullptr);
    std::vector<u8> image = package_tool::generated_bytes(5 * 512, 7);
    const unsigned resets_before = r.disk_at(0).resets();

    EXPECT_EQ(standard_download(*drive, false, image.data(), static_cast<u32>(image.size())), 0);

    const sim::ata_disk& d = r.disk_at(0);
    ASSERT_EQ(d.downloads().size(), 1u);
    EXPECT_EQ(d.downloads()[0].subcommand, 0x07);
    EXPECT_EQ(d.downloads()[0].blocks, 5u);
    EXPECT_EQ(d.downloads()[0].image, image);
    std::vector<sim::command_record> after = commands_after(d, cmd_download);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after[0].features, 0x07);
    EXPECT_EQ(after[0].count, 5);
    EXPECT_EQ(after[0].lba_low, 0);
    EXPECT_EQ(after[1].command, cmd_set_features);
    EXPECT_EQ(after[1].features, 0x03);
    EXPECT_EQ(after[1].count, 0x44);  // Ultra DMA 4, as found before
    EXPECT_EQ(after[2].command, cmd_set_multiple);
    EXPECT_EQ(after[2].count, 8);
    EXPECT_GT(d.resets(), resets_before);
    EXPECT_EQ(d.udma_selected(), 4);
    EXPECT_EQ(d.multiple(), 8);
    EXPECT_NE(r.output().find("Sending Standard Download\n"), std::string::npos);
}

TEST(StandardDownload, LargeSectorCountIsSplitOverCountAndLbaLow) {
    rig r(disk());
    std::vector<u8> image(300 * 512, 0x5A);
    ASSERT_EQ(standard_download(*r.drive(0), false, image.data(), static_cast<u32>(image.size())), 0);
    std::vector<sim::command_record> after = commands_after(r.disk_at(0), cmd_download);
    ASSERT_FALSE(after.empty());
    // 300 = 0x012C: the count register gets 0x2C = 44 and LBA low gets 1, and 1 * 256 + 44 = 300.
    EXPECT_EQ(after[0].count, 300 & 0xFF);
    EXPECT_EQ(after[0].lba_low, 300 >> 8);
    EXPECT_EQ(r.disk_at(0).downloads().at(0).blocks, 300u);
}

TEST(StandardDownload, DriveWithoutDmaModeGetsNoTransferModeCommand) {
    rig r(disk(R"({"dma": false})"_json));
    std::vector<u8> image(2 * 512, 1);
    EXPECT_EQ(standard_download(*r.drive(0), false, image.data(), static_cast<u32>(image.size())), 0);
    for (const sim::command_record& c : commands_after(r.disk_at(0), cmd_download))
        EXPECT_NE(c.command, cmd_set_features);
}

struct failure_case {
    const char* name;
    json options;
    json faults;
    const char* status_text;
    // Lower bound of the elapsed simulated time. The upper bound is five seconds more, so the
    // abort must end within 5 s and a time-out between 360 and 365 s.
    double min_virtual_s;
};

TEST(StandardDownload, FailuresAnswerOneAndSendNoReset) {
    const failure_case cases[] = {
        {"abort", json::object(), R"([{"command": "0x92", "kind": "abort"}])"_json, "Invalid data (04)",
         0},
        {"stays busy", json::object(), R"([{"command": "0x92", "kind": "busy"}])"_json, "Timed out",
         360},
        // Activation past the limit: the drive would finish at 400 s, after
        // the wait has given up.
        {"activation too long", R"({"download": {"activation_ms": 400000}})"_json, json::array(), "Timed out", 360},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.name);
        rig r(disk(c.options, c.faults));
        message_stream_on stream;
        std::vector<u8> image(4 * 512, 3);
        const unsigned resets_before = r.disk_at(0).resets();
        const double start = r.virtual_s();
        EXPECT_EQ(standard_download(*r.drive(0), false, image.data(), static_cast<u32>(image.size())), 1);
        EXPECT_NE(r.output().find(c.status_text), std::string::npos) << r.output();
        EXPECT_EQ(r.disk_at(0).resets(), resets_before);
        EXPECT_GE(r.virtual_s() - start, c.min_virtual_s);
        EXPECT_LT(r.virtual_s() - start, c.min_virtual_s + 5);
    }
}

TEST(StandardDownload, ProgressCountsSavingDownAfterTheDataPhase) {
    rig r(disk(R"({"download": {"activation_ms": 40000}})"_json));
    message_stream_on stream;
    std::vector<u8> image(2 * 512, 9);
    ASSERT_EQ(standard_download(*r.drive(0), false, image.data(), static_cast<u32>(image.size())), 0);
    const std::string out = r.output();
    EXPECT_NE(out.find("Saving data...1:00"), std::string::npos);
    EXPECT_NE(out.find("Saving data...0:21"), std::string::npos);
    EXPECT_EQ(out.find("Saving data...0:19"), std::string::npos);
    EXPECT_EQ(out.find("Flashing"), std::string::npos);
    EXPECT_NE(out.find("Resetting device..."), std::string::npos);
}

// Records the writes to one port and passes them on to its device.
class port_spy : public sim::port_device {
public:
    // The present device is fetched before the spy maps itself over the port; the other way round
    // inner_ would be the spy itself and each access would recurse.
    port_spy(sim::machine& m, u16 port) : m_(m), port_(port), inner_(m.ports().at(port)) { m.ports().map(port, 1, this); }
    // Puts the device back, which needs a living machine: a spy has to be declared after the rig
    // it listens to.
    ~port_spy() override { m_.ports().map(port_, 1, inner_); }
    u32 port_read(u16 port, int width) override { return inner_->port_read(port, width); }
    void port_write(u16 port, int width, u32 value) override {
        // Recorded before it is passed on, with the simulated time of the write; only the low byte
        // is kept.
        writes.push_back({m_.clock().now(), static_cast<u8>(value)});
        inner_->port_write(port, width, value);
    }
    struct write {
        u64 at_ns;
        u8 value;
    };
    std::vector<write> writes;

private:
    sim::machine& m_;
    u16 port_;
    sim::port_device* inner_;
};

TEST(StandardDownload, RomPackageReselectsTheDriveEvery250msOnlyAfterTheDataPhase) {
    rig r(disk(R"({"download": {"activation_ms": 3000}})"_json));
    cmd_ATA* drive = r.drive(0);
    std::vector<u8> image(4 * 512, 2);
    port_spy spy(*r.m, 0x1F6);
    message_stream_on stream;
    ASSERT_EQ(standard_download(*drive, true, image.data(), static_cast<u32>(image.size())), 0);

    const sim::command_record download = commands_after(r.disk_at(0), cmd_download).at(0);
    const u64 data_end = download.issued_ns;
    std::vector<u64> reselects;
    for (const auto& w : spy.writes)
        if (w.at_ns > data_end && w.at_ns <= download.finished_ns && w.value == 0xA0) reselects.push_back(w.at_ns);
    ASSERT_GE(reselects.size(), 10u);
    EXPECT_LE(reselects.size(), 13u);  // 3 s of activation at 250 ms
    for (std::size_t i = 1; i < reselects.size(); ++i) {
        const u64 gap = reselects[i] - reselects[i - 1];
        EXPECT_GE(gap, 250u * 1000 * 1000);
        EXPECT_LT(gap, 260u * 1000 * 1000);
    }
    // Polled during the wait, interrupts back on after it.
    EXPECT_NE(drive->interrupts_enabled(), 0);
}

TEST(DelaySeconds, CountsEachSecondOnTheStatusLine) {
    rig r(disk());
    message_stream_on stream;
    const double start = r.virtual_s();
    delay_seconds(3);
    const double taken = r.virtual_s() - start;
    EXPECT_GE(taken, 3.0);
    EXPECT_LT(taken, 3.2);
    const std::string out = r.output();
    for (const char* t : {"Delay 3 seconds.... 0", "Delay 3 seconds.... 1", "Delay 3 seconds.... 2"})
        EXPECT_NE(out.find(t), std::string::npos) << t;
    // The line shows the seconds already gone, so a delay of 3 ends after showing 2.
    EXPECT_EQ(out.find("Delay 3 seconds.... 3"), std::string::npos);
    // Zero and negative delays must return at once: the time since the start still has to stay
    // under the same 3.2 s.
    delay_seconds(0);
    delay_seconds(-2);
    EXPECT_LT(r.virtual_s() - start, 3.2);
}

}  // namespace
