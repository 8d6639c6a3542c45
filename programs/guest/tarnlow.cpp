// The Tarnlow executable for a QEMU guest: the enumeration tool's main
// routine on the hardware backend.
#include "enumerate/enumeration.h"
#include "platform/hardware/run.h"

int main(int argc, char** argv) { return hardware::run(argc, argv, tarnlow_main); }
