// The enumeration tool: prints its banner, finds every controller and drive,
// counts the ATA drives, lists the maker's drives with model, serial number
// and firmware revision (or the full vendor firmware string under "-full"),
// and releases the controllers.  It changes nothing on any drive.
#pragma once

#include <vector>

#include "ctlr/controller_factory.h"

class cmd_ATA;
class cmd_ATA_VK;

// One listed drive.
struct device_entry {
    cmd_ATA_VK* vendor = nullptr;
    cmd_ATA* ata = nullptr;
    char model[128] = {};
    char serial[128] = {};
    int controller = 0;  // position in the controller list
    int device = 0;      // device index on that controller
};

// The tool's state for one run.
extern ctlr_list controllers;
extern std::vector<device_entry> device_entries;  // as many as are listed
extern int last_listed;                           // -1 before the first
// The controller classes the scan builds; null: the built-in table.  Tests
// set a table of their own to see how a run ends when a class fails.
extern const controller_makers* scan_makers;

// The program's main routine.  0 after a normal run; a failure thrown by a
// controller (a DMA buffer or register window it cannot have) is printed
// and answers 1.
int run_enumeration(int argc, char** argv);
inline int tarnlow_main(int argc, char** argv) { return run_enumeration(argc, argv); }

void print_banner();
void scan_devices();
void list_devices(bool full);
void release_controllers();
