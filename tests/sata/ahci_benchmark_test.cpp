// Speed of the AHCI driver on the adapter model: discovery of four ports in
// real and virtual time, and PIO data moved through the emulated data
// register; printed, never asserted.
#include <chrono>
#include <cstdio>

#include "ata/dev_SA.h"
#include "tests/sata/ahci_rig.h"

namespace {

using namespace ahcirig;
using namespace ata_register;

// Builds a rig with drives on ports 0, 1 and 3 and times two phases on the host's steady clock:
// construction plus probing, then 32 PIO transfers on port 3 that alternate write and read. The
// simulated machine's clock supplies the virtual time of the first phase. The assertions cover
// only the device count and the number of words moved.
TEST(AhciBenchmark, DiscoveryTimeAndPioMebibytesPerRealSecond) {
    options o;
    o.hba = R"({"ports": 4})";
    o.ports = "[{\"drive\": " + disk() + "}, {\"drive\": " + packet + "}, {\"drive\": null}, {\"drive\": " +
              disk("OTHER", R"(, "sectors": 4194304)") + "}]";
    auto t0 = std::chrono::steady_clock::now();
    // The clock belongs to the machine that the rig builds next, so virtual time is counted from 0
    // and includes construction.
    const u64 v0 = 0;
    rig r(o);
    r.c->probe_devices(false, 0, nullptr);
    const double real_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    std::printf("AHCI construction and discovery of 4 ports: %.1f ms real, %.1f ms virtual\n", real_ms,
                double(r.now() - v0) / 1e6);
    // Port 2 has a null drive, which leaves three devices from four ports.
    ASSERT_EQ(r.c->get_device_count(), 3);

    constexpr int commands = 32;  // 32 x 128 KiB read and written through register 0
    u64 words = 0;
    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < commands; ++i) {
        // Even numbers write and odd ones read, so 16 commands go each way, starting with a write.
        const bool read = i & 1;
        r.c->write_register(3, count, 0);  // 256 sectors
        r.c->write_register(3, lba_low, i);
        r.c->write_register(3, device, 0xE0);
        r.c->write_register(3, command, read ? 0x20 : 0x30);
        for (int s = 0; s < 256; ++s) {
            while (r.c->read_register(3, status) & 0x80) r.c->get_timer()->wait_us(1);
            for (int w = 0; w < 256; ++w, ++words)
                if (read)
                    r.c->read_register(3, data);
                else
                    r.c->write_register(3, data, w);
        }
        while (r.c->read_register(3, status) & 0x80) r.c->get_timer()->wait_us(1);
    }
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
    // 32 commands of 128 KiB make 4 MiB, which matches the 2,097,152 two-byte words expected
    // below.
    const double mib = commands * 128.0 / 1024;
    std::printf("PIO through the AHCI driver and model: %.1f MiB per real second (%.0f MiB in %.3f s)\n", mib / s,
                mib, s);
    EXPECT_EQ(words, u64(commands) * 256 * 256);
}

}  // namespace
