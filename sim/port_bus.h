// The I/O port bus: 65536 byte ports, each answered by at most one device.
// A port nobody answers reads as all ones and ignores writes, as an open ISA
// bus does.
#pragma once

#include <functional>
#include <vector>

#include "sim/types.h"

namespace sim {

class port_device {
public:
    virtual ~port_device() = default;
    // width is 1, 2 or 4 bytes; port is the first byte's address.
    virtual u32 port_read(u16 port, int width) = 0;
    virtual void port_write(u16 port, int width, u32 value) = 0;
};

class port_bus {
public:
    port_bus() : map_(65536, nullptr) {}
    void map(u16 first, u32 count, port_device* device);
    void unmap(u16 first, u32 count, port_device* device);
    port_device* at(u16 port) const { return map_[port]; }

    u32 read(u16 port, int width);
    void write(u16 port, int width, u32 value);

    // Sees every processor access (port, width, whether it writes), for
    // tests that check which ports a driver reaches.
    std::function<void(u16, int, bool)> observer;

private:
    std::vector<port_device*> map_;
};

}  // namespace sim
