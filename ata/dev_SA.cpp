/*
 * Builds a serial-ATA drive on top of dev_ATA and keeps a typed copy of the controller pointer,
 * which controller() then returns.
 */
#include "ata/dev_SA.h"

#include "sata/ctlr_SA.h"

dev_SA::dev_SA(int index, const char* name, ctlr_SA* controller, int port, bool slave)
    : dev(index, name),
      cmd_ATA(index, name, slave),
      dev_ATA(index, name, controller, port, slave),
      owner_ctlr(controller) {}

// The old drive is dereferenced for its slave flag and controller, so it must not be null.
dev_SA::dev_SA(int index, const char* name, dev_SA* existing)
    : dev(index, name),
      cmd_ATA(index, name, existing->is_slave()),
      dev_ATA(index, name, existing),
      owner_ctlr(existing->owner_ctlr) {}

dev_SA::~dev_SA() = default;

const char* dev_SA::class_name() const { return "Dev_SA"; }
int dev_SA::class_name_length() const { return 6; }
dev_SA* dev_SA::as_dev_SA() { return this; }
ctlr* dev_SA::controller() { return owner_ctlr; }

int dev_SA::on_interrupt() {
    mark_interrupt();
    return 1;
}
