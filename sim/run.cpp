#include "sim/run.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <unistd.h>

#include "platform/platform.h"
#include "sim/description.h"

extern char** environ;

namespace sim {

installed_machine::installed_machine(machine& m) { platform::install(&m.backend()); }
installed_machine::~installed_machine() { platform::install(nullptr); }

run_result run_program(machine& m, program_main main_fn, const std::vector<std::string>& args) {
    // main takes writable char pointers, so the arguments are copied; the copies must outlive the
    // call.
    std::vector<std::string> storage = args;
    std::vector<char*> argv;
    for (auto& a : storage) argv.push_back(a.data());
    argv.push_back(nullptr);
    run_result r;
    // The console may hold text from earlier runs on this machine; the length taken here limits
    // the result to this run's output.
    std::size_t before = m.console().captured().size();
    platform::install(&m.backend());
    try {
        r.exit_code = main_fn(static_cast<int>(storage.size()), argv.data());
    } catch (const stop& s) {
        r.exit_code = -1000;
        r.stopped = s.what();
    }
    platform::install(nullptr);
    r.output = m.console().captured().substr(before);
    return r;
}

int host_main(int argc, char** argv, program_main main_fn) {
    std::unique_ptr<machine> m;
    try {
        const char* file = std::getenv("PCSIM_MACHINE");
        m = file && *file ? load_machine_file(file) : default_machine();
    } catch (const stop& s) {
        std::fprintf(stderr, "pcsim: %s\n", s.what());
        return 125;
    }
    // The program sees the host's environment as its DOS environment, over
    // what the description sets.
    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        auto eq = entry.find('=');
        if (eq != std::string::npos && entry.compare(0, 6, "PCSIM_") != 0)
            m->set_env(entry.substr(0, eq), entry.substr(eq + 1));
    }
    try {
        if (const char* keys = std::getenv("PCSIM_KEYS")) m->console().push_keys(keys);
        if (const char* log = std::getenv("PCSIM_LOG")) m->log().open_file(log);
        if (const char* data = std::getenv("PCSIM_DATA")) m->log().set_data_folder(data);
    } catch (const stop& s) {
        std::fprintf(stderr, "pcsim: %s\n", s.what());
        return 125;
    }
    m->console().set_echo_to_host(true);
    m->console().set_capture(false);
    m->console().set_interactive(isatty(0));

    machine& pc = *m;
    auto write_screen = [&pc] {
        if (const char* screen = std::getenv("PCSIM_SCREEN")) {
            std::ofstream out(screen);
            out << pc.console().screen_text();
        }
    };
    // The limit may pass anywhere, a destructor included, where a thrown
    // stop would end the process through std::terminate: the run ends here.
    pc.set_over_time_ending([&write_screen](const std::string& text) {
        std::fflush(stdout);
        std::fprintf(stderr, "\npcsim: %s\n", text.c_str());
        write_screen();
        std::fflush(nullptr);
        std::_Exit(125);
    });

    int code;
    platform::install(&pc.backend());
    try {
        code = main_fn(argc, argv);
    } catch (const stop& s) {
        std::fflush(stdout);
        std::fprintf(stderr, "\npcsim: %s\n", s.what());
        code = 125;
    }
    platform::install(nullptr);
    pc.set_over_time_ending(nullptr);
    write_screen();
    return code;
}

}  // namespace sim
