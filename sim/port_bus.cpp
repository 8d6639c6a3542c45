#include "sim/port_bus.h"

namespace sim {

void port_bus::map(u16 first, u32 count, port_device* device) {
    for (u32 i = 0; i < count && first + i < 65536; ++i) map_[first + i] = device;
}

void port_bus::unmap(u16 first, u32 count, port_device* device) {
    for (u32 i = 0; i < count && first + i < 65536; ++i)
        if (map_[first + i] == device) map_[first + i] = nullptr;
}

u32 port_bus::read(u16 port, int width) {
    if (observer) observer(port, width, false);
    if (port_device* d = map_[port]) return d->port_read(port, width);
    return width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
}

void port_bus::write(u16 port, int width, u32 value) {
    if (observer) observer(port, width, true);
    if (port_device* d = map_[port]) d->port_write(port, width, value);
}

}  // namespace sim
