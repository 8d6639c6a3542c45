// The binary download against the simulated ATA disk: the in-memory image
// and the segment files as the drive receives them, refused images, drives
// that reject an image, and the watch over a lost link.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/lists/drive_rig.h"
#include "tests/lists/list_fixture.h"
#include "tools/package_writer.h"
#include "upgrade/binary_download.h"
#include "upgrade/binary_image.h"
#include "upgrade/message_stream.h"
#include "upgrade/options.h"

namespace {

using list_test::disk_with;
using list_test::drive_rig;
using list_test::json;
using list_test::scratch_dir;
using list_test::working_folder;

constexpr const char* lost_line = "Lost communication with device, attempting to re-establish\n";
constexpr const char* recovered_line = "Recovered communication with device\n";

std::size_t count_of(const std::string& text, const std::string& what) {
    std::size_t n = 0;
    for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

struct run_state {
    run_state() { message_stream = stream_target::standard_output; }
    ~run_state() {
        message_stream = stream_target::none;
        release_binary_image();
        post_download_delay = 0;
    }
};

TEST(BinaryDownload, InMemoryImageReachesTheDriveByteForByte) {
    scratch_dir dir;
    const std::vector<u8> image = package_tool::generated_bytes(3 * 512, 5);
    dir.write("fw.bin", image);
    dir.write("dld00.bin", package_tool::generated_bytes(512, 6));  // must not be opened
    working_folder here(dir.path());
    drive_rig r(disk_with(json::object()));
    run_state s;
    ASSERT_EQ(read_binary_file("fw.bin"), binary_file_read);

    EXPECT_EQ(binary_download(r.drive(), "fw.bin", 1, 1), 0);

    ASSERT_EQ(r.disk().downloads().size(), 1u);
    EXPECT_EQ(r.disk().downloads()[0].image, image);
    EXPECT_EQ(r.disk().downloads()[0].subcommand, 0x07);
    EXPECT_EQ(r.disk().downloads()[0].blocks, 3u);
    const std::string out = r.output();
    EXPECT_NE(out.find("Binary Download\nAttempting to read binary file:  fw.bin\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Completing firmware download.\n"), std::string::npos);
    EXPECT_EQ(out.find("dld00"), std::string::npos);
    // Interrupts are back on for the drive.
    EXPECT_EQ(r.drive().interrupts_enabled(), 1);
}

TEST(BinaryDownload, SegmentFilesReachTheDriveInOrder) {
    scratch_dir dir;
    const std::vector<std::vector<u8>> segments = {package_tool::generated_bytes(2 * 512, 1),
                                                   package_tool::generated_bytes(512, 2),
                                                   package_tool::generated_bytes(4 * 512, 3)};
    char name[32];
    for (std::size_t i = 0; i < segments.size(); ++i) {
        segment_file_name(static_cast<int>(i), name, sizeof name);
        dir.write(name, segments[i]);
    }
    dir.write("dld04.bin", segments[0]);  // after the gap: never reached
    working_folder here(dir.path());
    drive_rig r(disk_with(json::object()));
    run_state s;

    EXPECT_EQ(binary_download(r.drive(), nullptr, 1, 1), 0);

    const auto& got = r.disk().downloads();
    ASSERT_EQ(got.size(), segments.size());
    for (std::size_t i = 0; i < segments.size(); ++i) EXPECT_EQ(got[i].image, segments[i]) << "segment " << i;
    const std::string out = r.output();
    EXPECT_NE(out.find("2Attempting to read binary file:  dld00.bin\n"), std::string::npos) << out;
    EXPECT_NE(out.find("2Attempting to read binary file:  dld03.bin\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("dld04.bin"), std::string::npos);
}

TEST(BinaryDownload, AnyFailedImageFailsTheDownload) {
    struct failure_case {
        const char* what;
        std::vector<u32> segment_bytes;  // segment files; empty: none
        json download;                   // the drive's download behaviour
        std::size_t received;            // images the drive took in
        const char* text;
    };
    const failure_case cases[] = {
        // A later segment that succeeds does not make good an earlier one.
        {"segment rejected", {512, 3 * 512, 512}, R"({"max_blocks": 2})"_json, 2, "Invalid data\n"},
        {"last segment rejected", {512, 3 * 512}, R"({"max_blocks": 2})"_json, 1, "Invalid data\n"},
        {"every image in error", {512, 512}, R"({"error": 4})"_json, 2, "Invalid data\n"},
        {"no first segment", {}, json::object(), 0, "2Attempting to read binary file:  dld00.bin\n"},
        // Every segment is checked before the first is sent.
        {"segment shorter than a sector", {512, 100}, json::object(), 0,
         "dld01.bin is 100 bytes, not a whole number of 512-byte sectors\n"},
        {"segment with a partial sector", {512, 1000}, json::object(), 0,
         "dld01.bin is 1000 bytes, not a whole number of 512-byte sectors\n"},
        {"empty segment", {512, 0}, json::object(), 0, "dld01.bin is 0 bytes, not a whole number"},
        {"segment too large for one command", {512, 0x10000u * 512}, json::object(), 0,
         "dld01.bin is larger than one download can carry (33554432 bytes, at most 33553920)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        scratch_dir dir;
        for (std::size_t i = 0; i < c.segment_bytes.size(); ++i) {
            char name[32];
            segment_file_name(static_cast<int>(i), name, sizeof name);
            dir.write(name, std::string(c.segment_bytes[i], static_cast<char>('a' + i)));
        }
        working_folder here(dir.path());
        drive_rig r(disk_with(c.download));
        run_state s;
        EXPECT_EQ(binary_download(r.drive(), nullptr, 1, 1), 1);
        EXPECT_EQ(r.disk().downloads().size(), c.received);
        EXPECT_NE(r.output().find(c.text), std::string::npos) << r.output();
    }
}

TEST(BinaryDownload, InMemoryImagesThatAreNotSent) {
    struct image_case {
        u32 bytes;
        const char* text;
    };
    const image_case cases[] = {
        {0, "Firmware image of 0 bytes is not a whole number of 512-byte sectors\n"},
        {511, "Firmware image of 511 bytes is not a whole number of 512-byte sectors\n"},
        {1000, "Firmware image of 1000 bytes is not a whole number of 512-byte sectors\n"},
        {0x10000u * 512, "Firmware image too large for one download (33554432 bytes)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        std::vector<u8> image(c.bytes + 1, 0x11);
        drive_rig r(disk_with(json::object()));
        run_state s;
        use_binary_image(image.data(), c.bytes);
        EXPECT_EQ(binary_download(r.drive(), "fw.bin", 1, 1), 1);
        EXPECT_TRUE(r.disk().downloads().empty());
        EXPECT_TRUE(r.disk().commands().empty() || r.disk().commands().back().command != 0x92);
        EXPECT_NE(r.output().find(c.text), std::string::npos) << r.output();
    }
}

// The drive's link is lost after the data phase and comes back, or not.
TEST(BinaryDownload, WatchOverALostLink) {
    struct link_case {
        const char* what;
        json download;
        int result;
        std::size_t lost_lines;
        std::size_t recovered_lines;
        const char* text;     // expected in the output
        u64 done_after_ms;    // the call returns no earlier (after the image arrived)
    };
    const link_case cases[] = {
        {"recovers", R"({"activation_ms": 20000, "link_lost_ms": 10000})"_json, 0, 1, 1, "", 20000},
        // Busy after the loss is still working: the download is done only
        // when the drive shows ready, and its verdict counts.
        {"recovers busy, then succeeds", R"({"activation_ms": 90000, "link_lost_ms": 5000})"_json, 0, 1, 1, "", 90000},
        {"recovers busy, then fails", R"({"activation_ms": 90000, "link_lost_ms": 5000, "error": 4})"_json, 1, 1, 1,
         "Invalid data\n", 90000},
        {"never recovers", R"({"activation_ms": 20000, "link_lost_ms": "forever"})"_json, 1, 1, 0, "Timeout\n", 360000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        drive_rig r(disk_with(c.download));
        run_state s;
        const std::vector<u8> image = package_tool::generated_bytes(2 * 512, 9);
        use_binary_image(image.data(), static_cast<u32>(image.size()));
        EXPECT_EQ(binary_download(r.drive(), "fw.bin", 1, 1), c.result);
        ASSERT_EQ(r.disk().downloads().size(), 1u);
        EXPECT_EQ(r.disk().downloads()[0].image, image);
        const std::string out = r.output();
        EXPECT_EQ(count_of(out, lost_line), c.lost_lines) << out;
        EXPECT_EQ(count_of(out, recovered_line), c.recovered_lines) << out;
        EXPECT_NE(out.find(c.text), std::string::npos) << out;
        EXPECT_GE(r.now_ns(), r.disk().downloads()[0].received_ns + c.done_after_ms * 1000000ull);
    }
}

TEST(BinaryDownload, CompletionTextsAndDelayBelongToTheLastPart) {
    struct part_case {
        int part;
        int count;
        bool stream;
        int delay;
        bool binary_line;
        bool completing;
        bool delayed;
    };
    const part_case cases[] = {
        {1, 1, true, 2, true, true, true},
        {2, 3, true, 0, false, false, false},
        {1, 1, false, 2, false, false, false},  // without the message stream no delay runs
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.part << " of " << c.count << (c.stream ? " stream" : ""));
        drive_rig r(disk_with(json::object()));
        run_state s;
        if (!c.stream) message_stream = stream_target::none;
        post_download_delay = c.delay;
        const std::vector<u8> image(512, 0x33);
        use_binary_image(image.data(), 512);
        EXPECT_EQ(binary_download(r.drive(), "fw.bin", c.part, c.count), 0);
        const std::string out = r.output();
        EXPECT_EQ(out.find("Binary Download\n") != std::string::npos, c.binary_line) << out;
        EXPECT_EQ(out.find("Completing firmware download.\n") != std::string::npos, c.completing) << out;
        EXPECT_EQ(out.find("Completing firmware download....") != std::string::npos, false) << out;
        EXPECT_EQ(out.find("Delay 2 seconds") != std::string::npos, c.delayed) << out;
    }
}

}  // namespace
