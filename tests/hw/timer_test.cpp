#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <vector>

#include "hw/timer.h"
#include "sim/builder.h"
#include "sim/run.h"

namespace {

using sim::machine_builder;

TEST(Timer, CalibratesAgainstTheBiosTick) {
    struct row {
        double mhz;
        u32 expected;
    } rows[] = {
        {1000.0, 1000},             // exactly 1000 x 54945 ticks per BIOS tick
        {54944999.0 / 54945.0, 999},  // one tick fewer
        {2400.0, 2400},
        {66.0, 66},
    };
    for (const row& r : rows) {
        auto m = machine_builder().cpu(true, true, r.mhz).build();
        sim::installed_machine on(*m);
        timer t;
        EXPECT_TRUE(t.uses_tsc());
        EXPECT_EQ(t.get_ticks_per_us(), r.expected) << r.mhz << " MHz";
    }
}

TEST(Timer, ProcessorsWithoutCounterUseTheTimeOfDay) {
    for (auto cpu : {std::make_pair(false, true), std::make_pair(true, false)}) {
        auto m = machine_builder().cpu(cpu.first, cpu.second).build();
        sim::installed_machine on(*m);
        timer t;
        EXPECT_FALSE(t.uses_tsc());
        EXPECT_EQ(t.get_ticks_per_us(), 0u);
        timer_mark mark;
        t.start(mark);
        EXPECT_EQ(mark.tsc_high, 0u);
        EXPECT_EQ(mark.tsc_low, 0u);
        t.wait_s(3);
        EXPECT_EQ(t.elapsed_s(mark), 3u);
    }
}

TEST(Timer, CounterThatDoesNotAdvanceFallsBackToTheTimeOfDay) {
    auto m = machine_builder().cpu(true, true, 0.0).build();
    sim::installed_machine on(*m);
    timer t;
    EXPECT_FALSE(t.uses_tsc());
    timer_mark mark;
    t.start(mark);
    t.wait_ms(500);  // would divide by zero on a counter of 0 ticks per microsecond
    EXPECT_GE(t.elapsed_ms(mark), 500u);
}

TEST(Timer, TimeOfDayCorrectsMidnightOnce) {
    auto m = machine_builder().cpu(false, false).time_of_day("23:59:59.00").build();
    sim::installed_machine on(*m);
    timer t;
    timer_mark mark;
    t.start(mark);
    EXPECT_EQ(mark.hour, 23);
    t.wait_s(2);
    platform::dos_time now;
    platform::get_dos_time(&now);
    EXPECT_EQ(now.hour, 0);
    EXPECT_EQ(t.elapsed_s(mark), 2u);
    EXPECT_GE(t.elapsed_ms(mark), 2000u);
    EXPECT_LT(t.elapsed_ms(mark), 2100u);
}

TEST(Timer, TimeOfDayArithmeticOfMarks) {
    auto m = machine_builder().cpu(false, false).time_of_day("10:01:01.00").build();
    sim::installed_machine on(*m);
    timer t;
    timer_mark mark;  // taken at 10:00:59.50
    mark.hour = 10;
    mark.minute = 0;
    mark.second = 59;
    mark.hundredths = 50;
    EXPECT_EQ(t.elapsed_s(mark), 2u);
    EXPECT_EQ(t.elapsed_ms(mark), 1500u);
    EXPECT_EQ(t.elapsed_us(mark), 1500000u);
}

TEST(Timer, CounterIntervalsBeyondThirtyTwoBits) {
    auto m = machine_builder().cpu(true, true, 1000).build();
    sim::installed_machine on(*m);
    timer t;
    timer_mark mark;
    t.start(mark);
    t.wait_s(6);  // 6e9 ticks: the high half of the difference is non-zero
    u32 us = t.elapsed_us(mark);
    EXPECT_GE(us, 6000000u);
    EXPECT_LT(us, 6002000u);
    EXPECT_NEAR(t.elapsed_ms(mark), us / 1000, 1);
    EXPECT_EQ(t.elapsed_s(mark), 6u);
}

// Differences with a non-zero high half scale as in double precision:
// (high * 2^32 + low) / ticks_per_us / divisor, truncated.  Checked at the
// edges where a rounding slip would show: one tick short of a whole unit, a
// whole unit, the last microsecond that fits 32 bits, and rates up to and
// past the limit of the whole-number form.
TEST(Timer, CounterIntervalsScaleAsInDoublePrecision) {
    auto by_double = [](u64 n, u32 per_us, double divisor) {
        double v = (static_cast<u32>(n >> 32) * 4294967296.0 + static_cast<u32>(n)) / per_us / divisor;
        return static_cast<u32>(static_cast<u64>(v));
    };
    const u32 rates[] = {1, 66, 999, 1000, 2400, 54945, timer::exact_ticks_per_us_limit - 1,
                         timer::exact_ticks_per_us_limit, 3000000};
    const u32 divisors[] = {1, 1000, 1000000};
    for (u32 per_us : rates) {
        const u64 last = (u64(per_us) << 32) - 1;  // the last difference whose microseconds fit 32 bits
        for (u32 divisor : divisors) {
            const u64 unit = u64(per_us) * divisor;
            std::vector<u64> differences = {u64(1) << 32, last, last - 1, last + 1, u64(per_us) << 33};
            for (u64 k : {u64(1), u64(7), u64(4293), u64(4294967295) / divisor})
                for (u64 n : {k * unit - 1, k * unit, k * unit + 1}) differences.push_back(n);
            for (u64 n : differences) {
                if (n >> 32 == 0) continue;
                EXPECT_EQ(timer::scale_ticks(static_cast<u32>(n >> 32), static_cast<u32>(n), per_us, divisor,
                                             static_cast<double>(divisor)),
                          by_double(n, per_us, divisor))
                    << n << " ticks at " << per_us << " per microsecond, unit " << divisor << " us";
            }
        }
    }
}

TEST(Timer, MarkInTheFutureReadsZero) {
    auto m = machine_builder().build();
    sim::installed_machine on(*m);
    timer t;
    timer_mark mark;
    t.start(mark);
    mark.tsc_high += 1;
    EXPECT_EQ(t.elapsed_us(mark), 0u);
    EXPECT_EQ(t.elapsed_s(mark), 0u);
}

TEST(Timer, ZeroWaitReturnsAtOnce) {
    auto m = machine_builder().build();
    sim::installed_machine on(*m);
    timer t;
    sim::u64 before = m->clock().now();
    t.wait_ms(0);
    t.wait_s(0);
    EXPECT_LT(m->clock().now() - before, 1000u);
}

// A long wait runs in virtual time: well under a second of real time, and
// ending at the same virtual instant on every run.
TEST(Timer, ThirtyTwoSecondWaitIsFastAndRepeatable) {
    sim::u64 ends[2];
    for (sim::u64& end : ends) {
        auto m = machine_builder().build();
        sim::installed_machine on(*m);
        auto real0 = std::chrono::steady_clock::now();
        timer t;
        sim::u64 start = m->clock().now();
        t.wait_s(32);
        end = m->clock().now();
        double real_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - real0).count();
        std::printf("32 s wait: %.3f virtual s in %.2f ms of real time\n", (end - start) / 1e9, real_ms);
        EXPECT_GE(end - start, 32 * sim::ns_per_s);
        EXPECT_LE(end - start, 32 * sim::ns_per_s + 2 * sim::ns_per_ms);
    }
    EXPECT_EQ(ends[0], ends[1]);
}

}  // namespace
