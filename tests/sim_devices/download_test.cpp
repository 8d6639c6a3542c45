// DOWNLOAD MICROCODE on the standard drive: the image taken whole, the
// activation time, acceptance and refusal, the window in which the drive's
// link is lost (with and without recovery), resets during activation, and
// the commands it refuses.
#include "tests/sim_devices/ide_helpers.h"

namespace {

using namespace idetest;
using namespace sim::ata;

// Virtual nanoseconds in one millisecond; the options are given in milliseconds, the clock counts
// in nanoseconds.
constexpr sim::u64 ms = sim::ns_per_ms;

struct Download : ::testing::Test {
    std::unique_ptr<sim::machine> m;
    std::unique_ptr<sim::installed_machine> on;
    sim::ata_disk* d = nullptr;
    void make(json download) {
        on.reset();
        json options;
        options["download"] = download;
        m = build(json::array({channel(disk("FLASH", 10000, options))}));
        on = std::make_unique<sim::installed_machine>(*m);
        d = &disk_at(*m, 0, 0);
    }
    // Sends the image; answers the virtual time at which the data phase ended.
    sim::u64 send(const std::vector<u8>& image, u8 subcommand = DM_SAVE) {
        host x(*m);
        u32 blocks = static_cast<u32>(image.size() / 512);
        x.task(subcommand, static_cast<u8>(blocks), blocks >> 8);
        x.command(CMD_DOWNLOAD_MICROCODE);
        for (size_t off = 0; off < image.size(); off += 512) {
            if (!x.wait_drq()) break;
            x.write_block(std::vector<u8>(image.begin() + static_cast<long>(off),
                                          image.begin() + static_cast<long>(off + 512)));
        }
        return m->clock().now();
    }
    // Status samples: the first time from `from` the status reads `value`.
    sim::u64 first_time(u8 value, sim::u64 limit_ns) {
        host x(*m);
        sim::u64 end = m->clock().now() + limit_ns;
        while (m->clock().now() < end)
            if (x.alt() == value) return m->clock().now();
        return 0;
    }
};

TEST_F(Download, ImageTakenWholeThenActivation) {
    struct outcome_case {
        const char* what;
        json config;
        u8 final_status, final_error;
        const char* firmware;
    } cases[] = {
        {"accepted", R"({"activation_ms": 40000, "firmware_after": "FW02"})"_json, 0x50, 0x00, "FW02"},
        {"refused", R"({"activation_ms": 3000, "error": "0x04", "firmware_after": "FW02"})"_json, 0x51, 0x04, "FW01"},
        {"refused other", R"({"activation_ms": 10, "error": "0x10"})"_json, 0x51, 0x10, "FW01"},
    };
    for (const auto& c : cases) {
        make(c.config);
        std::vector<u8> image = pattern(300 * 512, 0x5C);
        sim::u64 data_end = send(image);
        host x(*m);
        EXPECT_EQ(x.alt(), 0x80) << c.what << ": busy after the last block";
        u64 activation = c.config["activation_ms"].get<u64>() * ms;
        ASSERT_TRUE(x.wait_ready(activation + 5 * ms)) << c.what;
        EXPECT_GE(m->clock().now() - data_end, activation) << c.what;
        EXPECT_LT(m->clock().now() - data_end, activation + 2 * ms) << c.what << ": polling sees it promptly";
        EXPECT_TRUE(irq_line(*m, 14)) << c.what;
        EXPECT_EQ(x.status(), c.final_status) << c.what;
        EXPECT_EQ(x.reg(1), c.final_error) << c.what;
        ASSERT_EQ(d->downloads().size(), 1u) << c.what;
        EXPECT_EQ(d->downloads()[0].image, image) << c.what;
        EXPECT_EQ(d->downloads()[0].subcommand, DM_SAVE) << c.what;
        EXPECT_EQ(d->downloads()[0].blocks, 300u) << c.what;
        EXPECT_EQ(d->identify().text(23, 4), std::string(c.firmware) + "    ") << c.what;
        EXPECT_EQ(d->last_command()->bytes, image.size()) << c.what;
        EXPECT_EQ(m->log().of_kind("ata_download").size(), 1u) << c.what;
    }
}

TEST_F(Download, LinkLostWindowWithAndWithoutRecovery) {
    struct window_case {
        const char* what;
        json config;
        sim::u64 lost_at, back_at;  // after the data phase; back 0: never
        u8 final_status;
    } cases[] = {
        {"recovers before the end", R"({"activation_ms": 20000, "link_lost_after_ms": 1000, "link_lost_ms": 10000})"_json,
         1000 * ms, 11000 * ms, 0x50},
        {"recovers after the end", R"({"activation_ms": 5000, "link_lost_after_ms": 0, "link_lost_ms": 8000})"_json,
         0, 8000 * ms, 0x50},
        {"never recovers", R"({"activation_ms": 5000, "link_lost_after_ms": 2000, "link_lost_ms": "forever"})"_json,
         2000 * ms, 0, 0x7F},
    };
    for (const auto& c : cases) {
        make(c.config);
        sim::u64 data_end = send(pattern(4 * 512, 1));
        host x(*m);
        sim::u64 lost = first_time(0x7F, 30 * sim::ns_per_s);
        ASSERT_NE(lost, 0u) << c.what;
        // Times count from the end of the data phase, one block time after the last write.
        EXPECT_NEAR(double(lost - data_end), double(c.lost_at), 10e3) << c.what << ": the loss starts on time";
        EXPECT_EQ(x.status(), 0x7F) << c.what;
        EXPECT_EQ(x.reg(1), 0x7F) << c.what << ": every register reads 0x7F";
        if (c.back_at) {
            sim::u64 back = 0;
            sim::u64 end = m->clock().now() + 400 * sim::ns_per_s;
            while (m->clock().now() < end && !back)
                if (x.alt() != 0x7F) back = m->clock().now();
            ASSERT_NE(back, 0u) << c.what;
            EXPECT_NEAR(double(back - data_end), double(c.back_at), 10e3) << c.what;
        }
        // Long after: the final state.
        sim::u64 end = m->clock().now() + 400 * sim::ns_per_s;
        while (m->clock().now() < end) x.alt();
        EXPECT_EQ(x.status(), c.final_status) << c.what;
        // A reset does not bring a lost link back.
        if (!c.back_at) {
            x.soft_reset();
            EXPECT_FALSE(x.wait_ready(40 * sim::ns_per_s) && x.alt() != 0x7F) << c.what;
        }
    }
}

TEST_F(Download, ResetDuringActivationWaitsForIt) {
    make(R"({"activation_ms": 60000})"_json);
    sim::u64 data_end = send(pattern(512, 7));
    host x(*m);
    sim::u64 end = m->clock().now() + 10 * sim::ns_per_s;
    while (m->clock().now() < end) x.alt();
    x.soft_reset();
    ASSERT_TRUE(x.wait_ready(70 * sim::ns_per_s));
    EXPECT_GE(m->clock().now() - data_end, 60 * sim::ns_per_s);
    EXPECT_EQ(x.status(), 0x50);
    EXPECT_EQ(x.reg(4), 0x00) << "the reset's signature";
    EXPECT_EQ(x.reg(2), 0x01);
    EXPECT_EQ(d->downloads().size(), 1u);
}

TEST_F(Download, RefusedRequests) {
    make(R"({"activation_ms": 10, "max_blocks": 16})"_json);
    host x(*m);
    struct {
        const char* what;
        u8 subcommand;
        u32 blocks;
    } cases[] = {{"no blocks", DM_SAVE, 0}, {"segmented subcommand", 0x03, 1}, {"past the limit", DM_SAVE, 17}};
    for (auto c : cases) {
        x.task(c.subcommand, static_cast<u8>(c.blocks), c.blocks >> 8);
        EXPECT_EQ(x.non_data(CMD_DOWNLOAD_MICROCODE), 0x51) << c.what;
        EXPECT_EQ(x.reg(1), ER_ABRT) << c.what;
    }
    EXPECT_TRUE(d->downloads().empty());
    // The temporary subcommand is taken.
    send(pattern(16 * 512, 2), DM_TEMPORARY);
    ASSERT_TRUE(x.wait_ready());
    EXPECT_EQ(x.status(), 0x50);
    ASSERT_EQ(d->downloads().size(), 1u);
    EXPECT_EQ(d->downloads()[0].subcommand, DM_TEMPORARY);
}

}  // namespace
