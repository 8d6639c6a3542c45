/*
 * Combines dev_SA with the issuing vendor builders; its constructors initialise the shared virtual
 * bases themselves, because the initialisers dev_SA lists for them are skipped here.
 */
#include "ata/dev_SA_VK.h"

#include "sata/ctlr_SA.h"

dev_SA_VK::dev_SA_VK(int index, const char* name, ctlr_SA* controller, int port, bool slave)
    : dev(index, name),
      cmd_ATA(index, name, slave),
      dev_ATA(index, name, controller, port, slave),
      cmd_ATA_VK(),
      dev_SA(index, name, controller, port, slave) {}

// The old drive is read several times, so it must stay alive throughout.
dev_SA_VK::dev_SA_VK(int index, const char* name, dev_SA* existing)
    : dev(index, name),
      cmd_ATA(index, name, existing->is_slave()),
      dev_ATA(index, name, existing),
      cmd_ATA_VK(),
      dev_SA(index, name, existing) {}

dev_SA_VK::~dev_SA_VK() = default;

const char* dev_SA_VK::class_name() const { return "Dev_SA_VK"; }
int dev_SA_VK::class_name_length() const { return 9; }
dev_SA_VK* dev_SA_VK::as_dev_SA_VK() { return this; }
