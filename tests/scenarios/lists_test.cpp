// Runs with the model and firmware lists ("-g", "-h") and with the binary
// download ("-b"): which drives get firmware, what each drive received, the
// exit code, the banner and the prompt.
#include "scenario.h"

#include "tools/list_writer.h"

namespace {

using namespace scenario;

constexpr int cmd_download = 0x92;
// The prompt shown after a list error. Those rows expect banner::none, so check() also demands
// that prompt_text is absent: the two prompts have to remain different texts.
constexpr const char* list_prompt = "\nPlease press 'c' to go back to OS. ";
// What maker_drive() reports as its model; the lists must name it for the drive to match.
constexpr const char* model_text = "CORVANE VK4000";
constexpr const char* full_firmware = "KRP4.01.02.A5C";  // page 0 of maker_drive()

// The images each drive received: file names in the run's folder, in
// order; "" stands for any image (the package's).
struct received {
    // Channel and position as drive_at() takes them: 0, 0 is the first channel's master.
    int channel;
    int position;
    std::vector<std::string> images;
    // Differs from the number of images when the drive refuses one: in the rejected segment row
    // two images are taken out of 3 commands.
    int commands = -1;  // DOWNLOAD MICROCODE commands issued; -1: one per image taken
};

// One scenario for Lists::check(). As in any table filled by position, the order of the fields is
// part of every row.
struct row {
    const char* name;
    std::function<sim::machine_builder()> machine;
    // Called after the "run" folder has been emptied; nullptr leaves it empty, which is how the
    // rows with a missing file are made.
    std::function<void()> files;    // writes the run's lists, images and segments
    std::vector<std::string> args;  // after "-m <family>" (or "-x")
    int exit_code;
    banner shown;
    std::vector<std::string> output_has;
    std::vector<std::string> output_lacks;
    std::vector<received> downloads;
    std::string keys = "";  // the list's own prompt; "c" is added for a FAILED run
};

json drive_options(json download = nullptr) {
    json o = R"({"multiple": 8, "transfer_mode": "udma5"})"_json;
    if (!download.is_null()) o["download"] = download;
    return o;
}
sim::machine_builder one_maker_drive(json extra = json::object()) {
    return ide_machine({maker_drive("VKPM0001", extra)}, {plain_disk("GENERIC ATA DISK 20G", "SIMSM0001")});
}
sim::machine_builder one_maker_drive_downloading(json download) {
    json extra;
    extra["options"] = drive_options(download);
    return one_maker_drive(extra);
}

// The package is written once per test beside the "run" folder, so emptying that folder between
// rows does not touch it.
class Lists : public ::testing::Test {
protected:
    temp_folder folder;
    package_files files;
    std::string prefix;

    void SetUp() override { prefix = write_package(folder, files); }

    // Paths from here are also used while the working folder is changed, so they must not depend
    // on it.
    std::string at(const std::string& name) const { return folder.file(name); }
    // The ASSERT ends only this helper; the caller goes on, with the failure recorded.
    void write(const std::string& name, const std::vector<u8>& bytes) const {
        ASSERT_TRUE(package_tool::write_file(at(name), bytes)) << name;
    }
    // Goes through bytes, so line ends reach the file exactly as given; the CR LF and unknown
    // marker rows depend on that.
    void write_text(const std::string& name, const std::string& text) const {
        write(name, std::vector<u8>(text.begin(), text.end()));
    }
    void write_models(const std::string& name, const list_tool::model_list_plan& plan) const {
        write_text(name, list_tool::model_list_text(plan));
    }
    void write_scrambled(const std::string& name, const std::string& text,
                         list_tool::scheme s = list_tool::scheme::newer) const {
        std::vector<u8> bytes;
        std::string error;
        // Stops before the write, so a list that could not be scrambled leaves no file behind.
        ASSERT_TRUE(list_tool::scramble_list(text, s, &bytes, &error)) << error;
        write(name, bytes);
    }
    std::vector<u8> contents(const std::string& name) const {
        std::vector<u8> bytes;
        // An EXPECT, since a function that returns a value cannot use ASSERT; the comparison in
        // check() then works on whatever was read.
        EXPECT_TRUE(package_tool::read_file(at(name), &bytes)) << name;
        return bytes;
    }

    // Prepares the folder, builds the machine, runs it in that folder and compares the outcome.
    // The files have to exist before the run starts, and the working folder must stay changed
    // until it ends.
    void check(const row& r) {
        SCOPED_TRACE(r.name);
        // Starts each row from an empty folder. A dld02.bin left by an earlier row would otherwise
        // be sent as one more segment by a bare "-b".
        std::filesystem::remove_all(at("run"));
        std::filesystem::create_directory(at("run"));
        if (r.files) r.files();
        sim::machine_builder b = r.machine();
        // Keys are used up in the order they are queued: the list's own prompt would come first,
        // then the one of a FAILED run.
        const std::string keys = r.keys + (r.shown == banner::failed ? "c" : "");
        if (!keys.empty()) b.keys(keys);
        std::unique_ptr<sim::machine> m = b.build();
        std::vector<std::string> args = {"-m", maker_family};
        args.insert(args.end(), r.args.begin(), r.args.end());
        // A bare "-b" names no file, so the segments are found through the working folder. The
        // object restores the old folder when check() returns, also after a failed ASSERT.
        working_folder here(at("run"));
        run_outcome o = run_dravolin(*m, args);
        EXPECT_EQ(o.run.stopped, "");
        EXPECT_EQ(o.run.exit_code, r.exit_code) << o.run.output;
        EXPECT_EQ(banner_name(o.shown), banner_name(r.shown)) << o.screen;
        EXPECT_EQ(o.run.output.find(prompt_text) != std::string::npos, r.shown == banner::failed) << o.run.output;
        for (const std::string& t : r.output_has)
            EXPECT_NE(o.run.output.find(t), std::string::npos) << t << "\n" << o.run.output;
        for (const std::string& t : r.output_lacks)
            EXPECT_EQ(o.run.output.find(t), std::string::npos) << t << "\n" << o.run.output;
        for (const received& want : r.downloads) {
            // downloads() is a member of ata_disk, not of the general device that drive_at()
            // returns.
            sim::ata_disk* d = dynamic_cast<sim::ata_disk*>(drive_at(*m, want.channel, want.position));
            ASSERT_NE(d, nullptr);
            SCOPED_TRACE(testing::Message() << "channel " << want.channel << " position " << want.position);
            // Asserted rather than expected, because the loop below uses the same index for both
            // lists.
            ASSERT_EQ(d->downloads().size(), want.images.size());
            // A negative count stands for one command per image, so {"run/fw1.bin"} without a
            // number means exactly one command.
            EXPECT_EQ(commands_of(*d, cmd_download).size(),
                      want.commands < 0 ? want.images.size() : static_cast<std::size_t>(want.commands));
            // A named image is compared byte for byte with its file, which also shows that no
            // descriptor sector was put before it. An empty name checks only that an image
            // arrived.
            for (std::size_t i = 0; i < want.images.size(); ++i)
                if (!want.images[i].empty()) {
                    EXPECT_EQ(d->downloads()[i].image, contents(want.images[i])) << i;
                }
        }
    }
};

TEST_F(Lists, ModelAndFirmwareListDecidesWhichDrivesAreUpgraded) {
    auto models = [this](std::vector<std::string> m, std::vector<std::string> revisions, bool crlf = false,
                         bool every = false) {
        return [=] {
            list_tool::model_list_plan plan;
            plan.models = m;
            plan.revisions = revisions;
            plan.crlf = crlf;
            plan.every_model = every;
            write_models("run/models.txt", plan);
        };
    };
    const std::string found = "!!Find the " + at("run/models.txt") + " Config File for -g option.\n";
    const char* const not_listed = "THE MODEL IS NOT IN THE LIST,WILL NOT DOWNLOAD FIRMWARE!";
    const char* const has_revision = "THE F/W REVISION IS IN THE LIST, NO NEED TO DOWNLOAD!";
    const std::vector<std::string> package = {"-f", prefix, "-g", at("run/models.txt")};
    const row rows[] = {
        {"model listed", [] { return one_maker_drive(); }, models({"VK1000", model_text}, {"KRP4M400"}), package, 0,
         banner::success, {found, "Download procedure complete\n"}, {not_listed, has_revision}, {{0, 0, {""}}}},
        {"model not listed", [] { return one_maker_drive(); }, models({"VK1000"}, {"KRP4M400"}), package, 2,
         banner::none, {found, not_listed}, {"Sending Standard Download"}, {{0, 0, {}}}},
        {"revision listed", [] { return one_maker_drive(); }, models({}, {"KRP4M400", "krp4m500"}, false, true),
         package, 1, banner::success, {has_revision}, {not_listed, "Sending Standard Download"}, {{0, 0, {}}}},
        {"CR LF line ends", [] { return one_maker_drive(); }, models({model_text}, {"KRP4M500"}, true), package, 1,
         banner::success, {has_revision}, {"Sending Standard Download"}, {{0, 0, {}}}},
        {"missing -g file", [] { return one_maker_drive(); }, nullptr, package, 0, banner::success,
         {"Error:Cannot find the " + at("run/models.txt") + " file!\n", "Download procedure complete\n"}, {found},
         {{0, 0, {""}}}},
        // The walk takes the second channel first: its failed download stays
        // the verdict although the next drive's revision is listed.
        {"first download fails, second drive's revision listed",
         [] {
             json failing = R"({"firmware": "KRP4M400"})"_json;
             failing["options"] = drive_options(R"({"error": 4})"_json);
             return ide_machine({maker_drive("VKPM0001")}, {maker_drive("VKSM0001", failing)});
         },
         models({model_text}, {"KRP4M500"}), package, 3, banner::failed,
         {"Download procedure failed\n", has_revision}, {"Download procedure complete"},
         {{1, 0, {""}}, {0, 0, {}}}},
    };
    for (const row& r : rows) check(r);
}

TEST_F(Lists, ScrambledListChoosesTheImageToSend) {
    auto list = [this](std::string text, list_tool::scheme s = list_tool::scheme::newer) {
        return [this, text, s] {
            write("run/fw1.bin", package_tool::generated_bytes(4 * 512, 31));
            write("run/fw2.bin", package_tool::generated_bytes(2 * 512, 32));
            write_scrambled("run/drives.cfs", text, s);
        };
    };
    const std::vector<std::string> args = {"-x", "-f", prefix, "-h", at("run/drives.cfs")};
    const std::string wait = "\nPlease wait while files are being copied to memory\nDO NOT INTERRUPT THIS PROCEDURE!\n";
    const char* const not_sent = "Sending data...";
    const std::string matching = std::string(model_text) + ";KRP4.01.*;fw1.bin\n";
    const row rows[] = {
        {"match, newer scheme", [] { return one_maker_drive(); }, list("VK1000;*;fw2.bin\n" + matching), args, 0,
         banner::success, {wait}, {"Download procedure failed", "Match config file"},
         {{0, 0, {"run/fw1.bin"}}}},
        {"match, older scheme", [] { return one_maker_drive(); }, list(matching, list_tool::scheme::older), args, 0,
         banner::success, {wait}, {}, {{0, 0, {"run/fw1.bin"}}}},
        {"lower-case entries", [] { return one_maker_drive(); }, list("corvane vk4000;krp4.01.02.a5c;fw2.bin\n"),
         args, 0, banner::success, {}, {}, {{0, 0, {"run/fw2.bin"}}}},
        {"already updated", [] { return one_maker_drive(); },
         list(std::string(model_text) + ";KRP3*;fw1.bin;" + full_firmware + "\n"), args, 0, banner::success,
         {"Firmware Already Updated! Will Not Download Firmware!"}, {not_sent}, {{0, 0, {}}}},
        {"model matched, other firmware", [] { return one_maker_drive(); },
         list(std::string(model_text) + ";KRP5*;fw1.bin\n"), args, 9, banner::none,
         {"Model Matched, No Firmware Match! Will Not Download Firmware!"}, {not_sent}, {{0, 0, {}}}},
        {"no model", [] { return one_maker_drive(); }, list("VK1000;*;fw1.bin\n"), args, 2, banner::none,
         {"No Model Matched! Will Not Download Firmware!"}, {not_sent}, {{0, 0, {}}}},
        {"listed file missing", [] { return one_maker_drive(); },
         list(std::string(model_text) + ";*;missing.bin\n"), args, 3, banner::failed,
         {"Match config file, but Firmware can not be opened or File not exit"}, {not_sent}, {{0, 0, {}}}},
        // Both drives match entries that name one file: one image, read once, for both.
        {"two entries naming one file",
         [] {
             return ide_machine({maker_drive("VKPM0001")},
                                {maker_drive("VKSM0001", R"({"pages": {"0": {"text": "KRP4.01.03.A5D"}}})"_json)});
         },
         list(std::string(model_text) + ";KRP4.01.02.*;fw1.bin\n" + model_text + ";KRP4.01.03.*;fw1.bin\n"), args, 0,
         banner::success, {}, {}, {{0, 0, {"run/fw1.bin"}}, {1, 0, {"run/fw1.bin"}}}},
        // List errors end the run at once after the list's own prompt.
        {"list name not ending in s", [] { return one_maker_drive(); },
         [this] { write_scrambled("run/drives.cfg", "x\n"); }, {"-x", "-f", prefix, "-h", at("run/drives.cfg")}, 3, banner::none,
         {std::string("Wrong config file for -h option.\n") + list_prompt}, {"Model "}, {{0, 0, {}}}, "c"},
        {"unknown marker", [] { return one_maker_drive(); }, [this] { write_text("run/drives.cfs", "123456\r\nxx"); },
         args, 3, banner::none, {std::string("Error reading config file.\n") + list_prompt}, {"Model "}, {{0, 0, {}}},
         "c"},
        {"file name leaving the folder", [] { return one_maker_drive(); },
         list(std::string(model_text) + ";*;../fw.bin\n"), args, 3, banner::none,
         {"the file name ../fw.bin leaves the folder of the list"}, {"Model "}, {{0, 0, {}}}, "c"},
    };
    for (const row& r : rows) check(r);
}

// Module files and lists that are folders or larger than one download are
// refused with a line that names them, before anything is allocated for
// them; the run ends failed.
TEST_F(Lists, FilesThatMustNotBeReadEndTheRunFailed) {
    auto huge = [this](const std::string& name) {
        write(name, {});
        std::filesystem::resize_file(at(name), 1200ull << 20);
    };
    auto package_with = [this](std::function<void()> spoil) {
        return [this, spoil] {
            for (const char* suffix : {".app", ".ov0"})
                std::filesystem::copy_file(prefix + suffix, at(std::string("run/fw") + suffix));
            spoil();
        };
    };
    const std::vector<std::string> run_package = {"-f", at("run/fw")};
    const std::vector<std::string> with_models = {"-f", prefix, "-g", at("run/models.txt")};
    const std::vector<std::string> with_list = {"-x", "-f", prefix, "-h", at("run/drives.cfs")};
    const row rows[] = {
        {"app file that is a folder", [] { return one_maker_drive(); }, package_with([this] {
             std::filesystem::remove(at("run/fw.app"));
             std::filesystem::create_directory(at("run/fw.app"));
         }),
         run_package, 3, banner::failed, {"fw.app is not a file that can be read\n"}, {"Model "}, {{0, 0, {}}}},
        {"overlay file larger than one download", [] { return one_maker_drive(); },
         package_with([huge] { huge("run/fw.ov1"); }), run_package, 3, banner::failed,
         {"fw.ov1 is larger than one download can carry (1258291200 bytes"}, {"Model "}, {{0, 0, {}}}},
        {"-g list that is a folder", [] { return one_maker_drive(); },
         [this] { std::filesystem::create_directory(at("run/models.txt")); }, with_models, 3, banner::failed,
         {"models.txt is not a file that can be read\n"}, {"Sending Standard Download"}, {{0, 0, {}}}},
        {"-g list larger than one download", [] { return one_maker_drive(); }, [huge] { huge("run/models.txt"); },
         with_models, 3, banner::failed, {"models.txt is larger than one download can carry"},
         {"Sending Standard Download"}, {{0, 0, {}}}},
        // List errors end the run at once.
        {"-h list that is a folder", [] { return one_maker_drive(); },
         [this] { std::filesystem::create_directory(at("run/drives.cfs")); }, with_list, 3, banner::none,
         {"drives.cfs is not a file that can be read\n"}, {"Model "}, {{0, 0, {}}}},
        {"file of a -h list larger than one download", [] { return one_maker_drive(); },
         [this, huge] {
             huge("run/fw1.bin");
             write_scrambled("run/drives.cfs", std::string(model_text) + ";*;fw1.bin\n");
         },
         with_list, 3, banner::none, {"fw1.bin is larger than one download can carry"}, {"Model "}, {{0, 0, {}}}},
    };
    for (const row& r : rows) check(r);
}

TEST_F(Lists, BinaryDownloadOfAWholeFileAndOfSegments) {
    auto segments = [this](std::vector<u32> sectors) {
        return [this, sectors] {
            for (std::size_t i = 0; i < sectors.size(); ++i) {
                char name[32];
                std::snprintf(name, sizeof name, "run/dld%02zu.bin", i);
                write(name, package_tool::generated_bytes(sectors[i] * 512, 40 + static_cast<u32>(i)));
            }
        };
    };
    auto whole = [this] { write("run/image.bin", package_tool::generated_bytes(6 * 512, 50)); };
    const std::vector<std::string> whole_file = {"-b", "-f", at("run/image.bin")};
    const std::vector<std::string> segmented = {"-b"};
    const row rows[] = {
        {"whole file", [] { return one_maker_drive(); }, whole, whole_file, 0, banner::success,
         {"Sending data..."}, {"Download procedure failed", "Sending Standard Download"}, {{0, 0, {"run/image.bin"}}}},
        {"whole file that cannot be read", [] { return one_maker_drive(); }, nullptr, whole_file, 3,
         banner::failed, {"Can not read firmware file correctly"}, {"Model "}, {{0, 0, {}}}},
        {"segment files", [] { return one_maker_drive(); }, segments({2, 1, 3}), segmented, 0, banner::success,
         {"Sending data..."}, {"Download procedure failed", "Sending Standard Download"},
         {{0, 0, {"run/dld00.bin", "run/dld01.bin", "run/dld02.bin"}}}},
        {"no segment files", [] { return one_maker_drive(); }, nullptr, segmented, 3, banner::failed,
         {"Download procedure failed        \n"}, {}, {{0, 0, {}}}},
        // The drive takes at most two sectors: the middle segment is refused.
        {"a segment the drive rejects", [] { return one_maker_drive_downloading(R"({"max_blocks": 2})"_json); },
         segments({2, 3, 1}), segmented, 3, banner::failed, {"Invalid data\n", "Download procedure failed        \n"},
         {}, {{0, 0, {"run/dld00.bin", "run/dld02.bin"}, 3}}},
        // A tail that is not a whole sector would be lost: refused before
        // anything is sent.
        {"whole file of a partial sector",
         [] { return one_maker_drive(); }, [this] { write("run/image.bin", package_tool::generated_bytes(1000, 50)); },
         whole_file, 3, banner::failed, {"image.bin is 1000 bytes, not a whole number of 512-byte sectors\n"},
         {"Model "}, {{0, 0, {}}}},
        {"segment files, one of a partial sector", [] { return one_maker_drive(); },
         [this, segments] {
             segments({2, 1})();
             write("run/dld02.bin", package_tool::generated_bytes(3 * 512 + 373, 42));
         },
         segmented, 3, banner::failed,
         {"dld02.bin is 1909 bytes, not a whole number of 512-byte sectors\n", "Download procedure failed        \n"},
         {"Attempting to read binary file"}, {{0, 0, {}}}},
        // No file is read that is not a regular file of at most one download.
        {"whole file that is a folder", [] { return one_maker_drive(); },
         [this] { std::filesystem::create_directory(at("run/image.bin")); }, whole_file, 3, banner::failed,
         {"image.bin is not a file that can be read\n"}, {"Model "}, {{0, 0, {}}}},
        {"whole file larger than one download", [] { return one_maker_drive(); },
         [this] {
             write("run/image.bin", {});
             std::filesystem::resize_file(at("run/image.bin"), 1200ull << 20);
         },
         whole_file, 3, banner::failed, {"image.bin is larger than one download can carry (1258291200 bytes"},
         {"Model "}, {{0, 0, {}}}},
        {"segment file that is a folder", [] { return one_maker_drive(); },
         [this, segments] {
             segments({2})();
             std::filesystem::create_directory(at("run/dld01.bin"));
         },
         segmented, 3, banner::failed,
         {"dld01.bin is not a file that can be read\n", "Download procedure failed        \n"}, {}, {{0, 0, {}}}},
        {"segment file larger than one download", [] { return one_maker_drive(); },
         [this, segments] {
             segments({2})();
             write("run/dld01.bin", {});
             std::filesystem::resize_file(at("run/dld01.bin"), 1200ull << 20);
         },
         segmented, 3, banner::failed,
         {"dld01.bin is larger than one download can carry", "Download procedure failed        \n"}, {},
         {{0, 0, {}}}},
        {"link lost and recovered", [] {
             return one_maker_drive_downloading(R"({"activation_ms": 30000, "link_lost_ms": 10000})"_json);
         },
         whole, whole_file, 0, banner::success,
         {"Lost communication with device, attempting to re-establish\n", "Recovered communication with device\n"},
         {"Download procedure failed"}, {{0, 0, {"run/image.bin"}}}},
        {"link never recovers", [] {
             return one_maker_drive_downloading(R"({"activation_ms": 30000, "link_lost_ms": "forever"})"_json);
         },
         whole, whole_file, 3, banner::failed,
         {"Lost communication with device, attempting to re-establish\n", "Timeout\n",
          "Download procedure failed        \n"},
         {"Recovered communication"}, {{0, 0, {"run/image.bin"}}}},
    };
    for (const row& r : rows) check(r);
}

}  // namespace
