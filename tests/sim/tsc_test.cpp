// The simulated time-stamp counter: ticks since power-on at the configured
// rate, exact at whole MHz rates however long the machine has run.
#include <gtest/gtest.h>

#include "platform/platform.h"
#include "sim/builder.h"
#include "sim/run.h"

namespace {

using sim::u64;

// `start` is what the counter holds at power-on; the ticks are added to it.
struct rate_case {
    double mhz;
    u64 start;
};

TEST(SimTsc, CountsAtTheConfiguredRate) {
    const rate_case cases[] = {{1000, 0}, {2000, 0}, {233, 0}, {3333, 77}, {1.5, 0}};
    const u64 instants[] = {0, 999, 1000, 123456789, (1ull << 32) + 7};
    for (const rate_case& c : cases) {
        auto m = sim::machine_builder().cpu(true, true, c.mhz).build();
        m->config().tsc_start = c.start;
        sim::installed_machine on(*m);
        for (u64 at : instants) {
            // The instants must ascend: the difference is unsigned and would wrap on a step back
            // in time.
            m->sleep(at - m->clock().now());
            const u64 now = m->clock().now();
            const u64 whole_mhz = static_cast<u64>(c.mhz);
            // For a whole rate the time is split into microseconds and a remainder, so the integer
            // sum stays exact: 3333 MHz at 999 ns from 77 gives 77 + 0 + 3329 = 3406. 1.5 differs
            // from its truncated 1 and goes through doubles.
            const u64 expected = whole_mhz == c.mhz
                                     ? c.start + now / 1000 * whole_mhz + now % 1000 * whole_mhz / 1000
                                     : c.start + static_cast<u64>(static_cast<double>(now) * (c.mhz / 1000));
            EXPECT_EQ(m->tsc(), expected) << c.mhz << " MHz at " << now << " ns";
        }
        const u64 read = platform::rdtsc();
        EXPECT_EQ(read, m->tsc()) << "a read answers the counter at the instant it ends";
    }
}

TEST(SimTsc, ARateChangedAfterStartIsTaken) {
    auto m = sim::machine_builder().build();
    m->sleep(1000000);
    EXPECT_EQ(m->tsc(), 1000000u);
    // The new rate counts for the whole time since power-on, not from the change: 1000000 ns times
    // 3.
    m->config().tsc_per_ns = 3.0;
    EXPECT_EQ(m->tsc(), 3000000u);
}

}  // namespace
