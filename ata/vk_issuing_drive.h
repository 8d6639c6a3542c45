// The vendor builders of a maker's drive object: each builds its block with
// the vendor command set and hands it to the drive's issue, so on a drive
// every vendor builder also issues what it fills.  dev_ATA_VK and dev_SA_VK
// both take them from here; the most derived class constructs the virtual
// bases.
#pragma once

#include "ata/cmd_ATA_VK.h"
#include "ata/dev_ATA.h"

class vk_issuing_drive : public virtual dev_ATA, public virtual cmd_ATA_VK {
public:
    command_block& build_vendor_write_aa(command_block& block, u16* buffer) override;
    command_block& build_vendor_read_ab(command_block& block, u16* buffer) override;
    command_block& build_vendor_write_9a(command_block& block, const char* data) override;
    command_block& build_vendor_mode_f7(command_block& block, bool enable) override;
    command_block& build_vendor_identify(command_block& block, u16* buffer) override;
    command_block& build_keyed_vendor_read(command_block& block, u16* buffer, u8 page) override;
    command_block& build_keyed_identify_page(command_block& block, u16* buffer, u8 page) override;
    command_block& build_vendor_read_cf(command_block& block, u16* buffer) override;
    command_block& build_vendor_command_55(command_block& block, u8 features) override;
    command_block& build_vendor_read_fa(command_block& block, u16* buffer, u8 lba_low) override;
    command_block& build_vendor_write_fb(command_block& block, u16* buffer, u8 lba_low) override;
    command_block& build_smart_write_log_sector(command_block& block, u16* buffer, u8 count,
                                                u8 log_address) override;
    command_block& build_smart_read_log_sector(command_block& block, u16* buffer, u8 count,
                                               u8 log_address) override;
    command_block& build_trusted_send(command_block& block, u16* buffer, u8 a, u8 b, u8 c, u8 d, u8 e) override;
    command_block& build_trusted_receive(command_block& block, u16* buffer, u8 a, u8 b, u8 c, u8 d,
                                         u8 e) override;
    command_block& build_vendor_transfer_8e(command_block& block, u16* buffer, bool write) override;
    command_block& build_smart_vendor_e0(command_block& block) override;

protected:
    // The virtual bases are built by the most derived class; these
    // initializers never run.
    vk_issuing_drive() : dev(0, nullptr), cmd_ATA(0, nullptr, false), dev_ATA(0, nullptr, nullptr, 0, false) {}
};
