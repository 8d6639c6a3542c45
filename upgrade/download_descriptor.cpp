#include "upgrade/download_descriptor.h"

#include <cstring>

namespace {

// Bits of the presence mask.
constexpr u16 has_main = 0x01;  // Flash in format 0, APP in format 1
constexpr u16 has_overlays = 0x02;
constexpr u16 has_cert = 0x04;
constexpr u16 has_drvcfg = 0x08;
constexpr u16 has_cert_tables = 0x10;
constexpr u16 has_rom = 0x20;

struct code_row {
    u16 mask;
    u16 code;
};

// A mask must equal a row as a whole. Flash without overlays is mask 0x01, which has no row here,
// so that set is refused.
constexpr code_row format0_codes[] = {
    {has_main | has_overlays, 0x00},
    {has_drvcfg, 0x40},
};

// APP, overlays, configuration and ROM together make 0x01 + 0x02 + 0x08 + 0x20 = 0x2B, which finds
// code 0x42.
constexpr code_row format1_codes[] = {
    {has_main | has_overlays, 0x00},
    {has_cert, 0x21},
    {has_drvcfg, 0x40},
    {has_main | has_overlays | has_drvcfg, 0x41},
    {has_cert_tables, 0x22},
    {has_cert | has_cert_tables, 0x20},
    {has_main | has_overlays | has_rom, 0x10},
    {has_main | has_overlays | has_drvcfg | has_rom, 0x42},
};

template <std::size_t n>
bool code_for(const code_row (&table)[n], u16 mask, u16* code) {
    for (const auto& row : table) {
        if (row.mask == mask) {
            *code = row.code;
            return true;
        }
    }
    return false;
}

// Where a module goes in the descriptor: its sector word, checksum word and
// mask bit; the repeat test keys on the sector word, which is one per kind
// and one per overlay number.
struct placement {
    int sectors;
    int checksum;
    u16 bit;
};

// The module's own type decides its place, not the slot it sits in. False means the format has no
// room for it, and *out is then left unset.
bool place(const firmware_module& m, u16 format, placement* out) {
    using namespace descriptor_word;
    switch (m.module_type) {
    case module_type::flash:
        if (format != 0) return false;
        *out = {main_sectors, main_checksum, has_main};
        return true;
    case module_type::app:
        if (format != 1) return false;
        *out = {main_sectors, main_checksum, has_main};
        return true;
    case module_type::rom:
        if (format != 1) return false;
        *out = {rom_sectors, rom_checksum, has_rom};
        return true;
    case module_type::overlay:
        // An overlay number above 15 has no words in the descriptor.
        if (m.overlay_number >= overlay_slots) return false;
        *out = {overlay_sectors + m.overlay_number, overlay_checksum + m.overlay_number, has_overlays};
        return true;
    case module_type::cert:
        *out = {cert_sectors, cert_checksum, has_cert};
        return true;
    case module_type::cert_tables:
        *out = {cert_tables_sectors, cert_tables_checksum, has_cert_tables};
        return true;
    case module_type::drvcfg:
        *out = {drvcfg_sectors, drvcfg_checksum, has_drvcfg};
        return true;
    default:
        return false;
    }
}

// Adds little-endian words modulo 65536; the cast drops the carry at each step.
u16 word_sum(const u8* bytes, u32 words) {
    u16 sum = 0;
    for (u32 i = 0; i < words; ++i) sum = static_cast<u16>(sum + (bytes[2 * i] | bytes[2 * i + 1] << 8));
    return sum;
}

}  // namespace

// Words 0x0001 and 0xFFF0 sum to 0xFFF1, so the checksum is 0x000F and the total wraps to 0. An
// odd last byte is not summed.
u16 payload_checksum(const u8* payload, u32 length) {
    return static_cast<u16>(-word_sum(payload, length / 2));
}

// Call it after every other word has its final value, since a later change would break the zero
// sum.
u16 descriptor_checksum(const download_descriptor& d) {
    u16 sum = 0;
    for (int w = 0; w < descriptor_word::checksum; ++w) sum = static_cast<u16>(sum + d.words[w]);
    return static_cast<u16>(-sum);
}

// The order matters: the modules fill their words and the mask, the mask gives the type code, and
// the checksum comes last because it covers all of them. On an error the descriptor may be partly
// filled.
int build_download_descriptor(download_descriptor* d, const module_set* set) {
    if (!d || !set || d->words[descriptor_word::format] > 1) return descriptor_bad_arguments;
    const u16 format = d->words[descriptor_word::format];
    bool used[256] = {};  // by sector word: the repeat test does not depend on the size
    u16 mask = 0;
    u16 overlays = 0;
    for (int k = 0; k < module_set_slots; ++k) {
        const firmware_module* m = set->slots[k];
        if (!m) continue;
        placement p;
        // place has to succeed before p.sectors is used as an index. A refusal in slot 21 returns
        // 22, just below the code for an unsupported combination.
        if (!place(*m, format, &p) || used[p.sectors]) return k + 1;
        used[p.sectors] = true;
        d->words[p.sectors] = static_cast<u16>(m->payload_length / 512);
        d->words[p.checksum] = payload_checksum(m->payload, m->payload_length);
        mask |= p.bit;
        if (m->module_type == module_type::overlay) ++overlays;
    }
    // The number of overlays present, not the highest number: overlays 0, 2 and 5 give 3.
    d->words[descriptor_word::overlay_count] = overlays;
    u16 code = 0;
    bool known = format == 0 ? code_for(format0_codes, mask, &code) : code_for(format1_codes, mask, &code);
    if (!known) return descriptor_unsupported_combination;
    d->words[descriptor_word::type_code] = code;
    d->words[descriptor_word::checksum] = descriptor_checksum(*d);
    return 0;
}

u64 download_image_length(const module_set& set) {
    u64 length = descriptor_bytes;
    for (const firmware_module* m : set.slots)
        if (m) length += m->payload_length;
    return (length + descriptor_bytes - 1) / descriptor_bytes * descriptor_bytes;
}

void assemble_download_image(const download_descriptor& d, const module_set& set, u8* image) {
    std::memcpy(image, d.words, descriptor_bytes);
    u8* at = image + descriptor_bytes;
    for (const firmware_module* m : set.slots) {
        if (!m) continue;
        std::memcpy(at, m->payload, m->payload_length);
        at += m->payload_length;
    }
    const u64 padded = download_image_length(set);
    std::memset(at, 0, static_cast<std::size_t>(padded - static_cast<u64>(at - image)));
}

// Relies on the configuration payload standing directly behind the descriptor, as slot 0 comes
// first in the payload order.
bool replace_drvcfg_payload(u8* image, u32 image_length, const firmware_module& config) {
    // The length is tested before the subtraction, which would wrap for an image shorter than the
    // descriptor.
    if (!image || image_length < descriptor_bytes || config.payload_length > image_length - descriptor_bytes)
        return false;
    download_descriptor d;
    std::memcpy(d.words, image, descriptor_bytes);
    // The recorded sector count stays as it is, so the checksum runs over that length rather than
    // the new payload's: 2 sectors are 512 words.
    const u32 words = static_cast<u32>(d.words[descriptor_word::drvcfg_sectors]) * 256;
    // The last check before the first write, so a refusal leaves the image untouched.
    if (static_cast<u64>(words) * 2 > image_length - descriptor_bytes) return false;
    std::memcpy(image + descriptor_bytes, config.payload, config.payload_length);
    d.words[descriptor_word::drvcfg_checksum] = static_cast<u16>(-word_sum(image + descriptor_bytes, words));
    // Follows the update of word 192, which this sum includes.
    d.words[descriptor_word::checksum] = descriptor_checksum(d);
    std::memcpy(image, d.words, descriptor_bytes);
    return true;
}
