#include "upgrade/binary_image.h"

#include <cstdio>
#include <memory>
#include <new>

#include "platform/platform.h"
#include "upgrade/input_file.h"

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
    u32 size = 0;
    const input_file state = check_input_file(name, &size);
    if (state == input_file::missing) return read_failed();
    if (state == input_file::refused) return binary_file_failed;
    // The drive takes whole sectors only: a tail would be lost.
    if (size == 0 || size % 512 != 0) {
        platform::print("%s is %lu bytes, not a whole number of 512-byte sectors\n", name,
                        static_cast<unsigned long>(size));
        return binary_file_failed;
    }
    std::unique_ptr<u8[]> image(new (std::nothrow) u8[size]);
    if (!image) {
        platform::print("Out of memory reading %s\n", name);
        return binary_file_failed;
    }
    std::FILE* f = std::fopen(name, "rb");
    if (!f) return read_failed();
    const bool whole = std::fread(image.get(), 1, size, f) == size;
    std::fclose(f);
    if (!whole) return read_failed();
    owned_image = std::move(image);
    binary_image = owned_image.get();
    binary_image_size = size;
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
