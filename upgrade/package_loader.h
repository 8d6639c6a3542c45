// The package preparation of a run: the module checks in the order the
// options and the family row choose, the family-1 revision floor, the
// overlay compatibility rule, and, where the family sends one image, the
// module set, its download descriptor and the download image.  main calls it
// once before the drive scan and keeps the result for the whole run.
#pragma once

#include "hw/types.h"
#include "upgrade/download_descriptor.h"
#include "upgrade/family_table.h"
#include "upgrade/firmware_module.h"

// The file prefix when "-f" is not given.
extern const char* const default_prefix;

struct package_request {
    const family_row* family = nullptr;
    const char* file = nullptr;  // "-f": the prefix, or the file or list of "-s" and "-c"
    bool single = false;         // "-s"
    bool congen = false;         // "-c"
    bool rom = false;            // "-r"
    bool skip_family_rules = false;  // "-x"
    bool binary = false;         // "-b": no module files
};

// The modules a run keeps, and the download image built from them.  It owns
// all of them and gives them back when released or destroyed.
struct firmware_package {
    firmware_module* flash = nullptr;
    firmware_module* app = nullptr;
    firmware_module* rom = nullptr;
    firmware_module* cert = nullptr;
    firmware_module* cert_tables = nullptr;
    firmware_module* overlays[overlay_slots] = {};
    firmware_module** config_list = nullptr;  // null-terminated
    char revision[16] = {};  // of the flash or APP module, trimmed
    u8* download_image = nullptr;
    u32 image_length = 0;

    firmware_package() = default;
    firmware_package(const firmware_package&) = delete;
    firmware_package& operator=(const firmware_package&) = delete;
    ~firmware_package() { release(); }
    void release();
    // The module set of the descriptor, in image order.
    module_set slots() const;
};

// 0 when the run goes on, 3 when a check failed (the reason is on the
// status line or the message stream).
int prepare_firmware_package(const package_request& request, firmware_package* package);

// The lowest flash revision that family 1 takes.
constexpr const char* family1_revision_floor = "3.05";
