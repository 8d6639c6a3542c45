#include "upgrade/firmware_module.h"

#include <climits>
#include <cstring>
#include <new>

#include "hw/checksum.h"

namespace {

struct type_row {
    const char* name;
    module_type type;
};

constexpr type_row type_names[] = {
    {"Flash Module", module_type::flash},
    {"Overlay Module", module_type::overlay},
    {"Cert Module", module_type::cert},
    {"DRVCFG", module_type::drvcfg},
    {"Certification Tables", module_type::cert_tables},
    {"APP Module", module_type::app},
    {"ROM Module", module_type::rom},
};

// Indexed by the value of module_error, so the order of the texts has to follow the order of that
// enum.
const char* const error_texts[] = {
    "No error",          "Unsupported version", "Unsupported format", "Checksum failure",
    "File read failure", "Not enough memory",   "Unsupported type",
};

bool version_accepted(module_type type, u32 version) {
    switch (type) {
    case module_type::overlay: return version == 3;
    case module_type::cert: return version == 1 || version == 2;
    case module_type::flash:
    case module_type::drvcfg:
    case module_type::cert_tables:
    case module_type::app:
    case module_type::rom: return version == 1;
    default: return false;
    }
}

// Bytes of the checksum fields, replaced by zero steps when summing.
constexpr u32 checksum_field_size = 4;

}  // namespace

const char* module_type_name(module_type type) {
    for (const auto& row : type_names)
        if (row.type == type) return row.name;
    return "";
}

// A null result means that the object itself could not be allocated. A failed read or a bad format
// still returns an object, with error set, so the caller has to check both.
firmware_module* firmware_module::from_file(std::FILE* file, u32 size) {
    firmware_module* m = new (std::nothrow) firmware_module();
    if (m) m->load(file, size);
    return m;
}

// The bytes are borrowed, not copied: they have to outlive the module, because image and payload
// point into them. The size limit comes from image_size being a signed 32-bit value.
firmware_module* firmware_module::from_memory(const u8* image, u32 size) {
    firmware_module* m = new (std::nothrow) firmware_module();
    if (!m) return nullptr;
    if (!image || size > static_cast<u32>(INT32_MAX)) {
        m->error = module_error::file_read_failure;
        return m;
    }
    m->image = image;
    m->image_size = static_cast<s32>(size);
    m->parse();
    return m;
}

firmware_module::~firmware_module() { release_image(); }

void firmware_module::release_image() {
    if (owns_image) delete[] const_cast<u8*>(image);
    owns_image = 0;
    image = nullptr;
    payload = nullptr;
}

const char* firmware_module::error_text() const { return error_text(error); }

const char* firmware_module::error_text(module_error e) {
    auto i = static_cast<unsigned>(e);
    return i < sizeof error_texts / sizeof error_texts[0] ? error_texts[i] : "Unknown";
}

void firmware_module::load(std::FILE* file, u32 size) {
    if (!file) {
        error = module_error::file_read_failure;
        return;
    }
    // Size 0 asks for the rest of the file from the current position, which is restored before
    // reading. At position 512 in a file of 2048 bytes, size becomes 1536.
    if (size == 0) {
        long here = std::ftell(file);
        if (here < 0 || std::fseek(file, 0, SEEK_END) != 0) {
            error = module_error::file_read_failure;
            return;
        }
        long end = std::ftell(file);
        if (end < here || std::fseek(file, here, SEEK_SET) != 0) {
            error = module_error::file_read_failure;
            return;
        }
        size = static_cast<u32>(end - here);
    }
    if (size > static_cast<u32>(INT32_MAX)) {
        error = module_error::not_enough_memory;
        return;
    }
    // At least one byte is allocated, so an empty file still gets a buffer; parse() then refuses
    // it as an unsupported format.
    u8* buffer = new (std::nothrow) u8[size ? size : 1]();
    if (!buffer) {
        error = module_error::not_enough_memory;
        return;
    }
    image = buffer;
    image_size = static_cast<s32>(size);
    // Ownership is recorded before the read, so the destructor frees the buffer even when fread
    // comes up short.
    owns_image = 1;
    if (size && std::fread(buffer, 1, size, file) != size) {
        error = module_error::file_read_failure;
        return;
    }
    parse();
}

u8 firmware_module::read_u8() { return image[cursor++]; }

u16 firmware_module::read_u16() {
    u16 v = static_cast<u16>(image[cursor] | image[cursor + 1] << 8);
    cursor += 2;
    return v;
}

// Low byte first: 78 56 34 12 gives 0x12345678. The casts come before the shifts because a byte of
// 0x80 or more, shifted by 24 as an int, would not fit.
u32 firmware_module::read_u32() {
    u32 v = static_cast<u32>(image[cursor]) | static_cast<u32>(image[cursor + 1]) << 8 |
            static_cast<u32>(image[cursor + 2]) << 16 | static_cast<u32>(image[cursor + 3]) << 24;
    cursor += 4;
    return v;
}

// Writes length + 1 bytes, so the destination needs room for the closing zero.
void firmware_module::read_text(char* out, u32 length) {
    std::memcpy(out, image + cursor, length);
    out[length] = '\0';
    cursor += static_cast<s32>(length);
}

// Splits a block of zero-separated texts into pointers into list itself. The first piece is
// counted even when length is 0. The loop leaves out the last byte, so a closing zero opens no
// empty piece: "A", 0, "B", 0 has length 4 and gives two pieces. With the greatest length, 255,
// the count can reach 255 and still fits its u8.
void firmware_module::read_list(char* list, u8 length, u8* count, const char** pieces) {
    read_text(list, length);
    *count = 0;
    pieces[(*count)++] = list;
    for (u32 i = 0; i + 1 < length; ++i)
        if (list[i] == '\0') pieces[(*count)++] = list + i + 1;
}

// For drvcfg, app and rom the result depends on length bytes inside the subheader itself, so it
// has to be asked again after each of them is read.
u32 firmware_module::subheader_size() const {
    switch (module_type) {
    case module_type::flash: return flash_subheader_size;
    case module_type::overlay: return overlay_subheader_size;
    case module_type::cert: return type_version == 2 ? cert_subheader_size_v2 : cert_subheader_size_v1;
    case module_type::drvcfg: return drvcfg_subheader_fixed + config_name_length;
    case module_type::cert_tables: return cert_tables_subheader_size;
    case module_type::app:
    case module_type::rom: return app_subheader_fixed + list1_length + list2_length;
    default: return 0;
    }
}

void firmware_module::parse() {
    if (image_size <= 0) {
        error = module_error::unsupported_format;
        return;
    }
    cursor = 0;
    format_version = read_u8();
    u32 base;
    if (format_version == 1) {
        base = module_common_header_format1;
    } else if (format_version == 2) {
        base = module_common_header_format2;
    } else {
        error = module_error::unsupported_version;
        return;
    }
    // The header length grows as its length bytes are read; every read below
    // lies inside the length checked just before it.
    header_length = static_cast<s32>(base);
    if (!fits(base)) {
        error = module_error::unsupported_format;
        return;
    }
    stored_checksum = read_u32();
    type_name_length = read_u8();
    header_length = static_cast<s32>(base + type_name_length);
    if (!fits(static_cast<u32>(header_length))) {
        error = module_error::unsupported_format;
        return;
    }
    read_text(type_name, type_name_length);
    for (const auto& row : type_names)
        if (std::strcmp(type_name, row.name) == 0) module_type = row.type;
    type_version = read_u32();
    free_text_length = read_u8();
    header_length = static_cast<s32>(base + type_name_length + free_text_length);
    if (!fits(static_cast<u32>(header_length))) {
        error = module_error::unsupported_format;
        return;
    }
    read_text(free_text, free_text_length);
    if (format_version == 2) data_length = read_u32();

    if (module_type == module_type::unknown) {
        error = module_error::unsupported_type;
        return;
    }
    if (!version_accepted(module_type, type_version)) {
        error = module_error::unsupported_version;
        return;
    }
    if (!parse_subheader()) return;

    // 64-bit, so that adding 32-bit lengths from the file cannot wrap before fits() sees the sum.
    const u64 h = static_cast<u32>(header_length);
    // Certification tables have no offset field; their payload starts right behind the fixed
    // subheader.
    u64 payload_start = module_type == module_type::cert_tables ? cert_tables_subheader_size : payload_offset;
    u64 payload_end = payload_start + payload_length;
    if (format_version == 1) {
        // The sum of two header fields: refuse it rather than let it wrap.
        if (payload_end > UINT32_MAX) {
            error = module_error::unsupported_format;
            return;
        }
        data_length = static_cast<u32>(payload_end);
    }
    // In format 1 both sums are the same. In format 2 data_length was read from the file
    // independently of the payload fields, so each end needs its own test.
    if (!fits(h + data_length) || !fits(h + payload_end)) {
        error = module_error::unsupported_format;
        return;
    }
    payload = image + h + payload_start;

    const u32 data_end = static_cast<u32>(h + data_length);
    if (module_type == module_type::drvcfg) {
        const u32 sub = static_cast<u32>(h);
        // The stored checksum is the last field of the subheader, so the sum runs up to it and
        // takes four zero steps in its place, then goes on from the end of the subheader to the
        // end of the data. Moving that field in parse_subheader would break this split.
        const u32 summed = config_name_length + drvcfg_subheader_fixed - checksum_field_size;
        u16 sum = running_checksum(image + sub, summed);
        sum = running_checksum_zero_steps(sum, checksum_field_size);
        const u32 rest = sub + subheader_length;
        if (data_end > rest) sum = running_checksum(image + rest, data_end - rest, sum);
        config_checksum = sum;
        // The stored value has 32 bits and the sum 16, so the upper half has to be zero:
        // 0x00011234 fails against 0x1234.
        if (stored_config_checksum != sum) {
            error = module_error::checksum_failure;
            return;
        }
    }
    // The file checksum sits in bytes 1 to 4 and cannot cover itself, so four zero steps replace
    // it. With data_end 100 the sum takes byte 0, the zero steps, then the 95 bytes from 5 to 99.
    // Bytes behind data_end do not count.
    u16 sum = running_checksum(image, 1);
    sum = running_checksum_zero_steps(sum, checksum_field_size);
    if (data_end > 1 + checksum_field_size)
        sum = running_checksum(image + 1 + checksum_field_size, data_end - 1 - checksum_field_size, sum);
    file_checksum = sum;
    if (stored_checksum != sum) error = module_error::checksum_failure;
}

// The lambda recomputes subheader_length as well as testing it. The first call covers the fixed
// part, including the length bytes; after each length byte a further call covers the text it
// announces. A text read before its call could run past the image.
bool firmware_module::parse_subheader() {
    const u64 h = static_cast<u32>(header_length);
    auto fits_subheader = [&] {
        subheader_length = static_cast<s32>(subheader_size());
        if (fits(h + static_cast<u32>(subheader_length))) return true;
        error = module_error::unsupported_format;
        return false;
    };
    if (!fits_subheader()) return false;
    switch (module_type) {
    case module_type::flash:
        read_text(revision, revision_length);
        flash_id = read_u16();
        payload_offset = read_u32();
        payload_length = read_u32();
        break;
    case module_type::overlay:
        overlay_number = read_u8();
        read_text(overlay_label, 5);
        read_text(flash_revision, revision_length);
        flash_id = read_u16();
        overlay_parameter = read_u8();
        payload_offset = read_u32();
        payload_length = read_u32();
        break;
    case module_type::cert:
        read_text(cert_label, 4);
        if (type_version == 2) cert_word = read_u32();
        payload_offset = read_u32();
        payload_length = read_u32();
        break;
    case module_type::drvcfg:
        config_name_length = read_u8();
        if (!fits_subheader()) return false;
        read_text(config_name, config_name_length);
        payload_offset = read_u32();
        payload_length = read_u32();
        config_code = read_u16();
        stored_config_checksum = read_u32();
        break;
    case module_type::cert_tables:
        read_text(tables_label1, 4);
        read_text(tables_label2, 4);
        payload_length = read_u32();
        break;
    case module_type::app:
    case module_type::rom:
        read_text(revision, revision_length);
        image_identity = read_u16();
        payload_offset = read_u32();
        payload_length = read_u32();
        app_word = read_u32();
        app_short = read_u16();
        list1_length = read_u8();
        if (!fits_subheader()) return false;
        read_list(list1, list1_length, &list1_count, list1_pieces);
        list2_length = read_u8();
        if (!fits_subheader()) return false;
        read_list(list2, list2_length, &list2_count, list2_pieces);
        break;
    default:
        break;
    }
    return true;
}
