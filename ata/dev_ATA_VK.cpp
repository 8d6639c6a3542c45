/*
 * Joins dev_ATA, cmd_ATA_VK and cmd_TFSL in one object, made afresh or from an existing dev_ATA,
 * with its own state zeroed. While tfsl_active is set, interrupts are switched off on arrival;
 * otherwise the dev_ATA handling applies.
 */
#include "ata/dev_ATA_VK.h"

#include <cstring>

#include "ctlr/ctlr_ATA.h"

dev_ATA_VK::dev_ATA_VK(int index, const char* name, ctlr_ATA* controller, int port, bool slave)
    : dev(index, name),
      cmd_ATA(index, name, slave),
      dev_ATA(index, name, controller, port, slave),
      cmd_ATA_VK(),
      cmd_TFSL(),
      saved_timeout_ms(0),
      tfsl_active(0),
      rx_write(0),
      rx_read(0),
      rx_scan(0),
      char_delay_ms(0) {
    std::memset(banner_text, 0, sizeof banner_text);
}

dev_ATA_VK::dev_ATA_VK(int index, const char* name, dev_ATA* existing)
    : dev(index, name),
      cmd_ATA(index, name, existing->is_slave()),
      dev_ATA(index, name, existing),
      cmd_ATA_VK(),
      cmd_TFSL(),
      saved_timeout_ms(0),
      tfsl_active(0),
      rx_write(0),
      rx_read(0),
      rx_scan(0),
      char_delay_ms(0) {
    std::memset(banner_text, 0, sizeof banner_text);
}

dev_ATA_VK::~dev_ATA_VK() = default;

const char* dev_ATA_VK::class_name() const { return "Dev_ATA_VK"; }
int dev_ATA_VK::class_name_length() const { return 10; }
dev_ATA_VK* dev_ATA_VK::as_dev_ATA_VK() { return this; }

int dev_ATA_VK::on_interrupt() {
    // The link runs polled: an interrupt that still arrives is only quieted.
    if (tfsl_active) {
        // The status is not read and interrupt_seen keeps its value, so nothing is signalled to
        // service; the 1 still reports the interrupt as noted.
        disable_interrupts();
        return 1;
    }
    return dev_ATA::on_interrupt();
}
