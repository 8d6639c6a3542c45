// The "-h" list: read once per run, descrambled, split into entries, and
// every firmware file it names loaded into memory (one image per file name,
// shared by the entries that name it).  The list owns the images; they stay
// valid until release_config_list.
#pragma once

#include <string>
#include <vector>

#include "hw/types.h"
#include "upgrade/config_entry.h"

// The entries in list order.
extern std::vector<config_entry*> config_entries;

// The answer of load_config_list when the run goes on; any other answer is
// the exit code with which the run ends at once.
constexpr int config_list_loaded = 0;
constexpr int config_list_failed = 3;

// One list line taken apart.
struct config_line {
    std::string model;     // upper-cased
    std::string firmware;  // upper-cased
    std::string file;      // as written
    std::string extra;     // upper-cased; empty when the line has no fourth field
};

enum class config_line_kind { entry, passed_over, too_long };

// Takes one line apart (the line is trimmed in place).  For a field longer
// than its room, *field names it and *room gives the characters it may hold.
config_line_kind parse_config_line(char* line, config_line* out, const char** field, unsigned* room);

// Loads the list named by "-h" into config_entries.  Prints the list's own
// messages and prompts.
int load_config_list(const char* name);

// The steps after the file was read: `text` holds `length` bytes of the
// file and one more byte.  `name` is the list's name (its last letter and
// its folder count).
int load_config_buffer(const char* name, char* text, u32 length);

// Releases and deletes every entry in reverse order, then frees the images.
void release_config_list();
