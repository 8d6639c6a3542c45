// Speed of PIO data through the IDE models; printed, never asserted.
#include "tests/sim_devices/ide_helpers.h"

#include <chrono>
#include <cstdio>

namespace {

using namespace idetest;

TEST(IdeBenchmark, PioMebibytesPerRealSecond) {
    auto m = build(json::array({channel(disk("BENCH", 1 << 20))}));
    sim::installed_machine on(*m);
    host x(*m);
    constexpr int commands = 64;  // 64 x 128 KiB read and written
    u64 words = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < commands; ++i) {
        // A count of zero asks for 256 sectors, or 128 KiB, and each command gets its own range of
        // 256 sectors.
        x.task(0, 0, static_cast<u32>(i * 256));
        x.command(i & 1 ? 0x20 : 0x30);
        for (int s = 0; s < 256; ++s) {
            x.wait_drq();
            x.status();
            // Odd commands read and even ones write. A written word adds one, a read word adds one
            // if it differs from 0x1234, so the final total of 64 * 65536 also needs each read to
            // return something else. Using the values keeps the reads from being optimised away.
            if (i & 1)
                for (int w = 0; w < 256; ++w) words += platform::inw(0x1F0) != 0x1234;
            else
                for (int w = 0; w < 256; ++w, ++words) platform::outw(0x1F0, static_cast<u16>(w));
        }
        x.wait_ready();
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double mib = commands * 128.0 / 1024;
    std::printf("PIO through the IDE models: %.1f MiB per real second (%.0f MiB in %.3f s)\n", mib / s, mib, s);
    EXPECT_EQ(words, u64(commands) * 256 * 256);
}

// The same reads through string I/O, one REP INSW per sector, as the
// drives' PIO data phase moves them.
TEST(IdeBenchmark, PioStringInputPerWord) {
    auto m = build(json::array({channel(disk("BENCH", 1 << 20))}));
    sim::installed_machine on(*m);
    host x(*m);
    constexpr int commands = 64;
    std::vector<u16> sector(256);
    u64 words = 0;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < commands; ++i) {
        x.task(0, 0, static_cast<u32>(i * 256));
        x.command(0x20);
        for (int s = 0; s < 256; ++s, words += sector.size()) {
            x.wait_drq();
            x.status();
            platform::insw(0x1F0, sector.data(), static_cast<u32>(sector.size()));
        }
        x.wait_ready();
    }
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::printf("PIO string input through the IDE models: %.1f ns of real time per word (%llu words)\n",
                s * 1e9 / double(words), static_cast<unsigned long long>(words));
    EXPECT_EQ(words, u64(commands) * 256 * 256);
}

}  // namespace
