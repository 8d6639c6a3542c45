// A drive found by discovery on the simulated IDE function, in interrupt or
// in polled mode, with helpers that serve a block until it completes (or a
// bound of virtual time passes) and make sector contents from a seed.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "ata/dev_ATA.h"
#include "tests/ctlr/ide_rig.h"

namespace drive_test {

using namespace ide_test;

enum class mode { interrupt, polled };
inline void PrintTo(mode m, std::ostream* os) { *os << (m == mode::interrupt ? "interrupt" : "polled"); }

inline std::vector<u8> pattern(std::size_t bytes, unsigned seed) {
    std::vector<u8> v(bytes);
    for (std::size_t i = 0; i < bytes; ++i) v[i] = static_cast<u8>((i * 31 + seed * 7 + (i >> 9)) & 0xFF);
    return v;
}

inline std::vector<u16> as_words(const std::vector<u8>& bytes) {
    std::vector<u16> w(bytes.size() / 2);
    for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<u16>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return w;
}

struct DriveTest : ::testing::TestWithParam<mode> {
    std::unique_ptr<rig> r;
    dev_ATA* d = nullptr;

    // The options of the one drive at the primary master.
    virtual json drive_options() { return json::object(); }

    void SetUp() override {
        r = std::make_unique<rig>(ide_function({channel(disk("TEST DISK", drive_options())), nullptr}));
        r->c->probe_devices(false, 0, nullptr);
        ASSERT_EQ(r->c->get_device_count(), 1);
        d = r->c->get_devices()[0]->as_dev_ATA();
        if (GetParam() == mode::polled) d->disable_interrupts();
        interrupts_before = interrupts_taken();
    }
    void TearDown() override { r.reset(); }

    sim::ata_disk& drive() { return r->disk_at(0, 0); }
    double now_s() const { return r->virtual_s(); }
    // Interrupts acknowledged since the drive was found.
    unsigned interrupts_taken() { return r->m->pic().eoi_count(1, sim::eoi_sender::program) - interrupts_before; }
    unsigned interrupts_before = 0;

    // Serves the block until it is no longer pending or `limit_s` have
    // passed on the controller's timer, as a sender bounds its polling;
    // true when it finished.
    bool run(command_block& b, u32 limit_s = 30) {
        timer& clock = *r->c->get_timer();
        timer_mark mark;
        clock.start(mark);
        while (b.is_pending() && clock.elapsed_s(mark) < limit_s) d->service(b);
        return !b.is_pending();
    }
    void load_sectors(u64 lba, const std::vector<u8>& bytes) {
        for (std::size_t s = 0; s * 512 < bytes.size(); ++s)
            drive().set_sector(lba + s, std::vector<u8>(bytes.begin() + s * 512, bytes.begin() + (s + 1) * 512));
    }
    std::vector<u8> stored(u64 lba, unsigned sectors) {
        std::vector<u8> out;
        for (unsigned s = 0; s < sectors; ++s) {
            std::vector<u8> one = drive().sector(lba + s);
            out.insert(out.end(), one.begin(), one.end());
        }
        return out;
    }
};

inline std::string mode_name(const ::testing::TestParamInfo<mode>& info) {
    return info.param == mode::interrupt ? "interrupt" : "polled";
}

}  // namespace drive_test
