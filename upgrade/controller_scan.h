// The controller and drive scan of a run: the factory's controller list,
// every controller's probe, and the count of ATA drives over all of them.
// The list lives from the scan to the end of the run; the run deletes it.
#pragma once

#include "ctlr/controller_factory.h"

// The run's controller list (the factory's ctlr_list), null before the scan.
extern ctlr_list scanned_ctlr_list;
// ATA drives counted over all controllers; packet devices are not counted.
extern long device_count;

// The constructors the factory uses for the scan; null means its built-in
// ones.  Tests put controller classes of their own here.
extern const controller_makers* scan_controller_makers;

void scan_controllers(bool spin_up, bool skip_promise);

// Deletes every controller of the list and the list itself.
void release_controllers();
