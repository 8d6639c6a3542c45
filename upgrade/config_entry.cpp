/*
 * Holds one list entry: its own copies of the name, size and texts, and a borrowed image pointer.
 * Releasing nulls each pointer, so the destructor may safely follow an explicit release.
 */
#include "upgrade/config_entry.h"

#include <cstring>

namespace {

// A copy that always ends inside its room.
void bounded_copy(char* out, const char* in, unsigned room) {
    // strncpy adds no terminator when the source fills the room: a 25-character name keeps 19
    // characters here.
    std::strncpy(out, in, room - 1);
    out[room - 1] = '\0';
}

}  // namespace

config_entry::config_entry() : file_name_(nullptr), image_(nullptr), image_size_(nullptr), texts_(nullptr) {}

config_entry::~config_entry() { release(); }

int config_entry::set(const char* file_name, const u8* image, const u32* image_size, const char* texts) {
    if (!file_name || !image || !image_size || !texts) return 0;
    // The name, size and texts passed in must not be this entry's own, which are freed here.
    release();
    file_name_ = new char[file_name_room];
    bounded_copy(file_name_, file_name, file_name_room);
    image_ = image;
    image_size_ = new u32(*image_size);
    texts_ = new char[texts_room]();
    std::memcpy(texts_, texts, texts_room);
    // Each text ends within its own room whatever the caller's bytes hold.
    texts_[model_offset + model_room - 1] = '\0';
    texts_[firmware_offset + firmware_room - 1] = '\0';
    texts_[extra_offset + extra_room - 1] = '\0';
    return 1;
}

void config_entry::release() {
    delete[] file_name_;
    delete image_size_;
    delete[] texts_;
    file_name_ = nullptr;
    image_size_ = nullptr;
    texts_ = nullptr;
    image_ = nullptr;
}
