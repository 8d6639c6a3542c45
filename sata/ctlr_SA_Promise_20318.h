// The Promise serial-ATA chips of the 20318 design: per chip port an ATA
// task file, a small PRD engine behind the port control register and the
// serial-ATA status and control registers, all in a 4 KB register window at
// BAR3.  The base class maps the task-file controller's register and DMA
// operations onto that window, so the drive objects run on it unchanged;
// its descendants (the 20579 line, the 40518 with its port map, the 20570,
// and the 20375 and 20575 with a parallel channel as port 2) change the
// chip's start-up, the interrupt acknowledgement and the port numbering.
//
// The controller owns the window (mapping and selector), its hook, its
// drives and their DMA blocks.  A window that cannot be reached (BAR3 0 or
// not a memory BAR, a refused mapping or descriptor) gives a controller
// without ports: nothing is hooked and no register is touched.
//
// Room for four ports is kept inline; the parallel channel's two drives
// (20375, 20575) live in `parallel_drives`, reached through ctlr_ATA::drives.
#pragma once

#include "sata/ctlr_SA.h"
#include "sata/register_window.h"

namespace promise_reg {
constexpr u32 window_size = 0x1000;
constexpr u32 sequence_stride = 4;  // port sequence byte at 4 x p
constexpr u32 pending = 0x040;
constexpr u32 startup = 0x048;
constexpr u32 parallel_reset = 0x049;  // bit 6: the parallel channel runs
constexpr u8 parallel_run = 0x40;
constexpr u32 hotplug = 0x060;
constexpr u32 phy_pulse = 0x064;
constexpr u32 task_file = 0x200, port_stride = 0x80, register_stride = 4;
constexpr u32 control_regs = 0x238;
constexpr u32 prd_address = 0x244;
constexpr u32 port_control = 0x260;
constexpr u32 pc_dma_run = 1u << 7, pc_to_drive = 1u << 6, pc_port_reset = 1u << 11, pc_interrupt = 1u << 27;
constexpr u32 scr = 0x400, scr_stride = 0x100, sstatus = 0x0, serror = 0x4, scontrol = 0x8;
constexpr u32 hotplug_init_20579 = 0x330000;
constexpr u32 hotplug_init_40518 = 0xFF0000;
}  // namespace promise_reg

class ctlr_SA_Promise_20318 : public ctlr_SA {
public:
    static constexpr int max_ports = 4;

    ctlr_SA_Promise_20318(int index, const char* name, const pci_record* record);
    ~ctlr_SA_Promise_20318() override;

    const char* class_name() const override;
    int class_name_length() const override;
    ctlr_SA_Promise_20318* as_ctlr_SA_Promise_20318() override;
    int service_interrupt(int irq) override;
    int command_base(int ch) override;
    int control_base(int ch) override;
    int busmaster_base(int ch) override;
    int read_register(int port, unsigned reg) override;
    int write_register(int port, unsigned reg, int value) override;
    int bm_interrupt_pending(int port) override;
    void clear_bm_interrupt(int port) override;
    int dma_allowed(int port) override;
    int bm_active(int port) override;
    int bm_error(int port) override;
    void clear_bm_error(int port) override;
    int bm_command_status(int port) override;
    void set_prd_address(int port, u32 address) override;
    void start_dma(int port) override;
    void stop_dma(int port) override;
    u32 read_sstatus(int port) override;
    u32 read_serror(int port) override;
    void write_serror(int port, u32 value) override;
    u32 read_scontrol(int port) override;
    void write_scontrol(int port, u32 value) override;
    int hotplug_supported() override;
    int hotplug_state(int port) override;
    void ack_hotplug(int port) override;
    void init_phy() override;
    // Polled only while the line is not hooked: the pending register tells
    // the service whose interrupt it was.
    bool channel_polled(int port) override;

    bool window_open() const { return register_window.is_open(); }

protected:
    // The base-only constructor of the descendants: no record, no ports,
    // the inline storage holding its initial values.
    ctlr_SA_Promise_20318(int index, const char* name);

    // Steps 2 to 5 of the construction: the storage, the record copy, the
    // port count and the window.  False when the window cannot be reached:
    // the controller then has no ports.
    bool take_window(const pci_record* record, int ports);
    // Per port: sequence byte 1, then the chip port into the port control.
    void init_ports();
    // The hook on the record's line, chained.
    void hook_line();

    bool valid_port(int port) const { return window_open() && port >= 0 && port < channel_count; }
    u32 port_offset(int port) { return static_cast<u32>(physical_port(port)) * promise_reg::port_stride; }
    u32 scr_offset(int port) { return static_cast<u32>(physical_port(port)) * promise_reg::scr_stride; }
    u32 read_port_control(int port);
    void write_port_control(int port, u32 value);
    void write_sequence(int port);

    // Steps 2.1 to 2.4 of the interrupt service for one port whose pending
    // bit was set.
    void service_port(int port);
    // The PHY start-up of the 20579 line (fixed registers of chip ports 0
    // and 1; the hot-plug acknowledgement of logical ports 0 and 1).
    void phy_startup();
    void wait_10ms();
    // Read, clear bits 7 and 11, write; read, set bit 11, write, clear it,
    // write; read: the port reset of a port control register.
    void pulse_port_reset(u32 at);
    // The hot-plug operations of the 20579 line.
    int read_hotplug_state(int port);
    void acknowledge_hotplug(int port);
    // Deletes the devices of ports below `ports`, and the parallel drives,
    // each once, out of the service's reach first, and clears the tables
    // and the flat list; release_devices also unhooks the line.
    void delete_devices(int ports);
    void release_devices(int ports);

    // --- the parallel channel of the 20375 and the 20575 (port 2)
    static constexpr int parallel_port = 2;
    bool has_parallel() const { return drives == parallel_drives; }
    void use_parallel_channel();
    void service_parallel_port();
    dev* attach_parallel(const char* key, int drive);
    int rebuild_with_parallel();
    dev** probe_with_parallel(bool spin_up, u8 check_mode, const char* model);
    void probe_parallel_position(command_block& block, int drive, const task_file_shadow& signature, u8 check_mode,
                                 const char* model);
    void write_parallel_reset(u32 value);

    register_window_access register_window;
    // The 20579 line writes each serviced port's bit back to the pending register.
    bool acknowledges_pending = false;

private:
    port_tables<max_ports> tables;
    dev_ATA* parallel_drives[2];
};
