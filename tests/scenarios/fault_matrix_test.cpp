// The fault matrix: dravolin over every download path against a drive that
// misbehaves in each way we know of.  Whatever the path and the fault, a run
// in which a drive did not take its whole image ends neither with exit code
// 0 nor with SUCCESS; where the drive did take it, the run says so.
#include "scenario.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "tools/list_writer.h"
#include "upgrade/download_descriptor.h"

namespace {

using namespace scenario;

constexpr int cmd_download = 0x92;

// The maker's drive of the matrix (family Avocet) and a plain drive beside it.
const char* const maker_drive_text = R"({
  "model": "maker_disk", "model_text": "CORVANE VK4000", "serial": "VKPM0001", "firmware": "KRP4M500",
  "sectors": 78165360, "identity": "pages", "family": "0x5A",
  "pages": {"0": {"text": "KRP4.01.02.A5C"}},
  "options": {"multiple": 8, "transfer_mode": "udma5", "download": {"activation_ms": 2000}}
})";
const char* const plain_drive_text = R"({
  "model": "ata_disk", "model_text": "GENERIC ATA DISK 20G", "serial": "SIMSM0001", "firmware": "1.00",
  "sectors": 1000000
})";

// --- the faults

// What the faulty drive holds at the end of the run.
enum class held { whole_image, rejected_image, nothing };

struct fault_row {
    const char* name;
    const char* patch;               // JSON text merged into the faulty drive's description
    std::vector<std::string> args;   // options that reach the command the fault hits
    bool taken;                      // the drive took every image: the run succeeds
    held holds;                      // of the faulty drive, for every image it was sent
};

const fault_row fault_rows[] = {
    {"no fault", "{}", {}, true, held::whole_image},
    {"aborts the download", R"({"faults": [{"command": 146, "kind": "abort", "count": -1}]})", {}, false,
     held::nothing},
    {"stays busy", R"({"faults": [{"command": 146, "kind": "busy", "count": -1}]})", {}, false, held::nothing},
    {"ignores the command", R"({"faults": [{"command": 146, "kind": "ignore", "count": -1}]})", {}, false,
     held::nothing},
    {"ends the data phase early", R"({"faults": [{"command": 146, "kind": "end_early", "count": -1}]})", {},
     false, held::nothing},
    {"0x7F for ever", R"({"options": {"download": {"activation_ms": 30000, "link_lost_ms": "forever"}}})", {},
     false, held::whole_image},
    {"0x7F then recovery", R"({"options": {"download": {"activation_ms": 30000, "link_lost_ms": 10000}}})", {},
     true, held::whole_image},
    {"0x7F then rejection",
     R"({"options": {"download": {"activation_ms": 30000, "link_lost_ms": 10000, "error": 4}}})", {}, false,
     held::rejected_image},
    {"drops off the bus", R"({"faults": [{"command": 146, "kind": "lost_link", "count": -1}]})", {}, false,
     held::nothing},
    {"aborts IDENTIFY after the download",
     R"({"faults": [{"command": 236, "kind": "abort", "after_command": 146, "count": -1}]})", {}, true,
     held::whole_image},
    {"aborts the SMART clear", R"({"faults": [{"command": 176, "features": 214, "kind": "abort"}]})",
     {"-y", "-w"}, true, held::whole_image},
    {"aborts standby", R"({"faults": [{"command": 224, "kind": "abort"}]})", {"-z"}, true, held::whole_image},
};

// --- the paths

// Payloads that do not fill their last sectors: the image is padded.
const std::vector<u8> app_payload = package_tool::generated_bytes(8 * 512 + 300, 21);
const std::vector<u8> overlay_payload = package_tool::generated_bytes(2 * 512 + 77, 22);
const std::vector<u8> rom_payload = package_tool::generated_bytes(4 * 512 + 139, 23);
const std::vector<u8> config_payload = package_tool::generated_bytes(512 + 13, 24);

// The image a standard download must deliver: the descriptor, the payloads
// in image order, then zeros up to the next whole sector.
std::vector<u8> padded_image(const std::vector<u8>& descriptor, const std::vector<std::vector<u8>>& payloads) {
    std::vector<u8> image = descriptor;
    for (const auto& p : payloads) image.insert(image.end(), p.begin(), p.end());
    image.resize((image.size() + 511) / 512 * 512, 0);
    return image;
}

struct path_row {
    const char* name;
    std::vector<std::string> args;  // after "-m <family>"; paths are in the run's folder
    bool two_drives;                // a good drive walked first, the faulty one second
    // Faults after which the path cannot tell that the drive took its image,
    // so the run fails although it did.
    std::vector<std::string> failed_though_taken;
};

const path_row path_rows[] = {
    {"standard", {"-f", "fw"}, false, {}},
    // Polled, the wait reads the lost link's 0x7F as a status with ERR.
    {"-r", {"-f", "rom", "-r"}, false, {"0x7F then recovery"}},
    {"-b", {"-b", "-f", "image.bin"}, false, {}},
    {"segments", {"-b"}, false, {}},
    {"-h", {"-x", "-f", "fw", "-h", "drives.cfs"}, false, {}},
    {"-c", {"-c", "-f", "config.cfg"}, false, {}},
    {"second of two drives", {"-f", "fw"}, true, {}},
};

class FaultMatrix : public ::testing::TestWithParam<path_row> {
protected:
    temp_folder folder;

    void SetUp() override {
        write_module("fw.app", package_tool::kind::app, app_payload);
        write_module("fw.ov0", package_tool::kind::overlay, overlay_payload);
        write_module("rom.app", package_tool::kind::app, app_payload);
        write_module("rom.ov0", package_tool::kind::overlay, overlay_payload);
        write_module("rom.sfl", package_tool::kind::rom, rom_payload);
        write_module("config.cfg", package_tool::kind::drvcfg, config_payload);
        write("image.bin", package_tool::generated_bytes(6 * 512, 50));
        write("dld00.bin", package_tool::generated_bytes(2 * 512, 40));
        write("dld01.bin", package_tool::generated_bytes(3 * 512, 41));
        write("fw1.bin", package_tool::generated_bytes(4 * 512, 31));
        std::vector<u8> list;
        std::string error;
        ASSERT_TRUE(list_tool::scramble_list("CORVANE VK4000;KRP4.01.*;fw1.bin\n", list_tool::scheme::newer, &list,
                                             &error))
            << error;
        write("drives.cfs", list);
    }

    void write(const std::string& name, const std::vector<u8>& bytes) {
        ASSERT_TRUE(package_tool::write_file(folder.file(name), bytes)) << name;
    }
    void write_module(const std::string& name, package_tool::kind k, const std::vector<u8>& payload) {
        package_tool::module_plan plan;
        plan.type = k;
        plan.payload = payload;
        write(name, package_tool::build_module(plan));
    }
    std::vector<u8> contents(const std::string& name) const {
        std::vector<u8> bytes;
        EXPECT_TRUE(package_tool::read_file(folder.file(name), &bytes)) << name;
        return bytes;
    }

    // Checks the images a drive holds against those the path sends; the
    // descriptor of a package image is checked for its own sum only.
    // A drive that is lost after an image gets none of the images after it.
    void expect_images(const sim::ata_disk& d, const std::vector<std::vector<u8>>& sent, held holds, bool all) {
        if (holds == held::nothing) {
            EXPECT_TRUE(d.downloads().empty()) << d.downloads().size() << " images";
            return;
        }
        if (all) {
            ASSERT_EQ(d.downloads().size(), sent.size());
        } else {
            ASSERT_GE(d.downloads().size(), 1u);
            ASSERT_LE(d.downloads().size(), sent.size());
        }
        for (std::size_t i = 0; i < d.downloads().size(); ++i) {
            const sim::download_record& got = d.downloads()[i];
            EXPECT_EQ(got.error != 0, holds == held::rejected_image) << "image " << i;
            ASSERT_EQ(got.image.size(), sent[i].size()) << "image " << i;
            const std::size_t from = is_package_path() ? 512 : 0;
            EXPECT_TRUE(std::equal(got.image.begin() + from, got.image.end(), sent[i].begin() + from)) << "image " << i;
            if (is_package_path()) {
                download_descriptor desc;
                std::memcpy(desc.words, got.image.data(), 512);
                EXPECT_EQ(desc.words[descriptor_word::checksum], descriptor_checksum(desc));
            }
        }
    }

    bool is_package_path() const {
        const std::string name = GetParam().name;
        return name != "-b" && name != "segments" && name != "-h";
    }

    // The images the path sends to each drive.
    std::vector<std::vector<u8>> images_sent() const {
        const std::string name = GetParam().name;
        const std::vector<u8> descriptor(512, 0);
        if (name == "-r") return {padded_image(descriptor, {overlay_payload, app_payload, rom_payload})};
        if (name == "-b") return {contents("image.bin")};
        if (name == "segments") return {contents("dld00.bin"), contents("dld01.bin")};
        if (name == "-h") return {contents("fw1.bin")};
        if (name == "-c") return {padded_image(descriptor, {config_payload})};
        return {padded_image(descriptor, {overlay_payload, app_payload})};
    }

    void check(const fault_row& f) {
        const path_row& p = GetParam();
        SCOPED_TRACE(testing::Message() << p.name << " / " << f.name);
        json faulty = json::parse(maker_drive_text);
        faulty.merge_patch(json::parse(f.patch));
        json good = json::parse(maker_drive_text);
        good["serial"] = "VKSM0001";
        // The walk takes the second channel first.
        sim::machine_builder b = p.two_drives ? ide_machine({faulty}, {good})
                                              : ide_machine({faulty}, {json::parse(plain_drive_text)});
        const bool reported_taken =
            f.taken && std::find(p.failed_though_taken.begin(), p.failed_though_taken.end(), f.name) ==
                           p.failed_though_taken.end();
        if (!reported_taken) b.keys("c");
        std::unique_ptr<sim::machine> m = b.build();

        std::vector<std::string> args = {"-m", maker_family};
        args.insert(args.end(), p.args.begin(), p.args.end());
        args.insert(args.end(), f.args.begin(), f.args.end());
        working_folder here(folder.path());
        run_outcome o = run_dravolin(*m, args);

        EXPECT_EQ(o.run.stopped, "");
        EXPECT_EQ(o.run.exit_code, reported_taken ? 0 : 3) << o.run.output;
        EXPECT_STREQ(banner_name(o.shown), banner_name(reported_taken ? banner::success : banner::failed)) << o.screen;
        const std::vector<std::vector<u8>> sent = images_sent();
        expect_images(*disk_at(*m, 0), sent, f.holds, f.taken);
        if (p.two_drives) expect_images(*disk_at(*m, 1), sent, held::whole_image, true);

        // Whatever the expectations above: no SUCCESS unless every drive
        // took every image.
        bool all_taken = true;
        for (int ch = 0; ch < (p.two_drives ? 2 : 1); ++ch) {
            const sim::ata_disk& d = *disk_at(*m, ch);
            all_taken = all_taken && d.downloads().size() == sent.size();
            for (std::size_t i = 0; all_taken && i < sent.size(); ++i)
                all_taken = d.downloads()[i].error == 0 && d.downloads()[i].image.size() == sent[i].size();
        }
        if (!all_taken) {
            EXPECT_NE(o.run.exit_code, 0);
            EXPECT_NE(o.shown, banner::success);
        }
    }
};

TEST_P(FaultMatrix, NoDriveWithoutItsWholeImageEndsInSuccess) {
    for (const fault_row& f : fault_rows) check(f);
}

INSTANTIATE_TEST_SUITE_P(Paths, FaultMatrix, ::testing::ValuesIn(path_rows),
                         [](const ::testing::TestParamInfo<path_row>& i) {
                             std::string n;
                             for (const char* c = i.param.name; *c; ++c)
                                 if (std::isalnum(static_cast<unsigned char>(*c))) n += *c;
                             return n;
                         });

}  // namespace
