// The base of every serial-ATA host controller: a task-file controller that
// treats each serial-ATA port as a channel with a single device position, so
// that the drive objects run on ports as they run on IDE channels.
//
// On top of the task-file controller it adds the serial-ATA status and
// control registers (supplied by each chip class), the link reset
// (COMRESET), a device table with one entry per port, discovery of one
// device per port and device creation by key with serial-ATA display names.
// The controller owns the devices of its port table.  Chip classes with more
// than two ports point the per-port arrays at storage of their own.
#pragma once

#include "ctlr/ctlr_ATA.h"

class dev_SA;

class ctlr_SA : public ctlr_ATA {
public:
    static constexpr int inline_ports = 2;
    // Limits in whole seconds that may pass before a wait gives up.
    static constexpr u32 comreset_more_than_s = 31;  // 32-second COMRESET limit
    static constexpr u32 port_settle_more_than_s = 4;  // 5-second busy wait at the end of a port's probe
    static constexpr u32 scontrol_det_mask = 0x0000000F;
    static constexpr u32 scontrol_det_comreset = 0x1;
    static constexpr u32 sstatus_det_mask = 0x0000000F;
    static constexpr u32 sstatus_det_established = 0x3;

    // The two-port layout over a PCI function.  The Interrupt Disable bit of
    // the function's command register is cleared while the controller lives.
    ctlr_SA(int index, const char* name, const pci_record* record);

    // Overrides of ctlr and ctlr_ATA.
    ~ctlr_SA() override;
    const char* class_name() const override;
    int class_name_length() const override;
    ctlr_SA* as_ctlr_SA() override;
    int service_interrupt(int irq) override;
    dev** probe_devices(bool spin_up, u8 check_mode, const char* model) override;
    int read_register(int port, unsigned reg) override;
    int write_register(int port, unsigned reg, int value) override;
    // COMRESET: 0 the port's device answers, 1 nothing answers or it stays busy.
    int hard_reset(int port) override;
    dev* attach_device(const char* key, int port, int drive) override;
    int bm_interrupt_pending(int port) override;
    dev* create_device(const char* key, int position, int index, int port, int drive) override;
    dev* convert_device(const char* key, int position, dev* existing) override;
    int rebuild_device_list() override;

    // Operations of ctlr_SA, in slot order.
    virtual int port_channel(int port);
    virtual int port_at(int ch, int drive);
    virtual u32 read_sstatus(int port) = 0;
    virtual u32 read_serror(int port) = 0;
    virtual void write_serror(int port, u32 value) = 0;
    virtual u32 read_scontrol(int port) = 0;
    virtual void write_scontrol(int port, u32 value) = 0;
    virtual bool phy_ready(int port);
    virtual int hotplug_supported();
    virtual int hotplug_state(int port);
    virtual void ack_hotplug(int port);
    virtual void init_phy();
    virtual int physical_port(int port);

    // The device of a port, or null.
    dev_SA* port_device(int port) const;

protected:
    // For chip classes that lay out their own port table: no record, no
    // ports, null per-port pointers.
    ctlr_SA(int index, const char* name);

    // What a signature (count, LBA low, mid, high) says is there.
    enum class signature_kind { none, ata, packet };
    static signature_kind kind_of_signature(const task_file_shadow& s);

    // Clears the function's Interrupt Disable bit when the record has it set
    // (the record keeps it for the restore).
    void clear_interrupt_disable();
    // Writes the command word of the record back once, when
    // clear_interrupt_disable cleared the bit.
    void restore_interrupt_disable();
    // The two-port layout: a port whose recorded command or control base is
    // 0 is no port (it is never read, written, spun up or probed).
    void leave_out_ports_without_bases();

    // The device of a port, taken out of the interrupt service's reach
    // before the caller deletes it.
    dev_SA* take_port_device(int port);
    // Discovery of one port whose signature was read: creates the device the
    // signature names ("Dev_SA" or "Dev_SA_ATAPI", numbered by the port),
    // identifies it within 5 s, then drops it (not issued, ERR, too slow) or
    // counts it and re-creates a maker's drive as "Dev_SA_VK" with its index.
    // False when no device could be created.
    bool discover_port_device(command_block& block, int port, bool packet, u8 check_mode, const char* model);
    // The same for a port that the chip shows at an IDE position: its task
    // file is channel `ch`, drive `drive` (0 master, 1 slave).
    bool discover_port_device(command_block& block, int port, int ch, int drive, bool packet, u8 check_mode,
                              const char* model);
    // Entries of port_devices: one per port unless a class lays its table
    // out by position.
    virtual int port_table_size() const;
    // The discovery of one port, without the mark: spin-up when asked, the
    // link test, soft reset, signature, the device's discovery and the busy
    // wait at the end of the port.
    void probe_port(command_block& block, int port, bool spin_up, u8 check_mode, const char* model);
    // SET FEATURES spin-up, then the busy wait with a device write per round
    // (15000 rounds of 1 ms at the most).
    void spin_up_port(int port);
    // The same at an IDE position: the drive is selected (0xA0 | drive << 4)
    // before SET FEATURES and in every round, so a slave is reached too.
    void spin_up_position(int ch, int drive);
    // Waits (5 s at the most) for the channel's alternate status to show
    // nothing answering or BSY clear, then selects the master.
    void settle_port(int port);
    void delete_port_device(int port);
    void delete_port_devices();

    dev_SA** port_devices;

    // The per-port tables of a chip with more ports than the two-port
    // layout holds.  The chip class keeps one and lays the per-port arrays
    // over it with lay_out_ports.
    template <int N>
    struct port_tables {
        int irq[N];
        int irq_off[N];
        int prd_segment[N];
        int prd_selector[N];
        int buffer_segment[N];
        int buffer_selector[N];
        u32 dma_bytes[N];
        u8 dma_to_memory[N];
        u8 polled[N];
        dev_SA* devices[N];
    };
    // Points the per-port arrays at `t` and gives each of its ports the idle
    // state: no line, no DMA blocks, no device, irq_off and polled as given.
    template <int N>
    void lay_out_ports(port_tables<N>& t, u8 irq_off_value, u8 polled_value) {
        channel_irq = t.irq;
        irq_off = t.irq_off;
        prd_segment = t.prd_segment;
        prd_selector = t.prd_selector;
        buffer_segment = t.buffer_segment;
        buffer_selector = t.buffer_selector;
        dma_bytes = t.dma_bytes;
        dma_to_memory = t.dma_to_memory;
        polled = t.polled;
        port_devices = t.devices;
        for (int p = 0; p < N; ++p) {
            t.irq[p] = 0;
            t.irq_off[p] = irq_off_value;
            t.prd_segment[p] = t.prd_selector[p] = t.buffer_segment[p] = t.buffer_selector[p] = -1;
            t.dma_bytes[p] = 0;
            t.dma_to_memory[p] = 0;
            t.polled[p] = polled_value;
            t.devices[p] = nullptr;
        }
    }

    // Writes the function's PCI command register (16 bits at 04h) through
    // the configuration mechanism.
    void write_pci_command(u16 value);

private:
    void spin_up(int ch, int first_select, u8 poll_select);

    dev_SA* inline_devices[inline_ports];
    bool interrupt_disable_cleared;
    bool interrupt_disable_restored;
};
