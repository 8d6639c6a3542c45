#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/wait.h>

#include "tests/upgrade/module_fixture.h"
#include "tests/upgrade/package_dir.h"

namespace {

// The command-line front end writes what its options say.
TEST(Fwpack, WritesModulesFromTheCommandLine) {
    test_support::package_dir dir;
    dir.write_bytes("payload.bin", package_tool::generated_bytes(700, 4));
    struct cli_case {
        std::string args;
        module_type type;
        module_error error;
    };
    const std::string payload = dir / "payload.bin";
    const cli_case cases[] = {
        {"flash OUT --payload " + payload + " --revision 3.10 --flash-id 0x55", module_type::flash, module_error::none},
        {"overlay OUT --generate 512 --overlay 3 --format 2", module_type::overlay, module_error::none},
        {"cert OUT --generate 16 --type-version 2 --cert-word 7", module_type::cert, module_error::none},
        {"drvcfg OUT --generate 64 --config-name CFG1 --config-code 9", module_type::drvcfg, module_error::none},
        {"cert-tables OUT --generate 32", module_type::cert_tables, module_error::none},
        {"app OUT --generate 512 --list1 VK8040A,VK8080A", module_type::app, module_error::none},
        {"rom OUT --generate 100 --gap 12 --trailing 5", module_type::rom, module_error::none},
        {"flash OUT --generate 100 --bad-checksum", module_type::flash, module_error::checksum_failure},
        {"drvcfg OUT --generate 100 --bad-config-checksum", module_type::drvcfg, module_error::checksum_failure},
        {"app OUT --generate 100 --type-version 9", module_type::app, module_error::unsupported_version},
        {"app OUT --generate 100 --truncate 40", module_type::app, module_error::unsupported_format},
        {"flash OUT --generate 10 --type-name Bogus", module_type::unknown, module_error::unsupported_type},
    };
    const std::string tool = std::string(DV_BINARY_DIR) + "/tools/fwpack";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        std::string args = c.args;
        const std::string out = dir / "out.bin";
        // Only the first OUT is replaced. A row without that word would make replace throw,
        // because find then returns npos.
        args.replace(args.find("OUT"), 3, out);
        // Stops the test on failure, since every row writes to the same path and a leftover
        // out.bin would be judged as this row's result.
        ASSERT_EQ(std::system((tool + " " + args).c_str()), 0);
        std::vector<u8> bytes;
        ASSERT_TRUE(package_tool::read_file(out, &bytes));
        auto p = test_support::parse_bytes(bytes);
        EXPECT_EQ(p.module->error, c.error) << p.module->error_text();
        // A rejected module still reports its type; only the unrecognised type name gives unknown.
        EXPECT_EQ(p.module->module_type, c.type);
    }
    EXPECT_NE(std::system((tool + " nonsense " + (dir / "x") + " 2>/dev/null").c_str()), 0);
    EXPECT_NE(std::system((tool + " flash " + (dir / "x") + " --generate ten 2>/dev/null").c_str()), 0);
}

// What does not fit its field is refused with a message and exit 1, and no
// file is written; what just fits is written as given.
TEST(Fwpack, RefusesValuesThatDoNotFitTheirFields) {
    test_support::package_dir dir;
    const std::string tool = std::string(DV_BINARY_DIR) + "/tools/fwpack";
    const std::string text255(255, 't'), text256(256, 't');
    struct fit_case {
        std::string args;
        bool fits;
    };
    const fit_case cases[] = {
        {"app OUT --generate 16 --text " + text255, true},
        {"app OUT --generate 16 --text " + text256, false},
        {"app OUT --generate 16 --type-name " + text256, false},
        {"overlay OUT --generate 16 --overlay 255", true},
        {"overlay OUT --generate 16 --overlay 300", false},
        {"overlay OUT --generate 16 --parameter 256", false},
        {"overlay OUT --generate 16 --label ABCDE --flash-revision 3.10.1", true},
        {"overlay OUT --generate 16 --label ABCDEF", false},
        {"overlay OUT --generate 16 --flash-revision 3.10.01", false},
        {"cert OUT --generate 16 --label ABCDE", false},
        {"flash OUT --generate 16 --revision 3.10.1", true},
        {"flash OUT --generate 16 --revision 3.10.01", false},
        {"flash OUT --generate 16 --flash-id 0x10000", false},
        {"app OUT --generate 16 --identity 0x10000", false},
        {"drvcfg OUT --generate 16 --config-code 65536", false},
        {"drvcfg OUT --generate 16 --config-name " + text256, false},
        {"app OUT --generate 16 --list1 " + text255.substr(0, 200) + "," + text255.substr(0, 60), false},
        {"rom OUT --generate 16 --format 256", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args.substr(0, 60));
        std::string args = c.args;
        const std::string out = dir / "fit.bin";
        std::remove(out.c_str());
        args.replace(args.find("OUT"), 3, out);
        const std::string errors = dir / "errors.txt";
        const int status = std::system((tool + " " + args + " 2>" + errors).c_str());
        std::vector<u8> message, bytes;
        ASSERT_TRUE(package_tool::read_file(errors, &message));
        if (c.fits) {
            EXPECT_EQ(status, 0);
            ASSERT_TRUE(package_tool::read_file(out, &bytes));
            auto p = test_support::parse_bytes(bytes);
            EXPECT_EQ(p.module->error, module_error::none) << p.module->error_text();
        } else {
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), 1);
            EXPECT_FALSE(message.empty()) << "a refusal says why";
            EXPECT_FALSE(package_tool::read_file(out, &bytes)) << "nothing is written";
        }
    }
}

}  // namespace
