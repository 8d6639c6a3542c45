// One firmware module file (flash image, overlay, certificate, drive
// configuration, certification tables, application or ROM image), parsed and
// checked.  Every file starts with the same common header (format version,
// checksum, type name, type version, free text and, in format 2, the data
// length), then a sub-header that depends on the type, then the payload that
// is sent to the drive.  All numbers are little-endian.
//
// A module built from a file owns its image; one built over memory does not.
// A module whose error is not module_error::none is unusable: its callers
// report error_text() and delete it.
#pragma once

#include <cstdio>

#include "hw/types.h"

enum class module_type : s32 {
    unknown = 0,
    flash = 1,
    overlay = 2,
    cert = 3,
    drvcfg = 4,
    cert_tables = 5,
    app = 6,
    rom = 7,
};

enum class module_error : u8 {
    none = 0,
    unsupported_version = 1,
    unsupported_format = 2,
    checksum_failure = 3,
    file_read_failure = 4,
    not_enough_memory = 5,
    unsupported_type = 6,
};

// The type names as they stand in the files (case matters).
const char* module_type_name(module_type type);

// Fixed sizes of the file layout.
constexpr u32 module_common_header_format1 = 11;  // plus type name and free text
constexpr u32 module_common_header_format2 = 15;
constexpr u32 flash_subheader_size = 16;
constexpr u32 overlay_subheader_size = 23;
constexpr u32 cert_subheader_size_v1 = 12;
constexpr u32 cert_subheader_size_v2 = 16;
constexpr u32 drvcfg_subheader_fixed = 15;       // plus the configuration name
constexpr u32 cert_tables_subheader_size = 12;
constexpr u32 app_subheader_fixed = 24;          // plus both text lists
constexpr u32 revision_length = 6;

class firmware_module {
public:
    // Builds a module from an open file positioned at its first byte; size 0
    // takes everything up to the end of the file.  The caller closes the file.
    // Null only when the module object itself cannot be had.
    static firmware_module* from_file(std::FILE* file, u32 size);
    // Builds a module over an image that the caller keeps alive.
    static firmware_module* from_memory(const u8* image, u32 size);

    ~firmware_module();
    firmware_module(const firmware_module&) = delete;
    firmware_module& operator=(const firmware_module&) = delete;

    const char* error_text() const;
    static const char* error_text(module_error error);

    // Gives back the image read from the file once nothing reads the payload
    // any more; the parsed header fields stay, image and payload are null.
    void release_image();

    // --- the image
    const u8* image = nullptr;
    s32 image_size = 0;
    u8 owns_image = 0;
    module_error error = module_error::none;
    u16 file_checksum = 0;  // as computed
    ::module_type module_type = module_type::unknown;
    s32 cursor = 0;
    s32 header_length = 0;
    s32 subheader_length = 0;

    // --- common header
    u8 format_version = 0;
    u32 stored_checksum = 0;
    u8 type_name_length = 0;
    char type_name[256] = {};
    u32 type_version = 0;
    u8 free_text_length = 0;
    char free_text[256] = {};
    u32 data_length = 0;

    // --- sub-header fields; each type fills those of its own layout
    char revision[revision_length + 1] = {};         // flash, app, rom
    u16 flash_id = 0;                                 // flash, overlay
    u8 overlay_number = 0;
    char overlay_label[6] = {};
    char flash_revision[revision_length + 1] = {};   // overlay: its flash image
    u8 overlay_parameter = 0;
    char cert_label[5] = {};
    u32 cert_word = 0;                                // cert version 2 only
    u16 config_checksum = 0;                          // drvcfg, as computed
    u8 config_name_length = 0;
    char config_name[256] = {};
    u16 config_code = 0;
    u32 stored_config_checksum = 0;
    char tables_label1[5] = {};
    char tables_label2[5] = {};
    u16 image_identity = 0;                           // app, rom
    u32 app_word = 0;
    u16 app_short = 0;
    u8 list1_length = 0;
    char list1[256] = {};
    u8 list1_count = 0;
    const char* list1_pieces[256] = {};
    u8 list2_length = 0;
    char list2[256] = {};
    u8 list2_count = 0;
    const char* list2_pieces[256] = {};

    u32 payload_offset = 0;
    u32 payload_length = 0;
    const u8* payload = nullptr;

private:
    firmware_module() = default;
    void load(std::FILE* file, u32 size);
    void parse();
    bool parse_subheader();
    bool fits(u64 length) const { return length <= static_cast<u64>(static_cast<u32>(image_size)); }
    u8 read_u8();
    u16 read_u16();
    u32 read_u32();
    void read_text(char* out, u32 length);
    void read_list(char* list, u8 length, u8* count, const char** pieces);
    u32 subheader_size() const;
};
