#include "upgrade/options.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"
#include "upgrade/family_table.h"
#include "upgrade/message_stream.h"

const banner_info dravolin_banner = {
    "Corvane Firmware Upgrade Utility",
    "v",
    "4.97a",
    4.97f,
    "Copyright (C) Corvane Storage. Firmware for Corvane drives only",
};

s32 selected_family = 0;
int post_download_delay = 0;
bool explicit_model = false;
char explicit_model_text[explicit_model_capacity] = {};
bool smart_clear_enabled = false;

// parse_options does not call this, so a second parse in the same process would otherwise start
// from the values the first one left. Clearing the first character is enough to make the model
// text an empty string.
void reset_option_globals() {
    selected_family = 0;
    post_download_delay = 0;
    explicit_model = false;
    explicit_model_text[0] = '\0';
    smart_clear_enabled = false;
}

namespace {

enum class action {
    flag,           // sets the flag of the row
    text,           // keeps the argument in the text of the row
    flag_and_text,  // both
    single,
    congen,
    smart_clear,
    enable_smart_clear,
    master_slave,
    port,
    family,
    exclusion,
    explicit_model,
    delay,
    nothing,
    error,
};

// flag and text are pointers to members of upgrade_options, applied to the object at hand with
// o.*row.flag. A row must fill the ones its action uses, because apply does not test them for
// null.
struct option_row {
    char letter;  // lower case; upper case means the same
    bool takes_argument;
    action act;
    bool upgrade_options::*flag;
    const char* upgrade_options::*text;
};

// A new letter needs a row here, and a new action needs a case in apply. The letter must be in
// lower case, since find_option lowers what the user typed before it compares.
constexpr option_row option_table[] = {
    {'?', false, action::error, nullptr, nullptr},
    {'a', true, action::delay, nullptr, nullptr},
    {'b', false, action::flag, &upgrade_options::binary, nullptr},
    {'c', false, action::congen, nullptr, nullptr},
    {'d', true, action::master_slave, nullptr, nullptr},
    {'e', true, action::exclusion, nullptr, nullptr},
    {'f', true, action::text, nullptr, &upgrade_options::file},
    {'g', true, action::flag_and_text, &upgrade_options::model_list, &upgrade_options::model_list_name},
    {'h', true, action::flag_and_text, &upgrade_options::scrambled_list, &upgrade_options::scrambled_list_name},
    {'i', true, action::explicit_model, nullptr, nullptr},
    {'j', true, action::error, nullptr, nullptr},
    {'k', true, action::text, nullptr, &upgrade_options::unique_id},
    {'l', false, action::error, nullptr, nullptr},
    {'m', true, action::family, nullptr, nullptr},
    {'n', false, action::flag, &upgrade_options::skip_promise, nullptr},
    {'o', true, action::error, nullptr, nullptr},
    {'p', true, action::port, nullptr, nullptr},
    // -Q takes the qualifier just as -q does.
    {'q', true, action::text, nullptr, &upgrade_options::qualifier},
    {'r', false, action::flag, &upgrade_options::rom, nullptr},
    {'s', false, action::single, nullptr, nullptr},
    {'t', false, action::flag, &upgrade_options::trusted, nullptr},
    {'u', false, action::flag, &upgrade_options::spin_up, nullptr},
    {'v', false, action::nothing, nullptr, nullptr},
    {'w', false, action::smart_clear, nullptr, nullptr},
    {'x', false, action::flag, &upgrade_options::skip_family_rules, nullptr},
    {'y', false, action::enable_smart_clear, nullptr, nullptr},
    {'z', false, action::flag, &upgrade_options::standby, nullptr},
};

const option_row* find_option(char letter) {
    const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
    for (const auto& row : option_table)
        if (row.letter == lower) return &row;
    return nullptr;
}

// Applies one option; false when it is an option error.
bool apply(const option_row& row, const char* arg, upgrade_options& o) {
    switch (row.act) {
    case action::flag: o.*row.flag = true; return true;
    case action::text: o.*row.text = arg; return true;
    case action::flag_and_text:
        o.*row.flag = true;
        o.*row.text = arg;
        return true;
    case action::single:
        o.single = true;
        o.congen = false;
        return true;
    case action::congen:
        o.congen = true;
        o.single = false;
        return true;
    case action::smart_clear:
        if (smart_clear_enabled) o.smart_clear = true;
        return true;
    case action::enable_smart_clear: smart_clear_enabled = true; return true;
    case action::master_slave:
        if (std::strcmp(arg, "0") == 0) o.master_slave = 0;
        else if (std::strcmp(arg, "1") == 0) o.master_slave = 1;
        else return false;
        return true;
    case action::port: {
        char* end = nullptr;
        unsigned long v = std::strtoul(arg, &end, 16);
        // A text that is no number reads as 0; a minus sign wraps to a large
        // value; both fall outside the range.  Nothing may follow the digits.
        if (end == arg || *end != '\0' || *arg == '-' || v < 1 || v > 0xFFFF) return false;
        o.port = static_cast<int>(v);
        o.port_filter = static_cast<u16>(v);
        return true;
    }
    case action::family: {
        const family_row* row_found = find_family_by_name(arg);
        if (!row_found || !row_found->models) return false;
        selected_family = row_found->id;
        o.family_models = row_found->models;
        return true;
    }
    case action::exclusion: o.exclusions.emplace_back(arg); return true;
    case action::explicit_model:
        // Cut to the buffer rather than run past it.
        explicit_model = true;
        std::strncpy(explicit_model_text, arg, explicit_model_capacity - 1);
        explicit_model_text[explicit_model_capacity - 1] = '\0';
        return true;
    case action::delay: post_download_delay = std::atoi(arg); return true;
    case action::nothing: return true;
    case action::error: return false;
    }
    return false;
}

// Walks the words; false on the first option error.
bool parse_words(int argc, char** argv, upgrade_options& o) {
    for (int i = 1; i < argc; ++i) {
        const char* word = argv[i];
        // A lone "-" or a plain word ends the parsing successfully; the words after it are not
        // looked at.
        if (!word || word[0] != '-' || word[1] == '\0') return true;
        if (std::strcmp(word, "--") == 0) return true;
        // Flags may share a word and the first letter with an argument takes the rest: "-bffw"
        // sets -b and gives -f the text "fw".
        for (int j = 1; word[j]; ++j) {
            const option_row* row = find_option(word[j]);
            if (!row) return false;
            if (!row->takes_argument) {
                if (!apply(*row, nullptr, o)) return false;
                continue;
            }
            const char* arg;
            if (word[j + 1]) {
                arg = word + j + 1;
            } else if (i + 1 < argc && argv[i + 1]) {
                // The next word is taken even if it starts with '-', so in "-f -b" the file is
                // "-b". Advancing i keeps it from being read again as an option.
                arg = argv[++i];
            } else {
                return false;
            }
            if (!apply(*row, arg, o)) return false;
            break;
        }
    }
    return true;
}

const char* const box_edge = "*******************************************************************************\n";
const char* const box_side = "*                                                                             *\n";

// In the boxed form the spacing is cut to the banner texts: a title of 32 characters with the
// version padded to 24, and a notice of 63, bring both rows to 79 columns. A change in the length
// of either text shifts the right edge.
void print_title(const banner_info& b) {
    if (message_stream_set()) {
        message_print("\n\n%s %s%s\n%s\n", b.title, b.version_prefix, b.version, b.notice);
        return;
    }
    platform::print("%s", box_edge);
    platform::print("%s", box_side);
    platform::print("*                   %s %s%-24s*\n", b.title, b.version_prefix, b.version);
    platform::print("*        %s      *\n", b.notice);
    platform::print("%s", box_side);
    platform::print("%s", box_edge);
}

}  // namespace

int parse_options(int argc, char** argv, upgrade_options& options) {
    const bool ok = parse_words(argc, argv, options);
    // This has to happen before print_title, which chooses between the plain and the boxed title
    // by the state of the stream.
    if (!ok) message_stream = stream_target::standard_output;
    platform::clear_window();
    print_title(dravolin_banner);
    if (message_stream_set()) message_print("\n");
    return ok ? options_go_on : options_error;
}
