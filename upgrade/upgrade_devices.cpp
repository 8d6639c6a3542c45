#include "upgrade/upgrade_devices.h"

#include <cctype>
#include <cstring>

#include "ata/cmd_ATA_VK.h"
#include "ata/dev_ATA.h"
#include "ctlr/ctlr.h"
#include "ctlr/ctlr_ATA.h"
#include "hw/strings.h"
#include "platform/platform.h"
#include "upgrade/config_match.h"
#include "upgrade/controller_scan.h"
#include "upgrade/drive_filters.h"
#include "upgrade/message_stream.h"
#include "upgrade/model_list.h"
#include "upgrade/walk_state.h"

bool non_maker_seen = false;
bool filter_mismatch_seen = false;
bool security_seen = false;

void reset_walk_flags() {
    non_maker_seen = false;
    filter_mismatch_seen = false;
    security_seen = false;
}

namespace {

constexpr int word_security = 128;
constexpr u16 security_supported_and_enabled = 0x0003;

void upper(char* text) {
    // The cast keeps bytes above 0x7F from reaching toupper as negative values, which it does not
    // accept.
    for (; *text; ++text) *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

struct drive_texts {
    char model[drive_text_capacity] = {};
    char serial[drive_text_capacity] = {};
    char firmware[drive_text_capacity] = {};
};

void read_texts(cmd_ATA& drive, drive_texts& t) {
    drive.model_string(t.model);
    drive.serial_string(t.serial);
    drive.firmware_string(t.firmware);
    for (char* text : {t.model, t.serial, t.firmware}) {
        trim_blanks(text);
        upper(text);
    }
}

// The first word of the model text as IDENTIFY holds it, trimmed only.
void model_word(cmd_ATA& drive, char* out) {
    drive.model_string(out);
    trim_blanks(out);
    if (char* blank = std::strchr(out, ' ')) *blank = '\0';
}

// Steps 14 and 15 of a drive: false when a filter holds it back.
bool passes_id_filters(const upgrade_options& o, cmd_ATA_VK& drive, const char* firmware) {
    if (o.unique_id) {
        char id[drive_text_capacity] = {};
        // An id that cannot be read holds the drive back but is no mismatch, so the flag stays as
        // it was.
        if (!drive.unique_id(id, sizeof id)) {
            message_print("Unable to retrieve Unique ID.\n");
            return false;
        }
        char wanted[drive_text_capacity] = {};
        // Copying one byte less than the size keeps the final zero of the cleared buffer, so a
        // longer option text is cut but still terminated. The copy also leaves the option itself
        // unchanged by upper.
        std::strncpy(wanted, o.unique_id, sizeof wanted - 1);
        upper(id);
        upper(wanted);
        if (!unique_id_matches(id, wanted)) {
            message_print("Unique descriptor mismatch.\n");
            message_print("[%s][%s]\n", id, wanted);
            filter_mismatch_seen = true;
            return false;
        }
    }
    if (o.qualifier) {
        char qualifier[drive_text_capacity] = {};
        if (!drive.firmware_qualifier(qualifier, sizeof qualifier)) {
            message_print("Error retrieving firmware\n");
            return false;
        }
        if (!qualifier_matches(o.qualifier, qualifier)) {
            message_print("Firmware qualifier mismatch.\n");
            message_print("[%s][%s]\n", o.qualifier, firmware);
            filter_mismatch_seen = true;
            return false;
        }
    }
    return true;
}

void visit_drive(walk_state& state, ctlr_ATA& controller, dev& d, bool& skip_drive) {
    const upgrade_options& o = state.options;
    skip_drive = false;
    dev_ATA* task_file = d.as_dev_ATA();
    // This return comes before the result is touched, so such a drive does not count as found.
    if (!task_file) return;
    cmd_ATA& drive = *task_file;
    const int port = static_cast<int>(task_file->port());

    // A port filter of 0 lets every port through.
    if (o.port_filter && static_cast<u16>(controller.command_base(port)) != o.port_filter) return;
    // 0 keeps masters only and 1 slaves only; other values keep both.
    if (o.master_slave == 0 || o.master_slave == 1) {
        if (drive.is_slave() != (o.master_slave == 1)) return;
    }
    // Only no_drive is replaced, so an earlier drive's verdict survives: 4 becomes 2, but 0 stays
    // 0.
    if (state.result == walk_result::no_drive) state.result = walk_result::held_back;

    command_block& block = state.block;
    // A refused IDENTIFY goes on with the IDENTIFY data the drive already holds.
    drive.build_identify_device(block);
    const served identified = serve_command(drive, block, state.clock);
    if (identified == served::failed || identified == served::timed_out) return;

    drive_texts t;
    read_texts(drive, t);
    platform::print("\nModel %s SN %s FW %s on %s Bus %d Device %d\n", t.model, t.serial, t.firmware,
                    controller.get_name() ? controller.get_name() : "", port, drive.is_slave() ? 1 : 0);

    cmd_ATA_VK* maker_drive = d.as_cmd_ATA_VK();
    if (!maker_drive) {
        non_maker_seen = true;
        platform::print(explicit_model ? "Wrong Model\n" : "Not Corvane\n");
        return;
    }

    char full_firmware[drive_text_capacity] = {};
    if (maker_drive->full_firmware_string(full_firmware, sizeof full_firmware)) {
        trim_blanks(full_firmware);
        upper(full_firmware);
    } else {
        // After a failed read the buffer's content is not relied on; the list check gets an empty
        // text.
        full_firmware[0] = '\0';
    }

    // Both list checks run before skip_drive is looked at, so the second still runs when the first
    // has set it.
    check_model_list(o.model_list ? o.model_list_name : nullptr, t.model, t.firmware, &state.result, &skip_drive);
    check_config_list(o.scrambled_list ? o.scrambled_list_name : nullptr, t.model, full_firmware, &state.result,
                      &skip_drive, {&state.binary_mode, &state.binary_name});
    if (skip_drive) return;

    if (!o.skip_family_rules) {
        char word[drive_text_capacity] = {};
        model_word(drive, word);
        // The high byte is the family code: 0x1234 gives 0x12.
        const u16 code = static_cast<u16>(maker_drive->family_word() >> 8);
        if (!in_family(selected_family, word, code)) {
            platform::print("Not in specified family or family does not exist.\n");
            return;
        }
    }

    // Both bits have to be set: 0x0001, supported but not enabled, leaves the flag alone.
    if ((drive.identify_data()[word_security] & security_supported_and_enabled) == security_supported_and_enabled)
        security_seen = true;

    if (!passes_id_filters(o, *maker_drive, t.firmware)) return;

    download_stage(state, *maker_drive);
}

}  // namespace

int upgrade_devices(const upgrade_options& options, const family_row& family, firmware_package& package,
                    bool& skip_drive) {
    walk_state state(options, family, package);
    state.binary_mode = options.binary;
    state.binary_name = options.binary ? options.file : nullptr;
    for (ctlr** c = scanned_ctlr_list; c && *c; ++c) {
        ctlr_ATA* controller = (*c)->as_ctlr_ATA();
        if (!controller) continue;
        int index = controller->get_device_count() - 1;
        controller->select_index(index);
        while (index >= 0) {
            if (dev* d = controller->select_device(-1)) visit_drive(state, *controller, *d, skip_drive);
            --index;
            controller->select_index(index);
        }
    }
    if (options.unique_id) {
        if (filter_mismatch_seen) state.result = walk_result::filter_mismatch;
        if (explicit_model && non_maker_seen) state.result = walk_result::no_drive;
    }
    if (state.download_failed)
        state.result = walk_result::failed;
    else if (state.session_failure)
        state.result = state.session_failure;
    return state.result;
}
