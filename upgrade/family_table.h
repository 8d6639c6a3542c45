// The built-in drive family table and the lookups on it, the wildcard
// matching of the "-h" list, and the firmware revision rules of the
// families that have their own.
#pragma once

#include "hw/types.h"

struct family_row {
    const char* name;            // matched by "-m", without regard to case
    const char* heading;         // the name and " models:"
    s32 id;
    const char* const* models;   // null-terminated model numbers, or null
    s32 match_by_code;           // 1: membership by the drive's family code
    u16 code;
    u16 descriptor_format;       // word 0 of the download descriptor
    s32 download_path;           // 0: flash and overlays over TFSL; 1: APP, standard download
};

extern const family_row family_table[];
extern const int family_table_rows;

// Family ids with rules of their own.
constexpr s32 family_revision_floor = 1;   // flash revision at least "3.05"
constexpr s32 family_windows3 = 3;
constexpr s32 family_windows5 = 5;
constexpr s32 family_report_only = 6;
constexpr s32 family_image_tfsl = 7;       // with 5: image built on path 0
constexpr s32 family_short_smart_clear = 45;

// The first row with the id, or null.
const family_row* find_family_row(s32 id);
// The first row whose name equals the text without regard to case, or null.
const family_row* find_family_by_name(const char* name);

// 1 when the drive belongs to the family with the id: by its family code or
// by its model number (the first word of its model text, case counts).
int in_family(s32 id, const char* model_word, u16 drive_code);

// 1 when the whole text matches: '*' any run, '?' any one character.
int wildcard_match(const char* pattern, const char* text);

// Revision texts compared character by character without regard to case.
int compare_revisions(const char* a, const char* b);

// Result codes of the revision rules.
constexpr int revision_go_on = 0;
constexpr int revision_not_in_family = 2;
constexpr int revision_files_missing = 3;
constexpr int revision_first_group = 110;
constexpr int revision_second_group = 125;

class firmware_module;

int check_family6_revision(const char* current);
int check_family5_revision(const char* new_revision, const char* current);
int check_family3_revision(const char* new_revision, const char* current, const firmware_module* overlay0,
                           const firmware_module* certificate, bool* full_upgrade);
