#include "hw/timer.h"

#include "platform/platform.h"

namespace {

constexpr u32 cpuid_edx_tsc = 0x10;

u32 tod_seconds(u8 hour, u8 minute, u8 second) { return hour * 3600u + minute * 60u + second; }

u32 tod_ms(u8 hour, u8 minute, u8 second, u8 hundredths) {
    return hour * 3600000u + minute * 60000u + second * 1000u + hundredths * 10u;
}

}  // namespace

void read_tsc(u32& low, u32& high) {
    u64 t = platform::rdtsc();
    low = static_cast<u32>(t);
    high = static_cast<u32>(t >> 32);
}

timer::timer() {
    if (detect_tsc())
        calibrate();
    else
        ticks_per_us = 0;
    // A counter that does not advance within a tick would make every reading
    // divide by zero: such a processor is timed by the time of day instead.
    if (tsc_usable && ticks_per_us == 0) tsc_usable = 0;
}

u32 timer::detect_tsc() {
    u32 saved = platform::read_eflags();
    // The ID bit can be changed only on processors that have CPUID, so it is set and read back
    // before CPUID is run.
    platform::write_eflags(platform::eflags_id);
    u32 probe = platform::read_eflags();
    tsc_usable = 0;
    if (probe & platform::eflags_id) {
        u32 regs[4];
        platform::cpuid(1, regs);
        if (regs[3] & cpuid_edx_tsc) tsc_usable = 1;
    }
    platform::write_eflags(saved);
    return tsc_usable;
}

void timer::calibrate() {
    u32 t0 = platform::processor_clock();
    u32 a_low, a_high, b_low, b_high;
    // The first loop ends on a tick edge and the second one whole tick later: from t0 = 100 the
    // clock reads 105, then 110. A difference of 5494500 counts over that tick gives 100 counts
    // per microsecond.
    do {
        read_tsc(a_low, a_high);
    } while (platform::processor_clock() == t0);
    do {
        read_tsc(b_low, b_high);
    } while (platform::processor_clock() <= t0 + clock_counts_per_tick);
    ticks_per_us = (b_low - a_low) / us_per_bios_tick;
}

void timer::start(timer_mark& mark) const {
    if (tsc_usable) {
        read_tsc(mark.tsc_low, mark.tsc_high);
        return;
    }
    platform::dos_time now;
    platform::get_dos_time(&now);
    mark.tsc_high = mark.tsc_low = 0;
    mark.minute = now.minute;
    mark.hour = now.hour;
    mark.hundredths = now.hundredths;
    mark.second = now.second;
}

bool timer::tsc_difference(const timer_mark& mark, u32& high, u32& low) const {
    u32 now_low, now_high;
    read_tsc(now_low, now_high);
    if (mark.tsc_high > now_high || (mark.tsc_high == now_high && mark.tsc_low > now_low)) return false;
    // Borrows from the high half when the low half has wrapped: from 1:FFFFFFF0 to 2:00000010
    // gives high 0 and low 0x20.
    high = now_high - mark.tsc_high - (mark.tsc_low > now_low ? 1 : 0);
    low = now_low - mark.tsc_low;
    return true;
}

u32 timer::scale_ticks(u32 high, u32 low, u32 ticks_per_us, u32 divisor, double fdivisor) {
    if (high == 0) return low / ticks_per_us / divisor;
    // While the microseconds fit 32 bits and the rate is below 2^19 ticks per
    // microsecond, the double-precision quotients below cannot reach the next
    // whole number, so whole-number division gives the same result faster.
    if (high < ticks_per_us && ticks_per_us < exact_ticks_per_us_limit)
        return static_cast<u32>((static_cast<u64>(high) << 32 | low) / ticks_per_us) / divisor;
    double us = (high * 4294967296.0 + low) / ticks_per_us / fdivisor;
    return static_cast<u32>(static_cast<u64>(us));
}

u32 timer::tsc_scaled(const timer_mark& mark, u32 divisor, double fdivisor) const {
    u32 high, low;
    if (!tsc_difference(mark, high, low)) return 0;
    return scale_ticks(high, low, ticks_per_us, divisor, fdivisor);
}

u32 timer::tsc_elapsed_us(const timer_mark& mark) const { return tsc_scaled(mark, 1, 1.0); }
u32 timer::tsc_elapsed_ms(const timer_mark& mark) const { return tsc_scaled(mark, 1000, 1000.0); }
u32 timer::tsc_elapsed_s(const timer_mark& mark) const { return tsc_scaled(mark, 1000000, 1000000.0); }

u32 timer::elapsed_s(const timer_mark& mark) const {
    if (tsc_usable) return tsc_elapsed_s(mark);
    platform::dos_time now;
    platform::get_dos_time(&now);
    u32 n = tod_seconds(now.hour, now.minute, now.second);
    u32 m = tod_seconds(mark.hour, mark.minute, mark.second);
    // The time of day restarts at midnight: from 86399 to 1 counts as 86401 - 86399 = 2 seconds.
    // Whole days are lost.
    if (n < m) n += 86400;
    return n - m;
}

u32 timer::elapsed_ms(const timer_mark& mark) const {
    if (tsc_usable) return tsc_elapsed_ms(mark);
    platform::dos_time now;
    platform::get_dos_time(&now);
    u32 n = tod_ms(now.hour, now.minute, now.second, now.hundredths);
    u32 m = tod_ms(mark.hour, mark.minute, mark.second, mark.hundredths);
    if (n < m) n += 86400000;
    return n - m;
}

u32 timer::elapsed_us(const timer_mark& mark) const {
    if (tsc_usable) return tsc_elapsed_us(mark);
    // The DOS time counts hundredths, so this advances in steps of 10000 at the finest.
    return elapsed_ms(mark) * 1000;
}

void timer::wait_s(u32 n) const {
    timer_mark mark;
    start(mark);
    while (elapsed_s(mark) < n) {
    }
}

void timer::wait_ms(u32 n) const {
    timer_mark mark;
    start(mark);
    while (elapsed_ms(mark) < n) {
    }
}

void timer::wait_us(u32 n) const {
    timer_mark mark;
    start(mark);
    while (elapsed_us(mark) < n) {
    }
}
