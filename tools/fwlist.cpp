// fwlist: writes the list files of the upgrade program.
//
//   fwlist scrambled <output> [--scheme older|newer] (--text FILE | --line TEXT ...)
//       A "-h" list: the marker of the scheme (default newer) and the
//       scrambled text, taken from FILE or from the --line texts (each
//       followed by a line feed).
//   fwlist models <output> [--models A,B,...] [--revisions X,Y,...]
//                 [--every-model] [--crlf] [--no-final-newline] [--no-final-separator]
//       A "-g" list: the labelled model line and firmware line.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/list_writer.h"

namespace {

// Empty items are kept: "A,,B" gives three parts and "A," gives two, the last one empty.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    // Without this an empty argument would give one empty name instead of an empty list.
    if (text.empty()) return parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t comma = text.find(',', start);
        // For the last item comma is npos, and substr cuts the oversized length at the end of the
        // text.
        parts.push_back(text.substr(start, comma - start));
        if (comma == std::string::npos) return parts;
        start = comma + 1;
    }
}

int usage() {
    std::fprintf(stderr,
                 "usage: fwlist scrambled <output> [--scheme older|newer] (--text FILE | --line TEXT ...)\n"
                 "       fwlist models <output> [--models A,B] [--revisions X,Y] [--every-model] [--crlf]\n"
                 "                     [--no-final-newline] [--no-final-separator]\n");
    // Exit code 2 stands for a wrong command line; failures while reading, scrambling or writing
    // give 1.
    return 2;
}

// Appends to the text rather than replacing it, so repeated --text and --line options add up in
// command line order. After a read error the part already read stays in the text.
bool read_text(const std::string& path, std::string* text) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text->append(buffer, n);
    const bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

bool write_bytes(const std::string& path, const void* data, std::size_t length) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, length, f) == length;
    // Buffered data may reach the disk only at fclose, so its result counts too. It is called
    // first in the expression so that the file is closed even after a short write.
    return std::fclose(f) == 0 && ok;
}

// The options are gathered first and the text is scrambled afterwards, so --scheme may stand
// before or after the text. The output file is opened only once scrambling has succeeded, and a
// refused byte leaves an existing file untouched.
int scrambled(const std::string& output, int argc, char** argv) {
    list_tool::scheme scheme = list_tool::scheme::newer;
    std::string text;
    bool have_text = false;
    for (int i = 0; i < argc; ++i) {
        const std::string opt = argv[i];
        // Every option of this command takes a value, so one at the end of the line is an error
        // whatever its name.
        if (i + 1 >= argc) return usage();
        const std::string arg = argv[++i];
        if (opt == "--scheme") {
            if (!list_tool::parse_scheme(arg, &scheme)) return usage();
        } else if (opt == "--text") {
            if (!read_text(arg, &text)) {
                std::fprintf(stderr, "fwlist: cannot read %s\n", arg.c_str());
                return 1;
            }
            have_text = true;
        } else if (opt == "--line") {
            text += arg + "\n";
            have_text = true;
        } else {
            return usage();
        }
    }
    // The flag and not the length decides: an empty file or --line "" is valid input, the latter
    // giving a single line feed.
    if (!have_text) return usage();
    std::vector<u8> bytes;
    std::string error;
    if (!list_tool::scramble_list(text, scheme, &bytes, &error)) {
        std::fprintf(stderr, "fwlist: %s\n", error.c_str());
        return 1;
    }
    if (!write_bytes(output, bytes.data(), bytes.size())) {
        std::fprintf(stderr, "fwlist: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}

// Options not given leave the defaults of model_list_plan in place. A repeated --models or
// --revisions replaces the earlier list, and either one without a value falls through to the usage
// message.
int models(const std::string& output, int argc, char** argv) {
    list_tool::model_list_plan plan;
    for (int i = 0; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--every-model") plan.every_model = true;
        else if (opt == "--crlf") plan.crlf = true;
        else if (opt == "--no-final-newline") plan.final_newline = false;
        else if (opt == "--no-final-separator") plan.final_separator = false;
        else if (opt == "--models" && i + 1 < argc) plan.models = split(argv[++i]);
        else if (opt == "--revisions" && i + 1 < argc) plan.revisions = split(argv[++i]);
        else return usage();
    }
    const std::string text = list_tool::model_list_text(plan);
    if (!write_bytes(output, text.data(), text.size())) {
        std::fprintf(stderr, "fwlist: cannot write %s\n", output.c_str());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return usage();
    const std::string kind = argv[1];
    // The program name, the kind and the output path are skipped, so the handlers see only the
    // options.
    if (kind == "scrambled") return scrambled(argv[2], argc - 3, argv + 3);
    if (kind == "models") return models(argv[2], argc - 3, argv + 3);
    return usage();
}
