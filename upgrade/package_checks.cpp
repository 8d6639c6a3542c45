#include "upgrade/package_checks.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "hw/strings.h"
#include "platform/platform.h"
#include "upgrade/input_file.h"
#include "upgrade/message_stream.h"
#include "upgrade/status_line.h"

namespace {

// The texts of one member of the flash, app and ROM checker family.
struct checker_texts {
    // A printf format with exactly one %s, which takes the prefix.
    const char* name_format;
    module_type type;
    const char* checking;
    const char* cannot_open;
    const char* cannot_process;
    const char* module_error;  // with the module's error text for %s
    const char* wrong_type;
    const char* accepted;
    bool copies_revision;
};

constexpr checker_texts flash_checker = {
    "%s.fls", module_type::flash, "Checking flash file...", "Unable to open flash file",
    "Unable to process flash file", "Flash file error: %s", "Flash file error: Incorrect type",
    "Flash file checked", true};
constexpr checker_texts app_checker = {
    "%s.app", module_type::app, "Checking app file...", "Unable to open app file",
    "Unable to process app file", "App file error: %s", "App file error: Incorrect type",
    "App file checked", true};
constexpr checker_texts rom_checker = {
    "%s.sfl", module_type::rom, "Checking ROM file...", "Unable to open ROM file",
    "Unable to process ROM file", "ROM file error: %s", "ROM file error: Incorrect type",
    "ROM file checked", false};

constexpr const char* name_too_long = "File name too long";

void end_line() { message_print("\n"); }

// A refusal the user must see: on the status line when the message stream
// is set, otherwise as a line of standard output.
void report_refusal(const char* text) {
    if (message_stream_set()) {
        show_status(text);
        end_line();
    } else {
        platform::print("%s\n", text);
    }
}

// The format must hold exactly one %s. A text too long for the line is cut by snprintf, not
// written past its end.
void show_formatted(const char* format, const char* text) {
    char line[file_name_capacity + 80];
    std::snprintf(line, sizeof line, format, text);
    show_status(line);
}

// Builds "<prefix><suffix>" when it fits the name buffer.
bool prefixed_name(char (&out)[file_name_capacity], const char* format, const char* prefix) {
    if (!prefix || std::strlen(prefix) > max_prefix_length) return false;
    int n = std::snprintf(out, sizeof out, format, prefix);
    // snprintf answers the length the full text would have had, so a value of sizeof out or more
    // means the name was cut. A cut name could open a different file, hence the refusal.
    return n > 0 && static_cast<unsigned>(n) < sizeof out;
}

struct file_closer {
    // unique_ptr does not call its deleter on a null pointer, so a failed fopen never reaches
    // fclose.
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using file_ptr = std::unique_ptr<std::FILE, file_closer>;

// Opens a module file that may be read whole; null when it is not there,
// cannot be opened or is refused (a folder, a device, a file larger than
// one download): *refused then says so, and a line has named the file.
file_ptr open_module_file(const char* name, bool* refused = nullptr) {
    u32 size = 0;
    const bool bad = check_input_file(name, &size) == input_file::refused;
    if (refused) *refused = bad;
    return file_ptr(bad ? nullptr : std::fopen(name, "rb"));
}

firmware_module* module_from(std::FILE* file) { return firmware_module::from_file(file, 0); }

// Copies seven bytes, the six of the revision and its NUL, so the caller's buffer must hold at
// least that many before the blanks are trimmed. A null buffer means the caller does not want the
// revision.
void copy_revision(const firmware_module& m, char* revision) {
    if (!revision) return;
    std::memcpy(revision, m.revision, sizeof m.revision);
    trim_blanks(revision);
}

firmware_module* check_typed_file(const checker_texts& t, const char* prefix, char* revision) {
    show_status(t.checking);
    char name[file_name_capacity];
    if (!prefixed_name(name, t.name_format, prefix)) {
        show_status(name_too_long);
        end_line();
        return nullptr;
    }
    file_ptr file = open_module_file(name);
    if (!file) {
        show_status(t.cannot_open);
        end_line();
        return nullptr;
    }
    firmware_module* m = module_from(file.get());
    file.reset();
    if (!m) {
        show_status(t.cannot_process);
        end_line();
        return nullptr;
    }
    if (m->error != module_error::none) {
        show_formatted(t.module_error, m->error_text());
        delete m;
        end_line();
        return nullptr;
    }
    if (m->module_type != t.type) {
        show_status(t.wrong_type);
        delete m;
        end_line();
        return nullptr;
    }
    if (t.copies_revision) copy_revision(*m, revision);
    show_status(t.accepted);
    end_line();
    return m;
}

}  // namespace

// Answers 0 on success and 1 for a value outside 0 to 15, in which case *out is not written. 10
// gives 'a'.
int hex_digit(int value, char* out) {
    if (value < 0 || value > 15) return 1;
    *out = "0123456789abcdef"[value];
    return 0;
}

firmware_module* check_flash_file(const char* prefix, char* revision) {
    return check_typed_file(flash_checker, prefix, revision);
}

firmware_module* check_app_file(const char* prefix, char* revision) {
    return check_typed_file(app_checker, prefix, revision);
}

firmware_module* check_rom_file(const char* prefix) { return check_typed_file(rom_checker, prefix, nullptr); }

firmware_module* check_overlay_file(const char* prefix, int number, int* scheme, overlay_result* result) {
    overlay_result ignored;
    if (!result) result = &ignored;
    *result = overlay_result::missing;
    char name[file_name_capacity];
    file_ptr file;

    if (number == 0) {
        // The base overlay: the first name that opens sets the scheme.
        struct base_try {
            const char* checking;
            const char* format;
            int scheme;
        };
        static constexpr base_try tries[] = {
            {"Checking overlay file (ov0)...", "%s.ov0", overlay_scheme_ov_digit},
            {"Checking overlay file (ovl)...", "%s.ovl", overlay_scheme_ovl},
            {"Checking overlay file (_0.ovl)...", "%s_0.ovl", overlay_scheme_underscore},
        };
        for (const auto& t : tries) {
            show_status(t.checking);
            if (!prefixed_name(name, t.format, prefix)) {
                show_status(name_too_long);
                end_line();
                *result = overlay_result::damaged;
                return nullptr;
            }
            *scheme = t.scheme;
            bool refused = false;
            file = open_module_file(name, &refused);
            if (refused) {
                end_line();
                *result = overlay_result::damaged;
                return nullptr;
            }
            if (file) break;
        }
        if (!file) {
            show_status("Base overlay file not found (ovl or ov0).");
            return nullptr;
        }
    } else {
        char digit;
        if (hex_digit(number, &digit) != 0) return nullptr;
        char format[16];
        if (*scheme == overlay_scheme_ov_digit)
            std::snprintf(format, sizeof format, "%%s.ov%c", digit);
        else if (*scheme == overlay_scheme_underscore)
            std::snprintf(format, sizeof format, "%%s_%c.ovl", digit);
        else
            return nullptr;
        if (!prefixed_name(name, format, prefix)) {
            show_status(name_too_long);
            end_line();
            *result = overlay_result::damaged;
            return nullptr;
        }
        bool refused = false;
        file = open_module_file(name, &refused);
        if (refused) {
            end_line();
            *result = overlay_result::damaged;
        }
        if (!file) return nullptr;
    }

    *result = overlay_result::damaged;
    firmware_module* m = module_from(file.get());
    file.reset();
    if (!m) {
        show_status("Unable to process overlay file");
        end_line();
        return nullptr;
    }
    if (m->error != module_error::none) {
        show_formatted("Overlay file error: %s", m->error_text());
        delete m;
        end_line();
        return nullptr;
    }
    if (m->module_type != module_type::overlay) {
        show_status("Overlay file error: Incorrect type");
        delete m;
        end_line();
        return nullptr;
    }
    // The descriptor describes overlay n from the module's own number, and
    // the image places it by its file: the two must agree.
    if (m->overlay_number != number) {
        char line[file_name_capacity + 64];
        std::snprintf(line, sizeof line, "Overlay file error: %s holds overlay %u, not %d", name,
                      static_cast<unsigned>(m->overlay_number), number);
        delete m;
        report_refusal(line);
        return nullptr;
    }
    *result = overlay_result::found;
    show_status("Overlay file checked");
    end_line();
    return m;
}

int check_single_file(const char* name, char* revision, firmware_module** flash, firmware_module** overlay,
                      firmware_module** cert, firmware_module** cert_tables, firmware_module** app,
                      firmware_module*** config_list, firmware_module** rom) {
    show_status("Checking file...");
    if (!name || std::strlen(name) >= file_name_capacity) {
        show_status(name_too_long);
        end_line();
        return 0;
    }
    file_ptr file = open_module_file(name);
    if (!file) {
        show_status("Unable to open file");
        end_line();
        return 0;
    }
    firmware_module* m = module_from(file.get());
    file.reset();
    if (!m) {
        show_status("Unable to process file");
        end_line();
        return 0;
    }
    if (m->error != module_error::none) {
        show_formatted("File error: %s", m->error_text());
        delete m;
        end_line();
        return 0;
    }

    struct single_slot {
        module_type type;
        firmware_module** slot;
        const char* accepted;
    };
    const single_slot slots[] = {
        {module_type::flash, flash, "Flash file checked"},
        {module_type::overlay, overlay, "Overlay file checked"},
        {module_type::cert, cert, "Cert file checked"},
        {module_type::cert_tables, cert_tables, "Cert tables file checked"},
        {module_type::app, app, "App file checked"},
        {module_type::rom, rom, "ROM file checked"},
    };
    for (const auto& s : slots) {
        if (m->module_type != s.type) continue;
        *s.slot = m;
        if (s.type == module_type::flash) copy_revision(*m, revision);
        show_status(s.accepted);
        end_line();
        return 1;
    }
    if (m->module_type == module_type::drvcfg) {
        firmware_module** list = new (std::nothrow) firmware_module*[2];
        if (!list) {
            show_status("Error allocating Congen pointer buffer");
            delete m;
            end_line();
            return 0;
        }
        list[0] = m;
        list[1] = nullptr;
        *config_list = list;
        show_status("Congen file checked");
        end_line();
        return 1;
    }
    show_status("File error: Unsupported type");
    delete m;
    end_line();
    return 0;
}

// Relies on the closing null to find the end, and on the list having come from new[]. It deletes
// the modules as well as the array.
void release_config_list(firmware_module** list) {
    if (!list) return;
    for (firmware_module** m = list; *m; ++m) delete *m;
    delete[] list;
}

firmware_module** check_congen_files(const char* list_text) {
    show_status("Checking congen file...");
    if (!list_text || std::strlen(list_text) >= list_text_capacity) {
        show_status("Congen file list too long");
        end_line();
        return nullptr;
    }
    char work[list_text_capacity];
    std::strcpy(work, list_text);

    // One name more than the commas behind the first character; a text whose
    // commas leave an empty name (two in a row, one at the end) is refused.
    unsigned names = 1;
    for (const char* c = work + (work[0] ? 1 : 0); *c; ++c)
        if (*c == ',') ++names;
    unsigned found = 0;
    for (const char* c = work; *c;) {
        while (*c == ',') ++c;
        if (!*c) break;
        ++found;
        while (*c && *c != ',') ++c;
    }
    if (found != names) {
        show_status("Congen file list holds an empty name");
        end_line();
        return nullptr;
    }

    firmware_module** list = new (std::nothrow) firmware_module*[names + 1];
    if (!list) return nullptr;
    for (unsigned i = 0; i <= names; ++i) list[i] = nullptr;

    unsigned count = 0;
    for (char* next = work; *next;) {
        while (*next == ',') ++next;
        if (!*next) break;
        char* name = next;
        while (*next && *next != ',') ++next;
        if (*next) *next++ = '\0';
        if (std::strlen(name) >= file_name_capacity) {
            show_status(name_too_long);
            end_line();
            release_config_list(list);
            return nullptr;
        }
        file_ptr file = open_module_file(name);
        if (!file) {
            message_print("\rUnable to open congen file %s\r", name);
            message_flush();
            release_config_list(list);
            return nullptr;
        }
        firmware_module* m = module_from(file.get());
        file.reset();
        if (!m) {
            show_status("Unable to process congen file");
            release_config_list(list);
            return nullptr;
        }
        if (m->error != module_error::none || m->module_type != module_type::drvcfg) {
            if (m->error != module_error::none)
                show_formatted("Congen file error: %s", m->error_text());
            else
                show_status("Congen file error: Incorrect type");
            delete m;
            release_config_list(list);
            return nullptr;
        }
        list[count++] = m;
        show_status("Congen file checked");
        end_line();
    }
    return list;
}
