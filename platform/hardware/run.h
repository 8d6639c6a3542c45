// main() of a program built for the hardware backend: the start-up guard,
// then iopl(3) and the backend, then the program's main routine.
//
// HW_KEYS gives the key script (as the simulated PC's PCSIM_KEYS),
// HW_SCREEN names a file that receives the final text screen.  A refused
// start ends with exit code 125 and the reason on standard error, before
// any port is touched.
#pragma once

namespace hardware {

using program_main = int (*)(int, char**);

constexpr int refused_exit_code = 125;

int run(int argc, char** argv, program_main main_fn);

}  // namespace hardware
