// Speed of the command-engine controller's emulated PIO on the chip model:
// MiB per real second through register 0, each direction; printed, never
// asserted.
#include <chrono>
#include <cstdio>

#include "tests/sata/sii_rig.h"

namespace {

using namespace siirig;
using namespace ata_register;

TEST(Sii3124Benchmark, PioMebibytesPerRealSecondEachWay) {
    options o;
    o.ports = "[{\"drive\": " + disk(R"(, "sectors": 4194304)") + "}]";
    rig r(o);
    ASSERT_NE(r.attach(0), nullptr);
    constexpr int commands = 16;  // 16 x 128 KiB each way
    for (const bool read : {false, true}) {
        u64 words = 0;
        auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < commands; ++i) {
            r.c->write_register(0, count, 0);  // 256 sectors
            r.c->write_register(0, lba_low, i);
            r.c->write_register(0, device, 0xE0);
            r.c->write_register(0, command, read ? 0x20 : 0x30);
            for (int s = 0; s < 256; ++s)
                for (int w = 0; w < 256; ++w, ++words)
                    if (read)
                        r.c->read_register(0, data);
                    else
                        r.c->write_register(0, data, w);
            ASSERT_EQ(r.c->read_register(0, status), 0x50);
        }
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        const double mib = commands * 128.0 / 1024;
        std::printf("PIO %s through the command-engine emulation: %.3f s real per MiB (%.0f MiB in %.3f s)\n",
                    read ? "in" : "out", s / mib, mib, s);
        EXPECT_EQ(words, u64(commands) * 256 * 256);
    }
}

}  // namespace
