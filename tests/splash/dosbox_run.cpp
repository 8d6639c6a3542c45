/*
 * Gives each test a scratch folder that DOSBox sees as drive C:, runs one DOS command there
 * through the host's shell and hands back the files it left. Files are added first, then run()
 * writes the configuration and starts DOSBox, and only afterwards are results and log read. All
 * steps share nothing but the folder, whose path is fixed in the constructor. Because a clean exit
 * says nothing about the DOS command itself, programs report through files, which parse_results()
 * turns into a map.
 */
#include "tests/splash/dosbox_run.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace splash_test {

namespace fs = std::filesystem;

namespace {

// Everything that could make noise, open a window or wait for a device is
// off; cycles are fixed so a run takes the same work every time.
const char* const dosbox_config = R"([sdl]
fullscreen=false
output=surface
autolock=false
waitonerror=false
[dosbox]
machine=svga_s3
memsize=16
[render]
frameskip=10
[cpu]
core=normal
cputype=auto
cycles=fixed 50000
[mixer]
nosound=true
[sblaster]
sbtype=none
[gus]
gus=false
[speaker]
pcspeaker=false
tandy=off
disney=false
[midi]
mpu401=none
mididevice=none
[joystick]
joysticktype=none
[serial]
serial1=disabled
serial2=disabled
[dos]
xms=true
ems=false
umb=false
[ipx]
ipx=false
)";

// A single quote cannot be escaped inside single quotes, so each one closes the string, adds an
// escaped quote and opens it again: it's becomes 'it'\''s'.
std::string shell_quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

}  // namespace

dosbox_run::dosbox_run(const std::string& name)
    : dir_(::testing::TempDir() + "splash_dosbox_" + name + "_" + std::to_string(getpid())) {
    // A folder left by an earlier process with the same id, or by the same name used before in
    // this one, is cleared first.
    fs::remove_all(dir_);
    fs::create_directories(dir_ + "/c");
    fs::create_directories(dir_ + "/home");
}

// A failed run's folder stays for a look at what DOSBox made of it.
dosbox_run::~dosbox_run() {
    if (!::testing::Test::HasFailure()) fs::remove_all(dir_);
}

void dosbox_run::add_file(const std::string& dos_name, const std::vector<uint8_t>& bytes) {
    std::ofstream f(dir_ + "/c/" + dos_name, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

bool dosbox_run::run(const std::string& command, int time_limit_s) {
    {
        // The inner scope closes the file, so the configuration is fully on disk before DOSBox
        // starts.
        std::ofstream conf(dir_ + "/dosbox.conf");
        conf << dosbox_config << "[autoexec]\n@echo off\nmount c \"" << dir_ << "/c\"\nc:\n" << command << "\nexit\n";
    }
    // HOME points into the folder so DOSBox keeps its own settings file there.
    const std::string cmd = "cd " + shell_quote(dir_) + " && HOME=" + shell_quote(dir_ + "/home") +
                            " SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 " +
                            std::to_string(time_limit_s) + " dosbox -conf dosbox.conf -noconsole -exit" +
                            " >dosbox.log 2>&1 </dev/null";
    // At the time limit `timeout` ends DOSBox and gives a nonzero status; if it is still alive 5 s
    // later it is killed. True therefore means an exit with status 0, not that the DOS command
    // succeeded.
    const int status = std::system(cmd.c_str());
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool dosbox_run::has_file(const std::string& dos_name) const { return fs::exists(dir_ + "/c/" + dos_name); }

std::vector<uint8_t> dosbox_run::file(const std::string& dos_name) const {
    // A file that does not exist reads as empty; has_file() tells the two apart.
    std::ifstream f(dir_ + "/c/" + dos_name, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

std::string dosbox_run::log() const {
    std::ifstream f(dir_ + "/dosbox.log");
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

const std::string& dosbox_run::why_unavailable() {
    // The lambda runs once, at the first call, and later calls get the stored answer. The cheap
    // search on PATH comes before the probe, which may take up to 30 s.
    static const std::string why = [] {
        if (std::system("command -v dosbox >/dev/null 2>&1") != 0) return std::string("no dosbox program on PATH");
        dosbox_run probe("probe");
        if (!probe.run("echo ready>PROBE.TXT", 30))
            return "dosbox did not run to its end:\n" + probe.log();
        // DOSBox can exit properly without having run the command, so the file is the real proof.
        // The log is read while the probe's folder still exists.
        if (!probe.has_file("PROBE.TXT")) return "dosbox ran but did not run its command:\n" + probe.log();
        return std::string();
    }();
    return why;
}

std::map<std::string, std::string> parse_results(const std::vector<uint8_t>& text) {
    std::map<std::string, std::string> out;
    std::istringstream in(std::string(text.begin(), text.end()));
    std::string line;
    while (std::getline(in, line)) {
        // DOS programs end lines with CR LF; getline removes only the LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto eq = line.find('=');
        // The first equals sign splits the line, so a=b=c gives key a and value b=c. Lines without
        // one are skipped, and a repeated key keeps its last value.
        if (eq != std::string::npos) out[line.substr(0, eq)] = line.substr(eq + 1);
    }
    return out;
}

}  // namespace splash_test
