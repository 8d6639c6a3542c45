// The Tarnlow executable: the enumeration tool's main routine on the
// simulated PC described by the PCSIM_* environment.
#include "enumerate/enumeration.h"
#include "sim/run.h"

int main(int argc, char** argv) { return sim::host_main(argc, argv, tarnlow_main); }
