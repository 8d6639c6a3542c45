/*
 * Takes the program through guard, port privilege and backend construction, and a failure at any
 * of these returns before main_fn is entered. A dos_pc::stop thrown by the program ends in the
 * same exit code as a refused start, so only the message tells them apart.
 */
#include "platform/hardware/run.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <memory>
#include <sys/io.h>

#include "platform/hardware/hardware_backend.h"
#include "platform/hardware/start_guard.h"

namespace hardware {

int run(int argc, char** argv, program_main main_fn) {
    guard_verdict verdict = start_guard(read_guard_facts());
    if (!verdict.start) {
        std::fprintf(stderr, "hardware backend: %s\n", verdict.reason.c_str());
        return refused_exit_code;
    }
    if (iopl(3) != 0) {
        std::perror("hardware backend: iopl(3)");
        return refused_exit_code;
    }
    std::unique_ptr<hardware_backend> backend;
    try {
        backend = std::make_unique<hardware_backend>();
        if (const char* keys = std::getenv("HW_KEYS")) backend->console().push_keys(keys);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "hardware backend: %s\n", e.what());
        return refused_exit_code;
    }
    int code;
    platform::install(backend.get());
    try {
        code = main_fn(argc, argv);
    } catch (const dos_pc::stop& s) {
        // Flushes the program's buffered output first, so that it comes before the message on
        // standard error.
        std::fflush(stdout);
        std::fprintf(stderr, "\nhardware backend: %s\n", s.what());
        code = refused_exit_code;
    }
    // The pointer is withdrawn while the backend still exists; the object itself lives until
    // return, so its console can still be read below.
    platform::install(nullptr);
    if (const char* screen = std::getenv("HW_SCREEN")) {
        std::ofstream out(screen);
        out << backend->console().screen_text();
    }
    return code;
}

}  // namespace hardware
