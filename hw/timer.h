// Stopwatch and busy waits measured by the processor's time-stamp counter,
// calibrated once against the BIOS clock tick, or by the DOS time of day on
// processors without a usable counter.  Nothing yields: every wait spins.
#pragma once

#include "hw/types.h"

// The start of an interval, filled by timer::start.
struct timer_mark {
    u32 tsc_high = 0;
    u32 tsc_low = 0;
    u8 minute = 0;
    u8 hour = 0;
    u8 hundredths = 0;
    u8 second = 0;
};

class timer {
public:
    // Microseconds in one BIOS clock tick, as the calibration counts them.
    static constexpr u32 us_per_bios_tick = 54945;
    // The processor-time clock advances by this much on every BIOS tick.
    static constexpr u32 clock_counts_per_tick = 5;

    timer();

    u32 detect_tsc();
    void calibrate();

    void start(timer_mark& mark) const;
    u32 elapsed_s(const timer_mark& mark) const;
    u32 elapsed_ms(const timer_mark& mark) const;
    u32 elapsed_us(const timer_mark& mark) const;

    void wait_s(u32 n) const;
    void wait_ms(u32 n) const;
    void wait_us(u32 n) const;

    u32 get_ticks_per_us() const { return ticks_per_us; }

    // A counter difference (high:low ticks) in units of `divisor`
    // microseconds: 32-bit division when the high half is 0, otherwise
    // (high * 2^32 + low) / ticks_per_us / fdivisor in double precision,
    // truncated, its low 32 bits.  The counter-mode elapsed times use it.
    static u32 scale_ticks(u32 high, u32 low, u32 ticks_per_us, u32 divisor, double fdivisor);
    static constexpr u32 exact_ticks_per_us_limit = 1u << 19;
    bool uses_tsc() const { return tsc_usable != 0; }

private:
    u32 tsc_elapsed_us(const timer_mark& mark) const;
    u32 tsc_elapsed_ms(const timer_mark& mark) const;
    u32 tsc_elapsed_s(const timer_mark& mark) const;
    // Counter ticks since the mark as a 64-bit count; 0 when the mark lies ahead.
    bool tsc_difference(const timer_mark& mark, u32& high, u32& low) const;
    u32 tsc_scaled(const timer_mark& mark, u32 divisor, double fdivisor) const;

    u32 ticks_per_us = 0;
    u32 tsc_usable = 0;
};

// Reads the time-stamp counter.
void read_tsc(u32& low, u32& high);
