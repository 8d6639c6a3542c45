/*
 * Runs the fwlist command-line tool as a separate process and checks what it writes. Scrambled
 * lists are loaded back through load_config_list, while model lists are compared byte for byte
 * with the expected text. Calls with arguments the tool must refuse are judged by their exit
 * status alone.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/lists/list_fixture.h"
#include "upgrade/config_list.h"
#include "upgrade/model_list.h"

namespace {

using list_test::console;
using list_test::loaded_list;
using list_test::scratch_dir;

// The tool has to be built under DV_BINARY_DIR before these tests run.
const std::string tool = std::string(DV_BINARY_DIR) + "/tools/fwlist";

// The arguments pass through the shell, so callers quote paths and list lines themselves; an
// unquoted ';' would end the command. Zero means success, and the tool's error text is discarded.
int run(const std::string& args) { return std::system((tool + " " + args + " 2>/dev/null").c_str()); }

std::string contents(const std::string& path) {
    // Binary mode keeps CR LF pairs as they are, which the --crlf case depends on.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Lists written by the command-line tool load in the program.
TEST(Fwlist, ScrambledListsLoad) {
    for (const char* scheme : {"older", "newer"}) {
        SCOPED_TRACE(scheme);
        scratch_dir dir;
        dir.write("fw.bin", std::string("firmware"));
        dir.write("plain.txt", std::string("# test list\nvk1;vk1.0*;fw.bin;vk1.1\n"));
        ASSERT_EQ(run("scrambled '" + (dir / "a.cfs") + "' --scheme " + scheme + " --line 'VK2;VK2.0;fw.bin'"), 0);
        ASSERT_EQ(run("scrambled '" + (dir / "b.cfs") + "' --scheme " + scheme + " --text '" + (dir / "plain.txt") + "'"), 0);
        console con;
        loaded_list list;
        ASSERT_EQ(load_config_list((dir / "a.cfs").c_str()), config_list_loaded) << con.out;
        // A second load adds to the entries of the first, so a.cfs supplies entry 0 and b.cfs
        // entry 1.
        ASSERT_EQ(load_config_list((dir / "b.cfs").c_str()), config_list_loaded) << con.out;
        ASSERT_EQ(config_entries.size(), 2u);
        EXPECT_STREQ(config_entries[0]->model(), "VK2");
        EXPECT_STREQ(config_entries[1]->model(), "VK1");
        EXPECT_STREQ(config_entries[1]->extra(), "VK1.1");
        // The eight bytes of "firmware".
        EXPECT_EQ(*config_entries[1]->image_size(), 8u);
    }
}

// The separators and line ends are compared exactly because they carry meaning for the reader: an
// empty first model field stands for every model, and a last revision with neither separator nor
// line feed is not taken.
TEST(Fwlist, ModelListsAreThePlainTextTheReaderExpects) {
    struct models_case {
        std::string args;
        std::string text;
    };
    const models_case cases[] = {
        {"--models VK1,VK2 --revisions 3.10", "Model: VK1;VK2;\nFirmware:   3.10;\n"},
        {"--every-model --revisions 3.10,3.20 --crlf", "Model: ;\r\nFirmware:   3.10;3.20;\r\n"},
        {"--models VK1 --revisions 3.10 --no-final-newline --no-final-separator", "Model: VK1\nFirmware:   3.10"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args);
        scratch_dir dir;
        ASSERT_EQ(run("models '" + (dir / "m.txt") + "' " + c.args), 0);
        EXPECT_EQ(contents(dir / "m.txt"), c.text);
    }
}

TEST(Fwlist, RefusesWhatItCannotWrite) {
    scratch_dir dir;
    // The shell's printf turns \005 into the byte 5, which the older scheme cannot carry because
    // it already stands for CR there. The calls after it give an unknown scheme, neither scheme
    // nor text, and an unknown command.
    EXPECT_NE(run("scrambled '" + (dir / "a.cfs") + "' --scheme older --line \"$(printf 'A\\005B')\""), 0);
    EXPECT_NE(run("scrambled '" + (dir / "a.cfs") + "' --scheme sideways --line A"), 0);
    EXPECT_NE(run("scrambled '" + (dir / "a.cfs") + "'"), 0);
    EXPECT_NE(run("bogus '" + (dir / "a.cfs") + "'"), 0);
}

}  // namespace
