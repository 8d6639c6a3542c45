/*
 * Holds two descriptors, opened together or not at all, for as long as the object lives. Mapping
 * goes through the /dev/mem one and frame lookup through the page map one. The range check needs
 * neither: it reads /proc/iomem afresh on each call, so it can run before an object exists.
 */
#include "platform/hardware/physical_memory.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <sys/mman.h>
#include <unistd.h>

static_assert(sizeof(off_t) == 8, "physical offsets above 2 GB need 64-bit file offsets");

namespace hardware {

namespace {

// In a page map entry, bit 63 says the page is in memory and bits 0 to 54 hold its frame number.
constexpr std::uint64_t pagemap_present = 1ull << 63;
constexpr std::uint64_t pagemap_frame_mask = (1ull << 55) - 1;
constexpr std::size_t page = 4096;

std::string failure(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

physical_memory::physical_memory() {
    mem_ = open("/dev/mem", O_RDWR | O_SYNC | O_CLOEXEC);
    if (mem_ < 0) throw std::runtime_error(failure("/dev/mem"));
    pagemap_ = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
    if (pagemap_ < 0) {
        // A constructor that throws gets no destructor call, so the first descriptor has to be
        // closed here.
        close(mem_);
        throw std::runtime_error(failure("/proc/self/pagemap"));
    }
}

physical_memory::~physical_memory() {
    close(pagemap_);
    close(mem_);
}

void* physical_memory::map(std::uint64_t physical, std::size_t length, void* at) {
    int flags = MAP_SHARED | (at ? MAP_FIXED : 0);
    void* p = mmap(at, length, PROT_READ | PROT_WRITE, flags, mem_, static_cast<off_t>(physical));
    return p == MAP_FAILED ? nullptr : p;
}

void physical_memory::unmap(void* address, std::size_t length) { munmap(address, length); }

std::uint32_t physical_memory::frame_of(const void* p) const {
    std::uint64_t entry = 0;
    // One 8-byte entry per virtual page: address 0x12345678 lies in page 0x12345, whose entry
    // starts at offset 0x91A28.
    off_t at = static_cast<off_t>(reinterpret_cast<std::uintptr_t>(p) / page * sizeof entry);
    if (pread(pagemap_, &entry, sizeof entry, at) != static_cast<ssize_t>(sizeof entry)) return 0;
    if (!(entry & pagemap_present)) return 0;
    // The result is the page's start; the caller adds the offset within the page. The kernel
    // reports frame number 0 to a reader without the privilege, which ends as 0 below.
    std::uint64_t frame = (entry & pagemap_frame_mask) * page;
    // A frame that a 32-bit bus master cannot reach is no frame for us.
    if (frame == 0 || frame > 0xFFFFF000ull) return 0;
    return static_cast<std::uint32_t>(frame);
}

bool physical_memory::plain_ram(std::uint32_t start, std::uint32_t end, std::string* why) {
    std::FILE* in = std::fopen("/proc/iomem", "r");
    if (!in) {
        *why = failure("/proc/iomem");
        return false;
    }
    bool inside_ram = false;
    std::string other;
    char line[256];
    while (std::fgets(line, sizeof line, in)) {
        unsigned long long first, last;
        int name_at = 0;
        // %n is not counted in sscanf's result, so name_at still being 0 shows that the separator
        // did not match.
        if (std::sscanf(line, " %llx-%llx : %n", &first, &last, &name_at) != 2 || name_at == 0) continue;
        std::string name = line + name_at;
        while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
        bool nested = line[0] == ' ';
        // Both ends in /proc/iomem are inclusive while end is exclusive. For 10000-20000, a line
        // ending at 1FFFF just covers the range.
        if (last < start || first >= end) continue;  // elsewhere
        // Only an unindented RAM entry covering the whole range counts; the first other
        // overlapping entry, nested ones included, is kept as the objection.
        if (!nested && name == "System RAM" && first <= start && last >= end - 1)
            inside_ram = true;
        else if (other.empty())
            other = name;
    }
    std::fclose(in);
    char range[48];
    std::snprintf(range, sizeof range, "%05X-%05X", start, end - 1);
    if (!inside_ram) {
        *why = std::string("physical ") + range + " is not one stretch of System RAM in /proc/iomem";
        return false;
    }
    if (!other.empty()) {
        *why = std::string("physical ") + range + " holds \"" + other + "\" in /proc/iomem";
        return false;
    }
    return true;
}

}  // namespace hardware
