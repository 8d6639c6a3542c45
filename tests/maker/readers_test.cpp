// The interface probe and the readers of the vendor identity, on a scripted
// drive whose reply pages are made from readable fields.  The expected texts
// are worked out by hand from the page layouts.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "tests/maker/scripted_vk.h"

namespace {

// A maker's drive by its model text, so that the full firmware string's own
// recognition passes.
identify_fields maker_fields(u8 vendor_byte = 0) {
    // The vendor byte lands in the high byte of IDENTIFY word 137, where
    // IdentifyOfTheProbeRefillsTheModel reads it back.
    identify_fields f = maker_drive_fields();
    f.vendor_byte = vendor_byte;
    return f;
}

// Kind identify_pages: both vendor identity reads fail, so does IDENTIFY.
void make_pages_drive(scripted_vk& d) {
    // load() fills the drive's model directly, without a command, so the model is complete even
    // though the IDENTIFY of the probe then fails. Keyed pages go by their own names and are still
    // answered from replies.
    d.load(maker_fields());
    d.errors = {"c1", "c0", "identify"};
}

// Kind identify_pages_p: both reads fail, IDENTIFY answers with the 'P' byte.
void make_p_drive(scripted_vk& d) {
    // Leaving "identify" out of the errors lets the third command of the probe complete and
    // deliver the 'P'.
    d.load(maker_fields('P'));
    d.errors = {"c1", "c0"};
}

// The '#' filling shows up in the result if the terminator is missing. The default capacity of 600
// leaves room for the longest designation used here, 515 characters.
std::string qualifier(scripted_vk& d, std::size_t capacity = 600) {
    std::string out(capacity, '#');
    char* r = d.firmware_qualifier(&out[0], capacity);
    EXPECT_EQ(r, &out[0]);
    return std::string(out.c_str());
}

const char* const no_answer = "(null)";

// Turning null into a visible text lets one expected column tell "no answer" from an empty answer.
std::string answer(char* r) { return r ? std::string(r) : no_answer; }

TEST(VendorProbe, KindsFromTheDrivesAnswers) {
    // The probe column gives the order of commands: 0xC1, then 0xC0, then IDENTIFY, ending at the
    // first one that completes. The vendor byte matters only once both vendor reads have failed.
    struct row {
        const char* name;
        std::set<std::string> errors;
        u8 vendor_byte;
        vendor_interface_kind kind;
        std::vector<std::string> probe;
    } rows[] = {
        {"completes 0xC1", {}, 'P', vendor_interface_kind::read_c1, {"c1"}},
        {"fails 0xC1, completes 0xC0", {"c1"}, 0, vendor_interface_kind::read_c0, {"c1", "c0"}},
        {"fails both, IDENTIFY with P", {"c1", "c0"}, 'P', vendor_interface_kind::identify_pages_p,
         {"c1", "c0", "identify"}},
        {"fails both, IDENTIFY without P", {"c1", "c0"}, 'Q', vendor_interface_kind::identify_pages,
         {"c1", "c0", "identify"}},
        {"fails all three although the model shows P", {"c1", "c0", "identify"}, 'P',
         vendor_interface_kind::identify_pages, {"c1", "c0", "identify"}},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scripted_vk d;
        identify_fields f = maker_fields(r.vendor_byte);
        d.identify = make_identify_image(f);  // what IDENTIFY answers
        // The model gets the row's vendor byte without a command. In the last row it therefore
        // shows 'P' while IDENTIFY fails, which proves that the kind follows the probe's answer
        // and not the model.
        d.take_identify();
        // Replies may stand beside errors of the same name, because issue() checks the errors
        // first.
        d.replies["c1"] = d.replies["c0"] = make_page({});
        d.errors = r.errors;
        bool pages = r.kind == vendor_interface_kind::identify_pages || r.kind == vendor_interface_kind::identify_pages_p;
        EXPECT_EQ(d.uses_identify_pages(), pages);
        EXPECT_EQ(d.get_interface_kind(), r.kind);
        EXPECT_EQ(d.sent, r.probe);
        // The kind stays: later calls send nothing more.
        EXPECT_EQ(d.uses_vendor_reads(), !pages);
        EXPECT_EQ(d.has_p_signature(), r.kind == vendor_interface_kind::identify_pages_p);
        EXPECT_EQ(d.sent, r.probe);
    }
}

TEST(VendorProbe, IdentifyOfTheProbeRefillsTheModel) {
    scripted_vk d;
    d.load(maker_fields(0));
    d.errors = {"c1", "c0"};
    identify_fields now = maker_fields('P');
    // take_identify() is deliberately not called, so the model still holds 0 and the 'P' can reach
    // it only through the IDENTIFY sent by the probe.
    d.identify = make_identify_image(now);  // the drive now shows the vendor byte
    EXPECT_TRUE(d.has_p_signature());
    EXPECT_EQ(d.identify_data()[137] >> 8, 'P');
}

TEST(VendorProbe, ARefusedProbeKeepsNoneAndProbesAgain) {
    const char* refusals[] = {"c1", "c0", "identify"};
    for (const char* refused : refusals) {
        SCOPED_TRACE(refused);
        scripted_vk d;
        d.load(maker_fields('P'));
        d.errors = {"c1", "c0"};
        // The request moves from failing to refused. For "identify" there is nothing to erase, as
        // it was not among the errors.
        d.errors.erase(refused);
        d.refused = {refused};
        EXPECT_FALSE(d.uses_identify_pages());
        // A command that was not issued says nothing about the drive, so no kind may be settled
        // from it, unlike a command that ended with ERR.
        EXPECT_EQ(d.get_interface_kind(), vendor_interface_kind::none);
        // Counted after get_interface_kind(), so the doubling below also proves that this getter
        // sends nothing: a probe of its own would put two rounds into first and bring the total to
        // three, not four.
        std::size_t first = d.sent.size();
        EXPECT_FALSE(d.uses_identify_pages());
        EXPECT_EQ(d.sent.size(), 2 * first) << "the second call probes again";
    }
}

TEST(VendorProbe, ReadC0DriveReadsItsDesignationWithC0) {
    scripted_vk d;
    d.load(maker_fields());
    d.errors = {"c1"};
    // The two leading blanks make bytes 30 and 31 nonzero, which selects the 13-character layout.
    // Trimming and joining runs of blanks then gives "QX 17 B".
    vk_page reply = make_page({{30, "  QX 17  B  "}});
    d.replies["c0"] = reply;
    EXPECT_EQ(qualifier(d), "QX 17 B");
    // The first c0 belongs to the probe and the second fetches the designation; the probe's page
    // is not reused.
    EXPECT_EQ(d.sent, (std::vector<std::string>{"c1", "c0", "c0"}));
}

TEST(Designation, VendorReadLayouts) {
    // The long layout takes 13 characters before it trims: " VK-1234   RE" is cut out of the third
    // reply and becomes "VK-1234 RE". The short layout stops after three, so the Z of "KQ7Z" is
    // dropped.
    struct row {
        const char* name;
        vk_page reply;
        std::string expected;
    } rows[] = {
        {"word 30-31 zero: 3 characters at 25", make_page({{25, "KQ7Z"}}), "KQ7"},
        {"short form ends at a zero byte", make_page({{25, "K"}}), "K"},
        {"word 30-31 set: 13 characters at 30, trimmed", make_page({{30, " VK-1234   REVISION"}}), "VK-1234 RE"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        // A fresh drive for each row, because the interface kind stays once it has been found.
        scripted_vk d;
        d.load(maker_fields());
        d.replies["c1"] = r.reply;
        EXPECT_EQ(qualifier(d), r.expected);
    }
    // A zero page reads as the empty short form.
    scripted_vk d;
    d.load(maker_fields());
    d.replies["c1"] = make_page({});
    EXPECT_EQ(qualifier(d), "");
}

TEST(Designation, KeyedPageLayouts) {
    // The suffix is a dot and the two bytes of word 133, high byte first: 0x5859 gives ".XY". Two
    // blanks drop the dot as well, while a zero high byte ends the text right after it. A failed
    // page or layout byte 3 loses the page text but keeps the suffix.
    struct row {
        const char* name;
        vk_page page0;
        bool page0_fails;
        u16 word133;
        std::string expected;
    } rows[] = {
        {"text with a blank, byte 32 zero", make_page({{0, "AB 12"}}), false, 0x5859, "AB12.XY"},
        {"word 133 two blanks", make_page({{0, "AB 12"}}), false, 0x2020, "AB12"},
        {"page 0 fails", make_page({{0, "AB 12"}}), true, 0x5859, ".XY"},
        {"layout byte 3", make_page({{0, "AB 12"}, {32, "\x03"}}), false, 0x5859, ".XY"},
        {"layout byte 2", make_page({{0, "  A  B 12 "}, {32, "\x02"}}), false, 0x5859, "AB12.XY"},
        {"word 133 high byte zero", make_page({{0, "AB"}}), false, 0x0059, "AB."},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scripted_vk d;
        make_pages_drive(d);
        d.set_word(133, r.word133);
        d.replies["page0"] = r.page0;
        // Without a reply the scripted drive ends the command with ERR.
        if (r.page0_fails) d.replies.erase("page0");
        EXPECT_EQ(qualifier(d), r.expected);
    }
}

TEST(Designation, NoPageMarkerTakesTheKeyedVendorRead) {
    scripted_vk d;
    make_pages_drive(d);
    d.set_word(133, 0x2020);
    vk_page marker = make_page({{0, "ZZ"}});
    // The marker word overwrites the "ZZ". Page 0 still completes, so it is the marker and not an
    // error that leads to the keyed vendor read.
    put_word(marker, 0, 0x0C5A);
    d.replies["page0"] = marker;
    d.replies["vread0"] = make_page({{0, "VR 9"}});
    EXPECT_EQ(qualifier(d), "VR9");
    // Both carrying the marker: no text.
    d.replies["vread0"] = marker;
    // The earlier "VR9" must not come back, so the pages have to be read again on each call.
    EXPECT_EQ(qualifier(d), "");
}

TEST(Designation, PSignaturePage11) {
    scripted_vk d;
    make_p_drive(d);
    // On this kind the suffix comes from byte 464 of the same page, is joined with a colon, and
    // single blanks survive, unlike in the keyed page 0 text.
    d.replies["page11"] = make_page({{0, "KRP4 FW"}, {464, "Q1 Z"}});
    EXPECT_EQ(qualifier(d), "KRP4 FW:Q1 Z");
    // The page text is cut to 35 characters before the suffix.
    d.replies["page11"] = make_page({{0, std::string(60, 'T')}, {464, "S2"}});
    EXPECT_EQ(qualifier(d), std::string(35, 'T') + ":S2");
    d.replies.erase("page11");
    EXPECT_EQ(qualifier(d), "");
}

TEST(Designation, TextsAreCutToTheCallersBuffer) {
    // A page 0 of 512 characters without a terminator (its layout byte 32
    // part of the text) gives a designation of 515 characters; a 100-byte
    // buffer gets the first 99 and a terminator.
    scripted_vk d;
    make_pages_drive(d);
    d.set_word(133, 0x5859);
    // 32 + 1 + 479 makes 512 characters, with the 2 landing exactly on byte 32. A 'D' there would
    // not be one of the layout values that give a text. Adding ".XY" makes 515.
    std::string full = std::string(32, 'D') + "\x02" + std::string(479, 'D');
    d.replies["page0"] = make_page({{0, full}});
    EXPECT_EQ(qualifier(d), full + ".XY");
    char small[100];
    // Filled beforehand so that strlen below can find 99 only if the reader wrote the terminator
    // itself.
    std::memset(small, '#', sizeof small);
    EXPECT_EQ(d.firmware_qualifier(small, sizeof small), small);
    EXPECT_EQ(std::strlen(small), 99u);
    EXPECT_EQ(d.firmware_qualifier(small, 0), nullptr);
    EXPECT_EQ(d.firmware_qualifier(nullptr, 100), nullptr);
}

TEST(UniqueId, ThreeCharactersAfterTheLastDot) {
    // An id needs at least three dots and exactly three characters after the last one. "A.B.DEF"
    // has two dots and "A.B.C.DEFG" has four characters, so both give null. In the long texts 26 +
    // 6 characters come first, which puts the \x01 on byte 32.
    struct row {
        std::string page0;
        u16 word133;
        std::string expected;
    } rows[] = {
        {"A.B.C.DEF", 0x2020, "DEF"},
        {"A.B.C.D.EFG", 0x2020, "EFG"},
        {"A.B.DEF", 0x2020, no_answer},
        {"A.B.C.DEFG", 0x2020, no_answer},
        {"A.B.C.DEF", 0x5859, no_answer},   // ends with the word-133 suffix
        {"A.B.DEF", 0x5859, no_answer},     // A.B.DEF.XY: two characters after the last dot
        // A designation that does not fit the 39-character working copy.
        // (Byte 32 is the layout byte and must be 0, 1 or 2 for a long text.)
        {std::string(26, 'L') + ".ALLLL\x01LL.C.DEF", 0x2020, no_answer},  // 41 characters
        {std::string(26, 'L') + ".ALLLL\x01.C.DEF", 0x2020, "DEF"},        // 39 characters: fits
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.page0);
        scripted_vk d;
        make_pages_drive(d);
        d.set_word(133, r.word133);
        d.replies["page0"] = make_page({{0, r.page0}});
        char out[16];
        EXPECT_EQ(answer(d.unique_id(out, sizeof out)), r.expected);
    }
    // Not of kind identify_pages: none.
    scripted_vk p;
    make_p_drive(p);
    // The text would qualify on the other kind, so the null can come only from the interface kind.
    p.replies["page11"] = make_page({{0, "A.B.C.DEF"}});
    char out[16];
    EXPECT_EQ(p.unique_id(out, sizeof out), nullptr);
    scripted_vk r;
    r.load(maker_fields());
    r.replies["c1"] = make_page({});
    EXPECT_EQ(r.unique_id(out, sizeof out), nullptr);
}

TEST(FullFirmware, PagesAndTheirLimits) {
    // Blanks are removed and the page 11 suffix follows a dot. A page text over 39 characters
    // gives an empty string instead of a shortened one. An empty text still returns the buffer;
    // only a failed page returns null.
    struct row {
        const char* name;
        bool p;
        vk_page page;
        bool page_fails;
        std::string expected;
    } rows[] = {
        {"page 0 text without blanks", false, make_page({{0, "VK 20 00 A"}}), false, "VK2000A"},
        {"page 11 with its suffix", true, make_page({{0, "ABC"}, {464, std::string("1 2\0", 4)}}), false, "ABC.12"},
        {"page 11 text of 39", true, make_page({{0, std::string(39, 'N')}, {464, "WXYZ"}}), false,
         std::string(39, 'N') + ".WXYZ"},
        {"page 11 text of 40", true, make_page({{0, std::string(40, 'N')}, {464, "WXYZ"}}), false, ""},
        {"page text of 512 without terminator", false, make_page({{0, std::string(512, 'N')}}), false, ""},
        {"empty page text", true, make_page({{464, "WXYZ"}}), false, ""},
        {"page fails", false, make_page({}), true, no_answer},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scripted_vk d;
        if (r.p) make_p_drive(d); else make_pages_drive(d);
        if (!r.page_fails) d.replies[r.p ? "page11" : "page0"] = r.page;
        char out[64];
        EXPECT_EQ(answer(d.full_firmware_string(out, sizeof out)), r.expected);
    }
    // Cut to the buffer.
    scripted_vk d;
    make_p_drive(d);
    d.replies["page11"] = make_page({{0, "ABCDEFGH"}, {464, "WXYZ"}});
    // Six bytes hold five characters and the terminator, so "ABCDEFGH.WXYZ" is cut inside the page
    // text.
    char out[6];
    EXPECT_STREQ(d.full_firmware_string(out, sizeof out), "ABCDE");
}

TEST(FullFirmware, NotTheMakersDriveGivesTheEmptyText) {
    scripted_vk d;
    identify_fields f = plain_drive_fields();
    d.load(f);
    d.errors = {"c1", "c0", "identify"};
    // A usable page is on offer, so the empty result and the zero count show that recognition is
    // checked before page 0 is asked for.
    d.replies["page0"] = make_page({{0, "VK2000A"}});
    // The old content proves that the empty text is really written.
    char out[64] = "junk";
    EXPECT_STREQ(d.full_firmware_string(out, sizeof out), "");
    EXPECT_EQ(d.count("page0"), 0u);
}

TEST(VendorVersion, EachKind) {
    // 0xCF supplies 16 characters, " 3.1.4  BUILD 77", before blanks are tidied. On page 11 the
    // text starts after the second dot found in bytes 128 to 167; a dot at 167 and another at 169
    // count as one, so the result is empty.
    struct row {
        const char* name;
        int kind;  // 0 vendor reads, 1 pages, 2 pages with P
        std::map<std::string, vk_page> replies;
        std::string expected;
    } rows[] = {
        {"0xCF: 16 characters at 0", 0, {{"c1", make_page({})}, {"cf", make_page({{0, " 3.1.4  BUILD 77 EXTRA"}})}},
         "3.1.4 BUILD 77"},
        {"0xCF fails", 0, {{"c1", make_page({})}}, ""},
        {"page 1 differs from page 0", 1, {{"page0", make_page({{0, "BASE"}})}, {"page1", make_page({{0, " REV  2 "}})}},
         "REV 2"},
        {"page 1 equals page 0", 1, {{"page0", make_page({{0, "BASE"}})}, {"page1", make_page({{0, "BASE"}})}}, ""},
        {"page 11 after the second dot", 2, {{"page11", make_page({{128, "v1.22.3333 rest"}})}}, "3333 rest"},
        {"page 11 at most 20 characters", 2, {{"page11", make_page({{140, "..ABCDEFGHIJKLMNOPQRSTUVWXYZ"}})}},
         "ABCDEFGHIJKLMNOPQRST"},
        {"page 11 with one dot", 2, {{"page11", make_page({{128, "v1 22"}, {150, "."}})}}, ""},
        {"page 11 dots past 167 do not count", 2, {{"page11", make_page({{167, "."}, {168, "A.B"}})}}, ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scripted_vk d;
        if (r.kind == 1) make_pages_drive(d);
        else if (r.kind == 2) make_p_drive(d);
        else d.load(maker_fields());
        // This replaces the whole table, which is why the vendor-read rows carry a c1 page:
        // without it the probe would see 0xC1 fail and choose another kind.
        d.replies = r.replies;
        char out[600];
        EXPECT_EQ(answer(d.vendor_version(out, sizeof out)), r.expected);
    }
    // A 512-character page 1 into a small buffer.
    scripted_vk d;
    make_pages_drive(d);
    d.replies["page0"] = make_page({{0, "BASE"}});
    // No zero byte ends this page, so the reader has to stop at 512 by itself.
    d.replies["page1"] = make_page({{0, std::string(512, 'V')}});
    char out[600];
    EXPECT_EQ(std::string(d.vendor_version(out, sizeof out)), std::string(512, 'V'));
    char small[21];
    EXPECT_EQ(std::string(d.vendor_version(small, sizeof small)), std::string(20, 'V'));
}

TEST(IdentifyPage2, WhenPage2IsRead) {
    // Either of two reasons is enough to read page 2: three bytes from offset 32 of page 0, or a
    // page 1 text that differs. "Equal" concerns the text up to its zero byte, since the extra
    // bytes already make the two pages differ as a whole.
    struct row {
        const char* name;
        std::string page0_extra;  // at offset 32
        std::string page1;
        bool expect_page2;
    } rows[] = {
        {"three extra bytes, page 1 equal", "\x01xy", "BASE", true},
        {"two extra bytes, page 1 equal", "\x01x", "BASE", false},
        {"no extra bytes, page 1 differs", "", "OTHER", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scripted_vk d;
        make_pages_drive(d);
        d.replies["page0"] = make_page({{0, "BASE"}, {32, r.page0_extra}});
        d.replies["page1"] = make_page({{0, r.page1}});
        d.replies["page2"] = make_page({{0, "PAGE TWO"}});
        u16 record[256];
        u16* got = d.identify_page2(record);
        const char* text = reinterpret_cast<const char*>(record);
        if (r.expect_page2) {
            EXPECT_EQ(got, record);
            EXPECT_STREQ(text, "PAGE TWO");
        } else {
            EXPECT_EQ(got, nullptr);
            // A null result still leaves the record changed, so a caller may not count on its old
            // content.
            EXPECT_EQ(std::string(text), r.page1) << "the record holds page 1";
        }
    }
    scripted_vk d;
    make_pages_drive(d);
    vk_page marker = make_page({});
    put_word(marker, 0, 0x0C5A);
    // No vread0 reply is scripted, so the fallback for a marked page 0 fails as well and nothing
    // can be returned.
    d.replies["page0"] = marker;
    u16 record[256];
    EXPECT_EQ(d.identify_page2(record), nullptr);
    EXPECT_EQ(d.identify_page2(nullptr), nullptr);
}

TEST(IdentifyPage1Text, TwentyBytesInBufferOrder) {
    scripted_vk d;
    make_p_drive(d);
    // Twenty bytes from offset 22 end after "ABCD"; the blanks are tidied afterwards, which leaves
    // 16 characters.
    d.replies["page1"] = make_page({{22, "  CORVANE  VK4  ABCDEFGH"}});
    char out[32];
    EXPECT_STREQ(d.identify_page1_text(out, sizeof out), "CORVANE VK4 ABCD");
    char small[8];
    EXPECT_STREQ(d.identify_page1_text(small, sizeof small), "CORVANE");
    d.replies.erase("page1");
    EXPECT_EQ(d.identify_page1_text(out, sizeof out), nullptr);
    scripted_vk plain;
    make_pages_drive(plain);
    plain.replies["page1"] = make_page({{22, "CORVANE"}});
    // Page 1 would answer here, so the null is due to the kind lacking 'P'.
    EXPECT_EQ(plain.identify_page1_text(out, sizeof out), nullptr);
}

TEST(FirmwareFamily, Krp4Rule) {
    // Kind and bit 14 are both required; then either KRP4 in the firmware string or a revision
    // with M5 or M6 as its seventh and eighth characters is enough. In the seven-character row M5
    // sits one place too early.
    struct row {
        const char* name;
        bool p;
        bool bit14;
        std::string page11;
        std::string revision;
        int expected;
    } rows[] = {
        {"KRP4 in the vendor firmware string, any case", true, true, "abkrp4x", "00000000", 1},
        {"revision ending m5", true, true, "NOPE", "XYZ12Am5", 1},
        {"revision ending M6", true, true, "NOPE", "XYZ12AM6", 1},
        {"revision ending M7", true, true, "NOPE", "XYZ12AM7", 0},
        {"revision of seven characters", true, true, "NOPE", std::string("XYZ12M5\0", 8), 0},
        {"word 243 bit 14 clear", true, false, "KRP4", "XYZ12AM5", 0},
        {"not kind identify_pages_p", false, true, "KRP4", "XYZ12AM5", 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        scripted_vk d;
        identify_fields f = maker_fields(r.p ? 'P' : 0);
        f.word243 = r.bit14 ? 0x4000 : 0;
        f.firmware = r.revision;
        f.pad = '\0';
        d.load(f);
        d.errors = {"c1", "c0"};
        if (!r.p) d.errors.insert("identify");
        d.replies["page11"] = make_page({{0, r.page11}});
        // The same text is put on page 0, so the row of the other kind also has KRP4 on offer and
        // its 0 must come from the kind.
        d.replies["page0"] = make_page({{0, r.page11}});
        EXPECT_EQ(d.matches_firmware_family(), r.expected);
    }
}

TEST(FamilyWord, Word158AsItStandsWithoutACommand) {
    scripted_vk d;
    d.load(maker_fields());
    // The two bytes differ, so a swapped or halved word would be noticed.
    d.set_word(158, 0x2D07);
    EXPECT_EQ(d.family_word(), 0x2D07);
    EXPECT_TRUE(d.sent.empty());
}

}  // namespace
