// The controller factory: turns the PCI bus into the list of controller
// objects that both programs work with.  For every PCI function it takes the
// class the choice table names (controller_choice.h), constructs it with the
// function's record, and applies the table's side effects (a hidden Promise
// function's class code, SOFTRST).
//
// Constructing a controller hooks its IRQ lines and may set up its chip;
// nothing is probed for drives here.  The caller owns the list.
#pragma once

#include "ctlr/controller_choice.h"
#include "hw/pci.h"

class ctlr;

// Controllers in PCI scan order, closed by a null entry; made with new[].
// The owner deletes every controller and then the array
// (release_controller_list does both).
using ctlr_list = ctlr**;

// Makes one controller: (index, display name, record, AHCI quirk flags).
// The controller copies what it keeps of the name and the record.
using controller_maker = ctlr* (*)(int index, const char* name, const pci_record* record, u32 ahci_quirks);

// The constructor of each class key.  A key without one (a class not in this
// build) is built by the generic rule instead: a "Generic PCI ATA" task-file
// controller for a PCI IDE function, nothing for any other.
struct controller_makers {
    controller_maker by_class[controller_class_count] = {};
};
const controller_makers& built_in_controller_makers();

// records: closed by a record whose vendor id is 0xFFFF, or null to scan the
// bus.  skip_promise nonzero hides every Promise function: its record's
// class code is cleared in the given array.  Null when there are no records.
// A constructor that throws ends the call with its exception after the
// controllers already made are deleted, newest first.
ctlr_list detect_controllers(pci_record* records, int skip_promise);
ctlr_list detect_controllers(pci_record* records, int skip_promise, const controller_makers& makers);

// Deletes every controller of the list, then the list; null is allowed.
void release_controller_list(ctlr_list list);
