// Running a program's main routine on a simulated machine: in tests (output
// captured, the machine kept for inspection) and in the executables, which
// read the PCSIM_* environment variables.
#pragma once

#include <string>
#include <vector>

#include "sim/machine.h"

namespace sim {

using program_main = int (*)(int, char**);

struct run_result {
    int exit_code = 0;
    std::string output;   // what the program wrote to standard output
    std::string stopped;  // why the simulated PC stopped the run (empty: it ended by itself)
};

// Installs the machine's backend for the run and removes it after.
run_result run_program(machine& m, program_main main_fn, const std::vector<std::string>& args);

// Installs a machine's backend for the lifetime of the object (unit tests).
class installed_machine {
public:
    explicit installed_machine(machine& m);
    ~installed_machine();
};

// main() of a program executable: PCSIM_MACHINE (description file, else the
// default machine), PCSIM_KEYS (key script), PCSIM_SCREEN (final screen to a
// file), PCSIM_LOG (device events), PCSIM_DATA (data blocks written to drives).
int host_main(int argc, char** argv, program_main main_fn);

}  // namespace sim
