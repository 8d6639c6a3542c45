#include "upgrade/package_loader.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <new>

#include "platform/platform.h"
#include "upgrade/message_stream.h"
#include "upgrade/package_checks.h"
#include "upgrade/status_line.h"

const char* const default_prefix = "dravolin";

namespace {

constexpr int run_failed = 3;

// Overlay 0 must be checked first because it sets the scheme for the later names. With files 0 to
// 2 present and 3 missing, slots 3 to 15 stay null and the run goes on with 3 overlays.
int load_overlays(const char* prefix, firmware_package* p) {
    int scheme = overlay_scheme_ovl;
    for (int n = 0; n < overlay_slots; ++n) {
        overlay_result result;
        p->overlays[n] = check_overlay_file(prefix, n, &scheme, &result);
        if (p->overlays[n]) continue;
        // A missing overlay ends the list; a damaged one fails the package
        // rather than leave the drive with part of it.
        if (result == overlay_result::damaged || n == 0) return run_failed;
        char line[40];
        std::snprintf(line, sizeof line, "%d overlay files found.", n);
        show_status(line);
        return 0;
    }
    show_status("16 overlay files found.");
    return 0;
}

// A single file wins over a configuration list, and both win over the family's download path. A
// path other than 0 or 1 succeeds with no modules loaded.
int check_modules(const package_request& r, firmware_package* p) {
    const char* prefix = r.file ? r.file : default_prefix;
    if (r.single) {
        return check_single_file(prefix, p->revision, &p->flash, &p->overlays[0], &p->cert, &p->cert_tables,
                                 &p->app, &p->config_list, &p->rom)
                   ? 0
                   : run_failed;
    }
    if (r.congen) {
        p->config_list = check_congen_files(prefix);
        return p->config_list ? 0 : run_failed;
    }
    if (r.family->download_path == 0) {
        p->flash = check_flash_file(prefix, p->revision);
        if (!p->flash) return run_failed;
        int scheme = overlay_scheme_ovl;
        p->overlays[0] = check_overlay_file(prefix, 0, &scheme);
        if (!p->overlays[0]) return run_failed;
        const firmware_module& f = *p->flash;
        const firmware_module& o = *p->overlays[0];
        // The ids must be equal and the overlay's recorded flash revision must match the flash
        // module's text exactly, character for character.
        if (f.flash_id != o.flash_id || std::strcmp(f.revision, o.flash_revision) != 0) {
            show_status("Overlay compatibility error");
            delete p->overlays[0];
            // Cleared so that release() does not delete it again and slots() shows it as absent.
            p->overlays[0] = nullptr;
        }
        return 0;
    }
    if (r.family->download_path == 1) {
        if (r.rom) {
            p->rom = check_rom_file(prefix);
            if (!p->rom) return run_failed;
        }
        p->app = check_app_file(prefix, p->revision);
        if (!p->app) return run_failed;
        return load_overlays(prefix, p);
    }
    return 0;
}

int build_image(const family_row& family, firmware_package* p) {
    module_set set = p->slots();
    download_descriptor descriptor{};
    descriptor.words[descriptor_word::format] = family.descriptor_format;
    if (build_download_descriptor(&descriptor, &set) != 0) {
        message_print("Unsupported file combination\n");
        return run_failed;
    }
    const u64 length = download_image_length(set);
    if (!download_sector_count_fits(length)) {
        // DOWNLOAD MICROCODE carries the sector count in 16 bits; a larger
        // image would be sent cut short.
        platform::print("Firmware image too large for one download (%llu bytes)\n",
                        static_cast<unsigned long long>(length));
        return run_failed;
    }
    p->download_image = new (std::nothrow) u8[static_cast<u32>(length)];
    if (!p->download_image) {
        message_print("Out of memory\n");
        return run_failed;
    }
    assemble_download_image(descriptor, set, p->download_image);
    p->image_length = static_cast<u32>(length);
    // The standard download sends this image to every drive, unless a drive
    // picks another configuration module and the image is laid out again
    // from the payloads.  With no such choice the module files are not read
    // again: only their header fields are.
    const bool config_choice = p->config_list && p->config_list[0] && p->config_list[1];
    if (family.download_path == 1 && !config_choice)
        for (firmware_module* m : set.slots)
            if (m && m != set.slots[slot_drvcfg]) m->release_image();
    return 0;
}

}  // namespace

// The set only borrows the pointers, and a null slot means an absent module. Of a configuration
// list only the first entry takes part.
module_set firmware_package::slots() const {
    module_set set;
    set.slots[slot_drvcfg] = config_list ? config_list[0] : nullptr;
    set.slots[slot_cert] = cert;
    set.slots[slot_cert_tables] = cert_tables;
    for (int n = 0; n < overlay_slots; ++n) set.slots[slot_overlay0 + n] = overlays[n];
    set.slots[slot_flash] = flash;
    set.slots[slot_app] = app;
    set.slots[slot_rom] = rom;
    return set;
}

// Each pointer is nulled after its delete because the destructor runs this again after an explicit
// call.
void firmware_package::release() {
    for (firmware_module** m : {&flash, &app, &rom, &cert, &cert_tables}) {
        delete *m;
        *m = nullptr;
    }
    for (auto& o : overlays) {
        delete o;
        o = nullptr;
    }
    release_config_list(config_list);
    config_list = nullptr;
    delete[] download_image;
    download_image = nullptr;
    image_length = 0;
}

int prepare_firmware_package(const package_request& r, firmware_package* p) {
    if (!r.family || !p) return run_failed;
    const s32 id = r.family->id;
    if (r.binary || id == family_report_only) return 0;

    int result = check_modules(r, p);
    // The revision text may also come from the APP module, hence the test for a flash module. A
    // revision equal to the floor passes.
    if (result == 0 && !r.skip_family_rules && id == family_revision_floor && p->flash &&
        compare_revisions(p->revision, family1_revision_floor) < 0) {
        message_print("Firmware revision check error\n");
        result = run_failed;
    }
    if (result != 0) return result;

    // Path 1 builds an image even for a single file; the two named families do not.
    const bool one_image =
        r.family->download_path == 1 || ((id == family_windows5 || id == family_image_tfsl) && !r.single);
    return one_image ? build_image(*r.family, p) : 0;
}
