// The checks every file the upgrade program reads whole passes before it is
// opened: module files, the "-b" file, the segment files, the "-g" and "-h"
// lists and the files a "-h" list names.  Only a regular file that is no
// larger than the largest image one download can carry is read, so that a
// folder, a device or a huge file never reaches an allocation.
#pragma once

#include "hw/types.h"
#include "upgrade/download_descriptor.h"

enum class input_file { readable, missing, refused };

// The largest file the program reads whole: the image of one DOWNLOAD
// MICROCODE of 0xFFFF sectors.
constexpr u32 input_file_limit = max_download_sectors * 512;

// Whether the named file can be read whole, and its size when it can.  A
// file that is not there is `missing` without a word (each caller has its
// own text for it); any other file that must not be read is `refused` with
// a line on standard output that names it and says why.
input_file check_input_file(const char* name, u32* size);
