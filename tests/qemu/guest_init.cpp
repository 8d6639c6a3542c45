// /init of the QEMU test guests: mounts what the programs need, runs the
// lines of the scenario named on the kernel command line ("dv_scenario="),
// prints each run's output, exit code and final screen between markers on
// the serial console, and powers the guest off.
//
// Scenario lines (/scenarios/<name>):
//   keys <script>            key script for the runs after it (HW_KEYS)
//   run <program> <args...>  runs /bin/<program> with the hardware backend's
//                            start switch (HW_QEMU_GUEST=yes)
//   unguarded <program> <args...>
//                            the same without the switch: the guard refuses
//   bench <module> <block devices...>
//                            loads the kernel's ATA driver module (the ones
//                            it needs first, from /modules/order) and times
//                            its probe until the block devices appear
// Markers: "@@@ run N <line>", the output, "@@@ exit N <code>",
// "@@@ screen N", the screen, "@@@ end N"; "@@@ time N <ms>"; "@@@ done".
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/reboot.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

double now_ms() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1000.0 + t.tv_nsec / 1e6;
}

std::vector<std::string> words(const std::string& line) {
    std::vector<std::string> out;
    std::istringstream in(line);
    for (std::string w; in >> w;) out.push_back(w);
    return out;
}

std::string file_text(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void say(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

std::string scenario_name() {
    std::string cmdline = file_text("/proc/cmdline");
    for (const std::string& w : words(cmdline))
        if (w.rfind("dv_scenario=", 0) == 0) return w.substr(12);
    return "";
}

// Runs /bin/<program> with its output (both streams) into a file.
int run_program(const std::vector<std::string>& argv, bool switched, const std::string& keys,
                const std::string& out, const std::string& screen) {
    pid_t child = fork();
    if (child == 0) {
        int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 1);
        dup2(fd, 2);
        close(fd);
        if (switched)
            setenv("HW_QEMU_GUEST", "yes", 1);
        else
            unsetenv("HW_QEMU_GUEST");
        setenv("HW_SCREEN", screen.c_str(), 1);
        if (keys.empty())
            unsetenv("HW_KEYS");
        else
            setenv("HW_KEYS", keys.c_str(), 1);
        std::vector<char*> args;
        std::string path = "/bin/" + argv[0];
        for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execv(path.c_str(), args.data());
        std::perror(path.c_str());
        _exit(127);
    }
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

bool load_module(const std::string& name) {
    std::string path = "/modules/" + name + ".ko";
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        say("@@@ note cannot open " + path + "\n");
        return false;
    }
    long r = syscall(SYS_finit_module, fd, "", 0);
    int e = errno;
    close(fd);
    if (r != 0 && e != EEXIST) {
        say("@@@ note insmod " + name + ": " + std::strerror(e) + "\n");
        return false;
    }
    return true;
}

// The kernel's own probe: the modules before the driver untimed, then the
// driver, timed until every named block device shows.
void bench(int n, const std::vector<std::string>& w) {
    const std::string& driver = w[1];
    std::ifstream order("/modules/order");
    for (std::string m; order >> m;) {
        if (m == driver) break;
        load_module(m);
    }
    double start = now_ms();
    bool loaded = load_module(driver);
    const double limit_ms = 60000;
    std::size_t seen = 0;
    while (loaded && now_ms() - start < limit_ms) {
        seen = 0;
        for (std::size_t i = 2; i < w.size(); ++i) {
            struct stat st;
            if (stat(("/sys/block/" + w[i]).c_str(), &st) == 0) ++seen;
        }
        if (seen == w.size() - 2) break;
        usleep(1000);
    }
    char line[96];
    if (loaded && seen == w.size() - 2)
        std::snprintf(line, sizeof line, "@@@ probe %d %.1f\n", n, now_ms() - start);
    else
        std::snprintf(line, sizeof line, "@@@ probe %d failed\n", n);
    say(line);
}

void run_scenario(const std::string& name) {
    std::ifstream in("/scenarios/" + name);
    if (!in) {
        say("@@@ note no scenario \"" + name + "\"\n");
        return;
    }
    say("@@@ begin " + name + "\n");
    std::string keys;
    int n = 0;
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> w = words(line);
        if (w.empty() || w[0][0] == '#') continue;
        if (w[0] == "keys") {
            keys = w.size() > 1 ? line.substr(line.find(w[1])) : "";
            continue;
        }
        ++n;
        if (w[0] == "bench" && w.size() > 2) {
            bench(n, w);
            continue;
        }
        if ((w[0] != "run" && w[0] != "unguarded") || w.size() < 2) {
            say("@@@ note unknown line: " + line + "\n");
            continue;
        }
        std::vector<std::string> argv(w.begin() + 1, w.end());
        std::string out = "/tmp/out." + std::to_string(n), screen = "/tmp/screen." + std::to_string(n);
        say("@@@ run " + std::to_string(n) + " " + line.substr(line.find(w[1])) + "\n");
        double start = now_ms();
        int code = run_program(argv, w[0] == "run", keys, out, screen);
        double took = now_ms() - start;
        std::string text = file_text(out);
        if (!text.empty() && text.back() != '\n') text += '\n';
        char t[64];
        std::snprintf(t, sizeof t, "@@@ time %d %.1f\n", n, took);
        say(text + "@@@ exit " + std::to_string(n) + " " + std::to_string(code) + "\n" + t + "@@@ screen " +
            std::to_string(n) + "\n" + file_text(screen) + "@@@ end " + std::to_string(n) + "\n");
    }
}

}  // namespace

int main() {
    mount("proc", "/proc", "proc", 0, nullptr);
    mount("sysfs", "/sys", "sysfs", 0, nullptr);
    mount("devtmpfs", "/dev", "devtmpfs", 0, nullptr);
    // The initramfs has no console node of its own: take the serial console.
    int console = open("/dev/console", O_RDWR);
    if (console >= 0) {
        for (int fd = 0; fd < 3; ++fd) dup2(console, fd);
        if (console > 2) close(console);
    }
    mkdir("/tmp", 0755);
    // Locked pages stay where their frames were read.
    if (std::FILE* f = std::fopen("/proc/sys/vm/compact_unevictable_allowed", "w")) {
        std::fputs("0\n", f);
        std::fclose(f);
    }
    run_scenario(scenario_name());
    say("@@@ done\n");
    sync();
    reboot(RB_POWER_OFF);
    return 0;
}
