// Figures, printed and not asserted: real and virtual time of discovery on
// the default machine, and real time per MiB of PIO data moved through the
// drive model.
#include <chrono>
#include <cstdio>

#include "sim/description.h"
#include "tests/drives/drive_fixture.h"

namespace {

using namespace drive_test;
using clock_type = std::chrono::steady_clock;

// Uses the steady clock, so a change of the system time cannot distort a measurement.
double seconds_since(clock_type::time_point t) {
    return std::chrono::duration<double>(clock_type::now() - t).count();
}

TEST(Benchmark, DiscoveryOnTheDefaultMachine) {
    std::unique_ptr<sim::machine> m = sim::default_machine();
    platform::install(&m->backend());
    {
        // The inner block destroys the controller before the platform is uninstalled below.
        pci_record r = ide_record();
        auto real_start = clock_type::now();
        const sim::u64 virtual_start = m->clock().now();
        ctlr_ATA c(0, "Generic PCI ATA", &r);
        c.probe_devices(false, 0, nullptr);
        const double real_s = seconds_since(real_start);
        // The cast to double comes before the division, so fractions of a second are kept.
        const double virtual_s = static_cast<double>(m->clock().now() - virtual_start) / sim::ns_per_s;
        EXPECT_EQ(c.get_device_count(), 2);
        std::printf("[ benchmark ] discovery on the default machine: %.4f s real, %.4f s virtual, %d drives\n",
                    real_s, virtual_s, c.get_device_count());
    }
    platform::install(nullptr);
}

// A fixture type of its own lets this benchmark be instantiated for both modes without running
// other DriveTest cases again.
struct PioBenchmark : DriveTest {};

TEST_P(PioBenchmark, RealTimePerMebibyteMoved) {
    constexpr unsigned mib = 16;
    // Holds 65536 words, which is 131072 bytes or the 256 sectors of one read.
    std::vector<u16> buffer(256 * 256);
    auto real_start = clock_type::now();
    command_block b;
    // Eight reads of 128 KiB make one MiB, so 16 MiB take 128 reads. The count argument 0 stands
    // for 256 sectors, and i * 256 makes the reads follow one another on the disk.
    for (unsigned i = 0; i < mib * 8; ++i) {  // 128 KiB per READ SECTORS of 256 sectors
        d->build_read_sectors_lba(b, buffer.data(), 0, i * 256, false);
        ASSERT_TRUE(run(b));
        // A short transfer ends the test here, so the figures below are always worked out from the
        // full 16 MiB.
        ASSERT_EQ(b.words_done, buffer.size());
    }
    const double real_s = seconds_since(real_start);
    std::printf("[ benchmark ] PIO in, %s mode: %.4f s real per MiB, %.1f MiB per real second\n",
                GetParam() == mode::polled ? "polled" : "interrupt", real_s / mib, mib / real_s);
}

INSTANTIATE_TEST_SUITE_P(Modes, PioBenchmark, ::testing::Values(mode::interrupt, mode::polled), mode_name);

}  // namespace
