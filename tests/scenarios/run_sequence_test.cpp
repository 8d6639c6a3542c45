// Runs that end before any drive reaches a download: no controller, no
// drive, the filters, drives that are not the maker's, option errors, and a
// controller that throws while it is made.
#include "scenario.h"

#include "ctlr/controller_factory.h"
#include "ctlr/ctlr_ATA.h"
#include "hw/dma_buffer.h"
#include "upgrade/controller_scan.h"

namespace {

using namespace scenario;

struct row {
    const char* name;
    // A function rather than a machine, so every row starts from freshly built hardware.
    std::function<sim::machine_builder()> machine;
    std::vector<std::string> args;  // after the package options
    std::string keys;
    int exit_code;
    // Also decides whether the prompt is expected: check() wants it with banner::failed and with
    // no other value.
    banner shown;
    std::vector<std::string> output_has;
    std::vector<std::string> output_lacks;
};

// One drive on each channel, both as device 0 and neither the maker's. With no slave present, "-d
// 1" matches nothing, while "-d 0" matches both.
sim::machine_builder two_plain_disks() {
    return ide_machine({plain_disk("GENERIC ATA DISK 40G", "SIMPM0001")}, {plain_disk("GENERIC ATA DISK 20G", "SIMSM0001")});
}

// The closing newline is part of the match, so nothing may follow the device number on that line.
const char* const primary_line = "Model GENERIC ATA DISK 40G SN SIMPM0001 FW 1.00 on Generic PCI ATA Bus 0 Device 0\n";
const char* const secondary_line = "Model GENERIC ATA DISK 20G SN SIMSM0001 FW 1.00 on Generic PCI ATA Bus 1 Device 0\n";

class RunSequence : public ::testing::Test {
protected:
    // Must stay declared before prefix: members are initialised in declaration order, and prefix's
    // initialiser already writes the package into this folder.
    temp_folder folder;
    std::string prefix = write_package(folder, package_files{});

    // Runs one row on its own machine and compares exit code, banner, prompt and output. The
    // checks are EXPECTs, so one wrong row does not keep the later ones from running.
    void check(const row& r) {
        SCOPED_TRACE(r.name);
        sim::machine_builder b = r.machine();
        if (!r.keys.empty()) b.keys(r.keys);
        std::unique_ptr<sim::machine> m = b.build();
        std::vector<std::string> args = {"-m", "Fieldfare", "-f", prefix};
        // The row's options go after the defaults, so a repeated option comes second: "unknown
        // family" passes "-m Fieldfare" and then "-m NoSuchFamily", and expects the latter to
        // count.
        args.insert(args.end(), r.args.begin(), r.args.end());
        run_outcome o = run_dravolin(*m, args);
        EXPECT_EQ(o.run.stopped, "");
        EXPECT_EQ(o.run.exit_code, r.exit_code) << o.run.output;
        EXPECT_EQ(banner_name(o.shown), banner_name(r.shown)) << o.screen;
        const bool prompted = o.run.output.find(prompt_text) != std::string::npos;
        // An equality, so it works both ways: a failed run must prompt, and a run that shows no
        // banner must not.
        EXPECT_EQ(prompted, r.shown == banner::failed) << o.run.output;
        for (const std::string& t : r.output_has) EXPECT_NE(o.run.output.find(t), std::string::npos) << t << "\n" << o.run.output;
        for (const std::string& t : r.output_lacks) EXPECT_EQ(o.run.output.find(t), std::string::npos) << t << "\n" << o.run.output;
    }
};

TEST_F(RunSequence, RunsThatEndWithoutADownload) {
    // Exit codes in this table: 4 when no drive is left to work on, 2 when drives were found but
    // none qualified, 3 for bad options or missing package files. "-k" with "-i" turns the 2 into
    // a 4. The two kinds of 3 differ in the banner: an option error shows none and needs no key,
    // while missing package files show the failed banner and wait for "c".
    const row rows[] = {
        {"no disk controller", bare_machine, {}, "c", 4, banner::failed, {}, {"Model "}},
        {"only a packet device", [] { return ide_machine({R"({"model": "atapi"})"_json}); }, {}, "c", 4, banner::failed,
         {}, {"Model "}},
        {"drives that are not the maker's", two_plain_disks, {}, "", 2, banner::none,
         {secondary_line, primary_line, "Not Corvane\n"}, {"Wrong Model"}},
        {"-p 1F0", two_plain_disks, {"-p", "1F0"}, "", 2, banner::none, {primary_line}, {secondary_line}},
        {"-p 170", two_plain_disks, {"-p", "170"}, "", 2, banner::none, {secondary_line}, {primary_line}},
        {"-p on no drive's channel", two_plain_disks, {"-p", "1E8"}, "c", 4, banner::failed, {}, {"Model "}},
        {"-d 0", two_plain_disks, {"-d", "0"}, "", 2, banner::none, {primary_line, secondary_line}, {}},
        {"-d 1 without slaves", two_plain_disks, {"-d", "1"}, "c", 4, banner::failed, {}, {"Model "}},
        {"-i names another model", two_plain_disks, {"-i", "VK21010A"}, "", 2, banner::none, {"Wrong Model\n"},
         {"Not Corvane"}},
        // "-k" with "-i": a drive that is not the maker's makes it 4.
        {"-k and -i with drives not the maker's", two_plain_disks, {"-i", "VK21010A", "-k", "ABC"}, "c", 4,
         banner::failed, {"Wrong Model\n"}, {}},
        {"option error", two_plain_disks, {"-l"}, "", 3, banner::none, {}, {"Model "}},
        {"unknown family", two_plain_disks, {"-m", "NoSuchFamily"}, "", 3, banner::none, {}, {"Model "}},
        {"package files missing", two_plain_disks, {"-f", "/nonexistent/fw"}, "c", 3, banner::failed, {},
         {"Model "}},
    };
    for (const row& r : rows) check(r);
}

// Each controller's drives are taken from the last to the first.
TEST_F(RunSequence, DrivesAreVisitedFromTheLastToTheFirst) {
    // Three drives, so that the order is tested within a channel as well as between channels:
    // secondary master, then primary slave, then primary master.
    std::unique_ptr<sim::machine> m =
        ide_machine({plain_disk("GENERIC ATA DISK 40G", "SIMPM0001"), plain_disk("GENERIC ATA DISK 10G", "SIMPS0001")},
                    {plain_disk("GENERIC ATA DISK 20G", "SIMSM0001")})
            .build();
    run_outcome o = run_dravolin(*m, {"-m", "Fieldfare", "-f", prefix});
    EXPECT_EQ(o.run.exit_code, 2);
    const std::size_t secondary = o.run.output.find(secondary_line);
    const std::size_t slave = o.run.output.find("SN SIMPS0001 FW 1.00 on Generic PCI ATA Bus 0 Device 1\n");
    const std::size_t primary = o.run.output.find(primary_line);
    // The three searches must succeed before positions are compared. npos is the largest size_t,
    // so a missing primary line would otherwise pass as coming last.
    ASSERT_NE(secondary, std::string::npos);
    ASSERT_NE(slave, std::string::npos);
    ASSERT_NE(primary, std::string::npos);
    EXPECT_LT(secondary, slave);
    EXPECT_LT(slave, primary);
}

// A controller class for this test only: it fails the way a controller
// does when its DMA memory cannot be had.
class failing_controller : public ctlr_ATA {
public:
    // The base constructor has finished by the time the body throws, so C++ runs the ctlr_ATA
    // destructor but not one of this class. That is the path on which the base can give back what
    // it took.
    failing_controller(int index, const char* name, const pci_record* record) : ctlr_ATA(index, name, record) {
        throw dma_error::no_memory;
    }
};

// Has the signature the by_class table calls for; the last argument is not used. It never returns
// normally, because the constructor always throws, and the new expression then frees the memory
// itself.
ctlr* make_failing(int index, const char* name, const pci_record* record, u32) {
    return new failing_controller(index, name, record);
}

TEST_F(RunSequence, ControllerThatThrowsWhileMadeEndsTheRunFailed) {
    // A local copy, so replacing one maker leaves the built-in table as it was for other tests.
    controller_makers makers = built_in_controller_makers();
    makers.by_class[static_cast<int>(controller_class::ctlr_ATA)] = make_failing;
    // A global pointer to a local object: it has to be set before the run and cleared again before
    // makers goes out of scope, or a later scan would follow a dangling pointer.
    scan_controller_makers = &makers;
    std::unique_ptr<sim::machine> m = two_plain_disks().keys("c").build();
    run_outcome o = run_dravolin(*m, {"-m", "Fieldfare", "-f", prefix});
    scan_controller_makers = nullptr;

    EXPECT_EQ(o.run.stopped, "");
    // 3 and not the 4 of a machine without drives: the exception is reported as a failure of its
    // own, with its text in the output.
    EXPECT_EQ(o.run.exit_code, 3);
    EXPECT_EQ(o.shown, banner::failed);
    EXPECT_NE(o.run.output.find(dma_error::no_memory), std::string::npos) << o.run.output;
    EXPECT_NE(o.run.output.find(prompt_text), std::string::npos);
    EXPECT_EQ(o.run.output.find("Model "), std::string::npos);
    // What the controller hooked before it failed was given back.
    EXPECT_EQ(m->violations().size(), 0u);
}

TEST_F(RunSequence, PromptWaitsForC) {
    // Two wrong keys and then a capital C, which must be accepted just like the "c" of the other
    // tests.
    std::unique_ptr<sim::machine> m = bare_machine().keys("xqC").build();
    run_outcome o = run_dravolin(*m, {"-m", "Fieldfare", "-f", prefix});
    EXPECT_EQ(o.run.stopped, "");
    EXPECT_EQ(o.run.exit_code, 4);
    std::size_t prompts = 0;
    for (std::size_t at = o.run.output.find(prompt_text); at != std::string::npos;
         at = o.run.output.find(prompt_text, at + 1))
        ++prompts;
    // The prompt is printed once at first and again after each wrong key: 1 + "x" + "q" makes 3,
    // and "C" ends the wait without another.
    EXPECT_EQ(prompts, 3u);
    // The pause before the end.
    EXPECT_GE(m->clock().now(), 3ull * sim::ns_per_s);
}

}  // namespace
