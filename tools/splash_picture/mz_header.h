// The DOS MZ executable header, and where its load image starts.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace splash_picture {

#pragma pack(push, 1)
struct mz_header {
    uint16_t signature;         // "MZ"
    uint16_t last_page_bytes;   // bytes in the last 512-byte page, 0 = full
    uint16_t pages;
    uint16_t relocations;
    uint16_t header_paragraphs;
    uint16_t min_alloc;
    uint16_t max_alloc;
    uint16_t initial_ss;
    uint16_t initial_sp;
    uint16_t checksum;
    uint16_t initial_ip;
    uint16_t initial_cs;
    uint16_t relocation_table;
    uint16_t overlay;
};
#pragma pack(pop)
static_assert(sizeof(mz_header) == 28, "MZ header is 28 bytes");

constexpr uint16_t mz_signature = 0x5A4D;

// The header of an executable, checked for the signature and a size that
// fits the file.
inline mz_header read_mz_header(const std::vector<uint8_t>& file) {
    mz_header h;
    if (file.size() < sizeof h) throw std::runtime_error("too short for an MZ header");
    std::memcpy(&h, file.data(), sizeof h);
    if (h.signature != mz_signature) throw std::runtime_error("no MZ signature");
    if (size_t{h.header_paragraphs} * 16 > file.size()) throw std::runtime_error("header larger than the file");
    return h;
}

// The load image: what DOS copies to PSP + 10h.
inline std::vector<uint8_t> load_image(const std::vector<uint8_t>& file) {
    const mz_header h = read_mz_header(file);
    size_t end = size_t{h.pages} * 512 - (h.last_page_bytes ? 512 - h.last_page_bytes : 0);
    if (h.pages == 0 || end > file.size()) throw std::runtime_error("page count does not fit the file");
    return std::vector<uint8_t>(file.begin() + size_t{h.header_paragraphs} * 16, file.begin() + end);
}

}  // namespace splash_picture
