// Figures of the simulator's speed; printed, never asserted.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>

#include "hw/timer.h"
#include "platform/platform.h"
#include "sim/builder.h"
#include "sim/run.h"

namespace {

// steady_clock never steps back, so setting the system clock during a run cannot distort a figure.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

TEST(SimBenchmark, PlatformCallsPerSecondAndLongWait) {
    auto m = sim::machine_builder().build();
    sim::installed_machine on(*m);
    constexpr int calls = 5000000;
    auto t0 = std::chrono::steady_clock::now();
    volatile u32 sink = 0;  // keeps the reads
    for (int i = 0; i < calls; ++i) sink = sink + platform::inb(0x1F7);
    double s = seconds_since(t0);
    std::printf("platform calls: %.1f million per real second (%d port reads)\n", calls / s / 1e6, calls);

    timer t;
    t0 = std::chrono::steady_clock::now();
    t.wait_s(360);
    std::printf("360 s virtual busy wait: %.1f ms of real time\n", seconds_since(t0) * 1000);
}

}  // namespace
