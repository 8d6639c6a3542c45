// The checks of the firmware package files named on the command line: each
// checker opens its file, builds a module, keeps it when it is of the
// expected type and reports what it found on the status line.  File names
// come from a prefix ("%s.fls", "%s.app", "%s.sfl", the overlay schemes) or
// are named whole ("-s" and the "-c" list).
#pragma once

#include "upgrade/firmware_module.h"

// Buffer limits of the names the checkers build.
constexpr unsigned file_name_capacity = 256;    // a name of at most 255 characters
constexpr unsigned max_prefix_length = 249;     // leaves room for "_0.ovl"
constexpr unsigned list_text_capacity = 2048;   // a "-c" list of at most 2047 characters

// Overlay naming schemes, set by the base overlay check.
constexpr int overlay_scheme_ovl = 0;       // "%s.ovl", no numbered overlays
constexpr int overlay_scheme_ov_digit = 1;  // "%s.ov0" ... "%s.ovf"
constexpr int overlay_scheme_underscore = 2;  // "%s_0.ovl" ... "%s_f.ovl"

// '0'-'9' and 'a'-'f' for 0 to 15 (answer 0); 1 and out untouched otherwise.
int hex_digit(int value, char* out);

firmware_module* check_flash_file(const char* prefix, char* revision);
firmware_module* check_app_file(const char* prefix, char* revision);
firmware_module* check_rom_file(const char* prefix);

// How an overlay check ended, for the overlay search.
enum class overlay_result { found, missing, damaged };

// Overlay 0 chooses the naming scheme; 1 to 15 follow it.  Null when the
// file is missing or damaged; *result tells which.
firmware_module* check_overlay_file(const char* prefix, int number, int* scheme,
                                    overlay_result* result = nullptr);

// "-s": the module goes to the slot of its type; 1 when it was stored.
int check_single_file(const char* name, char* revision, firmware_module** flash, firmware_module** overlay,
                      firmware_module** cert, firmware_module** cert_tables, firmware_module** app,
                      firmware_module*** config_list, firmware_module** rom);

// "-c": a comma-separated list of DRVCFG files; a new[] array of modules
// ended by null, or null when any entry fails.
firmware_module** check_congen_files(const char* list);

// Deletes every module of a configuration list and the list.
void release_config_list(firmware_module** list);
