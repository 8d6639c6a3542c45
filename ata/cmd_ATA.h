// The ATA command model of one drive: its 256-word IDENTIFY data and the
// readers that interpret it, a shadow of the task-file registers, the
// master/slave select bit, the command time-out, the sector size in words, a
// cursor that holds one disk position in CHS and LBA form at once, and one
// builder per ATA command.
//
// A builder fills a `command_block` and touches no hardware.  The operations
// that reach the drive (interrupt control, issue, service, abort) are left to
// the drive classes, which also override the builders so that on a drive
// object a builder issues the block it fills.  Every drive class inherits
// this class virtually, so a drive object holds exactly one command model.
#pragma once

#include <vector>

#include "ata/command_block.h"
#include "ata/dev.h"
#include "ata/identify_words.h"
#include "ata/task_file_shadow.h"
#include "ata/transfer_mode.h"
#include "hw/types.h"

class cmd_ATA : public virtual dev {
public:
    static constexpr u32 default_timeout_ms = 15000;
    static constexpr u16 default_sector_words = 256;
    static constexpr unsigned vendor_sector_data_bytes = 32;

    // Virtual operations, in slot order.
    ~cmd_ATA() override;
    cmd_ATA* as_cmd_ATA() override;

    // Readers of the state and the IDENTIFY data; they never touch the drive.
    virtual task_file_shadow* task_file();
    virtual u16* identify_data();
    virtual bool is_slave();
    virtual bool is_ata();
    virtual bool is_atapi();
    virtual u32 command_timeout();
    virtual int set_command_timeout(u32 ms);  // 0: no limit; answers 0
    virtual u16 words_per_sector();
    virtual int set_words_per_sector(u32 count);  // keeps the low 16 bits; answers 0, or 1 for 0 (refused)

    // The cursor.  Every operation keeps the CHS and the LBA form equal.
    virtual u32 cylinder();
    virtual u8 head();
    virtual u8 sector();
    virtual u64 lba();
    virtual u32 set_cylinder(u32 value);
    virtual u8 set_head(u8 value);      // keeps bits 0-3
    virtual u8 set_sector(u8 value);    // unchecked
    virtual u32 set_lba28(u32 value);   // keeps bits 0-27
    virtual u64 set_lba48(u64 value);   // keeps bits 0-47
    virtual u32 next_cylinder();
    virtual u8 next_head();
    virtual u8 next_sector();
    virtual u64 next_lba();
    virtual u32 previous_cylinder();
    virtual u8 previous_head();
    virtual u8 previous_sector();
    virtual u64 previous_lba();

    // 1 when the drive is one of the maker's: check_mode 1 tests the model
    // text given, any other mode recognises the drive by itself.
    virtual int is_maker_drive(u8 check_mode, const char* model);
    virtual bool has_p_signature();

    // The IDENTIFY texts, untrimmed: exactly 40, 20 or 8 characters and a NUL
    // written into `out`.  A null `out` answers null and writes nothing.
    virtual char* model_string(char* out);
    virtual char* serial_string(char* out);
    virtual char* firmware_string(char* out);
    virtual u16 master_password_revision();
    virtual u16 cylinders();
    virtual u8 heads();
    virtual u8 sectors_per_track();
    virtual u64 capacity(bool chs);
    virtual u16 buffer_size_kb();
    virtual u8 max_multiple();
    virtual u8 current_multiple();
    virtual bool is_mode_supported(transfer_mode mode);
    virtual bool is_mode_selected(transfer_mode mode);
    virtual bool is_dma_supported();
    virtual bool is_smart_supported();
    virtual bool is_smart_enabled();
    virtual bool is_aam_supported();
    virtual bool is_aam_enabled();
    virtual bool is_dco_supported();
    virtual bool word243_bit14();
    virtual bool word150_bit4();
    virtual bool word150_bit12();
    virtual bool is_security_frozen();

    // Execution, supplied by the drive classes.
    virtual int enable_interrupts() = 0;
    virtual int disable_interrupts() = 0;
    virtual int interrupts_enabled() = 0;
    virtual command_block& issue(command_block& block) = 0;
    virtual command_block& service(command_block& block) = 0;
    virtual command_block& abort(command_block& block) = 0;

    // Builders.  Each resets the block, marks this model as its owner, fills
    // it and answers it.  The forms without _lba/_chs take the position from
    // the cursor and call the addressed form through the virtual table.
    virtual command_block& build_nop(command_block& block, u8 subcommand);
    virtual command_block& build_soft_reset(command_block& block);
    virtual command_block& build_device_reset(command_block& block);
    virtual command_block& build_execute_device_diagnostic(command_block& block);
    virtual command_block& build_identify_device(command_block& block);
    virtual command_block& build_identify_packet_device(command_block& block);
    virtual command_block& build_keyed_identify(command_block& block, u16* buffer, u8 page);
    virtual command_block& build_set_features(command_block& block, u8 features, u8 count, u8 lba_low,
                                              u8 lba_mid, u8 lba_high);
    virtual command_block& build_standby_immediate(command_block& block);
    virtual command_block& build_idle(command_block& block, u8 standby_timer);
    virtual command_block& build_set_transfer_mode(command_block& block, transfer_mode mode);
    virtual command_block& build_enable_aam(command_block& block, u8 level);
    virtual command_block& build_disable_aam(command_block& block);
    virtual command_block& build_set_multiple_mode(command_block& block, u8 sectors_per_block);
    virtual command_block& build_download_microcode(command_block& block, u16* buffer, u16 block_count,
                                                    bool temporary);
    virtual command_block& build_pio_out_command(command_block& block, u8 opcode, u16* buffer);
    virtual command_block& build_security_erase_prepare(command_block& block);
    virtual command_block& build_read_sectors(command_block& block, u16* buffer, u8 count, bool chs,
                                              bool no_retry);
    virtual command_block& build_read_sectors_lba(command_block& block, u16* buffer, u8 count, u32 lba,
                                                  bool no_retry);
    virtual command_block& build_read_sectors_chs(command_block& block, u16* buffer, u8 count, u16 cylinder,
                                                  u8 head, u8 sector, bool no_retry);
    virtual command_block& build_read_log_ext(command_block& block, u16* buffer, u16 count, u8 log_address,
                                              u16 page);
    virtual command_block& build_read_sectors_ext(command_block& block, u16* buffer, u16 count, u32 lba_low_part,
                                                  u16 lba_high_part);
    virtual command_block& build_write_sectors_ext(command_block& block, u16* buffer, u16 count, u32 lba_low_part,
                                                   u16 lba_high_part);
    virtual command_block& build_write_sectors(command_block& block, u16* buffer, u8 count, bool chs,
                                               bool no_retry);
    virtual command_block& build_write_sectors_lba(command_block& block, u16* buffer, u8 count, u32 lba,
                                                   bool no_retry);
    virtual command_block& build_write_sectors_chs(command_block& block, u16* buffer, u8 count, u16 cylinder,
                                                   u8 head, u8 sector, bool no_retry);
    virtual command_block& build_read_multiple(command_block& block, u16* buffer, u8 count, bool chs);
    virtual command_block& build_read_multiple_lba(command_block& block, u16* buffer, u8 count, u8 multiple,
                                                   u32 lba);
    virtual command_block& build_read_multiple_chs(command_block& block, u16* buffer, u8 count, u8 multiple,
                                                   u16 cylinder, u8 head, u8 sector);
    virtual command_block& build_write_multiple(command_block& block, u16* buffer, u8 count, bool chs);
    virtual command_block& build_write_multiple_lba(command_block& block, u16* buffer, u8 count, u8 multiple,
                                                    u32 lba);
    virtual command_block& build_write_multiple_chs(command_block& block, u16* buffer, u8 count, u8 multiple,
                                                    u16 cylinder, u8 head, u8 sector);
    virtual command_block& build_read_long(command_block& block, u16* buffer, u16 extra_words, bool chs,
                                           bool no_retry);
    virtual command_block& build_read_long_lba(command_block& block, u16* buffer, u16 extra_words, u32 lba,
                                               bool no_retry);
    virtual command_block& build_read_long_chs(command_block& block, u16* buffer, u16 extra_words, u16 cylinder,
                                               u8 head, u8 sector, bool no_retry);
    virtual command_block& build_write_long(command_block& block, u16* buffer, u16 extra_words, bool chs,
                                            bool no_retry);
    virtual command_block& build_write_long_lba(command_block& block, u16* buffer, u16 extra_words, u32 lba,
                                                bool no_retry);
    virtual command_block& build_write_long_chs(command_block& block, u16* buffer, u16 extra_words, u16 cylinder,
                                                u8 head, u8 sector, bool no_retry);
    virtual command_block& build_read_dma(command_block& block, u16* buffer, u8 count, bool chs, bool no_retry);
    virtual command_block& build_read_dma_lba(command_block& block, u16* buffer, u8 count, u32 lba,
                                              bool no_retry);
    virtual command_block& build_read_dma_chs(command_block& block, u16* buffer, u8 count, u16 cylinder, u8 head,
                                              u8 sector, bool no_retry);
    virtual command_block& build_read_dma_ext(command_block& block, u16* buffer, u16 count, u32 lba_low_part,
                                              u16 lba_high_part);
    virtual command_block& build_write_dma_ext(command_block& block, u16* buffer, u16 count, u32 lba_low_part,
                                               u16 lba_high_part);
    virtual command_block& build_write_dma(command_block& block, u16* buffer, u8 count, bool chs, bool no_retry);
    virtual command_block& build_write_dma_lba(command_block& block, u16* buffer, u8 count, u32 lba,
                                               bool no_retry);
    virtual command_block& build_write_dma_chs(command_block& block, u16* buffer, u8 count, u16 cylinder,
                                               u8 head, u8 sector, bool no_retry);
    virtual command_block& build_write_uncorrectable_ext(command_block& block, u32 lba_low_part,
                                                         u16 lba_high_part, u16 count, u8 feature);
    virtual command_block& build_read_native_max_address(command_block& block);
    virtual command_block& build_read_native_max_address_ext(command_block& block);
    virtual command_block& build_set_max_address_ext(command_block& block, u32 lba_low_part, u16 lba_high_part,
                                                     bool volatile_value);
    virtual command_block& build_set_max_address(command_block& block, u32 lba, bool volatile_value);
    virtual command_block& build_read_verify(command_block& block, u8 count, bool chs, bool no_retry);
    virtual command_block& build_read_verify_lba(command_block& block, u8 count, u32 lba, bool no_retry);
    virtual command_block& build_read_verify_ext(command_block& block, u16 count, u32 lba_low_part,
                                                 u16 lba_high_part);
    virtual command_block& build_read_verify_chs(command_block& block, u8 count, u16 cylinder, u8 head,
                                                 u8 sector, bool no_retry);
    virtual command_block& build_seek(command_block& block, bool chs);
    virtual command_block& build_seek_lba(command_block& block, u32 lba);
    virtual command_block& build_seek_chs(command_block& block, u16 cylinder, u8 head, u8 sector);
    virtual command_block& build_smart_set_operations(command_block& block, bool enable);
    virtual command_block& build_smart_return_status(command_block& block);
    virtual command_block& build_smart_read_data(command_block& block, u16* buffer);
    virtual command_block& build_smart_read_thresholds(command_block& block, u16* buffer);
    virtual command_block& build_smart_read_log(command_block& block, u16* buffer, u8 count, u8 log_address);
    virtual command_block& build_smart_execute_offline(command_block& block, u8 subcommand);
    virtual command_block& build_smart_write_thresholds(command_block& block, u16* buffer);
    virtual command_block& build_dco_restore(command_block& block);
    virtual command_block& build_dco_freeze_lock(command_block& block);
    virtual command_block& build_dco_identify(command_block& block, u16* buffer);
    virtual command_block& build_dco_set(command_block& block, u16* buffer);
    // `data` holds 32 bytes (null sends zeros).  The sector is made in this
    // model and stays valid until the next call of this builder.
    virtual command_block& build_vendor_sector_write(command_block& block, const u8* data, u16 word);

    // Recompute one form of the cursor from the other.
    virtual void lba_to_chs();
    virtual void chs_to_lba();

protected:
    // Index and name go to `dev` when this constructor builds the virtual
    // base itself; a drive class, as most derived class, builds it first.
    cmd_ATA(int index, const char* name, bool slave);

    u16 word(unsigned n) const { return identify_block[n]; }

    task_file_shadow shadow;
    u16 identify_block[identify_word_count];
    u8 device_select;
    u32 timeout_ms;
    u16 sector_words;
    u32 cursor_cylinder;
    u8 cursor_head;
    u8 cursor_sector;
    u64 cursor_lba;

private:
    command_block& start(command_block& block);
    u8 plain_device() const;
    void put_lba28(command_block& block, u32 lba) const;
    void put_lba48(command_block& block, u32 lba_low_part, u16 lba_high_part) const;
    void put_chs(command_block& block, u16 cylinder, u8 head, u8 sector) const;
    void put_count16(command_block& block, u16 count) const;
    u32 sectors_to_words(u32 sectors) const;
    char* text_from_words(char* out, unsigned first, unsigned words) const;
    command_block& data_28(command_block& block, u8 opcode, command_protocol protocol, u16* buffer, u8 count);
    command_block& data_48(command_block& block, u8 opcode, command_protocol protocol, u16* buffer, u16 count,
                           u32 lba_low_part, u16 lba_high_part);
    command_block& long_28(command_block& block, u8 opcode, command_protocol protocol, u16* buffer,
                           u16 extra_words);
    command_block& smart(command_block& block, u8 subcommand, register_mask write, register_mask ok_read,
                         register_mask error_read);
    command_block& dco(command_block& block, u8 subcommand, register_mask error_read);

    // The sector of the vendor sector write; it outlives the build because
    // the data phase reads it after the builder has returned.
    std::vector<u16> vendor_sector;
};

static_assert(sizeof(u16[identify_word_count]) == 512, "IDENTIFY data is one 512-byte sector");
