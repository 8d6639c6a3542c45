// The maker's guard constants set through their variables: dravolin updates
// the default machine's drive, SMART clear included, exactly as with the
// built-in values, and the drive receives the values set from the first
// keyed command on.
#include "scenario.h"

#include "sim/description.h"
#include "tests/maker/every_guard_setting.h"

namespace {

using namespace scenario;

constexpr int cmd_identify = 0xEC;

TEST(GuardSettings, EverySettingUpdatesTheDefaultDriveAsTheBuiltInValues) {
    std::vector<std::string> rejected;
    test_support::every_guard_constant(&rejected);
    EXPECT_TRUE(rejected.empty());

    temp_folder folder;
    const std::string prefix = write_package(folder, package_files{});
    run_outcome runs[2];
    for (int set = 0; set < 2; ++set) {
        SCOPED_TRACE(set ? "every constant set" : "built-in values");
        std::unique_ptr<sim::machine> m = sim::default_machine();
        if (set)
            for (const auto& [name, value] : test_support::every_guard_setting()) m->set_env(name, value);
        runs[set] = run_dravolin(*m, {"-m", "Fieldfare", "-f", prefix, "-y", "-w"});
        EXPECT_EQ(runs[set].run.exit_code, 0) << runs[set].run.output;
        EXPECT_EQ(runs[set].shown, banner::success) << runs[set].screen;
        sim::ata_disk* d = disk_at(*m, 0);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->downloads().size(), 1u);
        if (!set) continue;
        int keyed = 0;
        for (const sim::command_record& c : d->commands()) {
            if (c.command != cmd_identify || c.features == 0) continue;
            ++keyed;
            EXPECT_EQ(c.lba_low, test_support::set_access_code[0]);
            EXPECT_EQ(c.lba_mid, test_support::set_access_code[1]);
            EXPECT_EQ(c.lba_high, test_support::set_access_code[2]);
            EXPECT_EQ(c.error, 0) << "page " << int(c.features);
        }
        EXPECT_GT(keyed, 0);
    }
    EXPECT_EQ(runs[1].run.output, runs[0].run.output);
}

}  // namespace
