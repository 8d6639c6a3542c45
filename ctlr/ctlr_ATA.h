// The task-file IDE controller: up to two channels, each a task-file register
// set with a master and a slave position, in compatibility or PCI native
// mode, with SFF-8038i bus-master DMA through a bounce buffer in DOS memory.
//
// Its register numbering and channel table are what every other controller
// class (the PCI IDE chips and the serial-ATA family, which treats ports as
// channels) reuses: the per-channel arrays are pointers, and a class with
// another layout points them at storage of its own.  The controller owns the
// drives of its position table, the DMA blocks of each channel and the hooks
// of its channels.
//
// A channel that cannot see its interrupts (its line could not be hooked, or
// it has no bus master whose interrupt bit the service reads) runs polled:
// its drives are told that device interrupts are off.
#pragma once

#include "ata/command_block.h"
#include "ata/task_file_shadow.h"
#include "ctlr/ctlr.h"
#include "ctlr/ide_registers.h"
#include "hw/pci.h"

class dev_ATA;

class ctlr_ATA : public ctlr {
public:
    static constexpr int inline_channels = 2;

    // Limits of the channel's waits, in whole seconds that may pass before
    // the wait gives up ("more than N whole seconds").
    static constexpr u32 reset_more_than_s = 31;         // 32-second reset limit
    static constexpr u32 signature_more_than_s = 1;      // 2-second presence limit
    static constexpr u32 packet_reset_more_than_s = 2;   // DEVICE RESET of a packet device
    static constexpr u32 fallback_reset_more_than_s = 1;
    static constexpr u32 identify_more_than_s = 5;
    static constexpr u32 settle_more_than_s = 5;         // busy wait after a channel's probe
    static constexpr u32 spin_up_polls = 15000;

    ctlr_ATA(int index, const char* name, const pci_record* record);

    // Overrides of ctlr.
    ~ctlr_ATA() override;
    const char* class_name() const override;
    int class_name_length() const override;
    ctlr_ATA* as_ctlr_ATA() override;
    pci_record* copy_pci_record(pci_record* out) override;
    int service_interrupt(int irq) override;
    irq_hook* hook_irq(int irq, int exclusive) override;
    int unhook_irq() override;
    dev** probe_devices(bool spin_up, u8 check_mode, const char* model) override;

    // Operations of ctlr_ATA, in slot order.
    virtual int is_compat_channel(int ch);
    virtual int get_channel_count();
    virtual int command_base(int ch);
    virtual int control_base(int ch);
    virtual int busmaster_base(int ch);
    virtual int read_register(int ch, unsigned reg);
    virtual int write_register(int ch, unsigned reg, int value);
    virtual int enable_interrupts(int ch);
    virtual int disable_interrupts(int ch);
    virtual int interrupts_enabled(int ch);
    virtual int soft_reset(int ch);
    virtual int hard_reset(int ch);
    virtual dev* attach_device(const char* key, int ch, int drive);
    virtual int bm_interrupt_pending(int ch);
    virtual void clear_bm_interrupt(int ch);
    virtual int dma_allowed(int ch);
    virtual int bm_active(int ch);
    virtual int bm_error(int ch);
    virtual void clear_bm_error(int ch);
    virtual int bm_command_status(int ch);
    virtual void set_prd_address(int ch, u32 address);
    virtual int setup_dma(int ch, void* buffer, int words, int to_memory);
    virtual void start_dma(int ch);
    virtual void stop_dma(int ch);
    virtual void finish_dma(int ch, void* buffer, int words);
    virtual void free_dma(int ch);
    virtual int reserved_query();
    virtual int veto_transfer_mode(int ch, u8 device_select, int mode);
    virtual int read_signature(int ch, int drive, task_file_shadow* out);
    virtual dev* create_device(const char* key, int number, int index, int ch, int drive);
    virtual dev* convert_device(const char* key, int number, dev* existing);
    virtual int rebuild_device_list();

    // True when the channel's interrupts cannot reach its drives: its line
    // is not hooked, or it has no bus master whose interrupt bit tells the
    // service whose interrupt it was.  Answered from the state kept by
    // refresh_channel_modes.  Classes that learn of their ports' interrupts
    // another way answer for themselves.
    virtual bool channel_polled(int ch);

    // A run of words through the data register (register 0), as
    // read_register and write_register move them one by one, in order.
    // The channels laid out from the PCI record move them by string I/O on
    // the data port; classes that lay out their own channel table get the
    // word-by-word form through their own register access.
    virtual void read_data_block(int ch, u16* words, u32 count);
    virtual void write_data_block(int ch, const u16* words, u32 count);

    // The entry of the per-channel tables (irq_off, the DMA blocks, ...)
    // that a channel value uses: the value itself.  A class whose port
    // values carry more than the port in their upper bits answers the port.
    virtual int channel_table_index(int ch);

    // False for a channel this controller does not have, and for a native
    // channel whose command or control BAR was 0 or mapped memory: such a
    // channel is never read or written, probed, hooked or given DMA.
    // Channels laid out by a class of its own (serial-ATA ports) are
    // present unless the class says otherwise.
    bool channel_present(int ch) const;

protected:
    // For classes that lay out their own channel table: no record, no
    // channels, null per-channel pointers, no hook.
    ctlr_ATA(int index, const char* name);

    // The line of a channel that has none.
    static constexpr int no_irq = -1;

    // The I/O base of a BAR: bit 0 cleared; 0 for a memory BAR.
    static u32 io_base(u32 bar);
    // Takes a native channel's bases from its BARs and its line from the
    // interrupt line; see channel_present for the bases that leave it out.
    void take_native_channel(int ch, u32 command_bar, u32 control_bar, u8 line);
    // The end of a channel reset, after the reset itself: the bus master is
    // stopped and acknowledged, the status waited for (32 s), the interrupt-
    // off flag cleared.  0 when the channel ended ready.
    int await_channel_reset(int ch);
    // Lays out the one channel of a PCI function that serves a single
    // channel: the per-channel pointers at the inline storage, the record
    // copied, channel count 1, the channel's bases and line taken as
    // take_native_channel does, the given bus-master base, and the line
    // hooked chained, the hook kept in ctlr::hook only.
    void take_single_channel(const pci_record& record, u32 command_bar, u32 control_bar, u32 busmaster);

    // The bus-master set-up behind setup_dma, for a channel whose engine is
    // known to be there: the bounce buffer, its PRD table of entry_bytes
    // per entry (the 8-byte SFF-8038i entry, zero-filled beyond), the
    // table's address, direction, stop and acknowledgements.  0 ready, 1
    // failed with everything released.
    int setup_bounce_dma(int ch, void* buffer, int words, int to_memory, u32 entry_bytes);

    // Frees every channel's bounce buffer and PRD table, whatever the
    // engine does; for destructors of classes whose per-channel arrays die
    // before this class's destructor runs.
    void release_dma_blocks();
    // The drive at a position, taken out of the interrupt service's reach
    // before the caller deletes it.
    dev_ATA* take_drive(int position);
    void delete_drive(int position);
    void delete_all_drives();
    // The hook through which the channel's line reaches this controller.
    irq_hook* hook_of_channel(int ch);
    // Takes each channel's polled state afresh from its bus master and its
    // hook; hook_irq and unhook_irq call it, so the state follows every
    // change of hooks.
    void refresh_channel_modes();
    // Device control as the channel's mode has it: nIEN set when polled or
    // its interrupts are off, clear when its interrupts reach a hook.
    void follow_channel_mode(int ch);
    // Gives a compatibility channel's chained hook up for an exclusive one
    // (a chained one again when that is refused); channel_hooks[ch] holds
    // the new hook.
    void rehook_exclusive(int ch);
    // Creates, identifies and keeps or drops the drive of one position whose
    // signature probe answered; 1 when a drive was kept.
    int discover_position(command_block& block, int ch, int drive, const task_file_shadow& signature,
                          bool fallback, u8 check_mode, const char* model);

    pci_record pci;
    int channel_count;
    int* channel_irq;
    int* irq_off;
    u8* dma_to_memory;
    u8* polled;  // non-zero: the channel runs polled (see channel_polled)
    int* prd_segment;
    int* prd_selector;
    int* buffer_segment;
    int* buffer_selector;
    u32* dma_bytes;
    dev_ATA** drives;

    struct inline_storage {
        int irq[inline_channels];
        int irq_off[inline_channels];
        int prd_segment[inline_channels];
        int prd_selector[inline_channels];
        int buffer_segment[inline_channels];
        int buffer_selector[inline_channels];
        u32 dma_bytes[inline_channels];
        u8 dma_to_memory[inline_channels];
        u8 polled[inline_channels];
        dev_ATA* drives[inline_channels * 2];
    } storage;
    irq_hook* channel_hooks[inline_channels];
    // Bit ch set: native channel ch has no I/O bases (see channel_present).
    u8 absent_channels;
    // Register 0 is the channel's data port, reached by string I/O.  Set by
    // the layout from the PCI record; a class derived from it that carries
    // register 0 another way clears it.
    bool data_by_string_io;

    // Points the per-channel pointers and the position table at the inline
    // storage.
    void point_at_storage();

private:
    void init_storage();
    // Reads a register until `done` holds or more than `more_than_s` whole
    // seconds have passed since `mark`; between reads it waits `pause_ms`
    // and, when `reselect` is not negative, writes it to the device register.
    template <class Done>
    int poll_register(int ch, unsigned reg, const timer_mark& mark, u32 more_than_s, u32 pause_ms, int reselect,
                      Done done);
    int device_control_idle(int ch);
    // A BIOS may leave the function's bus mastering off; the first transfer
    // turns it on, and the controller puts the command word back as found.
    void enable_bus_mastering();
    void restore_bus_mastering();
    bool bus_mastering_enabled_here = false;
    u16 pci_command_found = 0;
};

template <class Done>
inline int ctlr_ATA::poll_register(int ch, unsigned reg, const timer_mark& mark, u32 more_than_s, u32 pause_ms,
                                   int reselect, Done done) {
    int value = read_register(ch, reg);
    while (!done(value)) {
        if (clock.elapsed_s(mark) > more_than_s) break;
        if (pause_ms) clock.wait_ms(pause_ms);
        if (reselect >= 0) write_register(ch, ata_register::device, reselect);
        value = read_register(ch, reg);
    }
    return value;
}
