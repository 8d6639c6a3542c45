#include "upgrade/model_list.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "platform/platform.h"
#include "upgrade/input_file.h"

namespace {

constexpr char dos_end_of_file = 0x1A;  // Ctrl-Z
constexpr std::size_t revision_compare_limit = 100;

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The fields of one line after its label, as the line reads with its line
// feed.  A field is compared only when a ';' or the line feed ends it within
// its room, so the last field of a file without a final line feed is not.
void take_fields(const std::string& line, unsigned label, std::vector<std::string>* fields, unsigned* long_fields) {
    std::size_t at = label;
    for (unsigned count = 0; at < line.size() && count < model_list_max_fields; ++count) {
        const std::size_t end = line.find_first_of(";\n", at);
        if (end == std::string::npos) return;
        if (end - at >= model_list_field_room) {
            ++*long_fields;
        } else if (end > at) {
            fields->push_back(upper(line.substr(at, end - at)));
        }
        if (line[end] == '\n') return;
        at = end + 1;
    }
}

}  // namespace

model_list_read parse_model_list(const char* text, std::size_t length, model_list* out, unsigned* line_number) {
    *out = model_list{};
    std::size_t at = 0;
    for (unsigned number = 1; number <= 2 && at < length; ++number) {
        const void* lf = std::memchr(text + at, '\n', length - at);
        const std::size_t end = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text) + 1 : length;
        // The line as a 200-byte buffer would hold it: up to its line feed.
        std::string line(text + at, end - at);
        at = end;
        if (line.size() > model_list_line_capacity - 1) {
            if (line_number) *line_number = number;
            return model_list_read::line_too_long;
        }
        // A NUL ends the text of the line; a line that starts with one is
        // passed over but still counts.
        line.resize(std::strlen(line.c_str()));
        if (line.empty()) continue;
        if (number == 1) {
            out->has_model_line = true;
            out->every_model = line.size() > model_line_label && line[model_line_label] == ';';
            take_fields(line, model_line_label, &out->models, &out->long_fields);
        } else {
            out->has_firmware_line = true;
            take_fields(line, firmware_line_label, &out->revisions, &out->long_fields);
        }
    }
    return model_list_read::ok;
}

bool read_dos_text_file(const char* name, std::string* text) {
    std::FILE* f = name ? std::fopen(name, "rb") : nullptr;
    if (!f) return false;
    text->clear();
    int c;
    while ((c = std::fgetc(f)) != EOF) {
        if (c == dos_end_of_file) break;
        if (c == '\n' && !text->empty() && text->back() == '\r') text->pop_back();
        text->push_back(static_cast<char>(c));
    }
    std::fclose(f);
    return true;
}

void check_model_list(const char* name, const char* model, const char* revision, int* result, bool* skip_drive) {
    if (!name) return;
    // A list that is a folder, a device or larger than any list is refused,
    // and the drive is left alone: what it holds cannot be known.
    u32 size = 0;
    if (check_input_file(name, &size) == input_file::refused) {
        *skip_drive = true;
        *result = 3;
        return;
    }
    std::string text;
    if (!read_dos_text_file(name, &text)) {
        platform::print("Error:Cannot find the %s file!\n", name);
        return;
    }
    platform::print("!!Find the %s Config File for -g option.\n", name);
    model_list list;
    unsigned line = 0;
    if (parse_model_list(text.data(), text.size(), &list, &line) != model_list_read::ok) {
        // Read in pieces, the rest of a long line would pass for the next
        // line; the list cannot be trusted, so the drive is left alone.
        platform::print("Error:Line %u of the %s file is longer than %u characters!\n", line, name,
                        model_list_line_capacity - 1);
        *skip_drive = true;
        *result = 3;
        return;
    }
    if (list.long_fields)
        platform::print("Error:A field of the %s file is longer than %u characters and is not compared!\n", name,
                        model_list_field_room - 1);

    if (list.has_model_line && !list.every_model) {
        bool listed = false;
        for (const std::string& m : list.models) listed = listed || m == model;
        if (!listed) {
            *skip_drive = true;
            *result = 2;
            platform::print("THE MODEL IS NOT IN THE LIST,WILL NOT DOWNLOAD FIRMWARE!\n");
        }
    }
    for (const std::string& r : list.revisions) {
        if (std::strncmp(r.c_str(), revision, revision_compare_limit) != 0) continue;
        if (!*skip_drive) {
            *result = 1;
            *skip_drive = true;
            platform::print("THE F/W REVISION IS IN THE LIST, NO NEED TO DOWNLOAD!\n");
        }
        break;
    }
}
