// The "-g" list: a plain text file read for every drive.  Line 1 holds the
// models that may be upgraded (after a 7-character label), line 2 the
// firmware revisions that need no upgrade (after a 12-character label); the
// fields are separated by ';'.  The file is read as DOS reads text: CR LF is
// a line end and Ctrl-Z ends the file.
#pragma once

#include <string>
#include <vector>

#include "hw/types.h"

constexpr unsigned model_list_line_capacity = 200;  // a line and its line feed: 199 characters
constexpr unsigned model_list_field_room = 20;      // a field must end within 20 characters
constexpr unsigned model_list_max_fields = 9;
constexpr unsigned model_line_label = 7;
constexpr unsigned firmware_line_label = 12;

struct model_list {
    bool has_model_line = false;
    bool every_model = false;            // the model line's first field is empty
    std::vector<std::string> models;     // upper-cased; empty fields left out
    bool has_firmware_line = false;
    std::vector<std::string> revisions;  // upper-cased; empty fields left out
    unsigned long_fields = 0;            // fields not ended within their room, not compared
};

enum class model_list_read {
    ok,
    line_too_long,  // line_number tells which
};

// Parses the text of the file (already read as text).
model_list_read parse_model_list(const char* text, std::size_t length, model_list* out, unsigned* line_number);

// The text of a file as DOS text mode reads it; false when it cannot be opened.
bool read_dos_text_file(const char* name, std::string* text);

// Step of the per-drive flow: with a "-g" name, reads the list and applies
// it to the drive (trimmed, upper-cased model and firmware revision),
// printing the list's verdicts.  It sets *skip_drive and *result as the
// list says; a list it cannot use (a line too long) skips the drive with 3.
void check_model_list(const char* name, const char* model, const char* revision, int* result, bool* skip_drive);
