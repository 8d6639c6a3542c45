// The image uploads over the TFSL link through the bus: the block order and
// sums the drive's console received, its retries, the variants' answers and
// messages, and the session's byte pause around them.
#include <algorithm>

#include "console_rig.h"
#include "hw/checksum.h"
#include "hw/timer.h"
#include "tools/package_writer.h"

namespace {

using namespace tfsl_test;
using strings = std::vector<std::string>;

// The fields go between the braces as written, so a caller with several of them supplies the
// commas itself. The text is parsed when the rig is built, before any command reaches the drive.
std::string console_with(const std::string& fields) { return R"("console": {)" + fields + "}"; }
// The link stores this banner as "Merle-", which is not one of the paced names, so bytes sent in a
// session with it go out without the 50 ms pause.
const std::string plain = console_with(R"("banner": "Merle-0304 ready")");
// `faults` is the whole JSON array with its brackets, not a single fault object; "[]" is a valid
// value for no faults.
std::string with_faults(const std::string& faults) {
    return console_with(R"("banner": "Merle-0304 ready", "faults": )" + faults);
}

// The length is a multiple of 512 by construction, which the block uploads need: any other length
// is refused before a byte is sent.
std::vector<u8> blocks(u32 n, u32 seed) { return package_tool::generated_bytes(n * 512, seed); }

// A rig with the link open and the console told what comes (`line`).
struct upload_rig : link_rig {
    // The base constructor has installed the machine and found the drive by the time the link is
    // opened here. A constructor cannot use ASSERT, so a failed opening is recorded but the test
    // body still runs.
    upload_rig(const std::string& drive, const char* line) : link_rig(drive) {
        EXPECT_EQ(open(), 0);
        // send_string answers how many bytes the drive took, so equality with the length means the
        // whole line arrived, its closing '\r' included.
        EXPECT_EQ(link->send_string(line), static_cast<int>(std::strlen(line)));
        // Opening the link reported its own texts into the same shared list. Without this, the
        // tests that look at the front of the list would find "Starting TFSL..." there.
        reports::texts().clear();
    }
};

TEST(Upload, BlocksGoOneToNMinusOneThenZero) {
    const std::vector<u8> image = blocks(3, 7);
    upload_rig r(plain, "e0,1\r");
    EXPECT_EQ(r.link->upload(image.data(), static_cast<u32>(image.size()), reports::take), 0);
    ASSERT_EQ(r.console().uploads().size(), 1u);
    const sim::console_upload& u = r.console().uploads()[0];
    // Numbers at the drive count from 0 while the reports count from 1, so the order 1, 2, 0
    // appears below as blocks 2, 3 and 1 of 3.
    EXPECT_EQ(u.order, (std::vector<int>{1, 2, 0}));
    EXPECT_TRUE(u.complete);
    EXPECT_EQ(u.image, image);
    EXPECT_EQ(u.file_sum, running_checksum(image.data(), static_cast<u32>(image.size()))) << "in image order";
    strings sending;
    // The report about the block checksum starts with the same words as the block reports, so the
    // prefix test alone would let it in and it is excluded by its full text.
    for (const std::string& t : reports::texts())
        if (t.rfind("Sending block ", 0) == 0 && t != "Sending block checksum...") sending.push_back(t);
    EXPECT_EQ(sending, (strings{"Sending block 2 of 3...", "Sending block 3 of 3...", "Sending block 1 of 3..."}));
    EXPECT_EQ(reports::texts().front(), "Uploading...");
    EXPECT_TRUE(reports::has("3 blocks to send"));
    EXPECT_EQ(reports::texts().back(), "Upload complete");
}

// Block 256 goes out as the byte 0x00 but is summed with its whole number;
// the drive tells it from block 0 by that sum.
TEST(Upload, BlockNumbersAboveAByteCountInFullInTheSum) {
    // 300 blocks take the numbers past 255. They go out as 1 to 299 and then 0, so position i of
    // the order holds block i + 1: position 255 is block 256, position 203 is block 204.
    const std::vector<u8> image = blocks(300, 8);
    upload_rig r(plain, "e0,1\r");
    EXPECT_EQ(r.link->upload(image.data(), static_cast<u32>(image.size()), nullptr), 0);
    ASSERT_EQ(r.console().uploads().size(), 1u);
    const sim::console_upload& u = r.console().uploads()[0];
    EXPECT_TRUE(u.complete);
    EXPECT_EQ(u.image, image);
    // An ASSERT, because the lines below index into the order and would read past its end if
    // blocks were missing.
    ASSERT_EQ(u.order.size(), 300u);
    ASSERT_EQ(u.order[255], 256);
    const u16 data_sum = running_checksum(image.data() + 256 * 512, 512);
    // The expected sum is that of the block's 512 data bytes, taken one step further with the
    // number 256 and not with the 0x00 that went over the wire.
    EXPECT_EQ(u.sums[255], running_checksum_step(data_sum, 256));
    // This keeps the check above meaningful: if both numbers gave the same sum for this data, a
    // link that summed only the low byte would pass too.
    EXPECT_NE(u.sums[255], running_checksum_step(data_sum, 0));
    // And block 204, whose number byte is the synchronisation byte 0xCC.
    EXPECT_EQ(u.order[203], 204);
}

TEST(Upload, RetriesOfOneBlock) {
    struct row {
        const char* name;
        const char* fault;
        int result;
        // Decides whether the upload gets a report function. With none, the pauses between retries
        // drop out, and ten retries finish in under 5 s instead of taking at least 40.
        bool callback;
        double min_s;            // virtual time of the upload at least
        const char* last_retry;  // the last retry's report
    };
    // One block is sent at most 11 times, the first sending and 10 retries. Ten refusals therefore
    // still succeed on the last sending, while an eleventh ends the upload with 3. The minimum
    // times come to 4 s a retry after a NAK and 5 s after silence. Blocks 2 and 0 of the faults
    // are blocks 3 and 1 in the reports.
    const row rows[] = {
        {"ten NAKs, then ACK", R"([{"kind": "nak_block", "block": 2, "count": 10}])", 0, true, 40,
         "Retrying block 3 (Retry 10)"},
        {"eleven NAKs", R"([{"kind": "nak_block", "block": 2, "count": 11}])", 3, true, 40,
         "Retrying block 3 (Retry 10)"},
        {"ten silences, then ACK", R"([{"kind": "silent_block", "block": 0, "count": 10}])", 0, true, 50,
         "Retrying block 1 (Retry 10)"},
        {"eleven silences", R"([{"kind": "silent_block", "block": 0, "count": 11}])", 3, true, 50,
         "Retrying block 1 (Retry 10)"},
        {"silent run: no pauses", R"([{"kind": "nak_block", "block": 2, "count": 10}])", 0, false, 0, nullptr},
    };
    const std::vector<u8> image = blocks(3, 9);
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        upload_rig r(with_faults(w.fault), "e0,1\r");
        const double t0 = r.now_s();
        EXPECT_EQ(r.link->upload(image.data(), static_cast<u32>(image.size()), w.callback ? reports::take : nullptr),
                  w.result);
        const double took = r.now_s() - t0;
        EXPECT_GE(took, w.min_s);
        if (!w.callback) {
            EXPECT_LT(took, 5.0);
        }
        if (w.last_retry) {
            EXPECT_TRUE(reports::has(w.last_retry));
            EXPECT_TRUE(reports::has("No acknowledge"));
        }
        // The drive's record gains an entry only for the uploads that went through; one given up
        // on a block leaves the list empty, even though other blocks may have been taken before
        // it.
        if (w.result == 0) {
            ASSERT_EQ(r.console().uploads().size(), 1u);
            EXPECT_EQ(r.console().uploads()[0].order, (std::vector<int>{1, 2, 0})) << "a block sent again is taken once";
            EXPECT_EQ(r.console().uploads()[0].image, image);
        } else {
            EXPECT_TRUE(r.console().uploads().empty());
            EXPECT_EQ(reports::texts().back(), "Upload failed: Too many retries");
        }
    }
}

TEST(Upload, LengthsThatAreNotWholeBlocks) {
    upload_rig r(plain, "e0,1\r");
    const std::vector<u8> image = blocks(1, 10);
    // Taken once for both uploads of this test. The first sends nothing, so whatever lies beyond
    // this position later belongs to the upload of length 0.
    const std::size_t sent = r.console().host_bytes().size();
    const double t0 = r.now_s();
    EXPECT_EQ(r.link->upload(image.data(), 511, reports::take), 1);
    EXPECT_GE(r.now_s() - t0, 1.0) << "after the 1000 ms pause";
    EXPECT_EQ(reports::texts(), (strings{"Uploading...", "Upload failed: Bus error"}));
    EXPECT_EQ(r.console().host_bytes().size(), sent) << "nothing sent";

    // Length 0: no block, the synchronisation and the file sum 0x0000, then
    // the wait for the final acknowledge.
    reports::texts().clear();
    // Zero is a multiple of 512 and so is not refused with 1 like 511; the upload runs to its end
    // and fails with 4 when the final acknowledge does not come.
    EXPECT_EQ(r.link->upload(image.data(), 0, reports::take), 4);
    std::vector<u8> bytes;
    for (std::size_t i = sent; i < r.console().host_bytes().size(); ++i)
        bytes.push_back(r.console().host_bytes()[i].value);
    EXPECT_EQ(bytes, (std::vector<u8>{0xCC, 0x33, 0x00, 0x00}));
    EXPECT_TRUE(reports::has("0 blocks to send"));
    EXPECT_EQ(reports::texts().back(), "Upload failed: No acknowledge");
}

TEST(Upload, ClosedLinkIsABusError) {
    // A plain link_rig, because upload_rig would open the link.
    link_rig r(plain);
    const std::vector<u8> image = blocks(1, 11);
    EXPECT_EQ(r.link->upload(image.data(), 512, reports::take), 1);
    EXPECT_EQ(r.link->upload_and_flash(image.data(), 512, reports::take), 1);
    EXPECT_EQ(r.link->upload_and_acknowledge(image.data(), 512, reports::take), 1);
    // The echoed upload answers -1 here and not 1, since its positive results include the drive's
    // own result bytes, where 1 means a CRC mismatch.
    EXPECT_EQ(r.link->upload_echoed(image.data(), 512, reports::take), -1);
    // The list drops a text that repeats the one before it, so a count of four also shows that
    // each upload reported something else ahead of its failure.
    EXPECT_EQ(count_if(reports::texts().begin(), reports::texts().end(),
                       [](const std::string& t) { return t == "Upload failed: Bus error"; }),
              4);
    EXPECT_TRUE(r.console().host_bytes().empty());
}

TEST(Upload, FlashLeavesTheLinkAndAlwaysCountsThirtySeconds) {
    for (bool callback : {true, false}) {
        SCOPED_TRACE(callback);
        const std::vector<u8> image = blocks(2, 12);
        // The drive needs 20 s to flash, less than the 30 s the link counts, so the flash is done
        // by the time the upload answers.
        upload_rig r(console_with(R"("firmware_after": "3.10", "flash_ms": 20000)"), "f\r");
        // The time-out from before the link was opened. It is written as a number because the
        // rig's constructor has already replaced it with 5000 when the test could read it.
        const u32 saved = 15000;
        EXPECT_EQ(r.link->command_timeout(), 5000u);
        const double t0 = r.now_s();
        // Unlike the pauses between block retries, the 30 s countdown is kept when there is no
        // report function; the time limits below hold for both passes.
        EXPECT_EQ(r.link->upload_and_flash(image.data(), 1024, callback ? reports::take : nullptr), 0);
        EXPECT_EQ(r.link->is_active(), 0) << "the drive left the link to flash";
        EXPECT_EQ(r.link->command_timeout(), saved);
        EXPECT_GE(r.now_s() - t0, 30.0);
        EXPECT_LT(r.now_s() - t0, 40.0);
        EXPECT_EQ(r.console().transcript().back(), "flash done");
        if (callback) {
            EXPECT_TRUE(reports::has("Flashing...30"));
            EXPECT_TRUE(reports::has("Flashing...01"));
            EXPECT_FALSE(reports::has("Flashing...00"));
            EXPECT_EQ(reports::texts().back(), "Upload complete");
        }
    }
}

TEST(Upload, CertificateAnswers) {
    const std::vector<u8> image = blocks(2, 13);
    {
        upload_rig r(plain, "d\r");
        EXPECT_EQ(r.link->upload_and_acknowledge(image.data(), 1024, reports::take), 0);
        // The two texts are counted separately only because another report lies between them; side
        // by side they would be kept as one.
        EXPECT_EQ(count_if(reports::texts().begin(), reports::texts().end(),
                           [](const std::string& t) { return t == "Upload complete"; }),
                  2) << "the blocks', then the certificate's";
    }
    {
        upload_rig r(with_faults(R"([{"kind": "wrong_cert_byte"}])"), "d\r");
        // A byte that comes but is wrong gives 6, while no byte at all gives 5, as in the last
        // case below.
        EXPECT_EQ(r.link->upload_and_acknowledge(image.data(), 1024, reports::take), 6);
        EXPECT_EQ(reports::texts().back(), "Upload failed: Invalid cert");
    }
    {
        // The flash receiver sends no byte after the final acknowledge.
        upload_rig r(plain, "f\r");
        EXPECT_EQ(r.link->upload_and_acknowledge(image.data(), 1024, reports::take), 5);
        EXPECT_EQ(reports::texts().back(), "Upload failed: No acknowledge");
    }
}

TEST(Upload, CertificateTables) {
    const std::vector<u8> image = blocks(3, 14);
    {
        // The line of text before the zero byte is dropped.
        upload_rig r(plain, "h\r");
        EXPECT_EQ(r.link->upload_after_response(image.data(), 1536, reports::take), 0);
        EXPECT_EQ(reports::texts().front(), "Waiting for response...");
        ASSERT_EQ(r.console().uploads().size(), 1u);
        // 1536 bytes are 3 blocks of 512, the number the drive was told before the data.
        EXPECT_EQ(r.console().uploads()[0].announced, 3u);
        EXPECT_EQ(r.console().uploads()[0].image, image);
    }
    {
        upload_rig r(with_faults(R"([{"kind": "wrong_answer_byte"}])"), "h\r");
        EXPECT_EQ(r.link->upload_after_response(image.data(), 1536, reports::take), 6);
        EXPECT_EQ(reports::texts().back(), "Upload failed: Invalid response");
    }
    {
        // A zero byte after 15000 ms is too late.
        upload_rig r(with_faults(R"([{"kind": "late_zero", "ms": 16000}])"), "h\r");
        // The zero byte comes at 16 s, one second past the limit, and the upper bound of 15.5 s
        // shows that the wait ended without it.
        const double t0 = r.now_s();
        EXPECT_EQ(r.link->upload_after_response(image.data(), 1536, reports::take), 5);
        EXPECT_GE(r.now_s() - t0, 15.0);
        EXPECT_LT(r.now_s() - t0, 15.5);
        EXPECT_EQ(reports::texts().back(), "Upload failed: No response");
    }
    {
        // Nothing at all: the limit holds while nothing arrives.
        upload_rig r(plain, "/\r");
        // The prompt answering "/" may still be on its way. The first flush drops what has
        // arrived, the 10 ms let the rest come, and the second flush drops that, so the wait below
        // starts with nothing to read.
        r.link->flush_rx();
        r.c->get_timer()->wait_ms(10);
        r.link->flush_rx();
        const double t0 = r.now_s();
        EXPECT_EQ(r.link->upload_after_response(image.data(), 1536, nullptr), 5);
        EXPECT_GE(r.now_s() - t0, 15.0);
        EXPECT_LT(r.now_s() - t0, 15.5);
    }
    {
        // A zero byte and then nothing: each answer byte is waited for a
        // short while, and the answer that does not come is "No response".
        // (The configuration receiver echoes the zero the host sends.)
        upload_rig r(with_faults(R"([{"kind": "no_result"}])"), "K1\r");
        // The echo of this byte stands in for the drive's zero byte and gets the upload past its
        // 15 s wait, on to the answer bytes.
        ASSERT_EQ(r.link->send_byte(0), 1);
        const double t0 = r.now_s();
        EXPECT_EQ(r.link->upload_after_response(image.data(), 1536, reports::take), 5);
        // The bound follows the limit for a single answer byte, so falling back on the 15 s wait
        // would not go unnoticed if that limit is well below it.
        EXPECT_LT(r.now_s() - t0, (dev_ATA_VK::answer_byte_limit_ms + 500) / 1000.0);
        EXPECT_EQ(reports::texts().back(), "Upload failed: No response");
    }
}

TEST(Upload, Configurations) {
    struct row {
        const char* name;
        // Held as a std::string because most rows build the text on the spot; a plain pointer into
        // such a temporary would dangle once the table is set up.
        std::string console;
        u32 length;
        int result;
        const char* last_text;
    };
    // The drive's result byte is passed on as it is, with a text of its own for 1 to 5 and two hex
    // digits for others, so 0x42 reads "(42)" and 6 reads "(06)". The link's own failures use 6
    // for a missing result and 7 for a missing echo, so a 6 can be told apart only by its text.
    // The key "1" in config_results goes with the number in the line "K1".
    const row rows[] = {
        {"taken", plain, 20, 0, "Upload complete"},
        {"one byte: one echo, then the result", plain, 1, 0, "Upload complete"},
        {"CRC mismatch", console_with(R"("config_results": {"1": 1})"), 20, 1, "Upload failed: CRC mismatch"},
        {"drive type", console_with(R"("config_results": {"1": 2})"), 20, 2, "Upload failed: Drive type mismatch"},
        {"configuration version", console_with(R"("config_results": {"1": 3})"), 20, 3,
         "Upload failed: Configuration version mismatch"},
        {"process control version", console_with(R"("config_results": {"1": 4})"), 20, 4,
         "Upload failed: Process control version mismatch"},
        {"max LBA", console_with(R"("config_results": {"1": 5})"), 20, 5, "Upload failed: Max LBA too large"},
        {"unknown result", console_with(R"("config_results": {"1": "0x42"})"), 20, 0x42,
         "Upload failed: Unknown error (42)"},
        {"result 6 from the drive", console_with(R"("config_results": {"1": 6})"), 20, 6,
         "Upload failed: Unknown error (06)"},
        {"no echo", with_faults(R"([{"kind": "no_echo"}])"), 20, 7, "Upload failed: No echo"},
        {"no result", with_faults(R"([{"kind": "no_result"}])"), 20, 6, "Upload failed: No acknowledge"},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        const std::vector<u8> data = package_tool::generated_bytes(w.length, 15);
        upload_rig r(w.console, "K1\r");
        EXPECT_EQ(r.link->upload_echoed(data.data(), w.length, reports::take), w.result);
        EXPECT_EQ(reports::texts().back(), w.last_text);
        // What the drive kept is not checked for the row without an echo.
        if (w.result == 7) continue;
        ASSERT_EQ(r.console().uploads().size(), 1u);
        // This holds for the rows that fail as well: the drive has taken every byte before it
        // gives its result, or leaves it out.
        EXPECT_EQ(r.console().uploads()[0].image, data);
        EXPECT_EQ(r.console().uploads()[0].code, 1);
        if (w.result == 0) {
            // The '\r' is the first byte of the prompt. Reading it here shows that the upload
            // consumed the echoes and the result byte and nothing beyond them.
            EXPECT_EQ(r.link->read_byte(), '\r') << "the prompt after the result byte stays in the ring";
        }
    }
}

// The session's pause after every byte (50 ms after a paced banner) is 0
// for the data and comes back however the upload ends.
TEST(Upload, SessionPauseComesBackOnEveryWayOut) {
    struct row {
        const char* name;
        std::string faults;
        int result;
    };
    // The failing row refuses block 1 for good, with more refusals than the 10 retries allow. The
    // upload gets no report function, so these retries cost no pauses.
    const row rows[] = {
        {"complete", "[]", 0},
        {"too many retries", R"([{"kind": "nak_block", "block": 1, "count": -1}])", 3},
    };
    const std::vector<u8> image = blocks(2, 16);
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        upload_rig r(console_with(R"("banner": "Hadra-0310 ready", "faults": )" + w.faults), "e0,1\r");
        EXPECT_EQ(r.link->upload(image.data(), 1024, nullptr), w.result);
        const std::size_t from = r.console().host_bytes().size();
        ASSERT_EQ(r.link->send_string("/\r"), 2);
        const auto& b = r.console().host_bytes();
        ASSERT_EQ(b.size(), from + 2);
        // The gap between '/' and '\r' measures the pause: at least 50 ms means the paced setting
        // is in force again after the upload.
        EXPECT_GE(b[from + 1].t_ns - b[from].t_ns, 50 * sim::ns_per_ms);
    }
    // The data itself goes without the pause.
    upload_rig r(console_with(R"("banner": "Hadra-0310 ready")"), "e0,1\r");
    const double t0 = r.now_s();
    EXPECT_EQ(r.link->upload(image.data(), 1024, nullptr), 0);
    // With 50 ms after each byte, the 1024 data bytes alone would take 51.2 s, so staying under 10
    // s shows that they went without it.
    EXPECT_LT(r.now_s() - t0, 10.0);
}

}  // namespace
