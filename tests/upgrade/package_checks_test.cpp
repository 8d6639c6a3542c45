#include <gtest/gtest.h>

#include <cctype>
#include <memory>
#include <string>

#include "tests/upgrade/package_dir.h"
#include "upgrade/package_checks.h"

namespace {

using package_tool::kind;
using test_support::captured_output;
using test_support::module_of;
using test_support::package_dir;

using module_ptr = std::unique_ptr<firmware_module>;

// Describes one checker that takes a prefix and adds its own suffix. The wrong kind is a
// well-formed module, so its refusal can only come from the type test and not from damage.
struct typed_checker {
    const char* suffix;
    kind right;
    kind wrong;
    const char* noun;  // as the checker's texts spell it
    firmware_module* (*check)(const char* prefix, char* revision);
    bool copies_revision;
};

// Drops the revision argument, which check_rom_file does not take, so that the ROM checker fits
// the function pointer shared by the table.
firmware_module* rom_check(const char* prefix, char*) { return check_rom_file(prefix); }

const typed_checker typed_checkers[] = {
    {".fls", kind::flash, kind::app, "Flash", check_flash_file, true},
    {".app", kind::app, kind::flash, "App", check_app_file, true},
    {".sfl", kind::rom, kind::overlay, "ROM", rom_check, false},
};

TEST(PackageChecks, FlashAppAndRomCheckers) {
    for (const auto& c : typed_checkers) {
        SCOPED_TRACE(c.noun);
        package_dir dir;
        const std::string prefix = dir.prefix();
        std::string lower = c.noun;
        // The "Unable to open" text spells the noun in lower case, except for ROM, which stays in
        // capitals.
        if (lower != "ROM") lower[0] = static_cast<char>(std::tolower(lower[0]));

        {   // missing
            captured_output out;
            char revision[16] = "unchanged";
            EXPECT_EQ(c.check(prefix.c_str(), revision), nullptr);
            EXPECT_TRUE(out.saw("Unable to open " + lower + " file")) << out.out;
        }
        {   // damaged
            auto plan = module_of(c.right);
            // Only the checksum is forced to a value that does not match, so the error named must
            // be the checksum and not the format or type.
            plan.checksum = 0x12345;
            dir.write(std::string("fw") + c.suffix, plan);
            captured_output out;
            char revision[16] = "";
            EXPECT_EQ(c.check(prefix.c_str(), revision), nullptr);
            EXPECT_TRUE(out.saw(std::string(c.noun) + " file error: Checksum failure")) << out.out;
        }
        {   // wrong type
            // Replaces the damaged file under the same name. The suffix is still the one the
            // checker looks for, which shows that the type is taken from the contents.
            dir.write(std::string("fw") + c.suffix, module_of(c.wrong));
            captured_output out;
            char revision[16] = "";
            EXPECT_EQ(c.check(prefix.c_str(), revision), nullptr);
            EXPECT_TRUE(out.saw(std::string(c.noun) + " file error: Incorrect type")) << out.out;
        }
        {   // sound, with a blank-padded revision
            auto plan = module_of(c.right);
            // The blanks around the number must be gone from the caller's buffer: " 3.04 " arrives
            // as "3.04".
            plan.revision = " 3.04 ";
            dir.write(std::string("fw") + c.suffix, plan);
            captured_output out;
            char revision[16] = "";
            // The checker hands over ownership, so the pointer is wrapped at once and freed even
            // if a later assertion leaves the test.
            module_ptr m(c.check(prefix.c_str(), revision));
            ASSERT_NE(m, nullptr) << out.out;
            EXPECT_STREQ(revision, c.copies_revision ? "3.04" : "");
            // The carriage return takes the cursor back to the start of the line, so the accepted
            // text is written over what stood there.
            const std::string accepted = std::string("\r") + c.noun + " file checked";
            EXPECT_TRUE(out.saw(accepted)) << out.out;
            EXPECT_EQ(out.out.back(), '\n');  // the last status line stays
        }
    }
}

// An overlay module holding the number its file name gives ("fw.ov3",
// "fw_a.ovl"; "fw.ovl" is overlay 0).
package_tool::module_plan overlay_named(const std::string& file) {
    auto plan = module_of(kind::overlay);
    const std::size_t dot = file.rfind('.');
    const char digit = file.compare(dot, 4, ".ovl") == 0 ? file[dot - 1] : file.back();
    plan.overlay_number = static_cast<u8>(std::isxdigit(static_cast<unsigned char>(digit))
                                              ? std::stoi(std::string(1, digit), nullptr, 16)
                                              : 0);
    return plan;
}

TEST(PackageChecks, OverlaySchemes) {
    struct scheme_case {
        const char* what;
        std::vector<const char*> files;
        std::vector<int> found;  // numbers asked for 0 to 15 that are found, in order, then one missing
    };
    const scheme_case cases[] = {
        {"ov digits", {"fw.ov0", "fw.ov1", "fw.ov2"}, {0, 1, 2}},
        {"ovl, then nothing numbered", {"fw.ovl", "fw.ov1"}, {0}},
        {"underscore, gap at one", {"fw_0.ovl", "fw_a.ovl"}, {0}},
        {"ov digits up to f", {"fw.ov0", "fw.ov1", "fw.ov2", "fw.ov3", "fw.ov4", "fw.ov5", "fw.ov6", "fw.ov7",
                               "fw.ov8", "fw.ov9", "fw.ova", "fw.ovb", "fw.ovc", "fw.ovd", "fw.ove", "fw.ovf"},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
        {"underscore up to c", {"fw_0.ovl", "fw_1.ovl", "fw_2.ovl", "fw_3.ovl", "fw_4.ovl", "fw_5.ovl", "fw_6.ovl",
                                "fw_7.ovl", "fw_8.ovl", "fw_9.ovl", "fw_a.ovl", "fw_b.ovl", "fw_c.ovl"},
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        package_dir dir;
        for (const char* f : c.files) dir.write(f, overlay_named(f));
        captured_output out;
        int scheme = -1;
        int n = 0;
        for (; n < 16; ++n) {
            overlay_result result;
            module_ptr m(check_overlay_file(dir.prefix().c_str(), n, &scheme, &result));
            if (!m) {
                EXPECT_EQ(result, overlay_result::missing) << n;
                break;
            }
            EXPECT_EQ(result, overlay_result::found);
        }
        EXPECT_EQ(n, static_cast<int>(c.found.size()));
    }

    // The underscore scheme's letters name overlays 10 to 15 directly.
    package_dir dir;
    dir.write("fw_0.ovl", overlay_named("fw_0.ovl"));
    dir.write("fw_a.ovl", overlay_named("fw_a.ovl"));
    captured_output out;
    int scheme = -1;
    module_ptr base(check_overlay_file(dir.prefix().c_str(), 0, &scheme));
    EXPECT_EQ(scheme, overlay_scheme_underscore);
    module_ptr ten(check_overlay_file(dir.prefix().c_str(), 10, &scheme));
    EXPECT_NE(ten, nullptr);
}

TEST(PackageChecks, OverlayMissingDamagedAndWrongType) {
    package_dir dir;
    {
        captured_output out;
        int scheme = -1;
        overlay_result result;
        EXPECT_EQ(check_overlay_file(dir.prefix().c_str(), 0, &scheme, &result), nullptr);
        EXPECT_EQ(result, overlay_result::missing);
        EXPECT_TRUE(out.saw("Checking overlay file (ov0)...")) << out.out;
        EXPECT_TRUE(out.saw("Checking overlay file (_0.ovl)...")) << out.out;
        EXPECT_TRUE(out.saw("Base overlay file not found (ovl or ov0).")) << out.out;
        EXPECT_NE(out.out.back(), '\n');
    }
    dir.write("fw.ov0", module_of(kind::overlay));
    auto damaged = module_of(kind::overlay);
    damaged.truncate = 30;
    dir.write("fw.ov1", damaged);
    dir.write("fw.ov2", module_of(kind::flash));
    auto misnumbered = module_of(kind::overlay);
    misnumbered.overlay_number = 4;
    dir.write("fw.ov3", misnumbered);
    captured_output out;
    int scheme = -1;
    module_ptr base(check_overlay_file(dir.prefix().c_str(), 0, &scheme));
    ASSERT_NE(base, nullptr);
    overlay_result result;
    EXPECT_EQ(check_overlay_file(dir.prefix().c_str(), 1, &scheme, &result), nullptr);
    EXPECT_EQ(result, overlay_result::damaged);
    EXPECT_TRUE(out.saw("Overlay file error: Unsupported format")) << out.out;
    EXPECT_EQ(check_overlay_file(dir.prefix().c_str(), 2, &scheme, &result), nullptr);
    EXPECT_EQ(result, overlay_result::damaged);
    EXPECT_TRUE(out.saw("Overlay file error: Incorrect type")) << out.out;
    // The image would place it as overlay 3 while its descriptor words say 4.
    EXPECT_EQ(check_overlay_file(dir.prefix().c_str(), 3, &scheme, &result), nullptr);
    EXPECT_EQ(result, overlay_result::damaged);
    EXPECT_TRUE(out.saw("fw.ov3 holds overlay 4, not 3")) << out.out;
}

// A list is accepted or refused as a whole: one bad name gives a null result even when the other
// files are sound.
TEST(PackageChecks, CongenLists) {
    package_dir dir;
    for (const char* n : {"a.cfg", "b.cfg", "c.cfg"}) {
        auto plan = module_of(kind::drvcfg);
        // Each module carries its own file name as configuration name, which lets the order of the
        // returned list be checked.
        plan.config_name = n;
        dir.write(n, plan);
    }
    dir.write("f.cfg", module_of(kind::flash));
    const std::string a = dir / "a.cfg", b = dir / "b.cfg", c = dir / "c.cfg", f = dir / "f.cfg";

    struct list_case {
        std::string list;
        int modules;  // -1: refused
        const char* seen;
    };
    // One leading comma is tolerated, so "," followed by a.cfg gives one module, but an empty name
    // in the middle, at the end or in an empty list is refused. The slash binds tighter than the
    // plus, so dir / "none.cfg" is a full path before it is joined to the list. The two long rows
    // hit separate limits: one on the whole list, one on a single name.
    const list_case cases[] = {
        {a + "," + b + "," + c, 3, "Congen file checked"},
        {"," + a, 1, "Congen file checked"},
        {a + "," + f + "," + c, -1, "Congen file error: Incorrect type"},
        {a + "," + dir / "none.cfg", -1, "Unable to open congen file "},
        {a + ",," + b, -1, "empty name"},
        {a + ",", -1, "empty name"},
        {"", -1, "empty name"},
        {std::string(2048, 'x'), -1, "too long"},
        {a + "," + std::string(300, 'y'), -1, "File name too long"},
    };
    for (const auto& lc : cases) {
        // Keeps the trace short for the row with 2048 characters.
        SCOPED_TRACE(lc.list.substr(0, 120));
        captured_output out;
        firmware_module** list = check_congen_files(lc.list.c_str());
        EXPECT_TRUE(out.saw(lc.seen)) << out.out;
        if (lc.modules < 0) {
            EXPECT_EQ(list, nullptr);
            continue;
        }
        ASSERT_NE(list, nullptr);
        for (int i = 0; i < lc.modules; ++i) {
            ASSERT_NE(list[i], nullptr);
            EXPECT_EQ(list[i]->module_type, module_type::drvcfg);
        }
        // The list carries no count; a null pointer after the last module marks its end, so three
        // files need four entries.
        EXPECT_EQ(list[lc.modules], nullptr);
        if (lc.modules == 3) {
            EXPECT_STREQ(list[1]->config_name, "b.cfg");
        }
        // The array and its modules were allocated by the checker, so they are given back through
        // its matching function and not with delete.
        release_config_list(list);
    }
}

// One call takes an output pointer for each type and fills only the one that matches the module
// found in the file.
TEST(PackageChecks, SingleFileGoesToTheSlotOfItsType) {
    struct single_case {
        kind k;
        int slot;  // index into the slots below; 6 = the configuration list
        const char* accepted;
    };
    const single_case cases[] = {
        {kind::flash, 0, "Flash file checked"},    {kind::overlay, 1, "Overlay file checked"},
        {kind::cert, 2, "Cert file checked"},      {kind::cert_tables, 3, "Cert tables file checked"},
        {kind::app, 4, "App file checked"},        {kind::rom, 5, "ROM file checked"},
        {kind::drvcfg, 6, "Congen file checked"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.accepted);
        package_dir dir;
        auto plan = module_of(c.k);
        // All kinds get the same padded revision, which shows that only a flash module copies it
        // to the caller's buffer.
        plan.revision = " 3.21 ";
        // A lone overlay does not have to be the base, so a number other than 0 must still be
        // accepted.
        plan.overlay_number = 9;
        dir.write("one.bin", plan);
        captured_output out;
        char revision[16] = "";
        firmware_module* slots[6] = {};
        firmware_module** list = nullptr;
        // Mind the argument order: the configuration list stands between the app and ROM slots, so
        // &slots[5] comes last. The return value is 1 for an accepted file and 0 for a refused
        // one.
        ASSERT_EQ(check_single_file((dir / "one.bin").c_str(), revision, &slots[0], &slots[1], &slots[2], &slots[3],
                                    &slots[4], &list, &slots[5]),
                  1);
        EXPECT_TRUE(out.saw(c.accepted)) << out.out;
        // Checks the empty slots as well as the filled one. For a configuration file the slot is
        // 6, outside the array, so all six must stay null.
        for (int i = 0; i < 6; ++i) EXPECT_EQ(slots[i] != nullptr, i == c.slot) << "slot " << i;
        EXPECT_EQ(list != nullptr, c.slot == 6);
        if (list) {
            EXPECT_EQ(list[1], nullptr);
        }
        EXPECT_STREQ(revision, c.k == kind::flash ? "3.21" : "");
        // Deleting the null slots has no effect, so the loop needs no test for which one was
        // filled.
        for (auto* m : slots) delete m;
        release_config_list(list);
    }

    package_dir dir;
    auto unknown = module_of(kind::flash);
    // Overrides the type text in an otherwise sound flash module, so the parser meets a type it
    // does not know.
    unknown.type_name = "Boot Module";
    dir.write("unknown.bin", unknown);
    const struct {
        std::string name;
        const char* seen;
    } refusals[] = {
        {dir / "none.bin", "Unable to open file"},
        {dir / "unknown.bin", "File error: Unsupported type"},
        {std::string(300, 'z'), "File name too long"},
    };
    for (const auto& r : refusals) {
        captured_output out;
        char revision[16] = "";
        firmware_module* slots[6] = {};
        firmware_module** list = nullptr;
        EXPECT_EQ(check_single_file(r.name.c_str(), revision, &slots[0], &slots[1], &slots[2], &slots[3], &slots[4],
                                    &list, &slots[5]),
                  0);
        EXPECT_TRUE(out.saw(r.seen)) << out.out;
    }
}

// Tests both sides of the limit: a prefix of max_prefix_length characters is still used, one
// character more is refused before any file is opened.
TEST(PackageChecks, PrefixesThatDoNotFitTheNameBuffer) {
    captured_output out;
    const std::string longest(max_prefix_length, 'p');
    const std::string too_long(max_prefix_length + 1, 'p');
    char revision[16] = "";
    int scheme = -1;
    overlay_result result;
    EXPECT_EQ(check_flash_file(too_long.c_str(), revision), nullptr);
    EXPECT_TRUE(out.saw("File name too long"));
    EXPECT_EQ(check_overlay_file(too_long.c_str(), 0, &scheme, &result), nullptr);
    EXPECT_EQ(result, overlay_result::damaged);  // refused, not taken for a missing file
    // Drops the earlier messages so that they cannot satisfy the next check.
    out.out.clear();
    // The longest permitted prefix gets as far as opening the file. The complaint is then about
    // opening it and not about its length.
    EXPECT_EQ(check_app_file(longest.c_str(), revision), nullptr);
    EXPECT_TRUE(out.saw("Unable to open app file")) << out.out;
}

// Values 0 to 15 return 0 and store a lower case digit, for example 10 gives "a". Values outside
// that range return 1 and leave the target as it was, which the "?" makes visible.
TEST(PackageChecks, HexDigit) {
    const char expected[] = "0123456789abcdef";
    for (int v = 0; v < 16; ++v) {
        char c = '?';
        EXPECT_EQ(hex_digit(v, &c), 0);
        EXPECT_EQ(c, expected[v]);
    }
    for (int v : {-1, 16, 255}) {
        char c = '?';
        EXPECT_EQ(hex_digit(v, &c), 1);
        EXPECT_EQ(c, '?');
    }
}

}  // namespace
