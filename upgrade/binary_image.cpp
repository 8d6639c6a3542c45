/*
 * Keeps the firmware image of the run as a pointer and a size that other code reads directly. The
 * image is either a buffer read from a file and owned here, or one owned elsewhere and only
 * pointed at. Reading a file drops the earlier image first, so a failed read leaves null and size
 * 0.
 */
#include "upgrade/binary_image.h"

#include <cstdio>
#include <memory>
#include <new>

#include "platform/platform.h"

const u8* binary_image = nullptr;
u32 binary_image_size = 0;

namespace {

// The buffer of the "-b" file, when binary_image is it.
std::unique_ptr<u8[]> owned_image;

int read_failed() {
    platform::print("Can not read firmware file correctly\n");
    return binary_file_failed;
}

}  // namespace

int read_binary_file(const char* name) {
    release_binary_image();
    std::FILE* f = name ? std::fopen(name, "rb") : nullptr;
    if (!f) return read_failed();
    long size = -1;
    if (std::fseek(f, 0, SEEK_END) == 0) size = std::ftell(f);
    if (size < 0 || std::fseek(f, 0, SEEK_SET) != 0) {
        std::fclose(f);
        return read_failed();
    }
    // One byte more, so that an empty file still has a buffer.
    std::unique_ptr<u8[]> image(new (std::nothrow) u8[static_cast<std::size_t>(size) + 1]);
    if (!image) {
        std::fclose(f);
        return binary_file_no_memory;
    }
    const bool whole = std::fread(image.get(), 1, static_cast<std::size_t>(size), f) == static_cast<std::size_t>(size);
    std::fclose(f);
    if (!whole) return read_failed();
    // Published only after a complete read; until then each early return frees the buffer by
    // itself.
    owned_image = std::move(image);
    binary_image = owned_image.get();
    binary_image_size = static_cast<u32>(size);
    return binary_file_read;
}

void use_binary_image(const u8* image, u32 size) {
    binary_image = image;
    binary_image_size = size;
}

void release_binary_image() {
    owned_image.reset();
    binary_image = nullptr;
    binary_image_size = 0;
}
