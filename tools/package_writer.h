// Writes firmware module files for tests and demonstrations: every module
// type, in both header formats, with correct fields and checksums or with
// one deliberately broken.  The layout is written out here on its own, from
// the file format, so that the reader in upgrade/ is checked against an
// independent writer rather than against itself.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "hw/types.h"

namespace package_tool {

enum class kind { flash, overlay, cert, drvcfg, cert_tables, app, rom };

struct module_plan {
    kind type = kind::flash;
    u8 format = 1;                          // 1 or 2
    std::optional<std::string> type_name;   // default: the kind's own name
    std::optional<u32> type_version;        // default: the version the kind takes
    std::string free_text = "test package";
    std::vector<u8> payload;

    // Sub-header fields, each used by the kinds whose layout has it.
    std::string revision = "3.10";          // flash, app, rom; blank padded to 6
    u16 flash_id = 0x1234;                  // flash, overlay
    u8 overlay_number = 0;
    std::string overlay_label = "OVL";
    std::string flash_revision = "3.10";    // overlay
    u8 overlay_parameter = 0;
    std::string cert_label = "CERT";
    u32 cert_word = 0;                      // cert version 2
    std::string config_name = "DEFAULT";
    u16 config_code = 0x0001;
    std::string tables_label1 = "TAB1";
    std::string tables_label2 = "TAB2";
    u16 image_identity = 0x0100;            // app, rom
    std::vector<std::string> list1;         // app, rom: texts joined by zeros
    std::vector<std::string> list2;

    // Bytes between the sub-header and the payload, and behind the data.
    u32 gap = 0;
    u32 trailing = 0;

    // Breakage: each one, when set, replaces what the writer would compute.
    std::optional<u32> checksum;            // the stored file checksum field
    std::optional<u32> config_checksum;     // the stored DRVCFG checksum field
    std::optional<u32> data_length;         // format 2 data length field
    std::optional<u32> payload_offset;
    std::optional<u32> payload_length;
    std::optional<u32> truncate;            // cut the file to this many bytes
};

// The type name and type version a kind is written with by default.
const char* default_type_name(kind k);
u32 default_type_version(kind k);
// Parses "flash", "overlay", "cert", "drvcfg", "cert-tables", "app", "rom".
bool parse_kind(const std::string& text, kind* out);

// Deterministic filler bytes for a payload.
std::vector<u8> generated_bytes(u32 count, u32 seed = 1);

// Names the first text of the plan that is longer than its field (fixed
// texts are cut, counted ones wrap their length byte); empty when all fit.
std::string text_that_does_not_fit(const module_plan& plan);

// The bytes of one module file.
std::vector<u8> build_module(const module_plan& plan);

// Offsets of the fields that tests like to break, for the file build_module
// writes for the plan: the common header length and the payload's first byte.
u32 header_length_of(const module_plan& plan);
u32 payload_position_of(const module_plan& plan);

bool write_file(const std::string& path, const std::vector<u8>& bytes);
bool read_file(const std::string& path, std::vector<u8>* bytes);

}  // namespace package_tool
