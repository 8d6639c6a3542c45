// The 512-byte descriptor that leads a download image: which modules follow,
// how many sectors each occupies, each payload's checksum word and a type
// code chosen from the combination of modules.  Also the module set it is
// built from and the layout of the image (descriptor, then the payloads in
// slot order without padding between them, then zero bytes up to the next
// whole sector, so that a download moves every byte of the last payload).
#pragma once

#include "hw/types.h"
#include "upgrade/firmware_module.h"

// Slots of a module set; the order is also the payload order of the image.
constexpr int slot_drvcfg = 0;
constexpr int slot_cert = 1;
constexpr int slot_cert_tables = 2;
constexpr int slot_overlay0 = 3;  // overlay n in slot 3 + n
constexpr int overlay_slots = 16;
constexpr int slot_flash = 19;
constexpr int slot_app = 20;
constexpr int slot_rom = 21;
constexpr int module_set_slots = 22;

struct module_set {
    firmware_module* slots[module_set_slots] = {};
};

struct download_descriptor {
    u16 words[256];
};
static_assert(sizeof(download_descriptor) == 512, "the descriptor is one sector");

// Word numbers of the descriptor.
namespace descriptor_word {
constexpr int format = 0;
constexpr int type_code = 1;
constexpr int main_sectors = 32;   // Flash (format 0) or APP (format 1)
constexpr int rom_sectors = 33;
constexpr int main_checksum = 48;
constexpr int rom_checksum = 49;
constexpr int overlay_count = 64;
constexpr int overlay_sectors = 80;    // + overlay number
constexpr int overlay_checksum = 96;   // + overlay number
constexpr int cert_sectors = 128;
constexpr int cert_tables_sectors = 129;
constexpr int cert_checksum = 144;
constexpr int cert_tables_checksum = 145;
constexpr int drvcfg_sectors = 176;
constexpr int drvcfg_checksum = 192;
constexpr int checksum = 255;
}  // namespace descriptor_word

constexpr u32 descriptor_bytes = 512;

// Results of build_download_descriptor besides 0 and slot + 1.
constexpr int descriptor_bad_arguments = 1;
constexpr int descriptor_unsupported_combination = 23;

// Fills a descriptor that is zero except for word 0 (the family's format).
// 0 built; 1 no descriptor or set, or word 0 above 1; k + 1 the module in
// slot k is not allowed in the format, repeats a kind (or overlay number)
// already present, or carries an overlay number above 15; 23 the
// combination has no type code.
int build_download_descriptor(download_descriptor* descriptor, const module_set* set);

// The word that makes a payload, read as little-endian words, sum to 0.
u16 payload_checksum(const u8* payload, u32 length);

// The negated sum of words 0 to 254, for word 255.
u16 descriptor_checksum(const download_descriptor& descriptor);

// DOWNLOAD MICROCODE counts sectors in 16 bits: whether an image of the
// length can be sent in one command.
constexpr u32 max_download_sectors = 0xFFFF;
inline bool download_sector_count_fits(u64 length) { return length / 512 <= max_download_sectors; }

// The image's byte length for a set: descriptor plus every payload, rounded
// up to whole 512-byte sectors, as a 64-bit sum that cannot wrap.
u64 download_image_length(const module_set& set);

// Copies the descriptor and the payloads of the set into an image of
// download_image_length bytes and zeroes the padding behind them.
void assemble_download_image(const download_descriptor& descriptor, const module_set& set, u8* image);

// Puts another drive configuration payload at byte 512 of an image and
// brings words 192 and 255 up to date.  False, with the image unchanged, when
// the payload does not fit the image.
bool replace_drvcfg_payload(u8* image, u32 image_length, const firmware_module& config);
