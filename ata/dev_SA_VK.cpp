#include "ata/dev_SA_VK.h"

#include "sata/ctlr_SA.h"

dev_SA_VK::dev_SA_VK(int index, const char* name, ctlr_SA* controller, int port, bool slave)
    : dev(index, name),
      cmd_ATA(index, name, slave),
      dev_ATA(index, name, controller, port, slave),
      cmd_ATA_VK(),
      dev_SA(index, name, controller, port, slave) {}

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

// The vendor builders: built by the vendor command set, issued by the drive.

command_block& dev_SA_VK::build_vendor_write_aa(command_block& block, u16* buffer) {
    return dev_ATA::issue(cmd_ATA_VK::build_vendor_write_aa(block, buffer));
}

command_block& dev_SA_VK::build_vendor_read_ab(command_block& block, u16* buffer) {
    return dev_ATA::issue(cmd_ATA_VK::build_vendor_read_ab(block, buffer));
}

command_block& dev_SA_VK::build_vendor_write_9a(command_block& block, const char* data) {
    return dev_ATA::issue(cmd_ATA_VK::build_vendor_write_9a(block, data));
}

command_block& dev_SA_VK::build_vendor_mode_f7(command_block& block, bool enable) {
    return dev_ATA::issue(cmd_ATA_VK::build_vendor_mode_f7(block, enable));
}

command_block& dev_SA_VK::build_vendor_identify(command_block& block, u16* buffer) {
    return dev_ATA::issue(cmd_ATA_VK::build_vendor_identify(block, buffer));
}

command_block& dev_SA_VK::build_keyed_vendor_read(command_block& block, u16* buffer, u8 page) {
    return dev_ATA::issue(cmd_ATA_VK::build_keyed_vendor_read(block, buffer, page));
}

command_block& dev_SA_VK::build_keyed_identify_page(command_block& block, u16* buffer, u8 page) {
    return dev_ATA::issue(cmd_ATA_VK::build_keyed_identify_page(block, buffer, page));
}

command_block& dev_SA_VK::build_vendor_read_cf(command_block& block, u16* buffer) {
    return dev_ATA::issue(cmd_ATA_VK::build_vendor_read_cf(block, buffer));
}

command_block& dev_SA_VK::build_vendor_command_55(command_block& block, u8 features) {
    return dev_ATA::issue(cmd_ATA_VK::build_vendor_command_55(block, features));
}

command_block& dev_SA_VK::build_vendor_read_fa(command_block& block, u16* buffer, u8 lba_low) {
    return dev_ATA::issue(cmd_ATA_VK::build_vendor_read_fa(block, buffer, lba_low));
}

command_block& dev_SA_VK::build_vendor_write_fb(command_block& block, u16* buffer, u8 lba_low) {
    return dev_ATA::issue(cmd_ATA_VK::build_vendor_write_fb(block, buffer, lba_low));
}

command_block& dev_SA_VK::build_smart_write_log_sector(command_block& block, u16* buffer, u8 count, u8 log_address) {
    return dev_ATA::issue(cmd_ATA_VK::build_smart_write_log_sector(block, buffer, count, log_address));
}

command_block& dev_SA_VK::build_smart_read_log_sector(command_block& block, u16* buffer, u8 count, u8 log_address) {
    return dev_ATA::issue(cmd_ATA_VK::build_smart_read_log_sector(block, buffer, count, log_address));
}

command_block& dev_SA_VK::build_trusted_send(command_block& block, u16* buffer, u8 a, u8 b, u8 c, u8 d, u8 e) {
    return dev_ATA::issue(cmd_ATA_VK::build_trusted_send(block, buffer, a, b, c, d, e));
}

command_block& dev_SA_VK::build_trusted_receive(command_block& block, u16* buffer, u8 a, u8 b, u8 c, u8 d, u8 e) {
    return dev_ATA::issue(cmd_ATA_VK::build_trusted_receive(block, buffer, a, b, c, d, e));
}

command_block& dev_SA_VK::build_vendor_transfer_8e(command_block& block, u16* buffer, bool write) {
    return dev_ATA::issue(cmd_ATA_VK::build_vendor_transfer_8e(block, buffer, write));
}

command_block& dev_SA_VK::build_smart_vendor_e0(command_block& block) {
    return dev_ATA::issue(cmd_ATA_VK::build_smart_vendor_e0(block));
}
