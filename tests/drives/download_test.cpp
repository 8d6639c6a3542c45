// DOWNLOAD MICROCODE of a whole image through a drive object: every byte
// reaches the drive model, and the drive's activation wait passes in
// virtual time while the sender polls.
#include <chrono>

#include "tests/drives/drive_fixture.h"

namespace {

using namespace drive_test;

constexpr u32 activation_ms = 30000;
constexpr u32 download_limit_s = 360;  // what a sender allows a firmware download

struct Download : DriveTest {
    json drive_options() override {
        json o;
        o["download"]["activation_ms"] = activation_ms;
        return o;
    }
};

TEST_P(Download, OneMegabyteImageArrivesByteForByte) {
    const std::vector<u8> image = pattern(1u << 20, 9);
    std::vector<u16> words = as_words(image);
    const double start = now_s();
    auto real_start = std::chrono::steady_clock::now();
    command_block b;
    d->build_download_microcode(b, words.data(), static_cast<u16>(image.size() / 512), false);
    ASSERT_EQ(b.state, command_state::issued);
    ASSERT_TRUE(run(b, download_limit_s));
    double real_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - real_start).count();
    EXPECT_EQ(b.state, command_state::complete);
    EXPECT_EQ(b.status & 0x01, 0);
    ASSERT_EQ(drive().downloads().size(), 1u);
    EXPECT_EQ(drive().downloads().back().blocks, 2048u);
    EXPECT_TRUE(drive().downloads().back().image == image) << "the image differs from what was sent";
    EXPECT_GE(now_s() - start, activation_ms / 1000.0) << "the activation is waited for";
    EXPECT_LT(now_s() - start, activation_ms / 1000.0 + 5);
    std::printf("[ download ] 1 MiB image, %s mode: %.3f s real, %.3f s virtual\n",
                GetParam() == mode::polled ? "polled" : "interrupt", real_s, now_s() - start);
}

INSTANTIATE_TEST_SUITE_P(Modes, Download, ::testing::Values(mode::interrupt, mode::polled), mode_name);

}  // namespace
