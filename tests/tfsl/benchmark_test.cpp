// Figures, printed and not asserted: real and virtual time of a 256 KiB
// flash image sent over the serial console, with the drive model's console
// taking it.
#include <chrono>
#include <cstdio>

#include "console_rig.h"
#include "tools/package_writer.h"

namespace {

using namespace tfsl_test;
using clock_type = std::chrono::steady_clock;

TEST(Benchmark, FlashUploadOf256KiB) {
    link_rig r(R"("console": {"banner": "Merle-0304 ready", "flash_ms": 20000})");
    ASSERT_EQ(r.open(), 0);
    ASSERT_EQ(r.link->send_string("f\r"), 2);
    const std::vector<u8> image = package_tool::generated_bytes(256 * 1024, 17);
    const auto real_start = clock_type::now();
    const double virtual_start = r.now_s();
    EXPECT_EQ(r.link->upload_and_flash(image.data(), static_cast<u32>(image.size()), nullptr), 0);
    const double real_s = std::chrono::duration<double>(clock_type::now() - real_start).count();
    const double virtual_s = r.now_s() - virtual_start;
    ASSERT_EQ(r.console().uploads().size(), 1u);
    EXPECT_TRUE(r.console().uploads()[0].complete);
    std::printf("[ benchmark ] 256 KiB flash upload over the console: %.3f s real, %.1f s virtual "
                "(30 s of it the flash countdown)\n",
                real_s, virtual_s);
}

}  // namespace
