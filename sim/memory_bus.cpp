/*
 * Routes a physical address to host memory, to a device window or to nothing. Bus-master reads and
 * writes are cut at page boundaries, and for each piece host_byte is asked first, then device_at;
 * a piece that neither claims counts as stray. The sized accessors ask device_at first, so that a
 * register is reached in one access of its full width, and otherwise fall back to the page loop. A
 * locked page can be reached by its physical address once set_frame has recorded its frame.
 */
#include "sim/memory_bus.h"

#include <cstring>

namespace sim {

void memory_bus::map_device(u32 physical, u32 size, mmio_device* device) {
    windows_[physical] = window{size, device};
}

void memory_bus::unmap_device(mmio_device* device) {
    for (auto it = windows_.begin(); it != windows_.end();)
        it = it->second.device == device ? windows_.erase(it) : std::next(it);
}

// Steps back from the first window above the address to the last one starting at or below it, so
// windows must not overlap. With a window of size 0x1000 at 0xE0000000, 0xE0000FFF gives offset
// 0xFFF, while 0xE0001000 gives null and leaves offset unset.
mmio_device* memory_bus::device_at(u32 physical, u32* offset) {
    auto it = windows_.upper_bound(physical);
    if (it == windows_.begin()) return nullptr;
    --it;
    if (physical - it->first >= it->second.size) return nullptr;
    *offset = physical - it->first;
    return it->second.device;
}

void memory_bus::set_frame(u32 linear_page, u32 frame) {
    frame_of_page_[linear_page] = frame;
    page_of_frame_[frame] = linear_page;
}

void memory_bus::clear_frame(u32 linear_page) {
    auto it = frame_of_page_.find(linear_page);
    if (it == frame_of_page_.end()) return;
    // The reverse entry goes first, because its key is read through the iterator that the next
    // line invalidates.
    page_of_frame_.erase(it->second);
    frame_of_page_.erase(it);
}

bool memory_bus::frame_of(u32 linear_page, u32* frame) const {
    auto it = frame_of_page_.find(linear_page);
    if (it == frame_of_page_.end()) return false;
    *frame = it->second;
    return true;
}

u8* memory_bus::host_byte(u32 physical) {
    if (physical < conventional_size) return conventional_.data() + physical;
    // Frames are keyed by page-aligned address, so the low 12 bits are masked off for the lookup
    // and added back to the linear page.
    auto frame = page_of_frame_.find(physical & ~(page_size - 1));
    if (frame != page_of_frame_.end())
        return reinterpret_cast<u8*>(static_cast<std::uintptr_t>(frame->second + (physical & (page_size - 1))));
    // Pages without a frame are reached at their linear address (near-pointer
    // mode), but only inside the program's heap blocks.
    auto it = host_ranges_.upper_bound(physical);
    if (it == host_ranges_.begin()) return nullptr;
    --it;
    if (physical - it->first >= it->second) return nullptr;
    return reinterpret_cast<u8*>(static_cast<std::uintptr_t>(physical));
}

void memory_bus::read(u32 physical, void* out, u32 length) {
    u8* dst = static_cast<u8*>(out);
    while (length) {
        // At 0x1FFE with 16 bytes left the first piece is 2 bytes; neighbouring pages may lie at
        // unrelated host addresses.
        u32 in_page = page_size - (physical & (page_size - 1));
        u32 n = in_page < length ? in_page : length;
        u32 offset;
        if (u8* src = host_byte(physical)) {
            std::memcpy(dst, src, n);
        } else if (mmio_device* d = device_at(physical, &offset)) {
            for (u32 i = 0; i < n; ++i) dst[i] = static_cast<u8>(d->mmio_read(offset + i, 1));
        } else {
            std::memset(dst, 0xFF, n);
            ++stray_;
        }
        dst += n;
        physical += n;
        length -= n;
    }
}

void memory_bus::write(u32 physical, const void* data, u32 length) {
    const u8* src = static_cast<const u8*>(data);
    while (length) {
        u32 in_page = page_size - (physical & (page_size - 1));
        u32 n = in_page < length ? in_page : length;
        u32 offset;
        if (u8* dst = host_byte(physical)) {
            std::memcpy(dst, src, n);
        } else if (mmio_device* d = device_at(physical, &offset)) {
            for (u32 i = 0; i < n; ++i) d->mmio_write(offset + i, 1, src[i]);
        } else {
            ++stray_;
        }
        src += n;
        physical += n;
        length -= n;
    }
}

u32 memory_bus::read_sized(u32 physical, int width) {
    u32 offset;
    if (mmio_device* d = device_at(physical, &offset)) return d->mmio_read(offset, width);
    u32 v = 0;
    read(physical, &v, static_cast<u32>(width));
    return v;
}

void memory_bus::write_sized(u32 physical, int width, u32 value) {
    u32 offset;
    if (mmio_device* d = device_at(physical, &offset)) {
        d->mmio_write(offset, width, value);
        return;
    }
    write(physical, &value, static_cast<u32>(width));
}

}  // namespace sim
