// A drive at one position of a controller: a channel and master or slave on
// an IDE controller, or a port of a serial-ATA controller (through dev_SA).
// It supplies what the command model leaves to the drive classes: register
// access through the controller with the model's register shadow kept
// current, waits on the status register, and the issue, service and abort of
// command blocks (PIO word by word, DMA through the controller's bus master),
// and the channel reset with a presence test.  On a drive object every
// builder also issues the block it fills.
//
// The controller owns the drive; the drive borrows the controller.
#pragma once

#include "ata/cmd_ATA.h"

class ctlr_ATA;

class dev_ATA : public virtual cmd_ATA {
public:
    // Limits of the presence test after a reset ("more than N whole seconds").
    static constexpr u32 master_presence_more_than_s = 31;  // 32-second limit
    static constexpr u32 slave_presence_more_than_s = 1;    // 2-second limit

    dev_ATA(int index, const char* name, ctlr_ATA* controller, int port, bool slave);
    // A re-creation of an existing drive as another class: controller, port,
    // slave flag and the IDENTIFY words are taken over.
    dev_ATA(int index, const char* name, dev_ATA* existing);

    // Virtual operations, in slot order.
    ~dev_ATA() override;
    const char* class_name() const override;
    int class_name_length() const override;
    dev_ATA* as_dev_ATA() override;
    ctlr* controller() override;
    virtual u32 port();
    // Runs inside the interrupt dispatcher: reads the status (which
    // acknowledges the drive's interrupt) and notes the interrupt.
    int on_interrupt() override;
    virtual void mark_interrupt();
    virtual void clear_interrupt();
    virtual u32 interrupt_pending();
    int enable_interrupts() override;
    int disable_interrupts() override;
    int interrupts_enabled() override;
    // Registers 1-7 are shadowed (0 and the device control register are
    // not); with shadow_only nothing reaches the controller.
    virtual u16 write_register(unsigned reg, u16 value, bool shadow_only = false);
    virtual u16 read_register(unsigned reg, bool shadow_only = false);
    // 0 selected, 1 the drive stayed busy past the command time-out.
    virtual int select_drive();
    // 0 when the status shows every must-be-set bit and no must-be-clear
    // bit, 1 once the command time-out has passed (no limit when it is 0).
    virtual int wait_status(u8 must_set, u8 must_clear, bool primary);
    command_block& issue(command_block& block) override;
    command_block& service(command_block& block) override;
    command_block& abort(command_block& block) override;

    // Build-and-issue operations: the command model's own builder, then issue.
    command_block& build_nop(command_block& block, u8 subcommand) override;
    // The channel reset with a presence test: issued when the drive answers.
    command_block& build_soft_reset(command_block& block) override;
    command_block& build_device_reset(command_block& block) override;
    command_block& build_identify_device(command_block& block) override;
    command_block& build_keyed_identify(command_block& block, u16* buffer, u8 page) override;
    command_block& build_identify_packet_device(command_block& block) override;
    command_block& build_set_features(command_block& block, u8 features, u8 count, u8 lba_low, u8 lba_mid,
                                      u8 lba_high) override;
    command_block& build_standby_immediate(command_block& block) override;
    command_block& build_idle(command_block& block, u8 standby_timer) override;
    // Asks the controller first; a veto leaves the block as it was, not_issued.
    command_block& build_set_transfer_mode(command_block& block, transfer_mode mode) override;
    command_block& build_enable_aam(command_block& block, u8 level) override;
    command_block& build_disable_aam(command_block& block) override;
    command_block& build_set_multiple_mode(command_block& block, u8 sectors_per_block) override;
    command_block& build_download_microcode(command_block& block, u16* buffer, u16 block_count,
                                            bool temporary) override;
    command_block& build_pio_out_command(command_block& block, u8 opcode, u16* buffer) override;
    command_block& build_security_erase_prepare(command_block& block) override;
    command_block& build_write_sectors_lba(command_block& block, u16* buffer, u8 count, u32 lba,
                                           bool no_retry) override;
    command_block& build_write_sectors_chs(command_block& block, u16* buffer, u8 count, u16 cylinder, u8 head,
                                           u8 sector, bool no_retry) override;
    command_block& build_read_sectors_lba(command_block& block, u16* buffer, u8 count, u32 lba,
                                          bool no_retry) override;
    command_block& build_read_sectors_chs(command_block& block, u16* buffer, u8 count, u16 cylinder, u8 head,
                                          u8 sector, bool no_retry) override;
    command_block& build_read_log_ext(command_block& block, u16* buffer, u16 count, u8 log_address,
                                      u16 page) override;
    command_block& build_read_sectors_ext(command_block& block, u16* buffer, u16 count, u32 lba_low_part,
                                          u16 lba_high_part) override;
    command_block& build_write_sectors_ext(command_block& block, u16* buffer, u16 count, u32 lba_low_part,
                                           u16 lba_high_part) override;
    command_block& build_write_multiple_lba(command_block& block, u16* buffer, u8 count, u8 multiple,
                                            u32 lba) override;
    command_block& build_write_multiple_chs(command_block& block, u16* buffer, u8 count, u8 multiple,
                                            u16 cylinder, u8 head, u8 sector) override;
    command_block& build_read_multiple_lba(command_block& block, u16* buffer, u8 count, u8 multiple,
                                           u32 lba) override;
    command_block& build_read_multiple_chs(command_block& block, u16* buffer, u8 count, u8 multiple,
                                           u16 cylinder, u8 head, u8 sector) override;
    command_block& build_write_long_lba(command_block& block, u16* buffer, u16 extra_words, u32 lba,
                                        bool no_retry) override;
    command_block& build_write_long_chs(command_block& block, u16* buffer, u16 extra_words, u16 cylinder,
                                        u8 head, u8 sector, bool no_retry) override;
    command_block& build_read_long_lba(command_block& block, u16* buffer, u16 extra_words, u32 lba,
                                       bool no_retry) override;
    command_block& build_read_long_chs(command_block& block, u16* buffer, u16 extra_words, u16 cylinder,
                                       u8 head, u8 sector, bool no_retry) override;
    // The DMA commands need a drive with a DMA mode and a controller that
    // allows DMA on the port; otherwise the block is left as it was, not_issued.
    command_block& build_write_dma_lba(command_block& block, u16* buffer, u8 count, u32 lba,
                                       bool no_retry) override;
    command_block& build_write_dma_chs(command_block& block, u16* buffer, u8 count, u16 cylinder, u8 head,
                                       u8 sector, bool no_retry) override;
    command_block& build_read_dma_lba(command_block& block, u16* buffer, u8 count, u32 lba,
                                      bool no_retry) override;
    command_block& build_read_dma_chs(command_block& block, u16* buffer, u8 count, u16 cylinder, u8 head,
                                      u8 sector, bool no_retry) override;
    command_block& build_read_dma_ext(command_block& block, u16* buffer, u16 count, u32 lba_low_part,
                                      u16 lba_high_part) override;
    command_block& build_write_dma_ext(command_block& block, u16* buffer, u16 count, u32 lba_low_part,
                                       u16 lba_high_part) override;
    command_block& build_read_verify_lba(command_block& block, u8 count, u32 lba, bool no_retry) override;
    command_block& build_read_verify_chs(command_block& block, u8 count, u16 cylinder, u8 head, u8 sector,
                                         bool no_retry) override;
    command_block& build_read_verify_ext(command_block& block, u16 count, u32 lba_low_part,
                                         u16 lba_high_part) override;
    command_block& build_set_max_address(command_block& block, u32 lba, bool volatile_value) override;
    command_block& build_set_max_address_ext(command_block& block, u32 lba_low_part, u16 lba_high_part,
                                             bool volatile_value) override;
    command_block& build_read_native_max_address(command_block& block) override;
    command_block& build_read_native_max_address_ext(command_block& block) override;
    command_block& build_seek_lba(command_block& block, u32 lba) override;
    command_block& build_seek_chs(command_block& block, u16 cylinder, u8 head, u8 sector) override;
    command_block& build_write_uncorrectable_ext(command_block& block, u32 lba_low_part, u16 lba_high_part,
                                                 u16 count, u8 feature) override;
    command_block& build_smart_set_operations(command_block& block, bool enable) override;
    command_block& build_smart_return_status(command_block& block) override;
    command_block& build_smart_read_data(command_block& block, u16* buffer) override;
    command_block& build_smart_read_thresholds(command_block& block, u16* buffer) override;
    command_block& build_smart_read_log(command_block& block, u16* buffer, u8 count, u8 log_address) override;
    command_block& build_smart_execute_offline(command_block& block, u8 subcommand) override;
    command_block& build_smart_write_thresholds(command_block& block, u16* buffer) override;
    command_block& build_dco_restore(command_block& block) override;
    command_block& build_dco_freeze_lock(command_block& block) override;
    command_block& build_dco_identify(command_block& block, u16* buffer) override;
    command_block& build_dco_set(command_block& block, u16* buffer) override;
    command_block& build_vendor_sector_write(command_block& block, const u8* data, u16 word) override;

protected:
    u32 port_index;
    volatile u32 interrupt_seen;  // written by the dispatcher, read and cleared by service
    ctlr_ATA* owner_ctlr;

private:
    bool owns(const command_block& block) { return block.owner == static_cast<cmd_ATA*>(this); }
    bool dma_possible();
    void pio_in_phase(command_block& block);
    void pio_out_phase(command_block& block);
    void complete(command_block& block);
    // The presence test of a reset: writes `probe` to the device register
    // until the status shows no BSY/DRQ (or, for the master, no device) and
    // the register echoes it, within the limit.
    bool device_answers(u8 probe, u32 more_than_s, bool master);
    // Device control with nIEN as the drive's interrupt mode has it.
    u8 device_control_base();
};
