// Fuzz target: the "-h" list loader and the "-g" list reader over arbitrary
// bytes.  The first byte chooses the reader; for the "-h" loader the input
// is the whole list file, marker included, so both schemes and the name
// checks of the firmware files are reached.  The list is named inside an
// empty scratch folder, where the loader looks for the firmware files it
// names, so none can be found; the working folder is left as it is, so the
// fuzzer's own paths (a relative corpus folder) keep meaning what they did.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <stdlib.h>
#include <vector>

#include "platform/platform.h"
#include "tests/platform/null_backend.h"
#include "upgrade/config_list.h"
#include "upgrade/config_match.h"
#include "upgrade/model_list.h"

namespace {

// Output dropped; every key read answers 'c' so the list prompts end.
struct quiet_backend : test_support::null_backend {
    int get_key() override { return 'c'; }
};

// The list's name: a file in the scratch folder.
std::string list_name;

void set_up_once() {
    static bool done = false;
    if (done) return;
    done = true;
    static quiet_backend backend;
    platform::install(&backend);
    char pattern[] = "/tmp/dv-fuzz-lists-XXXXXX";
    if (!mkdtemp(pattern)) std::abort();
    list_name = std::string(pattern) + "/fuzz.cfs";
}

void fuzz_scrambled_list(const std::uint8_t* data, std::size_t size) {
    // The loader works on a buffer with one byte after the file.
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    load_config_buffer(list_name.c_str(), text.data(), static_cast<u32>(size));
    for (const config_entry* e : config_entries) {
        if (std::strlen(e->model()) >= config_entry::model_room || std::strlen(e->firmware()) >= config_entry::firmware_room ||
            std::strlen(e->extra()) >= config_entry::extra_room || std::strlen(e->file_name()) >= config_entry::file_name_room)
            std::abort();
        if (!e->image() || !e->image_size()) std::abort();
    }
    match_config_entries(config_entries, "VK1000", "VK10.00");
    release_config_list();
}

void fuzz_model_list(const std::uint8_t* data, std::size_t size) {
    model_list list;
    unsigned line = 0;
    if (parse_model_list(reinterpret_cast<const char*>(data), size, &list, &line) != model_list_read::ok) return;
    for (const std::string& s : list.models)
        if (s.empty() || s.size() >= model_list_field_room) std::abort();
    for (const std::string& s : list.revisions)
        if (s.empty() || s.size() >= model_list_field_room) std::abort();
    if (list.models.size() > model_list_max_fields || list.revisions.size() > model_list_max_fields) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    set_up_once();
    if (size == 0) return 0;
    if (data[0] & 1) fuzz_model_list(data + 1, size - 1);
    else fuzz_scrambled_list(data + 1, size - 1);
    return 0;
}
