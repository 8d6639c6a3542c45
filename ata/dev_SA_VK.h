// One of the maker's drives on a port of a serial-ATA controller: a dev_SA
// with the vendor command set, whose builders here also issue the block they
// fill.  It has no TFSL link.  The serial-ATA discovery re-creates a
// recognised dev_SA as this class with the conversion constructor.
#pragma once

#include "ata/cmd_ATA_VK.h"
#include "ata/dev_SA.h"

class dev_SA_VK : public dev_SA, public virtual cmd_ATA_VK {
public:
    dev_SA_VK(int index, const char* name, ctlr_SA* controller, int port, bool slave);
    dev_SA_VK(int index, const char* name, dev_SA* existing);

    // Virtual operations, in slot order.
    ~dev_SA_VK() override;
    const char* class_name() const override;
    int class_name_length() const override;
    dev_SA_VK* as_dev_SA_VK() override;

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
};
