// The dravolin executable for a QEMU guest: the upgrade program's main
// routine on the hardware backend.
#include "platform/hardware/run.h"
#include "upgrade/run_sequence.h"

int main(int argc, char** argv) { return hardware::run(argc, argv, dravolin_main); }
