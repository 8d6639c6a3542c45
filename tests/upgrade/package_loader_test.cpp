#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/upgrade/package_dir.h"
#include "upgrade/package_loader.h"

namespace {

using package_tool::kind;
using test_support::captured_output;
using test_support::module_of;
using test_support::package_dir;

struct run {
    int result;
    std::string out;
};

// The request only borrows the prefix text, which lives until the call is over. The adjust hook is
// a plain function pointer, so the lambdas passed to it cannot capture anything; a request that
// needs a local value has to be built by hand.
run prepare(const package_dir& dir, s32 family, firmware_package& p,
            void (*adjust)(package_request&) = nullptr, const std::string& file = "fw") {
    const std::string prefix = dir / file;
    package_request r;
    r.family = find_family_row(family);
    EXPECT_NE(r.family, nullptr);
    r.file = prefix.c_str();
    if (adjust) adjust(r);
    captured_output out;
    int result = prepare_firmware_package(r, &p);
    return {result, out.out};
}

// Reads 16-bit word number w, low byte first: word 64 lies in bytes 128 and 129, and the bytes
// 0x34, 0x12 give 0x1234.
u16 word(const firmware_package& p, int w) { return static_cast<u16>(p.download_image[2 * w] | p.download_image[2 * w + 1] << 8); }

// Checks that the payloads lie back to back in the given order, starting after the descriptor. For
// overlays of 512, 1024 and 1536 bytes and an app of 2048, the position runs from 512 to 5632,
// which must be the image length.
void expect_image_is(const firmware_package& p, const std::vector<std::vector<u8>>& payloads) {
    u32 at = 512;
    for (const auto& payload : payloads) {
        // Guards the comparison below against reading past the image. A failure here leaves this
        // helper only, not the test that called it.
        ASSERT_LE(at + payload.size(), p.image_length);
        EXPECT_EQ(0, std::memcmp(p.download_image + at, payload.data(), payload.size())) << "at " << at;
        at += static_cast<u32>(payload.size());
    }
    // Equality also rules out stray bytes after the last payload.
    EXPECT_EQ(at, p.image_length);
    u16 sum = 0;
    // The 256 words are the 512 bytes of the descriptor. Their sum wraps at 16 bits and must come
    // to 0, so a change to one word has to be balanced by another.
    for (int w = 0; w < 256; ++w) sum = static_cast<u16>(sum + word(p, w));
    EXPECT_EQ(sum, 0);
}

TEST(PackageLoader, ApplicationFamilyBuildsItsImage) {
    package_dir dir;
    auto app = module_of(kind::app, 2048, 1);
    app.revision = "4.01";
    dir.write("fw.app", app);
    std::vector<package_tool::module_plan> overlays;
    for (int n = 0; n < 3; ++n) {
        overlays.push_back(module_of(kind::overlay, 512 * (n + 1), 10 + n));
        overlays.back().overlay_number = static_cast<u8>(n);
        dir.write("fw.ov" + std::to_string(n), overlays.back());
    }
    firmware_package p;
    run r = prepare(dir, 8, p);
    ASSERT_EQ(r.result, 0) << r.out;
    EXPECT_NE(r.out.find("3 overlay files found."), std::string::npos) << r.out;
    EXPECT_STREQ(p.revision, "4.01");
    ASSERT_NE(p.download_image, nullptr);
    EXPECT_EQ(word(p, 0), 1);
    EXPECT_EQ(word(p, 1), 0x00);
    EXPECT_EQ(word(p, 64), 3);
    EXPECT_EQ(word(p, 32), 4);
    EXPECT_EQ(word(p, 82), 3);
    expect_image_is(p, {overlays[0].payload, overlays[1].payload, overlays[2].payload, app.payload});
    // Every drive gets this image, so the module files are given back; what
    // the checks read from their headers stays.
    for (const firmware_module* m : {p.app, p.overlays[0], p.overlays[1], p.overlays[2]}) {
        ASSERT_NE(m, nullptr);
        EXPECT_EQ(m->image, nullptr);
        EXPECT_EQ(m->payload, nullptr);
    }
    EXPECT_EQ(p.app->payload_length, app.payload.size());

    // With -r the ROM image joins, last in the image.
    auto rom = module_of(kind::rom, 1024, 5);
    dir.write("fw.sfl", rom);
    firmware_package with_rom;
    r = prepare(dir, 8, with_rom, [](package_request& q) { q.rom = true; });
    ASSERT_EQ(r.result, 0) << r.out;
    EXPECT_EQ(word(with_rom, 1), 0x10);
    expect_image_is(with_rom, {overlays[0].payload, overlays[1].payload, overlays[2].payload, app.payload, rom.payload});
}

// Every refusal must return 3, name its cause and leave no download image in the package.
TEST(PackageLoader, FailuresOfTheApplicationPath) {
    struct fail_case {
        const char* what;
        std::vector<std::pair<const char*, kind>> files;
        bool damaged_ov1;
        bool rom;
        const char* seen;
    };
    const fail_case cases[] = {
        {"no app", {{"fw.ov0", kind::overlay}}, false, false, "Unable to open app file"},
        {"no overlay", {{"fw.app", kind::app}}, false, false, "Base overlay file not found"},
        {"rom asked, none there", {{"fw.app", kind::app}, {"fw.ov0", kind::overlay}}, false, true, "Unable to open ROM file"},
        // A damaged overlay is not the end of the list: the package fails.
        {"damaged second overlay", {{"fw.app", kind::app}, {"fw.ov0", kind::overlay}, {"fw.ov2", kind::overlay}}, true, false,
         "Overlay file error: Checksum failure"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        package_dir dir;
        for (const auto& f : c.files) dir.write(f.first, module_of(f.second));
        if (c.damaged_ov1) {
            // Damages overlay 1 while overlays 0 and 2 are sound. If damage were taken for a
            // missing file, the search would end after overlay 0 and a package with a single
            // overlay would be accepted.
            auto bad = module_of(kind::overlay);
            bad.checksum = 1;
            dir.write("fw.ov1", bad);
        }
        firmware_package p;
        run r = c.rom ? prepare(dir, 8, p, [](package_request& q) { q.rom = true; }) : prepare(dir, 8, p);
        EXPECT_EQ(r.result, 3);
        EXPECT_NE(r.out.find(c.seen), std::string::npos) << r.out;
        EXPECT_EQ(p.download_image, nullptr);
    }
}

// The lowest revision accepted for family 1 is 3.05: 2.99 and 3.04 give 3, while 3.05, 3.05A and
// 3.10 pass. Blanks around the number make no difference, and skip_family_rules lets 3.04 through.
TEST(PackageLoader, FamilyOneRevisionFloor) {
    struct floor_case {
        const char* revision;
        bool skip_rules;
        int expected;
    };
    const floor_case cases[] = {
        {"3.04", false, 3}, {" 3.04 ", false, 3}, {"2.99", false, 3}, {"3.05", false, 0},
        {"3.10", false, 0}, {"3.04", true, 0},    {"3.05A", false, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.revision);
        package_dir dir;
        auto flash = module_of(kind::flash);
        flash.revision = c.revision;
        auto overlay = module_of(kind::overlay);
        // The overlay names the same flash revision as the flash file, so a compatibility mismatch
        // cannot disturb the result.
        overlay.flash_revision = c.revision;
        dir.write("fw.fls", flash);
        dir.write("fw.ov0", overlay);
        firmware_package p;
        run r = c.skip_rules ? prepare(dir, 1, p, [](package_request& q) { q.skip_family_rules = true; })
                             : prepare(dir, 1, p);
        EXPECT_EQ(r.result, c.expected) << r.out;
        // The message must appear with a refusal and must be absent otherwise.
        EXPECT_EQ(r.out.find("Firmware revision check error\n") != std::string::npos, c.expected == 3);
        EXPECT_EQ(p.download_image, nullptr);  // family 1 sends over the serial console
    }
}

// An overlay is kept only if both its flash id and its flash revision match the flash image. The
// revision has to match in full, so 3.10A does not go with 3.10.
TEST(PackageLoader, OverlayCompatibilityWithTheFlashImage) {
    struct compat_case {
        u16 overlay_flash_id;
        const char* overlay_revision;
        bool kept;
    };
    const compat_case cases[] = {
        {0x1234, "3.10", true},
        {0x1235, "3.10", false},
        {0x1234, "3.11", false},
        {0x1234, "3.10A", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.overlay_revision);
        package_dir dir;
        auto flash = module_of(kind::flash);
        flash.revision = "3.10";
        flash.flash_id = 0x1234;
        auto overlay = module_of(kind::overlay);
        overlay.flash_revision = c.overlay_revision;
        overlay.flash_id = c.overlay_flash_id;
        dir.write("fw.fls", flash);
        dir.write("fw.ov0", overlay);
        firmware_package p;
        run r = prepare(dir, 2, p);
        // A mismatch is no failure: the overlay is dropped with a message, and the flash image
        // goes on alone with result 0.
        EXPECT_EQ(r.result, 0) << r.out;
        EXPECT_EQ(p.overlays[0] != nullptr, c.kept);
        EXPECT_EQ(r.out.find("Overlay compatibility error") != std::string::npos, !c.kept);
        EXPECT_NE(p.flash, nullptr);
    }
}

TEST(PackageLoader, SerialFamiliesThatSendOneImage) {
    package_dir dir;
    auto flash = module_of(kind::flash, 1024, 3);
    auto overlay = module_of(kind::overlay, 512, 4);
    dir.write("fw.fls", flash);
    dir.write("fw.ov0", overlay);
    for (s32 family : {5, 7}) {
        firmware_package p;
        run r = prepare(dir, family, p);
        ASSERT_EQ(r.result, 0) << r.out;
        ASSERT_NE(p.download_image, nullptr);
        EXPECT_EQ(word(p, 0), 0);  // descriptor format 0
        EXPECT_EQ(word(p, 32), 2);
        // The overlay comes before the flash image, just as overlays precede the app in the
        // application family.
        expect_image_is(p, {overlay.payload, flash.payload});
    }
    // With -s the single file goes alone and no image is built.
    firmware_package single;
    // With single set, the file is taken as a complete name, so the suffix has to be part of it.
    run r = prepare(dir, 5, single, [](package_request& q) { q.single = true; }, "fw.fls");
    EXPECT_EQ(r.result, 0) << r.out;
    EXPECT_NE(single.flash, nullptr);
    EXPECT_EQ(single.download_image, nullptr);
}

// The folder is empty, so a result of 0 shows that neither request looks for module files. Family
// 8 normally needs an app and an overlay; the binary option is what lifts that.
TEST(PackageLoader, RunsWithoutModuleFiles) {
    package_dir dir;  // empty: any check would fail
    firmware_package report_only;
    EXPECT_EQ(prepare(dir, 6, report_only).result, 0);
    firmware_package binary;
    EXPECT_EQ(prepare(dir, 8, binary, [](package_request& q) { q.binary = true; }).result, 0);
    EXPECT_EQ(binary.download_image, nullptr);
}

// On the application path an overlay cannot go alone, but a certificate or a list of configuration
// files can.
TEST(PackageLoader, SingleAndListedFilesOnTheApplicationPath) {
    package_dir dir;
    dir.write("one.ovl", module_of(kind::overlay));
    firmware_package overlay_alone;
    run r = prepare(dir, 8, overlay_alone, [](package_request& q) { q.single = true; }, "one.ovl");
    EXPECT_EQ(r.result, 3);
    EXPECT_NE(r.out.find("Unsupported file combination\n"), std::string::npos) << r.out;

    auto cert = module_of(kind::cert, 512, 9);
    dir.write("one.crt", cert);
    firmware_package cert_alone;
    r = prepare(dir, 8, cert_alone, [](package_request& q) { q.single = true; }, "one.crt");
    ASSERT_EQ(r.result, 0) << r.out;
    EXPECT_EQ(word(cert_alone, 1), 0x21);
    expect_image_is(cert_alone, {cert.payload});

    // Different seeds give different payloads, so the image check can tell which of the two files
    // was used.
    auto a = module_of(kind::drvcfg, 512, 1), b = module_of(kind::drvcfg, 512, 2);
    dir.write("a.cfg", a);
    dir.write("b.cfg", b);
    firmware_package listed;
    const std::string list = (dir / "a.cfg") + "," + (dir / "b.cfg");
    // Built by hand because the list text is a local value, which the adjust hook of prepare could
    // not reach.
    package_request q;
    q.family = find_family_row(8);
    q.congen = true;
    q.file = list.c_str();
    captured_output out;
    ASSERT_EQ(prepare_firmware_package(q, &listed), 0) << out.out;
    EXPECT_EQ(word(listed, 1), 0x40);
    ASSERT_NE(listed.config_list, nullptr);
    // Both files stay in the list, although only the first has a place in the image.
    EXPECT_NE(listed.config_list[1], nullptr);
    EXPECT_EQ(listed.config_list[2], nullptr);
    expect_image_is(listed, {a.payload});  // the first of the list goes in the image
}

TEST(PackageLoader, ImageBeyondOneDownloadCommandIsRefused) {
    package_dir dir;
    // Each module file fits one download; together with the descriptor
    // they do not.
    dir.write("fw.app", module_of(kind::app, 0xFFFF * 512 - 2048, 1));
    dir.write("fw.ov0", module_of(kind::overlay, 2048, 2));
    firmware_package p;
    run r = prepare(dir, 8, p);
    EXPECT_EQ(r.result, 3);
    EXPECT_NE(r.out.find("Firmware image too large for one download"), std::string::npos) << r.out.substr(0, 400);
    EXPECT_EQ(p.download_image, nullptr);
}

}  // namespace
