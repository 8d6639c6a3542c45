// The firmware file names a "-h" list may give.  The list is outside input
// that chooses which file is opened, so a name must be a plain file in the
// list's own folder: no folder part, no drive letter, no "..", and no DOS
// device (which DOS opens whatever extension follows the device name).
#pragma once

#include <string>

enum class list_name_problem {
    none,
    leaves_folder,  // a path separator, a drive letter, ".." or the folder itself (".")
    device,         // CON, PRN, AUX, NUL, COMn, LPTn, CLOCK$, with or without an extension
};

list_name_problem check_list_file_name(const char* name);

// The path under which a name of the list is opened: the list's folder (the
// part of the list's own path up to its last separator) and the name.
std::string path_beside_list(const char* list_path, const char* name);
