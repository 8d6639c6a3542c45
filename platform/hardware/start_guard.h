// Whether the hardware backend may start.  It drives ports and physical
// memory directly, which is right only inside a QEMU guest made for the test
// level: it starts when it runs as process 1 of such a guest or is given the
// explicit switch, and only when PCI 00:00.0 is one of QEMU's host bridges.
// The decision is a function of what was read, so it is tested with those
// facts given; reading them touches no port (the bridge's identity comes from
// the kernel's copy of its configuration header).
#pragma once

#include <cstdint>
#include <string>

namespace hardware {

// The environment variable that is the explicit switch, and its one value.
constexpr const char* start_switch = "HW_QEMU_GUEST";
constexpr const char* start_switch_value = "yes";

struct guard_facts {
    int pid = 0;
    const char* switch_value = nullptr;  // the switch's value, null when unset
    bool bridge_read = false;            // the host bridge's ids could be read
    std::uint16_t vendor_id = 0, device_id = 0;
    std::uint16_t subsystem_vendor_id = 0, subsystem_id = 0;
};

struct guard_verdict {
    bool start = false;
    std::string reason;  // why not, for the user; empty when it starts
};

guard_verdict start_guard(const guard_facts& facts);

// What the guard looks at in this process: its id, the switch, and the
// configuration header of 00:00.0 as /proc/bus/pci shows it.
guard_facts read_guard_facts();

}  // namespace hardware
