// A command model without a drive behind it: the execution operations do
// nothing, so builders and readers can be tested on their own.
#pragma once

#include <cstring>

#include "ata/cmd_ATA.h"
#include "tests/ata/identify_image.h"

class test_model : public cmd_ATA {
public:
    explicit test_model(bool slave = false, int index = 0, const char* name = "Test Drive")
        : dev(index, name), cmd_ATA(index, name, slave) {}

    const char* class_name() const override { return "Test_Model"; }
    int class_name_length() const override { return 10; }
    int enable_interrupts() override { return 1; }
    int disable_interrupts() override { return 0; }
    int interrupts_enabled() override { return 1; }
    command_block& issue(command_block& block) override { return block; }
    command_block& service(command_block& block) override { return block; }
    command_block& abort(command_block& block) override { return block; }

    // Takes the image as the data phase of IDENTIFY DEVICE would.
    void load(const identify_image& image) {
        u16* words = identify_data();
        for (unsigned i = 0; i < 256; ++i) words[i] = static_cast<u16>(image[2 * i] | (image[2 * i + 1] << 8));
    }
    void load(const identify_fields& fields) { load(make_identify_image(fields)); }
};
