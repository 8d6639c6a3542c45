/*
 * Judges a listed name by its text alone, without touching the disk, and builds the path under
 * which an accepted name is opened. A null name is refused along with those that leave the folder.
 * path_beside_list joins whatever it is given, so check_list_file_name has to come first.
 */
#include "upgrade/list_file_name.h"

#include <cctype>
#include <cstring>

namespace {

// Device names DOS resolves in any folder; a digit 1-9 follows COM and LPT.
const char* const plain_devices[] = {"CON", "PRN", "AUX", "NUL", "CLOCK$"};
const char* const numbered_devices[] = {"COM", "LPT"};

// Only a is upper-cased here, so b must already be in capitals, as the device tables are.
bool equal_ignoring_case(const std::string& a, const char* b) {
    if (a.size() != std::strlen(b)) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != static_cast<unsigned char>(b[i])) return false;
    return true;
}

bool is_device(const char* name) {
    // Cutting at the first dot makes "nul.tar.gz" the device NUL.
    std::string stem(name, std::strcspn(name, "."));
    // DOS ignores trailing blanks of the stem.
    while (!stem.empty() && stem.back() == ' ') stem.pop_back();
    for (const char* d : plain_devices)
        if (equal_ignoring_case(stem, d)) return true;
    if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9')
        for (const char* d : numbered_devices)
            if (equal_ignoring_case(stem.substr(0, 3), d)) return true;
    return false;
}

}  // namespace

list_name_problem check_list_file_name(const char* name) {
    if (!name) return list_name_problem::leaves_folder;
    // "." names the folder itself, not a file in it.
    if (std::strpbrk(name, "/\\:") || std::strstr(name, "..") || std::strcmp(name, ".") == 0)
        return list_name_problem::leaves_folder;
    if (is_device(name)) return list_name_problem::device;
    return list_name_problem::none;
}

std::string path_beside_list(const char* list_path, const char* name) {
    const std::string list = list_path ? list_path : "";
    const std::size_t last = list.find_last_of("/\\:");
    if (last == std::string::npos) return name;
    // The separator is kept: "a:list.txt" gives "a:" and the name.
    return list.substr(0, last + 1) + name;
}
