/*
 * Runs one drive's texts down the list entries and turns the outcome into a verdict.
 * match_config_entries stops at the first entry that fits and keeps flags about those it passed
 * over; check_config_list then switches the run to the chosen entry's image, or skips the drive
 * with a message and a result code. The flags matter only when nothing was chosen.
 */
#include "upgrade/config_match.h"

#include <cstring>

#include "platform/platform.h"
#include "upgrade/binary_image.h"
#include "upgrade/config_list.h"
#include "upgrade/family_table.h"
#include "upgrade/message_stream.h"

namespace {

bool matches(const char* entry_text, const char* drive_text) {
    // Plain equality is tried first, so a text identical to the drive's passes whatever the
    // pattern matcher makes of it.
    return std::strcmp(entry_text, drive_text) == 0 || wildcard_match(entry_text, drive_text) == 1;
}

}  // namespace

config_match match_config_entries(const std::vector<config_entry*>& entries, const char* model,
                                  const char* full_firmware) {
    config_match m;
    for (const config_entry* e : entries) {
        if (!matches(e->model(), model)) continue;
        m.model_matched = true;
        // An empty extra text says nothing about the drive: it must never
        // make a drive whose firmware string could not be read pass for
        // one that is already upgraded.
        if (*e->extra() && matches(e->extra(), full_firmware)) {
            m.already_updated = true;
            continue;
        }
        // A mismatch does not end the search: a later entry for the same model may still name this
        // drive's firmware.
        if (!matches(e->firmware(), full_firmware)) {
            m.firmware_differs = true;
            continue;
        }
        m.chosen = e;
        break;
    }
    return m;
}

void check_config_list(const char* list_name, const char* model, const char* full_firmware, int* result,
                       bool* skip_drive, const binary_selection& binary) {
    if (!list_name) return;
    const config_match m = match_config_entries(config_entries, model, full_firmware);
    if (m.chosen) {
        *binary.binary_mode = true;
        *binary.binary_name = m.chosen->file_name();
        if (!m.chosen->image() || !m.chosen->image_size()) {
            message_print("Can not get Firmware Data correctly\n");
            use_binary_image(nullptr, 0);
        } else {
            use_binary_image(m.chosen->image(), *m.chosen->image_size());
        }
        if (binary_image_size == 0) {
            platform::print("Match config file, but Firmware can not be opened or File not exit\n");
            *result = 3;
            *skip_drive = true;
        }
        return;
    }
    *skip_drive = true;
    // The order ranks the verdicts. With both flags set, an entry showing the drive as already
    // upgraded outweighs one whose firmware differs, so the result is 0 and not 9.
    if (!m.model_matched) {
        platform::print("No Model Matched! Will Not Download Firmware!\n");
        *result = 2;
    } else if (m.already_updated) {
        platform::print("Firmware Already Updated! Will Not Download Firmware!\n");
        *result = 0;
    } else if (m.firmware_differs) {
        platform::print("Model Matched, No Firmware Match! Will Not Download Firmware!\n");
        *result = 9;
    }
}
