// The per-drive decision flow: every drive that the scan left in the
// controllers' device lists, controller by controller in list order and each
// controller's drives from the last to the first, goes through the port and
// master/slave filters, the identification line, the maker and family
// checks and the unique-id and qualifier filters; the drives that pass go
// on to the download stage.  The drives' verdicts make the run's result.
#pragma once

#include "upgrade/family_table.h"
#include "upgrade/options.h"
#include "upgrade/package_loader.h"

// skip_drive: cleared for every drive; the list checks set it.
int upgrade_devices(const upgrade_options& options, const family_row& family, firmware_package& package,
                    bool& skip_drive);
