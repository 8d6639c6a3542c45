#include "tools/package_writer.h"

#include <algorithm>
#include <cstdio>

#include "hw/checksum.h"

namespace package_tool {

namespace {

struct kind_row {
    kind k;
    const char* word;       // command-line word
    const char* type_name;  // as written in the file
    u32 type_version;
};

constexpr kind_row kinds[] = {
    {kind::flash, "flash", "Flash Module", 1},
    {kind::overlay, "overlay", "Overlay Module", 3},
    {kind::cert, "cert", "Cert Module", 1},
    {kind::drvcfg, "drvcfg", "DRVCFG", 1},
    {kind::cert_tables, "cert-tables", "Certification Tables", 1},
    {kind::app, "app", "APP Module", 1},
    {kind::rom, "rom", "ROM Module", 1},
};

// A kind without a row falls back to the flash row, so a new kind needs its own entry in the
// table.
const kind_row& row_of(kind k) {
    for (const auto& r : kinds)
        if (r.k == k) return r;
    return kinds[0];
}

void put8(std::vector<u8>& out, u32 v) { out.push_back(static_cast<u8>(v)); }
void put16(std::vector<u8>& out, u32 v) {
    put8(out, v);
    put8(out, v >> 8);
}
void put32(std::vector<u8>& out, u32 v) {
    put16(out, v);
    put16(out, v >> 16);
}
// Overwrites four bytes that are already there, so the placeholder must have been written first.
void set32(std::vector<u8>& out, std::size_t at, u32 v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<u8>(v >> (8 * i));
}
// A text of fixed width: cut or padded with the pad byte.
void put_fixed(std::vector<u8>& out, const std::string& text, std::size_t width, u8 pad) {
    for (std::size_t i = 0; i < width; ++i) out.push_back(i < text.size() ? static_cast<u8>(text[i]) : pad);
}
// The count is a single byte, so it matches the text only up to 255 bytes.
void put_counted(std::vector<u8>& out, const std::string& text) {
    put8(out, static_cast<u32>(text.size()));
    out.insert(out.end(), text.begin(), text.end());
}
// Zeros stand between texts, not after the last: "AB" and "C" give the four bytes 41 42 00 43. An
// empty list gives an empty text, which is then written as a lone zero count.
std::string joined(const std::vector<std::string>& texts) {
    std::string s;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i) s.push_back('\0');
        s += texts[i];
    }
    return s;
}

// Widths of the fixed texts of the sub-headers; counted texts hold at most
// counted_max bytes.
constexpr std::size_t revision_width = 6;
constexpr std::size_t overlay_label_width = 5;
constexpr std::size_t cert_label_width = 4;
constexpr std::size_t tables_label_width = 4;
constexpr std::size_t counted_max = 0xFF;

u32 type_version_of(const module_plan& s) { return s.type_version.value_or(row_of(s.type).type_version); }

// The sub-header as written, with the payload offset and length filled in.
std::vector<u8> subheader(const module_plan& s, u32 payload_offset, u32 payload_length) {
    std::vector<u8> sub;
    switch (s.type) {
    case kind::flash:
        put_fixed(sub, s.revision, revision_width, ' ');
        put16(sub, s.flash_id);
        put32(sub, payload_offset);
        put32(sub, payload_length);
        break;
    case kind::overlay:
        put8(sub, s.overlay_number);
        put_fixed(sub, s.overlay_label, overlay_label_width, ' ');
        put_fixed(sub, s.flash_revision, revision_width, ' ');
        put16(sub, s.flash_id);
        put8(sub, s.overlay_parameter);
        put32(sub, payload_offset);
        put32(sub, payload_length);
        break;
    case kind::cert:
        put_fixed(sub, s.cert_label, cert_label_width, ' ');
        if (type_version_of(s) == 2) put32(sub, s.cert_word);
        put32(sub, payload_offset);
        put32(sub, payload_length);
        break;
    case kind::drvcfg:
        put_counted(sub, s.config_name);
        put32(sub, payload_offset);
        put32(sub, payload_length);
        put16(sub, s.config_code);
        put32(sub, 0);  // configuration checksum, filled in later
        break;
    case kind::cert_tables:
        put_fixed(sub, s.tables_label1, tables_label_width, ' ');
        put_fixed(sub, s.tables_label2, tables_label_width, ' ');
        put32(sub, payload_length);
        break;
    case kind::app:
    case kind::rom:
        put_fixed(sub, s.revision, revision_width, ' ');
        put16(sub, s.image_identity);
        put32(sub, payload_offset);
        put32(sub, payload_length);
        put32(sub, 0);
        put16(sub, 0);
        put_counted(sub, joined(s.list1));
        put_counted(sub, joined(s.list2));
        break;
    }
    return sub;
}

}  // namespace

const char* default_type_name(kind k) { return row_of(k).type_name; }
u32 default_type_version(kind k) { return row_of(k).type_version; }

// The word must match exactly; on failure *out keeps its old value.
bool parse_kind(const std::string& text, kind* out) {
    for (const auto& r : kinds) {
        if (text == r.word) {
            *out = r.k;
            return true;
        }
    }
    return false;
}

// A linear congruential generator in wrapping 32-bit arithmetic. Bits 16 to 23 are taken because
// the lowest bits of such a generator repeat after very short cycles. With the same seed, a
// shorter result is the beginning of a longer one.
std::vector<u8> generated_bytes(u32 count, u32 seed) {
    std::vector<u8> bytes(count);
    u32 x = seed * 2654435761u + 12345u;
    for (auto& b : bytes) {
        x = x * 1103515245u + 12345u;
        b = static_cast<u8>(x >> 16);
    }
    return bytes;
}

std::string text_that_does_not_fit(const module_plan& s) {
    struct text_field {
        const char* what;
        const std::string& text;
        std::size_t width;
        bool written;
    };
    const bool has_revision = s.type == kind::flash || s.type == kind::app || s.type == kind::rom;
    const bool has_lists = s.type == kind::app || s.type == kind::rom;
    const std::string name = s.type_name.value_or(default_type_name(s.type));
    const std::string list1 = joined(s.list1), list2 = joined(s.list2);
    const text_field fields[] = {
        {"type name", name, counted_max, true},
        {"text", s.free_text, counted_max, true},
        {"revision", s.revision, revision_width, has_revision},
        {"overlay label", s.overlay_label, overlay_label_width, s.type == kind::overlay},
        {"flash revision", s.flash_revision, revision_width, s.type == kind::overlay},
        {"certificate label", s.cert_label, cert_label_width, s.type == kind::cert},
        {"configuration name", s.config_name, counted_max, s.type == kind::drvcfg},
        {"first list", list1, counted_max, has_lists},
        {"second list", list2, counted_max, has_lists},
    };
    for (const text_field& f : fields)
        if (f.written && f.text.size() > f.width)
            return std::string("the ") + f.what + " is " + std::to_string(f.text.size()) + " bytes; its field holds " +
                   std::to_string(f.width);
    return "";
}

// The fixed part is format 1, checksum 4, name count 1, type version 4 and text count 1, together
// 11; format 2 adds the 4-byte data length. A default flash plan gives 11 + 12 + 12 = 35.
u32 header_length_of(const module_plan& s) {
    std::string name = s.type_name.value_or(default_type_name(s.type));
    return (s.format == 2 ? 15u : 11u) + static_cast<u32>(name.size()) + static_cast<u32>(s.free_text.size());
}

// Uses the gap and not an overridden payload_offset, because the override changes the stored field
// while the payload stays where it is. A default flash plan gives 35 + 16 = 51.
u32 payload_position_of(const module_plan& s) {
    u32 sub = static_cast<u32>(subheader(s, 0, 0).size());
    u32 start = s.type == kind::cert_tables ? sub : sub + s.gap;
    return header_length_of(s) + start;
}

std::vector<u8> build_module(const module_plan& s) {
    const std::string name = s.type_name.value_or(default_type_name(s.type));
    const u32 sub_size = static_cast<u32>(subheader(s, 0, 0).size());
    const u32 length = s.payload_length.value_or(static_cast<u32>(s.payload.size()));
    // Counted from the start of the sub-header, not of the file.
    const u32 offset = s.payload_offset.value_or(sub_size + s.gap);
    // The length covers sub-header, gap and payload: a flash module with 100 payload bytes and no
    // gap has 16 + 100 = 116. For the certification tables the 12 is their whole sub-header.
    const u32 data_length = s.data_length.value_or(
        s.type == kind::cert_tables ? 12 + length : offset + length);

    std::vector<u8> out;
    put8(out, s.format);
    put32(out, 0);  // file checksum, filled in last
    put_counted(out, name);
    put32(out, type_version_of(s));
    put_counted(out, s.free_text);
    if (s.format == 2) put32(out, data_length);
    // Everything up to here is the common header; later positions are taken relative to h.
    const u32 h = static_cast<u32>(out.size());

    std::vector<u8> sub = subheader(s, offset, length);
    out.insert(out.end(), sub.begin(), sub.end());
    if (s.type != kind::cert_tables) out.resize(out.size() + s.gap, 0xEE);
    out.insert(out.end(), s.payload.begin(), s.payload.end());
    out.resize(out.size() + s.trailing, 0x5A);

    // Sums run up to the end of the data or of what was written, whichever
    // comes first, so that broken lengths still give a file.
    const std::size_t data_end = std::min<std::size_t>(out.size(), static_cast<std::size_t>(h) + data_length);
    // Has to come before the file checksum, which runs over this field too.
    if (s.type == kind::drvcfg) {
        const std::size_t field = h + sub_size - 4;
        u16 sum = running_checksum(out.data() + h, sub_size - 4);
        // The field's own four bytes are not read from the buffer; four zero steps take their
        // place.
        sum = running_checksum_zero_steps(sum, 4);
        const std::size_t rest = h + sub_size;
        // A shortened data length can end before this point, and the unsigned subtraction would
        // then wrap.
        if (data_end > rest) sum = running_checksum(out.data() + rest, static_cast<u32>(data_end - rest), sum);
        set32(out, field, s.config_checksum.value_or(sum));
    }
    // The same scheme for the whole file: the format byte, four zero steps for the field at bytes
    // 1 to 4, then the rest from byte 5.
    u16 sum = running_checksum(out.data(), 1);
    sum = running_checksum_zero_steps(sum, 4);
    if (data_end > 5) sum = running_checksum(out.data() + 5, static_cast<u32>(data_end - 5), sum);
    set32(out, 1, s.checksum.value_or(sum));

    // Comes after the sums, so the stored checksums still describe the uncut file. A value at or
    // above the size changes nothing.
    if (s.truncate && *s.truncate < out.size()) out.resize(*s.truncate);
    return out;
}

bool write_file(const std::string& path, const std::vector<u8>& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // An empty file has no data to hand to fwrite (its pointer may be null).
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

bool read_file(const std::string& path, std::vector<u8>* bytes) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    bytes->clear();
    u8 block[4096];
    std::size_t n;
    while ((n = std::fread(block, 1, sizeof block, f)) > 0) bytes->insert(bytes->end(), block, block + n);
    // fread gives zero both at the end and on an error; this tells them apart. After an error the
    // bytes read so far remain in the vector.
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

}  // namespace package_tool
