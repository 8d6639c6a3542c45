// Writes the list files of the upgrade program from plain text: the "-g"
// model and firmware list (plain text with its two labelled lines) and the
// "-h" list scrambled in either scheme.  The scrambling constants come from
// the program's own header, so both sides always agree; the writing
// direction is worked out here from them.
#pragma once

#include <string>
#include <vector>

#include "hw/types.h"

namespace list_tool {

enum class scheme { older, newer };

// Parses "older" / "v1" and "newer" / "v2".
bool parse_scheme(const std::string& text, scheme* out);

// The file bytes of a "-h" list holding `text`: the scheme's marker, then
// the scrambled text.  False, with *error set, when the text holds a byte
// the scheme cannot carry (NUL, 0xFF, and in the older scheme the bytes
// that no case gives back).
bool scramble_list(const std::string& text, scheme s, std::vector<u8>* out, std::string* error);

// Labels of the "-g" lines; their lengths are what the reader passes over.
constexpr char model_label[] = "Model: ";         // 7 characters
constexpr char firmware_label[] = "Firmware:   ";  // 12 characters

struct model_list_plan {
    std::vector<std::string> models;     // joined by ';', one ';' after the last
    std::vector<std::string> revisions;
    bool every_model = false;            // the model line starts with an empty field
    bool crlf = false;                   // DOS line ends
    bool final_newline = true;           // a line end after the firmware line
    bool final_separator = true;         // a ';' after the last field of each line
};

std::string model_list_text(const model_list_plan& plan);

}  // namespace list_tool
