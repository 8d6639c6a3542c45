// What the download procedures require of an image before they send it and
// of the data phase after it: a download counts only when the image is a
// whole number of the drive's sectors and every word of it was moved.  A
// drive that completes DOWNLOAD MICROCODE without asking for all the data
// has not taken the firmware, whatever its status says.
#pragma once

#include "hw/types.h"

struct command_block;

// The sector count of DOWNLOAD MICROCODE for an image of `length` bytes on
// a drive with `sector_words`-word sectors.  False, with a line on standard
// output that says why, when the image is empty, is not a whole number of
// the drive's sectors, or needs more sectors than the count can carry.
bool download_sector_count(u32 length, u16 sector_words, u16* sectors);

// Whether the data phase of a completed download moved the whole image.
// When it did not, a line on standard output and the status line say how
// much the drive took.
bool whole_image_moved(const command_block& block, u32 length);
