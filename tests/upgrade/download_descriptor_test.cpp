/*
 * Tests building the 512-byte download descriptor, assembling the image behind it and later
 * exchanging the configuration payload. Modules go by slot into a module_set, and the format is
 * put into word 0 before build_download_descriptor fills in the other words. The result is checked
 * word by word or passed to assemble_download_image, with a buffer sized by download_image_length.
 * Sector counts round down, and a payload's checksum word is its negated 16-bit word sum.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "tests/upgrade/module_fixture.h"
#include "upgrade/download_descriptor.h"

namespace {

using package_tool::kind;
using test_support::parsed_module;

// Modules whose payload is one repeated byte, so each checksum word can be
// worked out on paper: n bytes of b sum to (n / 2) * 0x0101 * b.
struct modules {
    // Owns the parsed modules, because a module_set holds plain pointers. Growing the vector moves
    // the unique_ptrs but not the objects behind them, so pointers handed out earlier stay valid.
    std::vector<std::unique_ptr<parsed_module>> kept;
    firmware_module* make(kind k, u32 bytes, u8 value, u8 overlay_number = 0) {
        package_tool::module_plan s;
        s.type = k;
        s.payload.assign(bytes, value);
        s.overlay_number = overlay_number;
        kept.push_back(std::make_unique<parsed_module>(test_support::parse_plan(s)));
        // EXPECT rather than ASSERT, since a fatal assertion returns without a value and does not
        // compile in a function that returns a pointer.
        EXPECT_EQ(kept.back()->module->error, module_error::none);
        return kept.back()->module.get();
    }
};

// Adds little-endian byte pairs and keeps the low 16 bits: 512 words of 0x0101 come to 0x20200 and
// leave 0x0200, whose negative is the checksum word 0xFE00.
u16 sum_of_words(const u8* bytes, u32 words) {
    u16 s = 0;
    for (u32 i = 0; i < words; ++i) s = static_cast<u16>(s + (bytes[2 * i] | bytes[2 * i + 1] << 8));
    return s;
}

// Words missing from the map must be zero, so a stray write fails too. Word 255 is the negative of
// the sum of the other 255, which brings the total to zero.
void expect_words(const download_descriptor& d, const std::map<int, u16>& expected) {
    for (int w = 0; w < 256; ++w) {
        auto it = expected.find(w);
        EXPECT_EQ(d.words[w], it == expected.end() ? 0 : it->second) << "word " << w;
    }
    EXPECT_EQ(sum_of_words(reinterpret_cast<const u8*>(d.words), 256), 0);
}

// An overlay's number n picks its words, 80 + n for the sectors and 96 + n for the checksum. The
// words before 255 add up to 0x0F1E in 16 bits, and 0x10000 - 0x0F1E is 0xF0E2.
TEST(DownloadDescriptor, FormatZeroFlashAndTwoOverlays) {
    modules m;
    module_set set;
    set.slots[slot_flash] = m.make(kind::flash, 1024, 0x01);
    set.slots[slot_overlay0] = m.make(kind::overlay, 512, 0x03, 0);
    set.slots[slot_overlay0 + 1] = m.make(kind::overlay, 1000, 0x02, 1);
    download_descriptor d{};
    ASSERT_EQ(build_download_descriptor(&d, &set), 0);
    expect_words(d, {{0, 0},
                     {1, 0x00},
                     {32, 2},
                     {48, 0xFE00},  // 512 words of 0x0101
                     {64, 2},
                     {80, 1},
                     {96, 0xFD00},  // 256 words of 0x0303
                     {81, 1},       // 1000 bytes: one whole sector
                     {97, 0x1418},  // 500 words of 0x0202
                     {255, 0xF0E2}});
}

// In format 1 the APP takes words 32 and 48, which flash uses in format 0, and the ROM takes 33
// and 49. Word 64 counts overlays and does not tell their numbers: it is 1 here, although the
// overlay is number 2 and uses words 82 and 98.
TEST(DownloadDescriptor, FormatOneWithRomAndConfigurationAndItsImage) {
    modules m;
    module_set set;
    set.slots[slot_drvcfg] = m.make(kind::drvcfg, 512, 0x05);
    set.slots[slot_overlay0 + 2] = m.make(kind::overlay, 512, 0x03, 2);
    set.slots[slot_app] = m.make(kind::app, 1024, 0x01);
    set.slots[slot_rom] = m.make(kind::rom, 1536, 0x04);
    download_descriptor d{};
    d.words[0] = 1;
    ASSERT_EQ(build_download_descriptor(&d, &set), 0);
    expect_words(d, {{0, 1},
                     {1, 0x42},
                     {32, 2},
                     {48, 0xFE00},
                     {33, 3},
                     {49, 0xF400},  // 768 words of 0x0404
                     {64, 1},
                     {82, 1},
                     {98, 0xFD00},
                     {176, 1},
                     {192, 0xFB00},  // 256 words of 0x0505
                     {255, 0x15B5}});

    ASSERT_EQ(download_image_length(set), 512u + 512 + 512 + 1024 + 1536);
    std::vector<u8> image(download_image_length(set));
    assemble_download_image(d, set, image.data());
    EXPECT_EQ(0, std::memcmp(image.data(), d.words, 512));
    // Slot order: configuration, overlays, APP, ROM.
    const struct {
        u32 at, length;
        u8 value;
        int checksum_word;
    } pieces[] = {{512, 512, 0x05, 192}, {1024, 512, 0x03, 98}, {1536, 1024, 0x01, 48}, {2560, 1536, 0x04, 49}};
    for (const auto& p : pieces) {
        for (u32 i = 0; i < p.length; ++i) ASSERT_EQ(image[p.at + i], p.value) << "byte " << p.at + i;
        EXPECT_EQ(static_cast<u16>(sum_of_words(&image[p.at], p.length / 2) + d.words[p.checksum_word]), 0);
    }
}

// One row per combination: which slots hold which module, and the result
// with the type code it gives.
struct combination {
    const char* what;
    u16 format;
    std::vector<std::pair<int, kind>> slots;
    int result;
    u16 code;
};

TEST(DownloadDescriptor, TypeCodesAndRefusals) {
    const int o = slot_overlay0;
    const combination rows[] = {
        {"flash and overlay", 0, {{slot_flash, kind::flash}, {o, kind::overlay}}, 0, 0x00},
        {"configuration alone, format 0", 0, {{slot_drvcfg, kind::drvcfg}}, 0, 0x40},
        {"configuration alone, format 1", 1, {{slot_drvcfg, kind::drvcfg}}, 0, 0x40},
        {"cert alone", 1, {{slot_cert, kind::cert}}, 0, 0x21},
        {"tables alone", 1, {{slot_cert_tables, kind::cert_tables}}, 0, 0x22},
        {"cert and tables", 1, {{slot_cert, kind::cert}, {slot_cert_tables, kind::cert_tables}}, 0, 0x20},
        {"app, overlays, configuration", 1, {{slot_drvcfg, kind::drvcfg}, {o, kind::overlay}, {slot_app, kind::app}}, 0, 0x41},
        {"app, three overlays, rom", 1, {{o, kind::overlay}, {o + 1, kind::overlay}, {o + 2, kind::overlay}, {slot_app, kind::app}, {slot_rom, kind::rom}}, 0, 0x10},
        {"flash in format 1", 1, {{o, kind::overlay}, {slot_flash, kind::flash}}, 20, 0},
        {"app in format 0", 0, {{o, kind::overlay}, {slot_app, kind::app}}, 21, 0},
        {"rom in format 0", 0, {{slot_rom, kind::rom}}, 22, 0},
        {"app without overlays", 1, {{slot_app, kind::app}}, 23, 0},
        {"cert in format 0", 0, {{slot_cert, kind::cert}}, 23, 0},
        {"empty set", 1, {}, 23, 0},
        {"second cert, short payloads", 1, {{slot_cert, kind::cert}, {slot_cert_tables, kind::cert}}, 3, 0},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        modules m;
        module_set set;
        for (const auto& s : r.slots) {
            // Overlays are numbered by their distance from the first overlay slot, so rows with
            // several of them do not collide on one number.
            u8 number = s.first >= o && s.first < o + 16 ? static_cast<u8>(s.first - o) : 0;
            // 100 bytes are less than a sector, so the accepted rows also show that a sector count
            // of 0 is no reason to refuse a module.
            set.slots[s.first] = m.make(s.second, 100, 0x11, number);
        }
        download_descriptor d{};
        d.words[0] = r.format;
        ASSERT_EQ(build_download_descriptor(&d, &set), r.result);
        if (r.result == 0) {
            EXPECT_EQ(d.words[1], r.code);
            EXPECT_EQ(sum_of_words(reinterpret_cast<const u8*>(d.words), 256), 0);
        }
    }
}

TEST(DownloadDescriptor, RepeatsAndBadOverlayNumbers) {
    modules m;
    // Two overlays numbered 2 with payloads shorter than a sector: the
    // second is refused, although neither leaves a sector count behind.
    module_set twice;
    twice.slots[slot_app] = m.make(kind::app, 1024, 1);
    twice.slots[slot_overlay0] = m.make(kind::overlay, 200, 2, 2);
    twice.slots[slot_overlay0 + 1] = m.make(kind::overlay, 200, 3, 2);
    download_descriptor d{};
    d.words[0] = 1;
    // A module is refused with its slot index plus one, which keeps slot 0 apart from the 0 of
    // success.
    EXPECT_EQ(build_download_descriptor(&d, &twice), slot_overlay0 + 1 + 1);

    // Overlay numbers above 15 have no words: refused by slot, and nothing
    // beyond the descriptor is written.
    for (u8 number : {16, 200, 255}) {
        module_set set;
        set.slots[slot_app] = m.make(kind::app, 1024, 1);
        set.slots[slot_overlay0 + 5] = m.make(kind::overlay, 512, 2, number);
        // The guard catches writes indexed past word 255: 80 + 200 = 280 would land 24 words
        // beyond the descriptor, 96 + 255 = 351 would land 95 beyond. Number 16 gives 80 + 16 =
        // 96, still inside the descriptor, so there the return value has to tell.
        struct {
            download_descriptor d{};
            u8 guard[512];
        } space;
        std::memset(space.guard, 0xA5, sizeof space.guard);
        space.d.words[0] = 1;
        EXPECT_EQ(build_download_descriptor(&space.d, &set), slot_overlay0 + 5 + 1) << int(number);
        for (u8 g : space.guard) ASSERT_EQ(g, 0xA5);
    }

    module_set empty;
    download_descriptor bad{};
    bad.words[0] = 2;
    // An empty set in format 1 answers 23, so the 1 here shows that the format is checked before
    // the contents.
    EXPECT_EQ(build_download_descriptor(&bad, &empty), 1);
    EXPECT_EQ(build_download_descriptor(nullptr, &empty), 1);
    EXPECT_EQ(build_download_descriptor(&bad, nullptr), 1);
}

TEST(DownloadDescriptor, ReplacingTheConfigurationPayload) {
    modules m;
    module_set set;
    set.slots[slot_drvcfg] = m.make(kind::drvcfg, 512, 0x05);
    set.slots[slot_overlay0] = m.make(kind::overlay, 512, 0x03);
    set.slots[slot_app] = m.make(kind::app, 512, 0x01);
    download_descriptor d{};
    d.words[0] = 1;
    ASSERT_EQ(build_download_descriptor(&d, &set), 0);
    std::vector<u8> image(download_image_length(set));
    assemble_download_image(d, set, image.data());

    firmware_module* other = m.make(kind::drvcfg, 512, 0x07);
    ASSERT_TRUE(replace_drvcfg_payload(image.data(), static_cast<u32>(image.size()), *other));
    EXPECT_EQ(image[512], 0x07);
    EXPECT_EQ(image[1023], 0x07);
    EXPECT_EQ(image[1024], 0x03);
    const u16* words = reinterpret_cast<const u16*>(image.data());
    EXPECT_EQ(words[192], 0xF900);  // 256 words of 0x0707
    // Word 192 went from 0xFB00 to 0xF900, so the sum is zero again only if word 255 rose by 0x200
    // in the same call.
    EXPECT_EQ(sum_of_words(image.data(), 256), 0);

    // 4096 bytes exceed even the whole 2048-byte image. A refused replacement must leave both
    // payload and descriptor as they were.
    firmware_module* too_big = m.make(kind::drvcfg, 4096, 0x09);
    std::vector<u8> before = image;
    EXPECT_FALSE(replace_drvcfg_payload(image.data(), static_cast<u32>(image.size()), *too_big));
    EXPECT_EQ(image, before);
}

TEST(DownloadDescriptor, SectorCountLimitOfOneDownload) {
    // The count must fit a 16-bit word. 511 extra bytes are dropped and leave 65535 sectors, while
    // 0x10000 * 512 needs 65536. The last value is 0xFFFFFF sectors, whose low 16 bits are 0xFFFF,
    // so a count narrowed before the comparison would pass.
    EXPECT_TRUE(download_sector_count_fits(0xFFFFull * 512));
    EXPECT_TRUE(download_sector_count_fits(0xFFFFull * 512 + 511));
    EXPECT_FALSE(download_sector_count_fits(0x10000ull * 512));
    EXPECT_FALSE(download_sector_count_fits(0x1FFFFFFFFull));
}

}  // namespace
