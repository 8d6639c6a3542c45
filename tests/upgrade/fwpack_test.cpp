/*
 * Runs the fwpack program as a child process, once per command line, then reads back the module it
 * wrote and compares the parsed type and error code with what the options asked for. Some rows ask
 * for a faulty module on purpose, so the tool has to exit with 0 even though the parser rejects
 * its output. Only the two malformed command lines at the end must give another exit status.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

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

}  // namespace
