#include "upgrade/config_list.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "hw/strings.h"
#include "platform/platform.h"
#include "upgrade/list_file_name.h"
#include "upgrade/input_file.h"
#include "upgrade/list_scrambling.h"

std::vector<config_entry*> config_entries;

namespace {

// The loaded firmware files, one per distinct name.
struct config_image {
    std::unique_ptr<u8[]> bytes;
    u32 size = 0;
};
std::vector<std::unique_ptr<config_image>> config_images;

const char* const list_prompt = "\nPlease press 'c' to go back to OS. ";

// Ends a list error: the prompt until 'c' or 'C', then the failure code.
int list_error() {
    for (;;) {
        platform::print("%s", list_prompt);
        const int key = platform::get_key();
        if (key == 'c' || key == 'C') break;
    }
    return config_list_failed;
}

void upper_case(std::string& text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// The text up to the next ';' or the end, from *at; *at moves past the ';'.
// Answers whether a ';' ended it.
bool next_field(const char*& at, std::string* field) {
    const char* end = std::strchr(at, ';');
    if (!end) {
        *field = at;
        at += field->size();
        return false;
    }
    field->assign(at, static_cast<std::size_t>(end - at));
    at = end + 1;
    return true;
}

// trim_blanks over a field held in a string.
void trim(std::string& field) {
    std::vector<char> copy(field.begin(), field.end());
    copy.push_back('\0');
    field = trim_blanks(copy.data());
}

struct field_room {
    const char* name;
    std::string config_line::*field;
    unsigned room;  // terminator included
};

const field_room field_rooms[] = {
    {"model", &config_line::model, config_entry::model_room},
    {"firmware", &config_line::firmware, config_entry::firmware_room},
    {"file name", &config_line::file, config_entry::file_name_room},
    {"extra", &config_line::extra, config_entry::extra_room},
};

// The image for a file name: the one an earlier entry of the same name
// holds, or the file read now.  Null when the run must end (a read failed).
const config_image* image_for(const char* list_name, const std::string& file) {
    for (const config_entry* e : config_entries)
        if (std::strcmp(e->file_name(), file.c_str()) == 0)
            for (const auto& image : config_images)
                if (image->bytes.get() == e->image()) return image.get();

    constexpr long max_config_image_bytes = 0xFFFFL * 512;
    auto image = std::make_unique<config_image>();
    // A file that cannot be opened leaves one zero byte and size 0; the
    // per-drive flow reports it when the entry is the one chosen.  One that
    // must not be read (a folder, a device, larger than one download) ends
    // the run at once, its line naming it.
    const std::string path = file.empty() ? std::string() : path_beside_list(list_name, file.c_str());
    u32 checked_size = 0;
    if (!path.empty() && check_input_file(path.c_str(), &checked_size) == input_file::refused) return nullptr;
    std::FILE* f = path.empty() ? nullptr : std::fopen(path.c_str(), "rb");
    if (!f) {
        image->bytes.reset(new u8[1]());
        config_images.push_back(std::move(image));
        return config_images.back().get();
    }
    long size = 0;
    if (std::fseek(f, 0, SEEK_END) != 0) platform::print("lseek got error\n");
    size = std::ftell(f);
    if (size < 0) {
        platform::print("tell got error\n");
        size = 0;
    }
    if (std::fseek(f, 0, SEEK_SET) != 0) platform::print("lseek error\n");
    // No image beyond what one DOWNLOAD MICROCODE can carry is of any use; a
    // larger size (a folder reports one) is taken as unreadable at once.
    if (size > max_config_image_bytes) {
        std::fclose(f);
        platform::print("did not read file successfully!\n");
        return nullptr;
    }
    image->bytes.reset(new (std::nothrow) u8[static_cast<std::size_t>(size) + 1]());
    const bool read = image->bytes &&
                      std::fread(image->bytes.get(), 1, static_cast<std::size_t>(size), f) == static_cast<std::size_t>(size);
    std::fclose(f);
    if (!read) {
        platform::print("did not read file successfully!\n");
        return nullptr;
    }
    image->size = static_cast<u32>(size);
    config_images.push_back(std::move(image));
    return config_images.back().get();
}

// One entry line after its checks; answers config_list_loaded or the code
// with which the run ends.
int add_entry(const char* list_name, unsigned line_number, const config_line& line) {
    switch (check_list_file_name(line.file.c_str())) {
    case list_name_problem::none: break;
    case list_name_problem::leaves_folder:
        platform::print("Config file line %u: the file name %s leaves the folder of the list.\n", line_number,
                        line.file.c_str());
        return list_error();
    case list_name_problem::device:
        platform::print("Config file line %u: the file name %s names a device.\n", line_number, line.file.c_str());
        return list_error();
    }
    const config_image* image = image_for(list_name, line.file);
    if (!image) return config_list_failed;

    char texts[config_entry::texts_room] = {};
    std::memcpy(texts + config_entry::model_offset, line.model.c_str(), line.model.size());
    std::memcpy(texts + config_entry::firmware_offset, line.firmware.c_str(), line.firmware.size());
    std::memcpy(texts + config_entry::extra_offset, line.extra.c_str(), line.extra.size());
    auto* entry = new config_entry;
    entry->set(line.file.c_str(), image->bytes.get(), &image->size, texts);
    config_entries.push_back(entry);
    return config_list_loaded;
}

}  // namespace

config_line_kind parse_config_line(char* line, config_line* out, const char** field, unsigned* room) {
    trim_blanks(line);
    if (!*line || *line == '#') return config_line_kind::passed_over;
    const char* at = line;
    *out = config_line{};
    next_field(at, &out->model);
    next_field(at, &out->firmware);
    if (next_field(at, &out->file)) next_field(at, &out->extra);
    for (const field_room& r : field_rooms) {
        std::string& text = out->*r.field;
        trim(text);
        if (text.size() > r.room - 1) {
            if (field) *field = r.name;
            if (room) *room = r.room - 1;
            return config_line_kind::too_long;
        }
    }
    upper_case(out->model);
    upper_case(out->firmware);
    upper_case(out->extra);
    return config_line_kind::entry;
}

int load_config_buffer(const char* name, char* text, u32 length) {
    const std::size_t name_length = name ? std::strlen(name) : 0;
    if (name_length == 0 || std::tolower(static_cast<unsigned char>(name[name_length - 1])) != 's') {
        platform::print("Wrong config file for -h option.\n");
        return list_error();
    }
    char* list = nullptr;
    if (length >= list_scrambling::header_length) {
        if (std::memcmp(text, list_scrambling::older_marker, list_scrambling::marker_length) == 0)
            list = descramble_config_v1(text, length);
        else if (std::memcmp(text, list_scrambling::newer_marker, list_scrambling::marker_length) == 0)
            list = descramble_config_v2(text, length);
    }
    if (!list) {
        platform::print("Error reading config file.\n");
        return list_error();
    }
    platform::print("\nPlease wait while files are being copied to memory\n");
    platform::print("DO NOT INTERRUPT THIS PROCEDURE!\n");

    unsigned line_number = 0;
    for (char* line = list; *line;) {
        ++line_number;
        char* end = std::strchr(line, '\n');
        char* next = end ? end + 1 : line + std::strlen(line);
        if (end) *end = '\0';
        config_line parsed;
        const char* field = nullptr;
        unsigned room = 0;
        switch (parse_config_line(line, &parsed, &field, &room)) {
        case config_line_kind::passed_over: break;
        case config_line_kind::too_long:
            platform::print("Config file line %u: the %s field is longer than %u characters.\n", line_number, field,
                            room);
            return list_error();
        case config_line_kind::entry: {
            const int r = add_entry(name, line_number, parsed);
            if (r != config_list_loaded) return r;
            break;
        }
        }
        line = next;
    }
    return config_list_loaded;
}

int load_config_list(const char* name) {
    if (!name || !*name) {
        platform::print("Wrong config file for -h option.\n");
        return list_error();
    }
    // A list that must not be read (a folder, a device, larger than any
    // list) ends the run at once with a line that names it; any other
    // failure to read it ends the run without a word.
    u32 checked_size = 0;
    if (check_input_file(name, &checked_size) == input_file::refused) return config_list_failed;
    std::FILE* f = std::fopen(name, "rb");
    if (!f) return config_list_failed;
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    std::unique_ptr<char[]> text;
    if (size >= 0 && std::fseek(f, 0, SEEK_SET) == 0)
        text.reset(new (std::nothrow) char[static_cast<std::size_t>(size) + 1]);
    const bool read = text && std::fread(text.get(), 1, static_cast<std::size_t>(size), f) == static_cast<std::size_t>(size);
    std::fclose(f);
    if (!read) return config_list_failed;
    text[size] = '\0';
    return load_config_buffer(name, text.get(), static_cast<u32>(size));
}

void release_config_list() {
    for (auto e = config_entries.rbegin(); e != config_entries.rend(); ++e) {
        (*e)->release();
        delete *e;
    }
    config_entries.clear();
    config_images.clear();
}
