// The maker's drives end to end: discovery on a simulated IDE function
// converts them into vendor drives, whose readers then run their commands
// against the drive model.  The expected texts are worked out by hand from
// each drive's description and the page layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <string>

#include "ata/bounded_command.h"
#include "ata/dev_ATA_VK.h"
#include "ata/dev_SA_VK.h"
#include "ata/vk_settings.h"
#include "hw/strings.h"
#include "sim/description.h"
#include "sim/devices/maker_disk.h"
#include "tests/ctlr/ide_rig.h"

namespace {

using namespace ide_test;

json maker(const std::string& model, json extra) {
    json d = R"({"model": "maker_disk", "serial": "VKS0001", "firmware": "KRP4M500", "sectors": 1000000})"_json;
    d["model_text"] = model;
    for (auto& [k, v] : extra.items()) d[k] = v;
    return d;
}

// Puts the drive on the first channel, leaves the second empty, and runs discovery in the
// constructor, so a test starts with the conversion already decided.
struct one_drive {
    rig r;
    explicit one_drive(json master, json slave = nullptr) : r(ide_function({channel(master, slave), nullptr})) {
        r.c->probe_devices(false, 0, nullptr);
    }
    dev* first() { return r.c->get_device_count() ? r.c->get_devices()[0] : nullptr; }
    // Null both when discovery found nothing and when the drive stayed a plain one; tests that
    // need to tell these apart check the device count first.
    cmd_ATA_VK* vk() { return first() ? first()->as_cmd_ATA_VK() : nullptr; }
    // The cast is to a reference, so a drive of another model throws std::bad_cast instead of
    // yielding null.
    sim::maker_disk& model() { return dynamic_cast<sim::maker_disk&>(*r.ide->channel(0).drive(0)); }
};

// Stands for a null return in the expected columns, which are std::string and cannot hold null; an
// empty string therefore stays a different result from no string.
const char* const none = "(none)";

// A vendor drive whose link can be marked open, as the console would.
struct open_link : dev_ATA_VK {
    // dev and cmd_ATA are virtual bases, so this most derived class has to initialise them itself;
    // the arguments the intermediate classes pass for them are ignored. The slave flag is
    // therefore taken from the existing drive here.
    explicit open_link(dev_ATA* existing)
        : dev(5, "probe"),
          cmd_ATA(5, "probe", existing->is_slave()),
          dev_ATA(5, "probe", existing),
          dev_ATA_VK(5, "probe", existing) {}
    // Sets the flag directly instead of going through start_or_close, so no command is sent and no
    // console has to answer.
    void open() { tfsl_active = 1; }
};
std::string text(const char* t) { return t ? std::string(t) : none; }

TEST(VendorDrives, IdentityTableOverTheFourKinds) {
    struct row {
        const char* name;
        json drive;
        vendor_interface_kind kind;
        std::string designation, full_firmware, unique_id;
        u16 family_word;
    } rows[] = {
        {"completes 0xC1",
         maker("VK2000A", R"({"identity": "read_c1", "family": 5,
                              "identity_reply": {"fields": [{"at": 30, "text": "  VK20 A7  "}]},
                              "pages": {"0": {"text": "VK2000 FW 12"}}})"_json),
         vendor_interface_kind::read_c1, "VK20 A7", "VK2000FW12", none, 0x0500},
        {"completes 0xC0",
         maker("KESTRO VK 500", R"({"identity": "read_c0", "family": 7,
                                    "identity_reply": {"fields": [{"at": 25, "text": "Q7Z"}]}})"_json),
         vendor_interface_kind::read_c0, "Q7Z", none, none, 0x0700},
        {"keyed pages",
         maker("CORVANE C3", R"({"identity": "pages", "family": 3, "family_low": 1,
                                 "pages": {"0": {"text": "A1.B2.C3. DEF"}}})"_json),
         vendor_interface_kind::identify_pages, "A1.B2.C3.DEF", "A1.B2.C3.DEF", "DEF", 0x0301},
        {"keyed pages with word 133",
         maker("CORVANE C3", R"({"identity": "pages", "word133": "XY", "pages": {"0": {"text": "AB 12"}}})"_json),
         vendor_interface_kind::identify_pages, "AB12.XY", "AB12", none, 0x0000},
        // Page 0 holds no vendor data: the designation comes from the keyed
        // vendor read; the full firmware string takes page 0's text as it
        // stands, which is the marker's two bytes 5A 0C.
        {"no-page marker",
         maker("VK NP", R"({"identity": "pages", "pages": {"0": {"no_page": true}},
                            "vendor_pages": {"0": {"text": "NP 1.2.3.XYZ"}}})"_json),
         vendor_interface_kind::identify_pages, "NP1.2.3.XYZ", "Z\x0C", "XYZ", 0x0000},
        // Not the maker's model text: recognised through the 'P' mark and page 1.
        {"keyed pages with the P mark",
         maker("QUARTZ QD-9", R"({"identity": "pages_p", "family": 45,
                                  "pages": {"1": {"model": "  Corvane VK9  "},
                                            "11": {"text": "VK9 KRP4 R2", "suffix": "Z 9"}}})"_json),
         vendor_interface_kind::identify_pages_p, "VK9 KRP4 R2:Z 9", "VK9KRP4R2.Z9", none, 0x2D00},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        one_drive d(r.drive);
        ASSERT_NE(d.vk(), nullptr) << "converted at discovery";
        EXPECT_STREQ(d.first()->get_name(), "Corvane ATA Device 0");
        cmd_ATA_VK* v = d.vk();
        char out[100];
        EXPECT_EQ(text(v->firmware_qualifier(out, sizeof out)), r.designation);
        EXPECT_EQ(v->get_interface_kind(), r.kind);
        EXPECT_EQ(text(v->full_firmware_string(out, sizeof out)), r.full_firmware);
        EXPECT_EQ(text(v->unique_id(out, sizeof out)), r.unique_id);
        EXPECT_EQ(v->family_word(), r.family_word);
    }
}

// Only the maker's drive is converted; its neighbour stays a Dev_ATA. The number in a name is not
// the list index: the second drive has index 1 but is called "ATA Device 2".
TEST(VendorDrives, DefaultMachineConvertsThePrimaryMaster) {
    auto m = sim::default_machine();
    platform::install(&m->backend());
    {
        // The inner block destroys the controller while the machine is still installed; the
        // backend is taken away only afterwards.
        pci_record rec = ide_record();
        ctlr_ATA c(0, "Generic PCI ATA", &rec);
        c.probe_devices(false, 0, nullptr);
        ASSERT_EQ(c.get_device_count(), 2);
        dev* a = c.get_devices()[0];
        dev* b = c.get_devices()[1];
        EXPECT_STREQ(a->get_name(), "Corvane ATA Device 0");
        EXPECT_STREQ(a->class_name(), "Dev_ATA_VK");
        EXPECT_EQ(a->get_index(), 0);
        EXPECT_NE(a->as_cmd_ATA_VK(), nullptr);
        EXPECT_STREQ(b->get_name(), "ATA Device 2");
        EXPECT_STREQ(b->class_name(), "Dev_ATA");
        EXPECT_EQ(b->get_index(), 1);
        EXPECT_EQ(b->as_cmd_ATA_VK(), nullptr);
        // The converted drive kept its IDENTIFY data.
        char model[41];
        // The IDENTIFY model field is 40 characters padded with blanks, hence the 41-byte buffer
        // and the trimming before the comparison.
        EXPECT_STREQ(trim_blanks(a->as_cmd_ATA()->model_string(model)), "VK21040A");
    }
    platform::install(nullptr);
}

TEST(VendorDrives, GuardSettingChangesBothSides) {
    // Set once on the machine: the driver sends the new access code and the
    // drive expects it.
    json p_drive = maker("QUARTZ QD-9", R"({"identity": "pages_p",
                                            "pages": {"1": {"model": "VK9"}, "11": {"text": "FW9"}}})"_json);
    {
        rig r(ide_function({channel(p_drive), nullptr}));
        r.m->set_env("VK_ACCESS_CODE", "3C4D5E");
        load_drive_constants();  // as a program does when it starts
        r.c->probe_devices(false, 0, nullptr);
        ASSERT_EQ(r.c->get_device_count(), 1);
        cmd_ATA_VK* v = r.c->get_devices()[0]->as_cmd_ATA_VK();
        ASSERT_NE(v, nullptr) << "recognised through page 1 under the new code";
        char out[64];
        EXPECT_STREQ(v->full_firmware_string(out, sizeof out), "FW9.");
        const sim::command_record* last = r.disk_at(0, 0).last_command();
        EXPECT_EQ(int(last->lba_low), 0x3C);
        EXPECT_EQ(int(last->lba_mid), 0x4D);
        EXPECT_EQ(int(last->lba_high), 0x5E);
        r.m->set_env("VK_ACCESS_CODE", "");
        load_drive_constants();
    }
    // A drive keyed differently takes the driver's keyed reads for IDENTIFY
    // DEVICE: what comes back is its IDENTIFY data, not its page 1, so it
    // stays a plain drive.
    json other = p_drive;
    other["settings"]["VK_ACCESS_CODE"] = "0A0B0C";
    rig r(ide_function({channel(other), nullptr}));
    r.c->probe_devices(false, 0, nullptr);
    ASSERT_EQ(r.c->get_device_count(), 1);
    EXPECT_EQ(r.c->get_devices()[0]->as_cmd_ATA_VK(), nullptr);
    EXPECT_STREQ(r.c->get_devices()[0]->get_name(), "ATA Device 0");
    const sim::command_record* last = r.disk_at(0, 0).last_command();
    EXPECT_EQ(int(last->command), 0xEC);
    EXPECT_EQ(int(last->features), 1) << "the keyed page 1 request";
    EXPECT_EQ(int(last->status) & 0x01, 0) << "answered as IDENTIFY DEVICE";
}

TEST(VendorDrives, ADriveThatNeverAnswersCountsAsNoAnswer) {
    // Page 1 of recognition, then the vendor identity read, stay busy for
    // ever; each ends at the command time-out instead of hanging the scan.
    json p_drive = maker("QUARTZ QD-9", R"({"identity": "pages_p",
                                            "faults": [{"command": "0xEC", "features": 1, "kind": "busy"}]})"_json);
    {
        one_drive d(p_drive);
        ASSERT_EQ(d.r.c->get_device_count(), 1);
        EXPECT_EQ(d.first()->as_cmd_ATA_VK(), nullptr);
        EXPECT_LT(d.r.virtual_s(), 60.0);
    }
    json hanging = maker("VK2000A", R"({"identity": "read_c1", "faults": [{"command": "0xC1", "kind": "busy"}]})"_json);
    one_drive d(hanging);
    cmd_ATA_VK* v = d.vk();
    ASSERT_NE(v, nullptr);
    v->set_command_timeout(2000);
    double before = d.r.virtual_s();
    char out[64] = "junk";
    EXPECT_STREQ(v->firmware_qualifier(out, sizeof out), "");
    EXPECT_EQ(v->get_interface_kind(), vendor_interface_kind::none) << "no answer: the next call probes again";
    EXPECT_LT(d.r.virtual_s() - before, 30.0);
}

// Sector sizes the vendor readers cannot hold: none at all is refused; a
// sector longer than the reader's page is read into the page only, the rest
// of the drive's block drained, and the words after the page stay untouched.
TEST(VendorDrives, SectorSizesTheReadersCannotHold) {
    one_drive d(maker("VK2000A", R"({"identity": "read_c1", "pages": {"0": {"text": "VK2000 FW 12"}}})"_json));
    cmd_ATA_VK* v = d.vk();
    ASSERT_NE(v, nullptr);
    EXPECT_NE(v->set_words_per_sector(0), 0);
    EXPECT_NE(v->set_words_per_sector(0x10000), 0);
    EXPECT_EQ(v->words_per_sector(), 256);

    ASSERT_EQ(v->set_words_per_sector(512), 0);
    struct {
        u16 page[cmd_ATA_VK::page_words];
        u16 guard[256];
    } reader;
    std::fill(std::begin(reader.page), std::end(reader.page), 0x1111);
    std::fill(std::begin(reader.guard), std::end(reader.guard), 0xBEEF);
    command_block b;
    v->build_vendor_identify(b, reader.page);
    EXPECT_EQ(b.length_words, cmd_ATA_VK::page_words);
    EXPECT_EQ(finish_command(*v, b), command_outcome::done);
    for (u16 g : reader.guard) ASSERT_EQ(g, 0xBEEF);
    EXPECT_NE(reader.page[0], 0x1111) << "the page was read";
    // The readers on their own pages still answer.
    char out[64];
    EXPECT_STREQ(v->full_firmware_string(out, sizeof out), "VK2000FW12");
    v->set_words_per_sector(256);
}

TEST(VendorDrives, WrappersIssueAndAnswerTheBlockAsIssueLeavesIt) {
    one_drive d(maker("VK2000A", R"({"identity": "read_c1", "family": 3})"_json));
    cmd_ATA_VK* v = d.vk();
    ASSERT_NE(v, nullptr);
    maker::guard_constants k = maker::built_in_constants();
    u16 sector[256] = {0xC000, k.clear_sector_guard_1, 0, 7, 6, 0, 0x3002, 2, k.clear_sector_guard_2};
    command_block b;
    v->build_smart_write_log_sector(b, sector, 1, 0xE0);
    EXPECT_TRUE(b.is_pending()) << "issued by the wrapper";
    EXPECT_EQ(finish_command(*v, b), command_outcome::done);
    ASSERT_EQ(d.model().clears().size(), 1u);
    EXPECT_TRUE(d.model().clears()[0].accepted);
    // A drive that stays busy: the wrapper answers not_issued and nothing
    // reaches the command register.
    d.model().faults().push_back({0xB0, sim::fault_any, sim::fault_kind::busy});
    v->build_smart_vendor_e0(b);
    EXPECT_TRUE(b.is_pending());
    std::size_t sent = d.model().commands().size();
    v->set_command_timeout(500);
    command_block second;
    EXPECT_EQ(&v->build_smart_vendor_e0(second), &second);
    EXPECT_EQ(second.state, command_state::not_issued);
    EXPECT_EQ(d.model().commands().size(), sent);
}

TEST(VendorDrives, LinkWithoutConsoleAndTheInterruptRule) {
    one_drive d(maker("VK2000A", R"({"identity": "read_c1"})"_json));
    dev_ATA_VK* a = d.first()->as_dev_ATA_VK();
    ASSERT_NE(a, nullptr);
    cmd_TFSL* link = d.first()->as_cmd_TFSL();
    ASSERT_NE(link, nullptr);
    static std::vector<std::string> reports;
    reports.clear();
    std::size_t sent = d.model().commands().size();
    EXPECT_EQ(link->start_or_close(1, [](const char* t) { reports.push_back(t); }, 5000), 2);
    EXPECT_EQ(reports, (std::vector<std::string>{"Starting TFSL...", "TFSL not supported"}));
    // The start polls once (0xFF) and enters (0xFE); a drive without a
    // console refuses both, and nothing more goes to it.
    const auto& after = d.model().commands();
    ASSERT_EQ(after.size(), sent + 2);
    EXPECT_EQ(after[sent].command, 0xFF);
    EXPECT_EQ(after[sent + 1].command, 0xFE);
    EXPECT_TRUE(after[sent].status & 0x01);
    EXPECT_TRUE(after[sent + 1].status & 0x01);
    EXPECT_EQ(link->banner(), std::string("\x03"));
    EXPECT_NE(a->interrupts_enabled(), 0) << "interrupts back on";
    EXPECT_EQ(link->start_or_close(1, nullptr, 5000), 2);
    sent = d.model().commands().size();
    EXPECT_EQ(link->is_active(), 0);
    EXPECT_EQ(link->send_byte('.'), 0);
    EXPECT_EQ(link->send_string("abc"), 0);
    EXPECT_TRUE(link->rx_empty());
    EXPECT_EQ(link->wait_for_string(std::string(257, 'x').c_str(), 10, nullptr, nullptr), 2);
    EXPECT_EQ(link->wait_for_count(0, 10, nullptr, nullptr), 2);
    EXPECT_EQ(d.model().commands().size(), sent) << "nothing was sent";

    // Link closed: the interrupt goes to dev_ATA's handling, which notes it.
    a->clear_interrupt();
    EXPECT_EQ(a->on_interrupt(), 1);
    EXPECT_EQ(a->interrupt_pending(), 1u);
    EXPECT_NE(a->interrupts_enabled(), 0);

    // Link open: only quieted.
    open_link probe(a);
    probe.open();
    probe.clear_interrupt();
    EXPECT_EQ(probe.on_interrupt(), 1);
    EXPECT_EQ(probe.interrupt_pending(), 0u) << "not noted";
    EXPECT_EQ(probe.interrupts_enabled(), 0) << "nIEN set";
}

// Checks each cast on both classes through a dev pointer, as callers use them. The objects have no
// controller, since the casts and names need no hardware.
TEST(VendorDriveClasses, CastsAndTypeNames) {
    dev_ATA_VK ata(3, "Corvane ATA Device 1", static_cast<ctlr_ATA*>(nullptr), 0, true);
    dev_SA_VK sa(4, "Corvane SATA Device 2", static_cast<ctlr_SA*>(nullptr), 2, false);
    dev* a = &ata;
    dev* s = &sa;
    EXPECT_STREQ(a->class_name(), "Dev_ATA_VK");
    // The length leaves out the terminator: "Dev_ATA_VK" is 10 characters.
    EXPECT_EQ(a->class_name_length(), 10);
    EXPECT_STREQ(s->class_name(), "Dev_SA_VK");
    EXPECT_EQ(s->class_name_length(), 9);
    // Addresses are kept as void* so that one table can hold pointers of different types. Each
    // expected value is first cast to the exact base, because the parts of one object may lie at
    // different addresses.
    struct row {
        const char* cast;
        void* on_ata;
        void* expected_ata;
        void* on_sa;
        void* expected_sa;
    } rows[] = {
        {"as_cmd_ATA", a->as_cmd_ATA(), static_cast<cmd_ATA*>(&ata), s->as_cmd_ATA(), static_cast<cmd_ATA*>(&sa)},
        {"as_cmd_ATA_VK", a->as_cmd_ATA_VK(), static_cast<cmd_ATA_VK*>(&ata), s->as_cmd_ATA_VK(),
         static_cast<cmd_ATA_VK*>(&sa)},
        {"as_cmd_TFSL", a->as_cmd_TFSL(), static_cast<cmd_TFSL*>(&ata), s->as_cmd_TFSL(), nullptr},
        {"reserved_cast_1", a->reserved_cast_1(), nullptr, s->reserved_cast_1(), nullptr},
        {"reserved_cast_2", a->reserved_cast_2(), nullptr, s->reserved_cast_2(), nullptr},
        {"as_dev_ATA", a->as_dev_ATA(), static_cast<dev_ATA*>(&ata), s->as_dev_ATA(), static_cast<dev_ATA*>(&sa)},
        {"as_dev_ATA_VK", a->as_dev_ATA_VK(), &ata, s->as_dev_ATA_VK(), nullptr},
        {"as_dev_SA", a->as_dev_SA(), nullptr, s->as_dev_SA(), static_cast<dev_SA*>(&sa)},
        {"as_dev_SA_VK", a->as_dev_SA_VK(), nullptr, s->as_dev_SA_VK(), &sa},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.cast);
        EXPECT_EQ(r.on_ata, r.expected_ata);
        EXPECT_EQ(r.on_sa, r.expected_sa);
    }
    // One dev and one command model in each, seen the same from every part.
    EXPECT_EQ(static_cast<dev*>(a->as_cmd_ATA_VK()), a);
    // Going back up from each part must reach the same dev; a base that was not shared would give
    // a second one at another address.
    EXPECT_EQ(static_cast<dev*>(a->as_cmd_TFSL()), a);
    EXPECT_EQ(static_cast<cmd_ATA*>(s->as_cmd_ATA_VK()), s->as_cmd_ATA());
    EXPECT_EQ(a->get_index(), 3);
    EXPECT_TRUE(ata.is_slave());
    // The kind is none until a query has gone to the drive, and construction sends none.
    EXPECT_EQ(ata.get_interface_kind(), vendor_interface_kind::none);
    EXPECT_EQ(ata.is_active(), 0);
    EXPECT_STREQ(ata.banner(), "");
}

// Conversion builds a new object from the plain one; index and name are given anew, while port,
// slave flag, controller and IDENTIFY words come from the old drive.
TEST(VendorDriveClasses, ConversionKeepsPositionSlaveFlagAndIdentify) {
    dev_SA plain(1, "SATA Device 3", static_cast<ctlr_SA*>(nullptr), 3, true);
    // i * 257 puts i in both bytes, from 0x0000 to 0xFFFF for i = 255, so it fits a word. Every
    // word differs, and a copy that is short or shifted shows up.
    for (unsigned i = 0; i < 256; ++i) plain.identify_data()[i] = static_cast<u16>(i * 257);
    dev_SA_VK sa(1, "Corvane SATA Device 3", &plain);
    EXPECT_EQ(sa.get_index(), 1);
    EXPECT_STREQ(sa.get_name(), "Corvane SATA Device 3");
    EXPECT_TRUE(sa.is_slave());
    EXPECT_EQ(sa.port(), 3u);
    EXPECT_EQ(sa.controller(), nullptr);
    EXPECT_TRUE(std::equal(plain.identify_data(), plain.identify_data() + 256, sa.identify_data()));
    dev_ATA plain_ata(0, "ATA Device 1", static_cast<ctlr_ATA*>(nullptr), 0, true);
    // Word 27 opens the model number, with the first character in the high byte: 0x56 0x4B is
    // "VK".
    plain_ata.identify_data()[27] = 0x564B;
    dev_ATA_VK ata(0, "Corvane ATA Device 1", &plain_ata);
    EXPECT_TRUE(ata.is_slave());
    EXPECT_EQ(ata.port(), 0u);
    EXPECT_EQ(ata.identify_data()[27], 0x564B);
    EXPECT_EQ(ata.as_cmd_TFSL(), static_cast<cmd_TFSL*>(&ata));
}

}  // namespace
