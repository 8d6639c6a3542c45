// The image that the binary download sends with a file name: the "-b" file
// read whole at the start of the run, or, once a "-h" entry matches a drive,
// that entry's image (which the list owns).
#pragma once

#include "hw/types.h"

extern const u8* binary_image;
extern u32 binary_image_size;

// Answers of read_binary_file.
constexpr int binary_file_read = 0;
constexpr int binary_file_failed = 3;

// Reads the file whole into binary_image.  A file that cannot be opened or
// read whole prints "Can not read firmware file correctly" and leaves no
// image: the run then fails rather than send a part.  So does, with a line
// that names it, a file that is no regular file, is larger than one
// download can carry, is not a whole number of 512-byte sectors (its tail
// would be lost) or finds no memory.
int read_binary_file(const char* name);

// Points binary_image at an image owned elsewhere.
void use_binary_image(const u8* image, u32 size);

// Frees the image read from the "-b" file; an image owned elsewhere is only
// forgotten.
void release_binary_image();
