/*
 * Collects the facts about process and host bridge, then judges them in a fixed order: permission
 * to start, a readable bridge, a known identity. The first check that fails supplies the reason
 * shown to the user. The fact reader stops early for a process that could not pass the first
 * check, leaving the bridge ids at zero and bridge_read false.
 */
#include "platform/hardware/start_guard.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace hardware {

namespace {

// The host bridges of QEMU's two PC machines, as QEMU presents them: its
// PCI functions carry QEMU's subsystem ids, which the chipsets they copy
// never did.
struct bridge_id {
    std::uint16_t vendor, device;
    const char* machine;
};
constexpr bridge_id qemu_bridges[] = {
    {0x8086, 0x1237, "i440FX"},
    {0x8086, 0x29C0, "Q35"},
};
constexpr std::uint16_t qemu_subsystem_vendor = 0x1AF4;
constexpr std::uint16_t qemu_subsystem = 0x1100;

constexpr const char* bridge_header = "/proc/bus/pci/00/00.0";

std::string hex4(std::uint16_t v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v);
    return text;
}

}  // namespace

guard_verdict start_guard(const guard_facts& f) {
    // The value must match exactly; an unset switch is null and is tested before strcmp sees it.
    bool switched = f.switch_value && std::strcmp(f.switch_value, start_switch_value) == 0;
    if (f.pid != 1 && !switched)
        return {false, std::string("not process 1 of a guest and ") + start_switch + "=" + start_switch_value +
                           " not given: this program drives the hardware directly and runs only inside a QEMU guest"};
    if (!f.bridge_read)
        return {false, std::string("cannot read the host bridge's configuration (") + bridge_header +
                           "): not started"};
    bool known = false;
    for (const bridge_id& b : qemu_bridges)
        if (f.vendor_id == b.vendor && f.device_id == b.device) known = true;
    // Both id pairs must match: 8086:1237 with a subsystem other than 1AF4:1100 is refused, since
    // the chipset ids alone also occur on real boards.
    if (!known || f.subsystem_vendor_id != qemu_subsystem_vendor || f.subsystem_id != qemu_subsystem)
        return {false, "PCI 00:00.0 is " + hex4(f.vendor_id) + ":" + hex4(f.device_id) + " (subsystem " +
                           hex4(f.subsystem_vendor_id) + ":" + hex4(f.subsystem_id) +
                           "), not a QEMU host bridge: not started"};
    return {true, ""};
}

guard_facts read_guard_facts() {
    guard_facts f;
    f.pid = static_cast<int>(getpid());
    // This points into the environment, not to a copy, so the facts should be judged before the
    // environment is changed.
    f.switch_value = std::getenv(start_switch);
    // Only a guest asked to start reads further.
    if (f.pid != 1 && !f.switch_value) return f;
    if (std::FILE* in = std::fopen(bridge_header, "rb")) {
        // 0x30 bytes reach just past the subsystem id at 0x2E. A shorter read leaves bridge_read
        // false, which the guard refuses.
        unsigned char header[0x30];
        if (std::fread(header, 1, sizeof header, in) == sizeof header) {
            // Configuration space is little-endian: bytes 86 80 give 0x8086.
            auto word = [&](int at) { return static_cast<std::uint16_t>(header[at] | header[at + 1] << 8); };
            f.bridge_read = true;
            f.vendor_id = word(0x00);
            f.device_id = word(0x02);
            f.subsystem_vendor_id = word(0x2C);
            f.subsystem_id = word(0x2E);
        }
        std::fclose(in);
    }
    return f;
}

}  // namespace hardware
