// The physical memory bus: conventional memory (with the interrupt vector
// table, the BIOS data area and text video memory), device memory windows,
// and the physical frames behind the program's own pages.
//
// The program's memory is the host process's memory; a page gets a physical
// frame when the DPMI host locks it (locked-page layout), or its linear
// address is taken as its physical address (near-pointer mode).
// Bus masters reach all of it through read/write here.
#pragma once

#include <map>
#include <vector>

#include "sim/types.h"

namespace sim {

class mmio_device {
public:
    virtual ~mmio_device() = default;
    virtual u32 mmio_read(u32 offset, int width) = 0;
    virtual void mmio_write(u32 offset, int width, u32 value) = 0;
};

class memory_bus {
public:
    static constexpr u32 conventional_size = 0x110000;  // 1 MB and the high memory area
    static constexpr u32 page_size = 4096;

    memory_bus() : conventional_(conventional_size, 0) {}

    u8* conventional() { return conventional_.data(); }

    // Device memory windows.
    void map_device(u32 physical, u32 size, mmio_device* device);
    void unmap_device(mmio_device* device);
    mmio_device* device_at(u32 physical, u32* offset);

    // Program pages: frame of a host page, and the way back.
    void set_frame(u32 linear_page, u32 frame);
    bool frame_of(u32 linear_page, u32* frame) const;
    void clear_frame(u32 linear_page);
    // Host memory that identity-mapped bus masters may touch.
    void add_host_range(u32 linear, u32 size) { host_ranges_[linear] = size; }
    void remove_host_range(u32 linear) { host_ranges_.erase(linear); }

    // Bus-master access.  Bytes that reach nothing are dropped (writes) or
    // read as 0xFF; each such access is counted.
    void read(u32 physical, void* out, u32 length);
    void write(u32 physical, const void* data, u32 length);
    u32 stray_accesses() const { return stray_; }

    // Register-sized access (processor access through a mapping).
    u32 read_sized(u32 physical, int width);
    void write_sized(u32 physical, int width, u32 value);

private:
    u8* host_byte(u32 physical);  // host address for a physical byte, or null

    struct window {
        u32 size;
        mmio_device* device;
    };
    std::vector<u8> conventional_;
    std::map<u32, window> windows_;       // physical base -> window
    std::map<u32, u32> frame_of_page_;    // linear page -> frame
    std::map<u32, u32> page_of_frame_;    // frame -> linear page
    std::map<u32, u32> host_ranges_;      // linear -> size
    u32 stray_ = 0;
};

}  // namespace sim
