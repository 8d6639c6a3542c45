// The README's serial-console download on machines/console.json, as a user
// types it: the README's commands as they stand (only /tmp moved into a
// folder of the test's own), checked by the run's output, exit code, final
// screen and what the drive's console logged.
#include "scenario.h"

#include <fstream>
#include <sstream>
#include <sys/wait.h>

namespace {

using namespace scenario;

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream all;
    all << in.rdbuf();
    return all.str();
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

// The indented command block under the README's heading, as one shell text.
std::string readme_commands(const std::string& heading) {
    std::istringstream readme(read_file(std::string(DV_SOURCE_DIR) + "/README.md"));
    std::string line, commands;
    bool in_section = false;
    while (std::getline(readme, line)) {
        if (line.rfind("#", 0) == 0) {
            if (in_section) break;
            in_section = line == heading;
            continue;
        }
        if (in_section && line.rfind("    ", 0) == 0) commands += line.substr(4) + "\n";
        else if (in_section && !commands.empty()) break;
    }
    return commands;
}

TEST(ConsoleMachine, ReadmeDownloadSucceeds) {
    const std::string commands = readme_commands("### A download through the serial console");
    ASSERT_NE(commands.find("PCSIM_MACHINE=machines/console.json"), std::string::npos) << commands;
    temp_folder folder;
    const std::string script = "cd '" + std::string(DV_SOURCE_DIR) + "' && build_dir='" + DV_BINARY_DIR + "' && " +
                               replaced(replaced(commands, "/tmp/", folder.file("")), "build/", "\"$build_dir\"/");
    const std::string run = folder.file("run.sh");
    std::ofstream(run) << "set -e\n" << script;
    const int status = std::system(("sh '" + run + "' >'" + folder.file("out.txt") + "' 2>&1 </dev/null").c_str());
    const std::string out = read_file(folder.file("out.txt"));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("Sending TFSL Download\nDownload procedure complete\n"), std::string::npos) << out;

    const std::string screen = read_file(folder.file("console-screen.txt"));
    EXPECT_NE(screen.find("Model VK12040B SN VKPM0002 FW 3.10"), std::string::npos) << screen;
    EXPECT_NE(screen.find("╚═════╝  ╚═══╝   ╚════╝  ╚════╝ ╚═════╝ ╚═════╝ ╚═════╝"), std::string::npos) << screen;
    const std::string log = read_file(folder.file("console-log.jsonl"));
    for (const char* seen : {R"("what":"line f")", R"("what":"line e0,5")", R"("what":"line b,,22")",
                             R"("kind":"flash")", R"("kind":"overlay")", R"("what":"byte 14")"})
        EXPECT_NE(log.find(seen), std::string::npos) << seen;
    EXPECT_EQ(log.find(R"("complete":false)"), std::string::npos);
}

}  // namespace
