// The base of every serial-ATA host controller: a task-file controller that
// treats each serial-ATA port as a channel with a single device position, so
// that the drive objects run on ports as they run on IDE channels.
//
// Declared here so far with what its drives need: its place in the
// controller tree and its constructors.  The port registers, the link reset,
// the port device table and serial-ATA discovery join it with the
// serial-ATA controllers themselves.
#pragma once

#include "ctlr/ctlr_ATA.h"

class ctlr_SA : public ctlr_ATA {
protected:
    using ctlr_ATA::ctlr_ATA;
};
