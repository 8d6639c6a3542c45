// The binary download: raw firmware images sent to one of the maker's
// drives with DOWNLOAD MICROCODE, either the one image the run holds in
// memory (binary_image.h) or the numbered segment files dld00.bin,
// dld01.bin, ... one after the other.  The wait after each image watches
// for a drive whose link is lost (every register reads 0x7F) and reports
// the loss and the recovery; a lost link means the drive is still working.
#pragma once

#include "hw/types.h"

class cmd_ATA;

constexpr u8 status_link_lost = 0x7F;

// The name of segment `number`: "dld%02d.bin".
void segment_file_name(int number, char* out, unsigned capacity);

// 0 when every image was taken, 1 when any was not or nothing was sent.
// With a file name the in-memory image is sent; without one the segment
// files are.  part of part_count: "Binary Download" is written for part 1
// only, the completion texts for the last part only.
int binary_download(cmd_ATA& drive, const char* file_name, int part, int part_count);
