// The start-up guard of the hardware backend: it starts only as process 1 of
// a guest or with the explicit switch, and only on QEMU's host bridges.
#include <gtest/gtest.h>

#include "platform/hardware/start_guard.h"

namespace {

using hardware::guard_facts;

struct guard_case {
    const char* what;
    guard_facts facts;
    bool starts;
    const char* reason_part;  // a piece of the reason when refused
};

guard_facts facts(int pid, const char* sw, bool read, std::uint16_t vendor, std::uint16_t device,
                  std::uint16_t sub_vendor = 0x1AF4, std::uint16_t sub = 0x1100) {
    guard_facts f;
    f.pid = pid;
    f.switch_value = sw;
    f.bridge_read = read;
    f.vendor_id = vendor;
    f.device_id = device;
    f.subsystem_vendor_id = sub_vendor;
    f.subsystem_id = sub;
    return f;
}

const guard_case cases[] = {
    {"process 1 on the i440FX", facts(1, nullptr, true, 0x8086, 0x1237), true, ""},
    {"process 1 on the Q35", facts(1, nullptr, true, 0x8086, 0x29C0), true, ""},
    {"a child with the switch", facts(412, "yes", true, 0x8086, 0x1237), true, ""},
    {"a child without the switch", facts(412, nullptr, true, 0x8086, 0x1237), false, "not process 1"},
    {"a child with another switch value", facts(412, "1", true, 0x8086, 0x1237), false, "HW_QEMU_GUEST=yes"},
    {"ids that could not be read", facts(1, nullptr, false, 0, 0), false, "cannot read"},
    {"another host bridge", facts(1, "yes", true, 0x1022, 0x1480), false, "1022:1480"},
    {"a real 440FX board", facts(1, "yes", true, 0x8086, 0x1237, 0x0000, 0x0000), false, "not a QEMU host bridge"},
    {"a real Q35 board", facts(1, "yes", true, 0x8086, 0x29C0, 0x8086, 0x5044), false, "subsystem 8086:5044"},
    {"QEMU's subsystem on another bridge", facts(1, "yes", true, 0x8086, 0x7190), false, "8086:7190"},
};

TEST(StartGuard, StartsOnlyInsideAQemuGuest) {
    for (const guard_case& c : cases) {
        hardware::guard_verdict v = hardware::start_guard(c.facts);
        EXPECT_EQ(v.start, c.starts) << c.what << ": " << v.reason;
        if (c.starts)
            EXPECT_TRUE(v.reason.empty()) << c.what;
        else
            EXPECT_NE(v.reason.find(c.reason_part), std::string::npos) << c.what << ": " << v.reason;
    }
}

}  // namespace
