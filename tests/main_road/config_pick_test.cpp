// The drive configuration pick and the image rebuilt around the chosen
// configuration module.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tools/package_writer.h"
#include "upgrade/config_pick.h"
#include "upgrade/download_descriptor.h"
#include "upgrade/firmware_module.h"

namespace {

using package_tool::kind;
using package_tool::module_plan;

// A DRVCFG payload of `sectors` sectors; with a buffer and capacity need,
// its second sector is laid out like IDENTIFY data and states them.
std::vector<u8> config_payload(u32 sectors, u16 buffer_units, u32 capacity, u32 seed) {
    std::vector<u8> p = package_tool::generated_bytes(sectors * 512, seed);
    p[0] = 0x00;  // the first sector is no IDENTIFY-like one
    // Capacity 0 leaves the second sector as generated, which is how a test asks for a module that
    // states no need. The sector test keeps the writes below inside the vector, since with one
    // sector offset 512 is already its end.
    if (capacity != 0 && sectors > 1) {
        u8* s = p.data() + 512;
        // Word w sits in bytes 2w and 2w + 1, low byte first: 2048 = 0x0800 in word 21 puts 0x00
        // in byte 42 and 0x08 in byte 43.
        auto put = [s](int w, u16 v) {
            s[2 * w] = static_cast<u8>(v);
            s[2 * w + 1] = static_cast<u8>(v >> 8);
        };
        put(0, identify_sector_marker);
        put(21, buffer_units);
        // The capacity is split low word first: 2000000 = 0x001E8480 gives 0x8480 in word 60 and
        // 0x001E in word 61.
        put(60, static_cast<u16>(capacity));
        put(61, static_cast<u16>(capacity >> 16));
    }
    return p;
}

// Owns the modules and the file bytes they were made from. When files grows, the inner vectors are
// moved and keep their heap blocks, so the data pointers given to earlier modules stay valid.
struct module_holder {
    std::vector<std::vector<u8>> files;
    std::vector<firmware_module*> modules;
    firmware_module* add(const module_plan& plan) {
        files.push_back(package_tool::build_module(plan));
        firmware_module* m = firmware_module::from_memory(files.back().data(), static_cast<u32>(files.back().size()));
        EXPECT_EQ(m->error, module_error::none);
        modules.push_back(m);
        return m;
    }
    // The modules go first; the files are destroyed after this body, so their bytes outlive the
    // modules.
    ~module_holder() {
        for (firmware_module* m : modules) delete m;
    }
};

module_plan config_plan(std::vector<u8> payload, const char* name) {
    module_plan p;
    p.type = kind::drvcfg;
    p.config_name = name;
    p.payload = std::move(payload);
    return p;
}

TEST(ConfigPick, RequirementComesFromTheLastIdentifyLikeSector) {
    module_holder h;
    std::vector<u8> payload = config_payload(3, 2048, 0x00123456, 1);
    // A third sector that states a smaller need replaces the second's.
    u8* third = payload.data() + 1024;
    third[0] = 0x5A;
    third[1] = 0x0C;
    third[42] = 0x00;
    third[43] = 0x02;  // word 21 = 0x0200 units
    third[120] = 0x10;
    third[121] = 0x00;
    third[122] = 0x00;
    third[123] = 0x00;
    firmware_module* m = h.add(config_plan(payload, "C1"));
    const config_requirement need = requirement_of(*m);
    // 0x0200 units of 512 bytes are 256 KB = 0x100; the second sector alone would have given 2048
    // / 2 = 1024 KB.
    EXPECT_EQ(need.buffer_kb, 0x100);
    EXPECT_EQ(need.capacity, 0x10u);
}

struct pick_case {
    const char* name;
    u16 buffer_kb;
    u64 capacity;
    int chosen;
};

TEST(ConfigPick, FirstModuleWhoseNeedsTheDriveMeets) {
    module_holder h;
    // Module 0 states nothing; 1 needs 8 MB of buffer and 2000000 sectors;
    // 2 needs 2 MB and 1000000 sectors.
    firmware_module* list[] = {h.add(config_plan(config_payload(2, 0, 0, 1), "C0")),
                               h.add(config_plan(config_payload(2, 16384, 2000000, 2), "C1")),
                               h.add(config_plan(config_payload(2, 4096, 1000000, 3), "C2")), nullptr};
    // Module 1 needs exactly 16384 / 2 = 8192 KB, so the first case meets it and it wins over
    // module 2, which would fit too. Module 0 is passed over although it stands first, and is the
    // answer only when no stated need is met.
    const pick_case cases[] = {
        {"meets both", 8192, 3000000, 1},
        {"buffer too small for the first", 4096, 3000000, 2},
        {"capacity exactly the need", 2048, 1000000, 2},
        {"meets none", 1024, 500000, 0},
    };
    for (const pick_case& c : cases)
        EXPECT_EQ(pick_config(list, c.buffer_kb, c.capacity), c.chosen) << c.name;
}

TEST(ConfigPick, ImageIsRebuiltForAModuleOfAnotherLength) {
    module_holder h;
    firmware_package package;
    module_plan app;
    app.type = kind::app;
    app.payload = package_tool::generated_bytes(4 * 512, 9);
    package.app = h.add(app);
    module_plan overlay;
    overlay.type = kind::overlay;
    overlay.payload = package_tool::generated_bytes(512, 11);
    package.overlays[0] = h.add(overlay);
    firmware_module* small = h.add(config_plan(config_payload(1, 0, 0, 4), "SMALL"));
    // Three sectors against the one of the list's first module, so the overlay and the APP payload
    // have to start two sectors later than they would behind that one.
    firmware_module* large = h.add(config_plan(config_payload(3, 16, 1000, 5), "LARGE"));
    firmware_module* list[] = {small, large, nullptr};
    package.config_list = list;

    std::vector<u8> image;
    ASSERT_TRUE(image_with_config(package, 1, large, image));
    package.config_list = nullptr;
    package.app = nullptr;  // the holder owns the modules
    package.overlays[0] = nullptr;

    // One descriptor sector, three of configuration, one of overlay and four of APP make 9 * 512 =
    // 4608 bytes.
    ASSERT_EQ(image.size(), 512u + 3 * 512 + 512 + 4 * 512);
    download_descriptor d;
    std::memcpy(d.words, image.data(), 512);
    EXPECT_EQ(d.words[descriptor_word::drvcfg_sectors], 3);
    EXPECT_EQ(d.words[descriptor_word::drvcfg_checksum], payload_checksum(large->payload, large->payload_length));
    EXPECT_EQ(d.words[descriptor_word::checksum], descriptor_checksum(d));
    EXPECT_EQ(std::memcmp(image.data() + 512, large->payload, large->payload_length), 0);
    EXPECT_EQ(d.words[descriptor_word::type_code], 0x41);
    // The overlay and the APP payload follow the chosen module whole.
    EXPECT_EQ(std::memcmp(image.data() + 512 + 3 * 512, overlay.payload.data(), overlay.payload.size()), 0);
    EXPECT_EQ(std::memcmp(image.data() + 512 + 4 * 512, app.payload.data(), app.payload.size()), 0);
}

}  // namespace
