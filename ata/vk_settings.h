// The maker's guard constants as the driver sees them: the built-in values,
// replaced by what the program's DOS environment sets (maker/maker_constants.h
// names the variables).  The environment is read once, when a program
// starts and before any drive is touched; every builder then uses those
// values, whatever the order in which commands are built.
#pragma once

#include "maker/maker_constants.h"

// Reads the constants from the DOS environment (the built-in values without
// an installed platform).  Each program calls it first thing.
void load_drive_constants();

// The constants in force for the driver: the values of the last
// load_drive_constants, the built-in values before it.
const maker::guard_constants& drive_constants();
