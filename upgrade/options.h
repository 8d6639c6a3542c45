// The command line of the upgrade program: single-letter options in upper or
// lower case alike, flags groupable, arguments attached or in the next word,
// parsing ending at the first word that is not an option.  parse_options
// also clears the screen and prints the title.
#pragma once

#include <string>
#include <vector>

#include "hw/banner_info.h"
#include "hw/types.h"

extern const banner_info dravolin_banner;

// Option values that main keeps and hands on.
struct upgrade_options {
    bool single = false;             // -s (clears -c)
    bool congen = false;             // -c (clears -s)
    bool skip_family_rules = false;  // -x
    bool rom = false;                // -r
    bool standby = false;            // -z
    bool spin_up = false;            // -u
    bool skip_promise = false;       // -n
    bool binary = false;             // -b
    bool model_list = false;         // -g
    bool scrambled_list = false;     // -h
    bool trusted = false;            // -t
    bool smart_clear = false;        // -w, honoured only after -y
    int port = 0;                    // -p, hexadecimal, 1 to 0xFFFF
    u16 port_filter = 0;
    int master_slave = -1;           // -d: 0 masters, 1 slaves, -1 both
    const char* file = nullptr;      // -f
    const char* model_list_name = nullptr;      // -g
    const char* scrambled_list_name = nullptr;  // -h
    const char* unique_id = nullptr;            // -k
    const char* qualifier = nullptr;            // -q and -Q
    std::vector<std::string> exclusions;        // -e, repeatable
    const char* const* family_models = nullptr; // the model list of the -m row
};

// Run-wide settings the options write and the per-drive flow reads.
extern s32 selected_family;          // -m; 0 selects the row with id 0
extern int post_download_delay;      // -a, seconds
constexpr unsigned explicit_model_capacity = 100;
extern bool explicit_model;          // -i
extern char explicit_model_text[explicit_model_capacity];  // at most 99 characters
extern bool smart_clear_enabled;     // -y

// The answers of parse_options.
constexpr int options_go_on = 0;
constexpr int options_error = 3;

// Parses the words after argv[0].  On an option error the message stream is
// set to standard output and 3 is answered; the title is printed either way.
int parse_options(int argc, char** argv, upgrade_options& options);

// Puts the run-wide settings back to their start values.
void reset_option_globals();
