// The "-h" list applied to one drive: the entries are taken in list order
// and the first one whose model and firmware both match the drive is the
// one to send.  An entry's text matches a drive's text when it equals it or
// matches it as a '*' and '?' pattern.
#pragma once

#include <vector>

#include "upgrade/config_entry.h"

struct config_match {
    const config_entry* chosen = nullptr;
    bool model_matched = false;     // some entry named the drive's model
    bool already_updated = false;   // ... and its extra text matched the drive's firmware
    bool firmware_differs = false;  // ... and its firmware text did not
};

// `model` and `full_firmware` are the drive's texts, trimmed and upper-cased.
config_match match_config_entries(const std::vector<config_entry*>& entries, const char* model,
                                  const char* full_firmware);

// The binary download a chosen entry selects; it carries over to the
// drives after the one that chose it.
struct binary_selection {
    bool* binary_mode;
    const char** binary_name;
};

// Step of the per-drive flow: with a "-h" name, matches the drive against
// config_entries, prints the verdict and sets *result and *skip_drive as
// the list says.  A chosen entry switches the run to the binary download of
// its image (binary_image.h).
void check_config_list(const char* list_name, const char* model, const char* full_firmware, int* result,
                       bool* skip_drive, const binary_selection& binary);
