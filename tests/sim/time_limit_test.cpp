// The run's virtual time limit ends it with the simulator's own message,
// wherever the program is when the limit passes: in its code, in a
// destructor (where a thrown stop would end the process through
// std::terminate), or while an earlier stop unwinds.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

#include "platform/platform.h"
#include "sim/description.h"
#include "sim/run.h"

namespace {

// Polls a port: each read costs virtual time, so the limit comes.
void poll_for_ever() {
    for (;;) platform::inb(0x80);
}

struct polls_when_destroyed {
    ~polls_when_destroyed() { poll_for_ever(); }
};

struct polls_a_little_when_destroyed {
    ~polls_a_little_when_destroyed() {
        for (int i = 0; i < 100; ++i) platform::inb(0x80);
    }
};

int limit_in_code(int, char**) {
    poll_for_ever();
    return 0;
}

int limit_in_destructor(int, char**) {
    polls_when_destroyed p;
    return 0;
}

int limit_then_unwinding(int, char**) {
    polls_a_little_when_destroyed p;
    poll_for_ever();
    return 0;
}

// A one-second limit on the default machine, as a description file.
std::string short_limit_file() {
    char pattern[] = "/tmp/dv_time_limit_XXXXXX";
    int fd = mkstemp(pattern);
    if (fd >= 0) close(fd);
    std::ofstream(pattern) << R"({"max_virtual_s": 1})";
    return pattern;
}

int run_executable(sim::program_main program, const std::string& description) {
    setenv("PCSIM_MACHINE", description.c_str(), 1);
    char name[] = "prog";
    char* argv[] = {name, nullptr};
    return sim::host_main(1, argv, program);
}

TEST(TimeLimitDeathTest, AnExecutableEndsWith125AndTheMessageWhereverTheLimitPasses) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string description = short_limit_file();
    for (sim::program_main program : {limit_in_code, limit_in_destructor}) {
        EXPECT_EXIT(std::exit(run_executable(program, description)), ::testing::ExitedWithCode(125),
                    "pcsim: the run passed its virtual time limit of 1 s");
    }
    std::remove(description.c_str());
}

TEST(TimeLimit, WhatRunsWhileTheStopUnwindsStillReachesTheDevices) {
    auto m = sim::default_machine();
    m->config().max_virtual_ns = sim::ns_per_s;
    sim::run_result r = sim::run_program(*m, limit_then_unwinding, {"prog"});
    EXPECT_EQ(r.stopped, "the run passed its virtual time limit of 1 s");
}

}  // namespace
