// String I/O through the simulated backend: the device sees the accesses
// single port I/O would make, in the same order and at the same virtual
// instants.
#include <gtest/gtest.h>

#include <vector>

#include "platform/platform.h"
#include "sim/builder.h"
#include "sim/run.h"

namespace {

using sim::u16;
using sim::u32;
using sim::u64;

// A port that answers a counter and records every access with its time;
// after `leave_after` accesses it takes itself off the bus.
struct recording_port : sim::port_device {
    struct access {
        int width;
        u32 value;
        u64 at_ns;
    };
    sim::machine& m;
    u16 port;
    std::vector<access> seen;
    u32 next = 0x1000;
    size_t leave_after = ~size_t(0);

    recording_port(sim::machine& machine, u16 p) : m(machine), port(p) { m.ports().map(port, 4, this); }
    u32 port_read(u16, int width) override {
        const u32 v = width == 2 ? next++ & 0xFFFF : next++;
        note(width, v);
        return v;
    }
    void port_write(u16, int width, u32 value) override { note(width, value); }
    void note(int width, u32 value) {
        seen.push_back({width, value, m.clock().now()});
        if (seen.size() == leave_after) m.ports().unmap(port, 4, this);
    }
};

struct io_run {
    std::vector<recording_port::access> seen;
    std::vector<u32> read;
    u64 end_ns;
};

template <class Io>
io_run run_on_fresh_machine(Io io, size_t leave_after = ~size_t(0)) {
    auto m = sim::machine_builder().build();
    sim::installed_machine on(*m);
    recording_port dev(*m, 0x170);
    dev.leave_after = leave_after;
    io_run r;
    r.read = io();
    r.seen = dev.seen;
    r.end_ns = m->clock().now();
    return r;
}

void expect_same(const io_run& single, const io_run& block) {
    ASSERT_EQ(single.seen.size(), block.seen.size());
    for (size_t i = 0; i < single.seen.size(); ++i) {
        EXPECT_EQ(single.seen[i].width, block.seen[i].width) << "access " << i;
        EXPECT_EQ(single.seen[i].value, block.seen[i].value) << "access " << i;
        EXPECT_EQ(single.seen[i].at_ns, block.seen[i].at_ns) << "access " << i;
    }
    EXPECT_EQ(single.read, block.read);
    EXPECT_EQ(single.end_ns, block.end_ns);
}

TEST(SimStringIo, EachFormMakesTheAccessesOfSingleIo) {
    constexpr u32 n = 300;
    const std::vector<u16> out16 = [] {
        std::vector<u16> v(n);
        for (u32 i = 0; i < n; ++i) v[i] = static_cast<u16>(0xA000 + i);
        return v;
    }();
    const std::vector<u32> out32(out16.begin(), out16.end());

    expect_same(run_on_fresh_machine([] {
                    std::vector<u32> r;
                    for (u32 i = 0; i < n; ++i) r.push_back(platform::inw(0x170));
                    return r;
                }),
                run_on_fresh_machine([] {
                    std::vector<u16> w(n);
                    platform::insw(0x170, w.data(), n);
                    return std::vector<u32>(w.begin(), w.end());
                }));
    expect_same(run_on_fresh_machine([] {
                    std::vector<u32> r;
                    for (u32 i = 0; i < n; ++i) r.push_back(platform::inl(0x170));
                    return r;
                }),
                run_on_fresh_machine([] {
                    std::vector<u32> w(n);
                    platform::insl(0x170, w.data(), n);
                    return w;
                }));
    expect_same(run_on_fresh_machine([&] {
                    for (u16 w : out16) platform::outw(0x170, w);
                    return std::vector<u32>();
                }),
                run_on_fresh_machine([&] {
                    platform::outsw(0x170, out16.data(), n);
                    return std::vector<u32>();
                }));
    expect_same(run_on_fresh_machine([&] {
                    for (u32 w : out32) platform::outl(0x170, w);
                    return std::vector<u32>();
                }),
                run_on_fresh_machine([&] {
                    platform::outsl(0x170, out32.data(), n);
                    return std::vector<u32>();
                }));
}

TEST(SimStringIo, ADeviceThatLeavesInTheMiddleOfABlockIsNotReachedAgain) {
    io_run r = run_on_fresh_machine(
        [] {
            std::vector<u16> w(8);
            platform::insw(0x170, w.data(), 8);
            return std::vector<u32>(w.begin(), w.end());
        },
        3);
    EXPECT_EQ(r.seen.size(), 3u);
    EXPECT_EQ(r.read, (std::vector<u32>{0x1000, 0x1001, 0x1002, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}));
}

}  // namespace
