// One line of the "-h" list: the model and firmware texts a drive is matched
// against, the firmware the drive has once upgraded, and the firmware file to
// send with its contents.  Entries that name one file share its image; the
// image belongs to the list (config_list.h), never to an entry.
#pragma once

#include "hw/types.h"

class config_entry {
public:
    // Rooms of the texts, terminator included.
    static constexpr unsigned file_name_room = 20;
    static constexpr unsigned texts_room = 200;
    static constexpr unsigned model_offset = 0;
    static constexpr unsigned model_room = 40;
    static constexpr unsigned firmware_offset = 40;
    static constexpr unsigned firmware_room = 80;
    static constexpr unsigned extra_offset = 120;
    static constexpr unsigned extra_room = 80;

    config_entry();
    config_entry(const config_entry&) = delete;
    config_entry& operator=(const config_entry&) = delete;
    ~config_entry();

    // 0 and nothing changed when any argument is null; else the file name
    // and the texts are copied (each cut to its room) and 1 is answered.
    // `texts` holds texts_room bytes laid out as the offsets say.
    int set(const char* file_name, const u8* image, const u32* image_size, const char* texts);

    // Null until set.
    const char* file_name() const { return file_name_; }
    const u8* image() const { return image_; }
    const u32* image_size() const { return image_size_; }
    const char* texts() const { return texts_; }

    // The three texts within `texts`; empty until set.
    const char* model() const { return texts_ ? texts_ + model_offset : ""; }
    const char* firmware() const { return texts_ ? texts_ + firmware_offset : ""; }
    const char* extra() const { return texts_ ? texts_ + extra_offset : ""; }

    // Frees the file name, the size and the texts and forgets the image.
    void release();

private:
    char* file_name_;
    const u8* image_;
    u32* image_size_;
    char* texts_;
};
