// The dravolin executable: the upgrade program's main routine on the
// simulated PC described by the PCSIM_* environment.
#include "sim/run.h"
#include "upgrade/run_sequence.h"

int main(int argc, char** argv) { return sim::host_main(argc, argv, dravolin_main); }
