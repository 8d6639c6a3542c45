// What a run may ask for that this build cannot carry out yet.  Such a run
// is stopped before the scan with a line that names the missing piece, so
// it fails plainly instead of going on without it.  Each row goes when its
// piece lands.
#pragma once

#include "upgrade/family_table.h"
#include "upgrade/options.h"

// The line to print (with its newline), or null when the build can do the run.
const char* missing_capability(const upgrade_options& options, const family_row& family);
