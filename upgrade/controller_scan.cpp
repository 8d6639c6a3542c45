/*
 * Builds the run's controller list, has each controller probe its drives, counts the ATA ones and
 * reports progress as status lines. scan_controllers fills the shared list and adds to the shared
 * drive count; release_controllers gives the list back and clears the pointer.
 */
#include "upgrade/controller_scan.h"

#include <cstdio>

#include "ata/cmd_ATA.h"
#include "ata/dev.h"
#include "ctlr/ctlr.h"
#include "upgrade/message_stream.h"
#include "upgrade/options.h"
#include "upgrade/status_line.h"

ctlr_list scanned_ctlr_list = nullptr;
long device_count = 0;
const controller_makers* scan_controller_makers = nullptr;

namespace {

// Expects a controller that has been probed. A position without a device, or with one that is not
// a cmd_ATA, is passed over, so a gap does not end the count.
int count_ata_drives(ctlr& c) {
    int found = 0;
    const int n = c.get_device_count();
    for (int i = 0; i < n; ++i) {
        dev* d = c.select_device(i);
        cmd_ATA* model = d ? d->as_cmd_ATA() : nullptr;
        if (model && model->is_ata()) ++found;
    }
    return found;
}

}  // namespace

void scan_controllers(bool spin_up, bool skip_promise) {
    char line[256];
    show_status("\nScanning for controllers...\n");
    const int hide_promise = skip_promise ? 1 : 0;
    scanned_ctlr_list = scan_controller_makers ? detect_controllers(nullptr, hide_promise, *scan_controller_makers)
                                               : detect_controllers(nullptr, hide_promise);
    // A null list and a list holding just its null terminator both mean that nothing was found.
    if (!scanned_ctlr_list || !scanned_ctlr_list[0]) {
        show_status("Scan complete, 0 controllers detected\n");
    } else {
        show_status("Scanning for devices...\n");
        // Without an explicit model the probe still gets a valid, empty text, with check_mode 0
        // beside it.
        char no_model[explicit_model_capacity] = {};
        const u8 check_mode = explicit_model ? 1 : 0;
        const char* model = explicit_model ? explicit_model_text : no_model;
        int controllers = 0;
        for (ctlr** c = scanned_ctlr_list; *c; ++c) {
            ++controllers;
            // A missing name is printed as an empty text, since a null pointer for %s is
            // undefined.
            std::snprintf(line, sizeof line, "Scanning for devices on %s...\n",
                          (*c)->get_name() ? (*c)->get_name() : "");
            show_status(line);
            (*c)->probe_devices(spin_up, check_mode, model);
            const int found = count_ata_drives(**c);
            // Added to the running total, which starts at zero and is not reset here.
            device_count += found;
            std::snprintf(line, sizeof line, "Found %d Device%s\n", found, found == 1 ? "" : "s");
            show_status(line);
        }
        std::snprintf(line, sizeof line, "Scan complete, %d Controllers and %ld device%s detected\n", controllers,
                      device_count, device_count == 1 ? "" : "s");
        show_status(line);
    }
    if (message_stream_set()) message_print("\n");
}

void release_controllers() {
    release_controller_list(scanned_ctlr_list);
    scanned_ctlr_list = nullptr;
}
