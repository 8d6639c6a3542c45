// The I/O port bus: 65536 byte ports, each answered by at most one device.
// A port nobody answers reads as all ones and ignores writes, as an open ISA
// bus does.
#pragma once

#include <functional>
#include <vector>

#include "sim/types.h"

namespace sim {

template <bool is_read>
class string_pace;  // sim/machine.h
using read_pace = string_pace<true>;
using write_pace = string_pace<false>;

class port_device {
public:
    virtual ~port_device() = default;
    // width is 1, 2 or 4 bytes; port is the first byte's address.
    virtual u32 port_read(u16 port, int width) = 0;
    virtual void port_write(u16 port, int width, u32 value) = 0;
    // String I/O of 16-bit items at one port, for a device with a cheaper
    // path than port_read / port_write: each item is one access exactly as
    // a single access of width 2, followed by pace.next(); the device stops
    // when next() answers false.  Answers the items served; 0 (the default):
    // no such path here, the caller makes single accesses.
    virtual u32 read_words(u16 port, u16* out, u32 count, read_pace& pace);
    virtual u32 write_words(u16 port, const u16* in, u32 count, write_pace& pace);
};

class port_bus {
public:
    port_bus() : map_(65536, nullptr) {}
    void map(u16 first, u32 count, port_device* device);
    void unmap(u16 first, u32 count, port_device* device);
    port_device* at(u16 port) const { return map_[port]; }
    // Changes with every map and unmap.
    u32 generation() const { return generation_; }

    u32 read(u16 port, int width) {
        if (observer) observer(port, width, false);
        if (port_device* d = map_[port]) return d->port_read(port, width);
        return width == 1 ? 0xFFu : width == 2 ? 0xFFFFu : 0xFFFFFFFFu;
    }
    void write(u16 port, int width, u32 value) {
        if (observer) observer(port, width, true);
        if (port_device* d = map_[port]) d->port_write(port, width, value);
    }

    // Sees every processor access (port, width, whether it writes), for
    // tests that check which ports a driver reaches.  While it is set,
    // string I/O goes through read and write item by item, so it sees
    // those items too.
    std::function<void(u16, int, bool)> observer;

private:
    std::vector<port_device*> map_;
    u32 generation_ = 0;
};

}  // namespace sim
