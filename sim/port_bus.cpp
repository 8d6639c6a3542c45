#include "sim/port_bus.h"

namespace sim {

u32 port_device::read_words(u16, u16*, u32, read_pace&) { return 0; }
u32 port_device::write_words(u16, const u16*, u32, write_pace&) { return 0; }

void port_bus::map(u16 first, u32 count, port_device* device) {
    ++generation_;
    for (u32 i = 0; i < count && first + i < 65536; ++i) map_[first + i] = device;
}

void port_bus::unmap(u16 first, u32 count, port_device* device) {
    ++generation_;
    for (u32 i = 0; i < count && first + i < 65536; ++i)
        if (map_[first + i] == device) map_[first + i] = nullptr;
}

}  // namespace sim
