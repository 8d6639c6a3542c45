#include "upgrade/run_sequence.h"

#include <cstring>
#include <new>

#include "ata/vk_settings.h"
#include "platform/platform.h"
#include "upgrade/binary_image.h"
#include "upgrade/config_list.h"
#include "upgrade/controller_scan.h"
#include "upgrade/family_table.h"
#include "upgrade/message_stream.h"
#include "upgrade/options.h"
#include "upgrade/package_loader.h"
#include "upgrade/result_banner.h"
#include "upgrade/upgrade_devices.h"
#include "upgrade/walk_state.h"

namespace {

// Everything a run keeps from one step to the next, put back to its start
// values so that every run begins alike.
void start_fresh() {
    release_config_list();
    release_binary_image();
    reset_option_globals();
    message_stream = stream_target::none;
    reset_walk_flags();
    release_controllers();
    device_count = 0;
}

// The text of a resource failure thrown by the DMA or mapping layers.
void report_thrown(const char* text) {
    if (!text) text = "Unexpected resource failure";
    platform::put_string(text);
    const std::size_t n = std::strlen(text);
    if (n == 0 || text[n - 1] != '\n') platform::put_string("\n");
}

// Steps from the package to the drive walk; the result of the run.  Some
// failures end the run at once, without the ending sequence: *at_once then
// says so.
int prepare_and_walk(const upgrade_options& options, const family_row& family, firmware_package& package,
                     bool* at_once) {
    if (options.binary && options.file) {
        // A file that cannot be read whole is not sent in part: the run fails.
        if (read_binary_file(options.file) != binary_file_read) return exit_code::failed;
    }
    package_request request;
    request.family = &family;
    request.file = options.file;
    request.single = options.single;
    request.congen = options.congen;
    request.rom = options.rom;
    request.skip_family_rules = options.skip_family_rules;
    request.binary = options.binary;
    if (prepare_firmware_package(request, &package) != 0) return exit_code::failed;
    if (options.scrambled_list) {
        const int loaded = load_config_list(options.scrambled_list_name);
        if (loaded != config_list_loaded) {
            *at_once = true;
            return loaded;
        }
    }

    try {
        scan_controllers(options.spin_up, options.skip_promise);
        if (device_count == 0) return exit_code::no_drive;
        bool skip_drive = false;
        return upgrade_devices(options, family, package, skip_drive);
    } catch (const char* text) {
        // The controllers built so far are released by the ending sequence.
        report_thrown(text);
        return exit_code::failed;
    }
}

int end_run(int result, firmware_package& package) {
    platform::sleep_seconds(ending_pause_s);
    release_config_list();
    package.release();
    release_binary_image();
    release_controllers();
    if (message_stream_set())
        message_print("Exit With Code %d\n", result);
    else
        show_result_banner(result);
    if (result_needs_prompt(result)) {
        if (message_stream_set()) message_print("Firmware Upgrade Failed, Please Contact Corvane!");
        for (;;) {
            platform::put_string("\nPlease press 'c' to go back to Windows/Linux OS. ");
            const int key = platform::get_key();
            if (key == 'c' || key == 'C') break;
        }
    }
    return result;
}

}  // namespace

bool result_needs_prompt(int result) {
    switch (result) {
    case 3: case 4: case 7: case 110: case 125: return true;
    default: return false;
    }
}

int dravolin_main(int argc, char** argv) {
    load_drive_constants();
    start_fresh();
    upgrade_options options;
    const int parsed = parse_options(argc, argv, options);
    if (parsed != options_go_on) return parsed;

    firmware_package package;
    int result = exit_code::success;
    const family_row* family = find_family_row(selected_family);
    if (!family) {
        message_print("Unsupported device\n");
        result = exit_code::failed;
    } else {
        platform::ignore_ctrl_c();
        bool at_once = false;
        try {
            result = prepare_and_walk(options, *family, package, &at_once);
        } catch (const std::bad_alloc&) {
            // Whatever ran out of memory, the run ends failed and says so.
            platform::put_string("Out of memory\n");
            result = exit_code::failed;
        }
        if (at_once) {
            release_config_list();
            package.release();
            release_binary_image();
            return result;
        }
    }
    return end_run(result, package);
}
