// The maker's guard constants as the driver sees them: the built-in values,
// replaced by what the program's DOS environment sets (maker/maker_constants.h
// names the variables).  Read afresh on every use, so a setting changed
// between two commands counts from the next command on.
#pragma once

#include "maker/maker_constants.h"

// Makes the driver side's constants, maker::vendor_access_code() included,
// follow the DOS environment.  Idempotent; every reader of the constants in
// the driver calls it first.
void use_dos_environment_settings();

// The constants in force for the driver.
maker::guard_constants drive_constants();
