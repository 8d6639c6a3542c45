// The default machine with a package for its maker's drive's family: the
// run of the demonstration, and how long one whole run takes in real time.
#include "scenario.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "sim/description.h"

namespace {

using namespace scenario;

// The family of the default machine's primary master, a VK21040A, as the
// maker's product data has it.
constexpr const char* default_family = "Fieldfare";

struct default_run {
    temp_folder folder;
    package_files files;
    std::unique_ptr<sim::machine> m = sim::default_machine();
    std::string prefix;

    default_run() { prefix = write_package(folder, files); }
};

TEST(DefaultMachine, MatchingPackageEndsWithSuccess) {
    default_run r;
    sim::ata_disk* d = disk_at(*r.m, 0);
    ASSERT_NE(d, nullptr);
    const int udma = d->udma_selected();
    const u8 multiple = d->multiple();

    run_outcome o = run_dravolin(*r.m, {"-m", default_family, "-f", r.prefix});
    EXPECT_EQ(o.run.stopped, "");
    EXPECT_EQ(o.run.exit_code, 0) << o.run.output;
    EXPECT_EQ(o.shown, banner::success) << o.screen;
    EXPECT_NE(o.run.output.find("Download procedure complete\n"), std::string::npos) << o.run.output;
    EXPECT_EQ(o.run.output.find(prompt_text), std::string::npos);

    ASSERT_EQ(d->downloads().size(), 1u);
    const std::vector<u8>& image = d->downloads()[0].image;
    const std::vector<u8> payloads = payloads_of(r.files);
    ASSERT_EQ(image.size(), 512 + payloads.size());
    EXPECT_EQ(std::memcmp(image.data() + 512, payloads.data(), payloads.size()), 0);
    EXPECT_EQ(d->udma_selected(), udma);
    EXPECT_EQ(d->multiple(), multiple);
    // The plain drive on the second channel is left alone.
    EXPECT_TRUE(disk_at(*r.m, 1)->downloads().empty());
}

// The line hooks the host refuses.  A compatibility channel whose chained
// hook is refused runs polled through discovery and may get its exclusive
// hook afterwards; either way its drive answers and takes its image.
struct refused_hooks_case {
    const char* name;
    bool chain;
    bool wrapper;
};

TEST(DefaultMachine, RefusedLineHooksLeaveTheDrivesUsable) {
    const refused_hooks_case cases[] = {
        {"chained hook refused, exclusive hook taken later", true, false},
        {"every hook refused: the channels stay polled", true, true},
    };
    for (const refused_hooks_case& c : cases) {
        SCOPED_TRACE(c.name);
        default_run r;
        sim::ata_disk* d = disk_at(*r.m, 0);
        ASSERT_NE(d, nullptr);
        if (c.chain) r.m->faults().chain.always();
        if (c.wrapper) r.m->faults().wrapper.always();
        run_outcome o = run_dravolin(*r.m, {"-m", default_family, "-f", r.prefix});
        EXPECT_EQ(o.run.stopped, "");
        EXPECT_EQ(o.run.exit_code, 0) << o.run.output;
        EXPECT_EQ(o.shown, banner::success) << o.screen;
        ASSERT_EQ(d->downloads().size(), 1u) << o.run.output;
        EXPECT_EQ(d->downloads()[0].image.size(), 512 + payloads_of(r.files).size());
    }
}

// Benchmark: one whole run with a 30-second activation and the 3-second
// pause, in virtual time; the real time it takes is printed.
TEST(DefaultMachine, BenchmarkOneWholeRun) {
    default_run r;
    sim::ata_disk* d = disk_at(*r.m, 0);
    ASSERT_NE(d, nullptr);
    d->download_behaviour().activation_ns = 30ull * sim::ns_per_s;
    std::vector<std::string> args = {"-f", r.prefix, "-m", default_family};

    const auto start = std::chrono::steady_clock::now();
    run_outcome o = run_dravolin(*r.m, args);
    const double real_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(o.run.exit_code, 0) << o.run.output;
    const double virtual_s = static_cast<double>(r.m->clock().now()) / sim::ns_per_s;
    std::printf("[ benchmark ] one dravolin run on the default machine: %.3f s real, %.1f s virtual (aim: under 0.5 s real)\n",
                real_s, virtual_s);
    EXPECT_GE(virtual_s, 33.0);
}

}  // namespace
