// Physical memory as Linux user space reaches it inside the guest: windows of
// /dev/mem (device memory, and the part of the first MB the DOS blocks come
// from) and the frames of locked pages read from /proc/self/pagemap.
//
// The first MB of RAM is kept out of the kernel's page allocator on x86, so
// a region of it that the kernel lists as plain RAM serves as conventional
// memory that bus masters can reach at segment x 16.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace hardware {

class physical_memory {
public:
    // Opens /dev/mem and the page map; throws a std::runtime_error naming
    // what failed.
    physical_memory();
    ~physical_memory();
    physical_memory(const physical_memory&) = delete;
    physical_memory& operator=(const physical_memory&) = delete;

    // Maps [physical, physical + length) (page-aligned) shared and uncached
    // as /dev/mem gives it: at `at` when given (replacing what is there),
    // else anywhere.  Null when refused.
    void* map(std::uint64_t physical, std::size_t length, void* at = nullptr);
    static void unmap(void* address, std::size_t length);

    // The physical frame of a present page of this process, or 0.
    std::uint32_t frame_of(const void* page) const;

    // True when /proc/iomem shows [start, end) as one stretch of plain RAM
    // with nothing else claimed inside it; why not goes to *why.
    static bool plain_ram(std::uint32_t start, std::uint32_t end, std::string* why);

private:
    int mem_ = -1;
    int pagemap_ = -1;
};

}  // namespace hardware
