// The README's "-t" run on machines/trusted.json, as a user starts it: the
// dravolin executable with the README's key script, and everything the run
// leaves behind (standard output, the final screen, the drive log, the data
// folder) checked for the SID.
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

// The key script of the README's example on machines/trusted.json.
std::string readme_keys() {
    const std::string readme = read_file(std::string(DV_SOURCE_DIR) + "/README.md");
    const std::string lead = "PCSIM_MACHINE=machines/trusted.json PCSIM_KEYS='";
    const std::size_t at = readme.find(lead);
    if (at == std::string::npos) return "";
    const std::size_t from = at + lead.size(), to = readme.find('\'', from);
    return to == std::string::npos ? "" : readme.substr(from, to - from);
}

TEST(TrustedMachine, ReadmeRunSucceedsAndTheSidIsNowhere) {
    const std::string keys = readme_keys();
    ASSERT_FALSE(keys.empty()) << "the README shows the -t run on machines/trusted.json";
    const std::string sid = keys.substr(0, keys.find("\\n"));
    ASSERT_FALSE(sid.empty());

    temp_folder folder;
    const std::string prefix = write_package(folder, package_files());
    const std::string data = folder.file("data");
    std::filesystem::create_directory(data);
    const std::string command = "cd '" + std::string(DV_SOURCE_DIR) +
                                "' && PCSIM_MACHINE=machines/trusted.json PCSIM_KEYS='" + keys + "' PCSIM_SCREEN='" +
                                folder.file("screen.txt") + "' PCSIM_LOG='" + folder.file("drives.log") +
                                "' PCSIM_DATA='" + data + "' '" + DV_BINARY_DIR + "/dravolin' -t -m Fieldfare -f '" +
                                prefix + "' >'" + folder.file("out.txt") + "' 2>&1 </dev/null";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    const std::string out = read_file(folder.file("out.txt"));
    EXPECT_EQ(WEXITSTATUS(status), 0) << out;
    EXPECT_NE(out.find("Enter SID for Trusted Drive\n>\nGet Challenge Data = "), std::string::npos) << out;
    EXPECT_NE(out.find("Download procedure complete\n"), std::string::npos) << out;
    const std::string screen = read_file(folder.file("screen.txt"));
    EXPECT_NE(screen.find("╚═════╝  ╚═══╝   ╚════╝  ╚════╝ ╚═════╝ ╚═════╝ ╚═════╝"), std::string::npos) << screen;
    const std::string log = read_file(folder.file("drives.log"));
    EXPECT_NE(log.find("\"apdu_command\""), std::string::npos);

    std::string sid_hex;
    for (unsigned char c : sid) {
        char two[3];
        std::snprintf(two, sizeof two, "%02X", c);
        sid_hex += two;
    }
    EXPECT_EQ(out.find(sid), std::string::npos) << "standard output";
    EXPECT_EQ(screen.find(sid), std::string::npos) << "screen";
    EXPECT_EQ(log.find(sid), std::string::npos) << "log";
    EXPECT_EQ(log.find(sid_hex), std::string::npos) << "log, in hex";
    unsigned sends = 0;
    for (const auto& f : std::filesystem::directory_iterator(data)) {
        const std::string bytes = read_file(f.path().string());
        EXPECT_EQ(bytes.find(sid), std::string::npos) << f.path();
        if (f.path().filename().string().find("trusted-send") != std::string::npos) ++sends;
    }
    EXPECT_EQ(sends, 10u);
}

}  // namespace
