// Runs in which the maker's drives reach the download stage: what each
// drive received, the exit code, the banner and the prompt.
#include "scenario.h"

#include <cstring>

#include "sim/devices/maker_disk.h"
#include "upgrade/download_descriptor.h"

namespace {

using namespace scenario;

constexpr int cmd_download = 0x92, cmd_identify = 0xEC, cmd_standby_immediate = 0xE0, cmd_smart = 0xB0,
              cmd_set_features = 0xEF, cmd_set_multiple = 0xC6;
// A SMART subcommand rather than a command code: it is compared with the features register of a
// recorded 0xB0 command, not with its command field.
constexpr int smart_write_log = 0xD6;

// One scenario for Download::check(): a machine to build, options to add, and what the run must
// leave behind. The tables fill it by position, so a field added in the middle shifts the meaning
// of the later values in a row.
struct row {
    const char* name;
    // A factory rather than a finished machine, so that check() can queue a key before building it
    // and the rows share no drive state.
    std::function<sim::machine_builder()> machine;
    std::vector<std::string> args;  // after the family and package options
    int exit_code;
    // Also decides the prompt: check() queues a key and expects prompt_text just when this is
    // banner::failed, whatever the exit code is.
    banner shown;
    std::vector<std::string> output_has;
    std::vector<std::string> output_lacks;
    // Downloads each drive received, by channel and position.
    std::vector<std::pair<std::pair<int, int>, unsigned>> downloads;
    // Runs last, on the machine as the run left it; nullptr where output and download counts are
    // enough.
    std::function<void(sim::machine&)> check;
};

sim::machine_builder one_maker_drive(json extra = json::object()) {
    return ide_machine({maker_drive("VKPM0001", extra)}, {plain_disk("GENERIC ATA DISK 20G", "SIMSM0001")});
}
sim::machine_builder maker_on_both_channels() {
    return ide_machine({maker_drive("VKPM0001")}, {maker_drive("VKSM0001")});
}
sim::machine_builder maker_master_and_slave() {
    return ide_machine({maker_drive("VKPM0001"), maker_drive("VKPS0001")});
}
// The description of a drive that fails one command in one way.
json fault_on(int command, const char* kind) {
    json extra = R"({"faults": [{}]})"_json;
    extra["faults"][0]["command"] = command;
    extra["faults"][0]["kind"] = kind;
    return extra;
}

const char* const identified = "Model CORVANE VK4000 SN VKPM0001 FW KRP4M500 on Generic PCI ATA Bus 0 Device 0\n";
// The text when the drive is identified a second time. The line break right after the firmware
// keeps it from matching the first line, which goes on with " on Generic PCI ATA", so a row can
// demand or rule out the second report alone.
const char* const identified_again = "\nModel CORVANE VK4000 SN VKPM0001 FW KRP4M500\n";

// The package is written once per TEST_F and shared by the rows of its table; the machine is new
// for each row.
class Download : public ::testing::Test {
protected:
    temp_folder folder;
    package_files files;
    std::string prefix;

    void SetUp() override { prefix = write_package(folder, files); }

    // Runs one row and compares the outcome. An ASSERT in here leaves only this call, so the rows
    // after a broken one still run.
    void check(const row& r) {
        SCOPED_TRACE(r.name);
        sim::machine_builder b = r.machine();
        // The FAILED banner comes with a prompt that waits for a key, so the key has to be queued
        // before the machine is built.
        if (r.shown == banner::failed) b.keys("c");
        std::unique_ptr<sim::machine> m = b.build();
        std::vector<std::string> args = {"-m", maker_family, "-f", prefix};
        // The row's options go last, so that a repeated option such as the second "-m" of the
        // Heron rows follows the general one.
        args.insert(args.end(), r.args.begin(), r.args.end());
        run_outcome o = run_dravolin(*m, args);
        EXPECT_EQ(o.run.stopped, "");
        EXPECT_EQ(o.run.exit_code, r.exit_code) << o.run.output;
        EXPECT_EQ(banner_name(o.shown), banner_name(r.shown)) << o.screen;
        // Comparing two truth values checks both directions: a failed run must prompt, and any
        // other run must not.
        EXPECT_EQ(o.run.output.find(prompt_text) != std::string::npos, r.shown == banner::failed);
        for (const std::string& t : r.output_has) EXPECT_NE(o.run.output.find(t), std::string::npos) << t << "\n" << o.run.output;
        for (const std::string& t : r.output_lacks) EXPECT_EQ(o.run.output.find(t), std::string::npos) << t << "\n" << o.run.output;
        for (const auto& [where, count] : r.downloads) {
            // Counts the commands issued, not the images taken: a drive that aborts DOWNLOAD
            // MICROCODE still counts 1 here.
            sim::ata_device* d = drive_at(*m, where.first, where.second);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(commands_of(*d, cmd_download).size(), count) << "channel " << where.first << " position " << where.second;
        }
        if (r.check) r.check(*m);
    }
};

// The image a run sends for the package of the fixture.
void expect_package_image(const std::vector<u8>& image, const package_files& files) {
    const std::vector<u8> payloads = payloads_of(files);
    // One 512-byte descriptor sector comes first, then the payloads. The size has to be asserted
    // before the comparison, which would otherwise read past a short image.
    ASSERT_EQ(image.size(), 512 + payloads.size());
    EXPECT_EQ(std::memcmp(image.data() + 512, payloads.data(), payloads.size()), 0);
    download_descriptor d;
    // The bytes are copied into the descriptor's words rather than read in place, because a byte
    // buffer promises no alignment or type for 16-bit access.
    std::memcpy(d.words, image.data(), 512);
    EXPECT_EQ(d.words[descriptor_word::format], 1);
    // The descriptor counts in sectors, so a payload of 2048 bytes would have to appear as 4.
    EXPECT_EQ(d.words[descriptor_word::main_sectors], files.app_payload.size() / 512);
    EXPECT_EQ(d.words[descriptor_word::overlay_count], 1);
    // The checksum is worked out again from the descriptor as received, so a word changed after
    // the sum was taken shows up here.
    EXPECT_EQ(d.words[descriptor_word::checksum], descriptor_checksum(d));
}

// Beyond the image itself, this checks that the transfer mode and multiple count are set again
// straight after the download, before the drive is identified for the second report.
TEST_F(Download, MatchingPackageUpdatesTheDriveAndPutsItsInterfaceBack) {
    row r{"matching package", [] { return one_maker_drive(); }, {}, 0, banner::success,
          {identified, "Sending Standard Download\n", "Download procedure complete\n", identified_again}, {},
          {{{0, 0}, 1}, {{1, 0}, 0}}, [this](sim::machine& m) {
              sim::ata_disk* d = disk_at(m, 0);
              ASSERT_EQ(d->downloads().size(), 1u);
              EXPECT_EQ(d->downloads()[0].subcommand, 0x07);
              expect_package_image(d->downloads()[0].image, files);
              EXPECT_EQ(d->udma_selected(), 5);
              EXPECT_EQ(d->multiple(), 8);
              const auto& all = d->commands();
              // Finds the download in the drive's command history; the commands that follow it are
              // then checked by position.
              std::size_t at = 0;
              while (at < all.size() && all[at].command != cmd_download) ++at;
              // Guards the three indexes below. It also fails when no download was found, since at
              // then equals the size of the history.
              ASSERT_LT(at + 3, all.size());
              EXPECT_EQ(all[at + 1].command, cmd_set_features);
              // In ATA's SET FEATURES transfer mode value, 0x40 marks Ultra DMA and the low bits
              // give the mode: 0x40 + 5 = 0x45, matching udma_selected() above.
              EXPECT_EQ(all[at + 1].count, 0x45);
              EXPECT_EQ(all[at + 2].command, cmd_set_multiple);
              EXPECT_EQ(all[at + 2].count, 8);
              EXPECT_EQ(all[at + 3].command, cmd_identify);
          }};
    check(r);
}

TEST_F(Download, FiltersAndFamilyDecideWhichDrivesGetTheFirmware) {
    const row rows[] = {
        {"drive outside the family", [] { return one_maker_drive(R"({"family": "0x40"})"_json); }, {}, 2, banner::none,
         {identified, "Not in specified family or family does not exist.\n"}, {"Sending Standard Download"},
         {{{0, 0}, 0}}, nullptr},
        {"-x takes a drive outside the family", [] { return one_maker_drive(R"({"family": "0x40"})"_json); }, {"-x"}, 0,
         banner::success, {"Download procedure complete\n"}, {"Not in specified family"}, {{{0, 0}, 1}}, nullptr},
        {"-p 1F0", maker_on_both_channels, {"-p", "1F0"}, 0, banner::success, {identified}, {"Bus 1"},
         {{{0, 0}, 1}, {{1, 0}, 0}}, nullptr},
        {"-p 170", maker_on_both_channels, {"-p", "170"}, 0, banner::success, {"SN VKSM0001 FW KRP4M500 on Generic PCI ATA Bus 1 Device 0"},
         {"Bus 0"}, {{{0, 0}, 0}, {{1, 0}, 1}}, nullptr},
        {"-d 0", maker_master_and_slave, {"-d", "0"}, 0, banner::success, {identified}, {"Device 1\n"},
         {{{0, 0}, 1}, {{0, 1}, 0}}, nullptr},
        {"-d 1", maker_master_and_slave, {"-d", "1"}, 0, banner::success,
         {"SN VKPS0001 FW KRP4M500 on Generic PCI ATA Bus 0 Device 1\n"}, {"Device 0\n"},
         {{{0, 0}, 0}, {{0, 1}, 1}}, nullptr},
        {"-e exclusion", [] { return one_maker_drive(); }, {"-e", "krp4m5"}, 0, banner::success, {identified},
         {"Sending Standard Download", identified_again}, {{{0, 0}, 0}}, nullptr},
        {"-e that does not match", [] { return one_maker_drive(); }, {"-e", "KRP4M6"}, 0, banner::success,
         {"Download procedure complete\n"}, {}, {{{0, 0}, 1}}, nullptr},
        {"-k match", [] { return one_maker_drive(); }, {"-k", "a5c"}, 0, banner::success,
         {"Download procedure complete\n"}, {}, {{{0, 0}, 1}}, nullptr},
        {"-k with '?'", [] { return one_maker_drive(); }, {"-k", "?5?"}, 0, banner::success,
         {"Download procedure complete\n"}, {}, {{{0, 0}, 1}}, nullptr},
        {"-k mismatch", [] { return one_maker_drive(); }, {"-k", "A5D"}, 8, banner::none, {identified},
         {"Sending Standard Download"}, {{{0, 0}, 0}}, nullptr},
        // The id has three characters: a fourth in "-k" finds nothing to match.
        {"-k longer than the id", [] { return one_maker_drive(); }, {"-k", "A5CX"}, 8, banner::none, {},
         {"Sending Standard Download"}, {{{0, 0}, 0}}, nullptr},
        // A drive marked 'P' has no unique id: held back, and no mismatch.
        {"-k on a drive without a unique id", [] { return one_maker_drive(R"({"identity": "pages_p"})"_json); }, {"-k", "A5C"}, 2,
         banner::none, {identified}, {"Sending Standard Download"}, {{{0, 0}, 0}}, nullptr},
        {"-q match", [] { return one_maker_drive(); }, {"-q", "krp4.*"}, 0, banner::success,
         {"Download procedure complete\n"}, {}, {{{0, 0}, 1}}, nullptr},
        {"-q mismatch with -k", [] { return one_maker_drive(); }, {"-k", "A5C", "-q", "KRP5*"}, 8, banner::none, {},
         {"Sending Standard Download"}, {{{0, 0}, 0}}, nullptr},
        {"-q mismatch without -k", [] { return one_maker_drive(); }, {"-q", "KRP5*"}, 2, banner::none, {},
         {"Sending Standard Download"}, {{{0, 0}, 0}}, nullptr},
    };
    for (const row& r : rows) check(r);
}

TEST_F(Download, FailedDownloadsEndTheRunFailed) {
    const row rows[] = {
        {"drive aborts DOWNLOAD MICROCODE", [] { return one_maker_drive(fault_on(cmd_download, "abort")); },
         {}, 3, banner::failed, {"Sending Standard Download\n", "Download procedure failed\n", identified_again}, {},
         {{{0, 0}, 1}}, nullptr},
        {"drive stays busy past 360 s", [] { return one_maker_drive(fault_on(cmd_download, "busy")); },
         {}, 3, banner::failed, {"Download procedure failed\n"}, {}, {{{0, 0}, 1}},
         [](sim::machine& m) { EXPECT_GT(m.clock().now(), 360ull * sim::ns_per_s); }},
        // The walk takes the second channel's drive first: its success must
        // not hide the failure of the drive after it, nor the other way round.
        {"first drive fails, second passes",
         [] { return ide_machine({maker_drive("VKPM0001")}, {maker_drive("VKSM0001", fault_on(cmd_download, "abort"))}); },
         {}, 3, banner::failed, {"Download procedure failed\n", "Download procedure complete\n"}, {},
         {{{0, 0}, 1}, {{1, 0}, 1}}, nullptr},
        {"first drive passes, second fails",
         [] { return ide_machine({maker_drive("VKPM0001", fault_on(cmd_download, "abort"))}, {maker_drive("VKSM0001")}); },
         {}, 3, banner::failed, {"Download procedure failed\n", "Download procedure complete\n"}, {},
         {{{0, 0}, 1}, {{1, 0}, 1}}, nullptr},
    };
    for (const row& r : rows) check(r);
}

// Overlay files swapped: the image would place each by its file while the
// descriptor describes it by the number it holds.  Nothing is sent.
TEST_F(Download, OverlayHoldingAnotherNumberThanItsFileIsRefused) {
    for (u8 n : {0, 1}) {
        package_tool::module_plan overlay;
        overlay.type = package_tool::kind::overlay;
        overlay.overlay_number = static_cast<u8>(1 - n);
        overlay.payload = package_tool::generated_bytes(512 * (n + 1), 30 + n);
        ASSERT_TRUE(package_tool::write_file(prefix + ".ov" + std::to_string(n), package_tool::build_module(overlay)));
    }
    row r{"x.ov0 holds overlay 1, x.ov1 overlay 0", [] { return one_maker_drive(); }, {}, 3, banner::failed,
          {"fw.ov0 holds overlay 1, not 0"}, {"Sending Standard Download"}, {{{0, 0}, 0}, {{1, 0}, 0}}, nullptr};
    check(r);
}

TEST_F(Download, SmartClearAndStandbyAfterTheDownload) {
    const row rows[] = {
        {"-w after -y", [] { return one_maker_drive(); }, {"-y", "-w"}, 0, banner::success, {}, {}, {{{0, 0}, 1}},
         [](sim::machine& m) {
             auto* d = dynamic_cast<sim::maker_disk*>(drive_at(m, 0, 0));
             ASSERT_NE(d, nullptr);
             ASSERT_EQ(d->clears().size(), 1u);
             EXPECT_EQ(d->clears()[0].action, 0xC000);
             EXPECT_TRUE(d->clears()[0].accepted);
             std::vector<sim::command_record> writes = commands_of(*d, cmd_smart);
             ASSERT_FALSE(writes.empty());
             EXPECT_EQ(writes.back().features, smart_write_log);
             EXPECT_EQ(writes.back().lba_low, 0xE0);
             EXPECT_EQ(writes.back().bytes, 512u);
         }},
        {"-w before -y", [] { return one_maker_drive(); }, {"-w", "-y"}, 0, banner::success, {}, {}, {{{0, 0}, 1}},
         [](sim::machine& m) {
             auto* d = dynamic_cast<sim::maker_disk*>(drive_at(m, 0, 0));
             ASSERT_NE(d, nullptr);
             EXPECT_TRUE(d->clears().empty());
             for (const sim::command_record& c : commands_of(*d, cmd_smart)) EXPECT_NE(c.features, smart_write_log);
         }},
        // Family 45 takes the short sector: its drives are told by their
        // family code, 28h; a drive whose code is 2Dh (45) belongs to another
        // family and takes the guarded one.
        {"-w on a family-45 drive", [] { return one_maker_drive(R"({"family": "0x28"})"_json); },
         {"-m", "Petrel", "-y", "-w"}, 0, banner::success, {}, {}, {{{0, 0}, 1}},
         [](sim::machine& m) {
             auto* d = dynamic_cast<sim::maker_disk*>(drive_at(m, 0, 0));
             ASSERT_NE(d, nullptr);
             ASSERT_EQ(d->clears().size(), 1u);
             EXPECT_EQ(d->clears()[0].action, 0xC100);
             EXPECT_TRUE(d->clears()[0].accepted);
         }},
        {"-w on a drive of family code 2Dh", [] { return one_maker_drive(R"({"family": "0x2D"})"_json); },
         {"-m", "Crake", "-y", "-w"}, 0, banner::success, {}, {}, {{{0, 0}, 1}},
         [](sim::machine& m) {
             auto* d = dynamic_cast<sim::maker_disk*>(drive_at(m, 0, 0));
             ASSERT_NE(d, nullptr);
             ASSERT_EQ(d->clears().size(), 1u);
             EXPECT_EQ(d->clears()[0].action, 0xC000);
             EXPECT_TRUE(d->clears()[0].accepted);
         }},
        // Security enabled (IDENTIFY word 128 bits 0 and 1): no clearing.
        {"-w on a drive with security enabled", [] { return one_maker_drive(R"({"identify_words": {"128": "0x0003"}})"_json); },
         {"-y", "-w"}, 0, banner::success, {}, {}, {{{0, 0}, 1}},
         [](sim::machine& m) {
             auto* d = dynamic_cast<sim::maker_disk*>(drive_at(m, 0, 0));
             ASSERT_NE(d, nullptr);
             EXPECT_TRUE(d->clears().empty());
         }},
        {"-z", [] { return one_maker_drive(); }, {"-z"}, 0, banner::success, {identified_again}, {}, {{{0, 0}, 1}},
         [](sim::machine& m) {
             sim::ata_disk* d = disk_at(m, 0);
             ASSERT_GE(d->commands().size(), 2u);
             const auto& all = d->commands();
             EXPECT_EQ(all[all.size() - 2].command, cmd_identify);
             EXPECT_EQ(all.back().command, cmd_standby_immediate);
             EXPECT_TRUE(d->standby());
         }},
        {"without -z", [] { return one_maker_drive(); }, {}, 0, banner::success, {}, {}, {{{0, 0}, 1}},
         [](sim::machine& m) {
             sim::ata_disk* d = disk_at(m, 0);
             EXPECT_TRUE(commands_of(*d, cmd_standby_immediate).empty());
             EXPECT_FALSE(d->standby());
         }},
    };
    for (const row& r : rows) check(r);
}

// The report-only family: the drive is never downloaded; its firmware group
// is the result.  The second "-m" is the one in force.
TEST_F(Download, ReportOnlyFamilyAnswersTheFirmwareGroup) {
    auto heron_drive = [](const char* firmware, const char* designation) {
        return [=] {
            json extra = R"({"model_text": "VK16010C", "pages": {"0": {}}})"_json;
            extra["firmware"] = firmware;
            extra["pages"]["0"]["text"] = designation;
            return ide_machine({maker_drive("VKPM0001", extra)});
        };
    };
    const char* const again = "\nModel VK16010C SN VKPM0001 FW 3.34\n";
    const row rows[] = {
        {"first group", heron_drive("3.34", "092"), {"-m", "Heron", "-z"}, 110, banner::failed, {again},
         {"Sending Standard Download"}, {{{0, 0}, 0}},
         [](sim::machine& m) { EXPECT_TRUE(disk_at(m, 0)->standby()); }},
        {"second group", heron_drive("3.39", "177"), {"-m", "Heron"}, 125, banner::failed, {}, {"Sending Standard Download"},
         {{{0, 0}, 0}}, nullptr},
        {"no group", heron_drive("3.34", "093"), {"-m", "Heron"}, 2, banner::none, {again}, {"Sending Standard Download"},
         {{{0, 0}, 0}}, nullptr},
    };
    for (const row& r : rows) check(r);
}

TEST_F(Download, RomPackageRunsPolledAndReselectsTheDriveAfterTheDataPhase) {
    temp_folder rom_folder;
    package_files with_rom;
    with_rom.rom_payload = package_tool::generated_bytes(4 * 512, 23);
    const std::string rom_prefix = write_package(rom_folder, with_rom);
    std::unique_ptr<sim::machine> m = one_maker_drive(R"({"options": {"download": {"activation_ms": 2000}}})"_json).build();
    port_spy spy(*m, 0x1F6);
    run_outcome o = run_dravolin(*m, {"-m", maker_family, "-f", rom_prefix, "-r"});
    EXPECT_EQ(o.run.exit_code, 0) << o.run.output;
    EXPECT_EQ(o.shown, banner::success);

    sim::ata_disk* d = disk_at(*m, 0);
    ASSERT_EQ(d->downloads().size(), 1u);
    const std::vector<u8>& image = d->downloads()[0].image;
    download_descriptor desc;
    std::memcpy(desc.words, image.data(), 512);
    EXPECT_EQ(desc.words[descriptor_word::type_code], 0x10);
    EXPECT_EQ(desc.words[descriptor_word::rom_sectors], 4);
    ASSERT_EQ(image.size(), 512 + payloads_of(with_rom).size());

    const sim::command_record download = commands_of(*d, cmd_download).at(0);
    unsigned during = 0;
    for (const auto& w : spy.writes)
        if (w.at_ns > download.issued_ns && w.at_ns < download.finished_ns && w.value == 0xA0) ++during;
    // 2 s of activation, a reselection every 250 ms.
    EXPECT_GE(during, 7u);
    EXPECT_LE(during, 9u);
}

}  // namespace
