// fwpack: writes one firmware module file.
//
//   fwpack <kind> <output> [options]
//
// kind: flash, overlay, cert, drvcfg, cert-tables, app, rom.  The payload
// comes from --payload FILE or --generate COUNT (filler bytes, --seed N).
// Fields: --format 1|2, --type-name TEXT, --type-version N, --text TEXT,
// --revision TEXT, --flash-id N, --overlay N, --label TEXT,
// --flash-revision TEXT, --parameter N, --cert-word N, --config-name TEXT,
// --config-code N, --identity N, --list1 A,B,..., --list2 A,B,...,
// --gap N, --trailing N.
// Breakage: --checksum N, --config-checksum N, --data-length N,
// --payload-offset N, --payload-length N, --truncate N, --bad-checksum
// (the stored file checksum off by one), --bad-config-checksum.
// Numbers may be decimal or 0x hexadecimal.  A number or text that does not
// fit its field is refused (exit 1) rather than cut.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tools/package_writer.h"

namespace {

using package_tool::module_plan;

// Base 0 lets strtoul choose the base from the prefix: 0x10 is 16, and a plain leading zero means
// octal, so 010 is 8. On failure the output is left unchanged.
bool number(const char* text, u32* out) {
    char* end = nullptr;
    unsigned long v = std::strtoul(text, &end, 0);
    // An empty text needs its own test, because strtoul would return 0 with end already on the
    // terminator. The range test matters where unsigned long is wider than 32 bits.
    if (!*text || *end || v > 0xFFFFFFFFul) return false;
    *out = static_cast<u32>(v);
    return true;
}

// An empty argument gives a list of one empty item, not an empty list.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

int usage() {
    std::fprintf(stderr,
                 "usage: fwpack <flash|overlay|cert|drvcfg|cert-tables|app|rom> <output> [options]\n"
                 "       (see the head of tools/fwpack.cpp for the options)\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    module_plan plan;
    if (!package_tool::parse_kind(argv[1], &plan.type)) return usage();
    const std::string output = argv[2];
    bool bad_checksum = false, bad_config_checksum = false;
    u32 generate = 0, seed = 1;
    bool have_generate = false;
    std::string payload_file;

    for (int i = 3; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--bad-checksum") { bad_checksum = true; continue; }
        if (opt == "--bad-config-checksum") { bad_config_checksum = true; continue; }
        if (i + 1 >= argc) return usage();
        const char* arg = argv[++i];
        u32 n = 0;
        const bool is_number = number(arg, &n);
        auto need = [&](bool ok) {
            if (!ok) std::fprintf(stderr, "fwpack: %s needs a number, not \"%s\"\n", opt.c_str(), arg);
            return ok;
        };
        // A field narrower than 32 bits takes only what it can hold.
        auto fits = [&](u32 max) {
            if (n > max) std::fprintf(stderr, "fwpack: %s takes at most %lu, not %s\n", opt.c_str(),
                                      static_cast<unsigned long>(max), arg);
            return n <= max;
        };
        if (opt == "--payload") payload_file = arg;
        else if (opt == "--generate") { if (!need(is_number)) return 2; generate = n; have_generate = true; }
        else if (opt == "--seed") { if (!need(is_number)) return 2; seed = n; }
        else if (opt == "--format") { if (!need(is_number)) return 2; if (!fits(0xFF)) return 1; plan.format = static_cast<u8>(n); }
        else if (opt == "--type-name") plan.type_name = arg;
        else if (opt == "--type-version") { if (!need(is_number)) return 2; plan.type_version = n; }
        else if (opt == "--text") plan.free_text = arg;
        else if (opt == "--revision") plan.revision = arg;
        else if (opt == "--flash-id") { if (!need(is_number)) return 2; if (!fits(0xFFFF)) return 1; plan.flash_id = static_cast<u16>(n); }
        else if (opt == "--overlay") { if (!need(is_number)) return 2; if (!fits(0xFF)) return 1; plan.overlay_number = static_cast<u8>(n); }
        else if (opt == "--label") plan.overlay_label = plan.cert_label = arg;
        else if (opt == "--flash-revision") plan.flash_revision = arg;
        else if (opt == "--parameter") { if (!need(is_number)) return 2; if (!fits(0xFF)) return 1; plan.overlay_parameter = static_cast<u8>(n); }
        else if (opt == "--cert-word") { if (!need(is_number)) return 2; plan.cert_word = n; }
        else if (opt == "--config-name") plan.config_name = arg;
        else if (opt == "--config-code") { if (!need(is_number)) return 2; if (!fits(0xFFFF)) return 1; plan.config_code = static_cast<u16>(n); }
        else if (opt == "--identity") { if (!need(is_number)) return 2; if (!fits(0xFFFF)) return 1; plan.image_identity = static_cast<u16>(n); }
        else if (opt == "--list1") plan.list1 = split(arg);
        else if (opt == "--list2") plan.list2 = split(arg);
        else if (opt == "--gap") { if (!need(is_number)) return 2; plan.gap = n; }
        else if (opt == "--trailing") { if (!need(is_number)) return 2; plan.trailing = n; }
        else if (opt == "--checksum") { if (!need(is_number)) return 2; plan.checksum = n; }
        else if (opt == "--config-checksum") { if (!need(is_number)) return 2; plan.config_checksum = n; }
        else if (opt == "--data-length") { if (!need(is_number)) return 2; plan.data_length = n; }
        else if (opt == "--payload-offset") { if (!need(is_number)) return 2; plan.payload_offset = n; }
        else if (opt == "--payload-length") { if (!need(is_number)) return 2; plan.payload_length = n; }
        else if (opt == "--truncate") { if (!need(is_number)) return 2; plan.truncate = n; }
        else return usage();
    }

    if (!payload_file.empty()) {
        if (!package_tool::read_file(payload_file, &plan.payload)) {
            std::fprintf(stderr, "fwpack: cannot read %s\n", payload_file.c_str());
            return 1;
        }
    } else if (have_generate) {
        plan.payload = package_tool::generated_bytes(generate, seed);
    }

    const std::string too_long = package_tool::text_that_does_not_fit(plan);
    if (!too_long.empty()) {
        std::fprintf(stderr, "fwpack: %s\n", too_long.c_str());
        return 1;
    }

    std::vector<u8> bytes = package_tool::build_module(plan);
    if (bad_checksum || bad_config_checksum) {
        // Rebuild with the correct sums known, then offset the chosen one.
        module_plan probe = plan;
        probe.truncate.reset();
        std::vector<u8> sound = package_tool::build_module(probe);
        auto field = [&](std::size_t at) {
            u32 v = sound[at] | sound[at + 1] << 8 | sound[at + 2] << 16 | static_cast<u32>(sound[at + 3]) << 24;
            return v;
        };
        if (bad_checksum) plan.checksum = field(1) ^ 1u;
        if (bad_config_checksum) {
            u32 sub = package_tool::header_length_of(plan);
            u32 at = sub + 1 + static_cast<u32>(plan.config_name.size()) + 10;
            plan.config_checksum = field(at) ^ 1u;
        }
        bytes = package_tool::build_module(plan);
    }
    if (!package_tool::write_file(output, bytes)) {
        std::fprintf(stderr, "fwpack: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}
