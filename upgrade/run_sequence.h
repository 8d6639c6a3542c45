// The run of the upgrade program from its command line to its exit code:
// options, family, package, scan, the drive walk, and the ending sequence
// (a pause, the release of everything the run built, the result banner and,
// after a failure, the prompt for 'c').
#pragma once

// Exit codes that the run itself produces.
namespace exit_code {
constexpr int success = 0;
constexpr int failed = 3;
constexpr int no_drive = 4;
}  // namespace exit_code

// Seconds of the pause before the controllers are released.
constexpr unsigned ending_pause_s = 3;

// main() of dravolin.
int dravolin_main(int argc, char** argv);

// True for the results after which the run waits for 'c'.
bool result_needs_prompt(int result);
