// Runs of dravolin on drives of download path 0: the serial-console (TFSL)
// download, and the combined image of families 5 and 7, checked by what the
// drive's console took (its transcript and the images), standard output,
// the exit code, the banner and the final identification line.
#include "scenario.h"

#include <algorithm>

#include "hw/checksum.h"
#include "sim/description.h"
#include "sim/devices/maker_disk.h"
#include "tests/tfsl/console_machine.h"

namespace {

using namespace scenario;
using tfsl_test::machine_text;
using tfsl_test::maker_drive;
using strings = std::vector<std::string>;

constexpr int cmd_download = 0x92, cmd_identify = 0xEC, cmd_enter = 0xFE, cmd_fetch = 0xFF;

const std::vector<u8> flash_payload = package_tool::generated_bytes(8 * 512, 41);
const std::vector<u8> overlay_payload = package_tool::generated_bytes(3 * 512, 42);
const std::vector<u8> cert_payload = package_tool::generated_bytes(2 * 512, 43);
const std::vector<u8> tables_payload = package_tool::generated_bytes(2 * 512, 44);

std::string write_module(const temp_folder& folder, const std::string& name, package_tool::kind kind,
                         const std::vector<u8>& payload, u16 config_code = 1) {
    package_tool::module_plan plan;
    plan.type = kind;
    plan.payload = payload;
    plan.config_name = name;
    plan.config_code = config_code;
    plan.overlay_number = 0;
    plan.overlay_parameter = 5;
    const std::string path = folder.file(name);
    EXPECT_TRUE(package_tool::write_file(path, package_tool::build_module(plan)));
    return path;
}

// The package options of each kind of run.
using package = std::function<strings(const temp_folder&)>;
package single(package_tool::kind kind, const std::vector<u8>& payload) {
    return [kind, &payload](const temp_folder& f) { return strings{"-s", "-f", write_module(f, "one.mod", kind, payload)}; };
}
strings flash_and_overlay(const temp_folder& f) {
    write_module(f, "fw.fls", package_tool::kind::flash, flash_payload);
    write_module(f, "fw.ov0", package_tool::kind::overlay, overlay_payload);
    return {"-f", f.file("fw")};
}
package with_options(package files, strings more) {
    return [files, more](const temp_folder& f) {
        strings a = files(f);
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
}
strings three_configs(const temp_folder& f) {
    std::string list;
    for (u16 code = 1; code <= 3; ++code) {
        const std::string name = "cfg" + std::to_string(code);
        list += (list.empty() ? "" : ",") +
                write_module(f, name, package_tool::kind::drvcfg, package_tool::generated_bytes(40, code), code);
    }
    return {"-c", "-f", list};
}

const char* const console = R"("console": {"banner": "Merle-0304 ready", "firmware_after": "3.10")";
std::string console_with(const std::string& more) { return std::string(console) + ", " + more + "}"; }
const std::string plain_console = std::string(console) + "}";

struct row {
    const char* name;
    const char* family;
    std::string model;
    std::string drive;  // the drive's fields beside its model text
    package files;
    int exit_code;
    strings transcript;  // exact, when given
    strings output_has;
    std::function<void(sim::machine&, sim::maker_disk&, const run_outcome&)> check;
};

const strings open_and_wake = {"enter", "byte 2E", "byte 0C", "byte 1A"};
const strings close_link = {"leave", "byte 14", "reset"};
strings join(std::initializer_list<strings> parts) {
    strings out;
    for (const strings& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Time of the first transcript entry with the text from `from` on.
double at_s(const sim::maker_console& c, const std::string& text, std::size_t from = 0) {
    for (std::size_t i = from; i < c.events().size(); ++i)
        if (c.events()[i].text == text) return static_cast<double>(c.events()[i].t_ns) / sim::ns_per_s;
    return -1;
}
std::size_t index_of(const sim::maker_console& c, const std::string& text, std::size_t from = 0) {
    for (std::size_t i = from; i < c.events().size(); ++i)
        if (c.events()[i].text == text) return i;
    return c.events().size();
}

class Tfsl : public ::testing::Test {
protected:
    void check(const row& r) {
        SCOPED_TRACE(r.name);
        temp_folder folder;
        strings args = {"-m", r.family};
        const strings files = r.files(folder);
        args.insert(args.end(), files.begin(), files.end());
        nlohmann::json d = nlohmann::json::parse(machine_text(maker_drive(r.model, r.drive)));
        if (r.exit_code == 3) d["keys"] = "c";
        std::unique_ptr<sim::machine> m = sim::build_machine(d);
        run_outcome o = run_dravolin(*m, args);
        auto* disk = dynamic_cast<sim::maker_disk*>(drive_at(*m, 0, 0));
        ASSERT_NE(disk, nullptr);
        EXPECT_EQ(o.run.stopped, "");
        EXPECT_EQ(o.run.exit_code, r.exit_code) << o.run.output;
        EXPECT_EQ(banner_name(o.shown), banner_name(r.exit_code == 0 ? banner::success : banner::failed));
        EXPECT_EQ(o.run.output.find(prompt_text) != std::string::npos, r.exit_code == 3);
        EXPECT_NE(o.run.output.find("Sending TFSL Download\n"), std::string::npos) << o.run.output;
        EXPECT_NE(o.run.output.find(r.exit_code == 0 ? "Download procedure complete\n" : "Download procedure failed\n"),
                  std::string::npos)
            << o.run.output;
        for (const std::string& t : r.output_has) EXPECT_NE(o.run.output.find(t), std::string::npos) << t << "\n" << o.run.output;
        if (!r.transcript.empty()) {
            ASSERT_NE(disk->console(), nullptr);
            EXPECT_EQ(disk->console()->transcript(), r.transcript);
        }
        if (r.check) r.check(*m, *disk, o);
    }
};

TEST_F(Tfsl, ConsoleDownloads) {
    const row rows[] = {
        {"flash only", "Osprey", "VK1010A", plain_console, single(package_tool::kind::flash, flash_payload), 0,
         join({open_and_wake, {"line /2", "line Z", "line /", "line f", "upload flash 8 blocks", "flash", "flash done"},
               open_and_wake, close_link}),
         {"\nModel VK1010A SN VKPM0001 FW 3.10\n"},
         [](sim::machine& m, sim::maker_disk& d, const run_outcome&) {
             const sim::maker_console& c = *d.console();
             ASSERT_EQ(c.uploads().size(), 1u);
             const sim::console_upload& u = c.uploads()[0];
             EXPECT_EQ(u.order, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 0}));
             EXPECT_EQ(u.file_sum, running_checksum(flash_payload.data(), static_cast<u32>(flash_payload.size())));
             EXPECT_TRUE(u.complete);
             EXPECT_EQ(u.image, flash_payload) << "payload byte for byte";
             // The drive leaves to flash; the host counts 30 s, then opens again.
             const std::size_t flash = index_of(c, "flash");
             EXPECT_GE(at_s(c, "enter", flash) - at_s(c, "flash"), 30.0);
             // The close: leave, 0x14, 15 s, then the reset and IDENTIFY.
             EXPECT_GE(at_s(c, "reset") - at_s(c, "byte 14"), 15.0);
             EXPECT_LT(at_s(c, "reset") - at_s(c, "byte 14"), 16.0);
             const sim::command_record& last = d.commands().back();
             EXPECT_EQ(last.command, cmd_identify);
             (void)m;
         }},
        {"three configurations, the first refused", "Goshawk", "VK12010B", console_with(R"("config_results": {"1": 2})"),
         three_configs, 0,
         join({open_and_wake, {"line /", "line K1", "config 40 bytes, result 2", "line /", "line K2",
                               "config 40 bytes, result 0"},
               close_link}),
         {}, nullptr},
        {"configurations, none taken", "Goshawk", "VK12010B",
         console_with(R"("config_results": {"1": 1, "2": 3, "3": 5})"), three_configs, 3, {}, {},
         [](sim::machine&, sim::maker_disk& d, const run_outcome&) {
             EXPECT_EQ(d.console()->uploads().size(), 3u);
         }},
        {"configurations, no console", "Goshawk", "VK12010B", "", three_configs, 3, {}, {},
         [](sim::machine&, sim::maker_disk& d, const run_outcome&) {
             EXPECT_EQ(d.console(), nullptr);
         }},
    };
    for (const row& r : rows) check(r);
}

// The kinds of image the drive took, in order.
strings upload_kinds(const sim::maker_console& c) {
    strings out;
    for (const sim::console_upload& u : c.uploads()) out.push_back(u.kind);
    return out;
}

TEST_F(Tfsl, LostPromptsStartTheModulesAgain) {
    const row rows[] = {
        {"prompt after b,,22 missed once", "Goshawk", "VK12010B",
         console_with(R"("faults": [{"kind": "no_reply", "line": "b,,22", "count": 1}])"), flash_and_overlay, 0, {},
         {},
         [](sim::machine&, sim::maker_disk& d, const run_outcome&) {
             EXPECT_EQ(upload_kinds(*d.console()), (strings{"flash", "overlay", "flash", "overlay"}));
             for (const sim::console_upload& u : d.console()->uploads()) EXPECT_TRUE(u.complete);
             EXPECT_EQ(d.console()->uploads()[1].image, overlay_payload);
             EXPECT_EQ(d.console()->uploads()[1].parameter, 5);
         }},
        {"prompt after b,,22 never comes", "Goshawk", "VK12010B",
         console_with(R"("faults": [{"kind": "no_reply", "line": "b,,22", "count": -1}])"), flash_and_overlay, 3, {},
         {},
         [](sim::machine&, sim::maker_disk& d, const run_outcome&) {
             EXPECT_EQ(upload_kinds(*d.console()),
                       (strings{"flash", "overlay", "flash", "overlay", "flash", "overlay", "flash", "overlay"}))
                 << "four passes";
             const strings t = d.console()->transcript();
             EXPECT_EQ(strings(t.end() - 3, t.end()), close_link) << "the link is closed at the end";
         }},
    };
    for (const row& r : rows) check(r);
}

// DOWNLOAD MICROCODE image of the flash and overlay package (descriptor,
// overlay, flash), as families 5 and 7 send it without "-s".
void expect_combined_image(const sim::maker_disk& d) {
    ASSERT_EQ(d.downloads().size(), 1u);
    EXPECT_EQ(d.downloads()[0].subcommand, 0x07);
    const std::vector<u8>& image = d.downloads()[0].image;
    std::vector<u8> payloads = overlay_payload;
    payloads.insert(payloads.end(), flash_payload.begin(), flash_payload.end());
    ASSERT_EQ(image.size(), 512 + payloads.size());
    EXPECT_TRUE(std::equal(payloads.begin(), payloads.end(), image.begin() + 512));
}
double reset_after_download_s(sim::maker_disk& d) {
    const sim::command_record download = commands_of(d, cmd_download).at(0);
    return static_cast<double>(d.host().log().of_kind("ata_reset").back()["t_ns"].get<u64>() - download.issued_ns) /
           sim::ns_per_s;
}

TEST_F(Tfsl, FamiliesFiveAndSevenSendTheCombinedImage) {
    auto no_console_use = [](sim::maker_disk& d) {
        EXPECT_TRUE(commands_of(d, cmd_enter).empty()) << "no 0xFE";
        EXPECT_TRUE(d.console()->transcript().empty());
    };
    auto with_download = [&](const std::string& fields) {
        return plain_console + R"(, "options": {"download": {)" + fields + "}}";
    };
    const row rows[] = {
        {"family 7", "Kite", "VK17010C", plain_console, flash_and_overlay, 0, {}, {},
         [&](sim::machine&, sim::maker_disk& d, const run_outcome&) {
             no_console_use(d);
             expect_combined_image(d);
             EXPECT_GE(reset_after_download_s(d), 10.0);
         }},
        {"family 5", "Falcon", "VK15010C", plain_console, with_options(flash_and_overlay, {"-x"}), 0, {}, {},
         [&](sim::machine&, sim::maker_disk& d, const run_outcome&) {
             no_console_use(d);
             expect_combined_image(d);
         }},
        {"busy past 11 s", "Kite", "VK17010C", with_download(R"("activation_ms": 40000)"), flash_and_overlay, 0, {},
         {},
         [&](sim::machine&, sim::maker_disk& d, const run_outcome&) {
             no_console_use(d);
             // 11 s after the data, then 10 + 10 + 30 s, then the reset.
             const double t = reset_after_download_s(d);
             EXPECT_GE(t, 61.0);
             EXPECT_LT(t, 62.5);
         }},
        {"ends with ERR", "Kite", "VK17010C", with_download(R"("error": 4)"), flash_and_overlay, 3, {}, {},
         [&](sim::machine&, sim::maker_disk& d, const run_outcome&) { no_console_use(d); }},
        {"the drive takes part of the image", "Kite", "VK17010C",
         plain_console + R"(, "faults": [{"command": "0x92", "kind": "end_early", "after_bytes": 1024}])",
         flash_and_overlay, 3, {}, {},
         [&](sim::machine&, sim::maker_disk& d, const run_outcome&) { no_console_use(d); }},
        {"data stalls", "Kite", "VK17010C",
         plain_console + R"(, "faults": [{"command": "0x92", "kind": "busy"}])", flash_and_overlay, 3, {}, {},
         [&](sim::machine&, sim::maker_disk& d, const run_outcome&) {
             no_console_use(d);
             const double t = reset_after_download_s(d);
             EXPECT_GE(t, 360.0);
             EXPECT_LT(t, 362.0);
         }},
    };
    for (const row& r : rows) check(r);
}

TEST_F(Tfsl, CertificatesAndTables) {
    const strings prepare = {"line /2", "line Z", "line /"};
    const row rows[] = {
        {"cert alone", "Goshawk", "VK12010B", plain_console, single(package_tool::kind::cert, cert_payload), 0,
         join({open_and_wake, prepare, {"line d", "upload cert 2 blocks", "line w"}, close_link}), {},
         [](sim::machine&, sim::maker_disk& d, const run_outcome&) {
             EXPECT_EQ(d.console()->uploads().at(0).image, cert_payload);
         }},
        {"cert tables alone", "Goshawk", "VK12010B", plain_console,
         single(package_tool::kind::cert_tables, tables_payload), 0,
         join({open_and_wake, {"byte 12"}, prepare, {"line h", "upload cert_tables 2 blocks", "line w2"}, close_link}),
         {},
         [](sim::machine&, sim::maker_disk& d, const run_outcome&) {
             const sim::console_upload& u = d.console()->uploads().at(0);
             EXPECT_EQ(u.announced, 2u) << "n, low byte first";
             EXPECT_EQ(u.image, tables_payload);
             EXPECT_EQ(u.order, (std::vector<int>{1, 0}));
         }},
        {"wrong cert byte", "Goshawk", "VK12010B", console_with(R"("faults": [{"kind": "wrong_cert_byte"}])"),
         single(package_tool::kind::cert, cert_payload), 3,
         join({open_and_wake, prepare, {"line d", "upload cert 2 blocks"}, close_link}), {}, nullptr},
    };
    for (const row& r : rows) check(r);
}

TEST_F(Tfsl, DrivesThatCannotTakeTheConsoleDownload) {
    const row rows[] = {
        {"no console", "Goshawk", "VK12010B", "", flash_and_overlay, 3, {}, {},
         [](sim::machine&, sim::maker_disk& d, const run_outcome&) {
             // The start's poll and its entry, both refused, and nothing more.
             const std::vector<sim::command_record> enter = commands_of(d, cmd_enter);
             const std::vector<sim::command_record> fetch = commands_of(d, cmd_fetch);
             ASSERT_EQ(enter.size(), 1u);
             ASSERT_EQ(fetch.size(), 1u);
             EXPECT_TRUE(enter[0].status & 0x01);
             EXPECT_TRUE(fetch[0].status & 0x01);
             EXPECT_LT(fetch[0].issued_ns, enter[0].issued_ns);
         }},
        {"paced banner and a 60 s flash", "Osprey", "VK1010A",
         R"("console": {"banner": "Hadra-0310 ready", "flash_ms": 60000})",
         single(package_tool::kind::flash, flash_payload), 3, {}, {},
         [](sim::machine&, sim::maker_disk& d, const run_outcome&) {
             const sim::maker_console& c = *d.console();
             ASSERT_EQ(c.uploads().size(), 1u);
             EXPECT_TRUE(c.uploads()[0].complete);
             // Console bytes at least 50 ms apart; block data without pauses.
             const sim::console_byte* previous = nullptr;
             unsigned console_bytes = 0, quick_data = 0, data = 0;
             for (const sim::console_byte& b : c.host_bytes()) {
                 if (previous && !b.data && !previous->data) {
                     ++console_bytes;
                     EXPECT_GE(b.t_ns - previous->t_ns, 50 * sim::ns_per_ms) << "byte " << int(b.value);
                 }
                 if (previous && b.data && previous->data) {
                     ++data;
                     quick_data += b.t_ns - previous->t_ns < 50 * sim::ns_per_ms;
                 }
                 previous = &b;
             }
             EXPECT_GT(console_bytes, 5u);
             EXPECT_GT(quick_data, data * 9 / 10);
             // The drive is still flashing when the host opens again.
             const strings t = c.transcript();
             EXPECT_EQ(t.back(), "flash done");
             EXPECT_EQ(std::count(t.begin(), t.end(), std::string("enter")), 1);
         }},
    };
    for (const row& r : rows) check(r);
}

}  // namespace
