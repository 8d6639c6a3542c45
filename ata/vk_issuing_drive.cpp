/*
 * Turns each vendor builder into a build-and-issue operation: the cmd_ATA_VK version fills the
 * caller's block, then dev_ATA::issue starts it and its result is returned. Both calls are
 * qualified. Without the first qualifier a method would call itself, and the second fixes the
 * issue routine to dev_ATA's even if a derived class overrides it. No wrapper checks its arguments
 * or tests for DMA.
 */
#include "ata/vk_issuing_drive.h"

command_block& vk_issuing_drive::build_vendor_write_aa(command_block& block, u16* buffer) {
    return dev_ATA::issue(cmd_ATA_VK::build_vendor_write_aa(block, buffer));
}

command_block& vk_issuing_drive::build_vendor_read_ab(command_block& block, u16* buffer) {
    return dev_ATA::issue(cmd_ATA_VK::build_vendor_read_ab(block, buffer));
}

// The data comes as const char* here, not as a word buffer.
command_block& vk_issuing_drive::build_vendor_write_9a(command_block& block, const char* data) {
    return dev_ATA::issue(cmd_ATA_VK::build_vendor_write_9a(block, data));
}

command_block& vk_issuing_drive::build_vendor_mode_f7(command_block& block, bool enable) {
    return dev_ATA::issue(cmd_ATA_VK::build_vendor_mode_f7(block, enable));
}

command_block& vk_issuing_drive::build_vendor_identify(command_block& block, u16* buffer) {
    return dev_ATA::issue(cmd_ATA_VK::build_vendor_identify(block, buffer));
}

command_block& vk_issuing_drive::build_keyed_vendor_read(command_block& block, u16* buffer, u8 page) {
    return dev_ATA::issue(cmd_ATA_VK::build_keyed_vendor_read(block, buffer, page));
}

command_block& vk_issuing_drive::build_keyed_identify_page(command_block& block, u16* buffer, u8 page) {
    return dev_ATA::issue(cmd_ATA_VK::build_keyed_identify_page(block, buffer, page));
}

command_block& vk_issuing_drive::build_vendor_read_cf(command_block& block, u16* buffer) {
    return dev_ATA::issue(cmd_ATA_VK::build_vendor_read_cf(block, buffer));
}

// No buffer is passed, so the feature byte is the only thing the caller supplies.
command_block& vk_issuing_drive::build_vendor_command_55(command_block& block, u8 features) {
    return dev_ATA::issue(cmd_ATA_VK::build_vendor_command_55(block, features));
}

command_block& vk_issuing_drive::build_vendor_read_fa(command_block& block, u16* buffer, u8 lba_low) {
    return dev_ATA::issue(cmd_ATA_VK::build_vendor_read_fa(block, buffer, lba_low));
}

command_block& vk_issuing_drive::build_vendor_write_fb(command_block& block, u16* buffer, u8 lba_low) {
    return dev_ATA::issue(cmd_ATA_VK::build_vendor_write_fb(block, buffer, lba_low));
}

// Count and log address are both u8, so a swapped pair would compile and address another log.
command_block& vk_issuing_drive::build_smart_write_log_sector(command_block& block, u16* buffer, u8 count, u8 log_address) {
    return dev_ATA::issue(cmd_ATA_VK::build_smart_write_log_sector(block, buffer, count, log_address));
}

command_block& vk_issuing_drive::build_smart_read_log_sector(command_block& block, u16* buffer, u8 count, u8 log_address) {
    return dev_ATA::issue(cmd_ATA_VK::build_smart_read_log_sector(block, buffer, count, log_address));
}

// The five byte arguments must keep their order, since the compiler cannot tell them apart.
command_block& vk_issuing_drive::build_trusted_send(command_block& block, u16* buffer, u8 a, u8 b, u8 c, u8 d, u8 e) {
    return dev_ATA::issue(cmd_ATA_VK::build_trusted_send(block, buffer, a, b, c, d, e));
}

command_block& vk_issuing_drive::build_trusted_receive(command_block& block, u16* buffer, u8 a, u8 b, u8 c, u8 d, u8 e) {
    return dev_ATA::issue(cmd_ATA_VK::build_trusted_receive(block, buffer, a, b, c, d, e));
}

// One opcode serves both directions, so a wrong flag reverses the transfer.
command_block& vk_issuing_drive::build_vendor_transfer_8e(command_block& block, u16* buffer, bool write) {
    return dev_ATA::issue(cmd_ATA_VK::build_vendor_transfer_8e(block, buffer, write));
}

command_block& vk_issuing_drive::build_smart_vendor_e0(command_block& block) {
    return dev_ATA::issue(cmd_ATA_VK::build_smart_vendor_e0(block));
}
