#include "enumerate/enumeration.h"

#include <cstring>
#include <strings.h>

#include "ata/cmd_ATA.h"
#include "ata/cmd_ATA_VK.h"
#include "ata/dev.h"
#include "ata/vk_settings.h"
#include "ctlr/ctlr.h"
#include "enumerate/tarnlow_banner.h"
#include "enumerate/text_window.h"
#include "hw/strings.h"
#include "platform/platform.h"

ctlr_list controllers = nullptr;
std::vector<device_entry> device_entries;
int last_listed = -1;
const controller_makers* scan_makers = nullptr;

namespace {

// These indices follow the order in which setup_text_windows fills the table, so the two must
// change together.
text_window& banner_window() { return text_windows[0]; }
text_window& scan_window() { return text_windows[1]; }
text_window& listing_window() { return text_windows[3]; }

// Only the first argument is looked at, in any letter case.
bool full_layout(int argc, char** argv) { return argc > 1 && argv[1] && strcasecmp(argv[1], "-full") == 0; }

// A failure thrown out of a controller or a drive: its text as it stands,
// ended by a line feed when it has none.
void report_failure(const char* text) {
    if (!text) text = "";
    std::size_t n = std::strlen(text);
    // Testing n first keeps an empty text from being read at index -1; it prints as a bare line
    // feed.
    platform::print("%s%s", text, n && text[n - 1] == '\n' ? "" : "\n");
}

}  // namespace

void print_banner() {
    setup_text_windows();
    banner_window().print("\n\n%s %s%s\n", tarnlow_banner.title, tarnlow_banner.version_prefix,
                          tarnlow_banner.version);
    banner_window().print("%s\n", tarnlow_banner.notice);
}

void scan_devices() {
    text_window& w = scan_window();
    controllers = scan_makers ? detect_controllers(nullptr, 0, *scan_makers) : detect_controllers(nullptr, 0);
    // The list ends with a null pointer, so a null first element means an empty list.
    if (!controllers || !controllers[0]) {
        w.print("No controllers detected\n");
    } else {
        w.print("Scanning for devices...\n");
        long total = 0;
        for (ctlr** c = controllers; *c; ++c) {
            w.print("Scanning for devices on %s...\n", (*c)->get_name());
            (*c)->probe_devices(false, 0, nullptr);
            for (int i = 0; i < (*c)->get_device_count(); ++i) {
                dev* d = (*c)->select_device(i);
                cmd_ATA* ata = d ? d->as_cmd_ATA() : nullptr;
                // Counted before the vendor check of list_devices, so the total can exceed the
                // number of rows listed.
                if (ata && ata->is_ata()) ++total;
            }
        }
        w.print("Detected %ld devices\n", total);
    }
    w.print("Device scan complete\n");
}

void list_devices(bool full) {
    text_window& w = listing_window();
    device_entries.clear();
    int n = 0;
    for (int position = 0; controllers && controllers[position]; ++position) {
        ctlr* c = controllers[position];
        if (!c->as_ctlr_ATA()) continue;
        for (int i = 0; i < c->get_device_count(); ++i) {
            dev* d = c->select_device(i);
            cmd_ATA* ata = d ? d->as_cmd_ATA() : nullptr;
            if (!ata || !ata->is_ata()) continue;
            device_entry entry;
            entry.ata = ata;
            char firmware[16] = {};
            trim_blanks(ata->model_string(entry.model));
            trim_blanks(ata->serial_string(entry.serial));
            trim_blanks(ata->firmware_string(firmware));
            entry.vendor = d->as_cmd_ATA_VK();
            // Skipped before n advances, so listed numbers stay consecutive.
            if (!entry.vendor) continue;  // not one of the maker's drives
            entry.controller = position;
            entry.device = i;
            // The header waits for the first drive that qualifies; with none, nothing is printed.
            if (n == 0)
                w.print(full ? "Device  Model            SN             FullFW\n"
                             : "Device  Model            SN             FW       Controller\n");
            if (full) {
                char full_firmware[cmd_ATA_VK::full_firmware_limit + 1] = {};
                trim_blanks(entry.vendor->full_firmware_string(full_firmware, sizeof full_firmware));
                w.print("%d       %-16s %8s    %s\n", n, entry.model, entry.serial, full_firmware);
            } else {
                w.print("%d       %-16s %8s    %8s    %s\n", n, entry.model, entry.serial, firmware, c->get_name());
            }
            device_entries.push_back(entry);
            ++n;
            // Moves in step with n but starts at -1: after three drives in a fresh run n is 3 and
            // this is 2, the index of the last entry.
            ++last_listed;
        }
    }
}

void release_controllers() {
    release_controller_list(controllers);
    // With the pointer cleared, a later list_devices finds no controllers instead of walking a
    // released list.
    controllers = nullptr;
}

int run_enumeration(int argc, char** argv) {
    load_drive_constants();
    controllers = nullptr;
    device_entries.clear();
    last_listed = -1;
    const bool full = full_layout(argc, argv);
    platform::ignore_ctrl_c();
    int result = 0;
    try {
        print_banner();
        scan_devices();
        list_devices(full);
    } catch (const char* text) {
        report_failure(text);
        result = 1;
    }
    platform::restore_ctrl_c();
    release_controllers();
    return result;
}
