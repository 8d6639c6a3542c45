// Writes the seed corpus of the module reader's fuzz target: one sound file
// of every module type in both formats, and a few broken ones, into the
// folder named on the command line.
#include <cstdio>
#include <string>

#include "tools/package_writer.h"

using package_tool::kind;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: seed_corpus <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const kind kinds[] = {kind::flash, kind::overlay, kind::cert, kind::drvcfg, kind::cert_tables, kind::app, kind::rom};
    int n = 0;
    auto write = [&](const package_tool::module_plan& s) {
        return package_tool::write_file(folder + "/seed" + std::to_string(n++), package_tool::build_module(s));
    };
    for (u8 format : {1, 2}) {
        for (kind k : kinds) {
            package_tool::module_plan s;
            s.type = k;
            s.format = format;
            s.payload = package_tool::generated_bytes(64, n);
            s.list1 = {"VK8040A", "VK8080A"};
            s.list2 = {"x"};
            if (!write(s)) return 1;
            s.checksum = 0;
            if (!write(s)) return 1;
        }
    }
    return 0;
}
