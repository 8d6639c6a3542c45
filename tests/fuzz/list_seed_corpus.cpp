// Writes the seed corpus of the list fuzz target into the folder named on
// the command line: "-h" lists in both schemes and "-g" lists, each behind
// the byte that chooses its reader.
#include <cstdio>
#include <string>
#include <vector>

#include "tools/list_writer.h"

namespace {

bool write(const std::string& path, char selector, const std::string& bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::string all = selector + bytes;
    const bool ok = std::fwrite(all.data(), 1, all.size(), f) == all.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: list_seed_corpus <folder>\n");
        return 2;
    }
    const std::string folder = argv[1];
    const char* const lists[] = {
        "# comment\nvk1000;vk10.00*;fw.bin;vk10.01\nVK2*;VK2?.0?;fw2.bin\n",
        "VK1;VK1.0;../fw.bin\n",
        "VK1;VK1.0;con.bin\n\n\n  ;  ;  ;  \n",
    };
    int n = 0;
    for (const char* text : lists)
        for (auto s : {list_tool::scheme::older, list_tool::scheme::newer}) {
            std::vector<u8> bytes;
            std::string error;
            if (!list_tool::scramble_list(text, s, &bytes, &error)) return 1;
            if (!write(folder + "/list" + std::to_string(n++), '\0', std::string(bytes.begin(), bytes.end()))) return 1;
        }
    list_tool::model_list_plan plan;
    plan.models = {"VK1000", "VK2000"};
    plan.revisions = {"3.10", "3.20"};
    if (!write(folder + "/models0", '\1', list_tool::model_list_text(plan))) return 1;
    plan.every_model = true;
    plan.crlf = true;
    plan.final_newline = false;
    if (!write(folder + "/models1", '\1', list_tool::model_list_text(plan))) return 1;
    return 0;
}
