// The four-port Marvell serial-ATA controller run with its command engine
// off: each port's shadow task file behind the shared register numbering,
// PIO or the chip's basic DMA over 16-byte PRD entries, and drives behind
// port multipliers reached through READ and WRITE PORT MULTIPLIER.
//
// A port value carries the chip port in bits 0-7 and a multiplier port in
// bits 8-15 (15: the multiplier's control port); the per-port tables take
// bits 0-7, every register access selects the multiplier port first.  No
// interrupt line is hooked: every drive is polled, and the ports keep
// their interrupts off.
//
// The object owns its port drives, the drives behind multipliers and their
// table, and the register window (mapping and selector).  The chip is reset
// once at construction and left as it is at destruction.  A BAR0 that is 0,
// an I/O BAR or a window that cannot be mapped leaves the controller
// without ports: nothing is read or written through it.
#pragma once

#include "platform/platform.h"
#include "sata/ctlr_SA.h"

class ctlr_SA_MV7042 : public ctlr_SA {
public:
    static constexpr int chip_ports = 4;
    static constexpr int max_pm_devices = 30;
    static constexpr int control_port = 15;
    static constexpr u32 window_bytes = 0x100000;

    ctlr_SA_MV7042(int index, const char* name, const pci_record* record);
    ~ctlr_SA_MV7042() override;

    const char* class_name() const override;
    int class_name_length() const override;
    ctlr_SA_MV7042* as_ctlr_SA_MV7042() override;
    dev** probe_devices(bool spin_up, u8 check_mode, const char* model) override;
    int command_base(int port) override;
    int control_base(int port) override;
    int busmaster_base(int port) override;
    int read_register(int port, unsigned reg) override;
    int write_register(int port, unsigned reg, int value) override;
    // No service delivers interrupts here: the port stays polled, answer 0.
    int enable_interrupts(int port) override;
    int interrupts_enabled(int port) override;
    // 1 when BSY cleared within 20 s, 0 otherwise.
    int soft_reset(int port) override;
    // COMRESET of a chip port; a multiplier port value answers 1 untouched,
    // since the link reset would reset the whole multiplier.
    int hard_reset(int port) override;
    void clear_bm_interrupt(int port) override;
    int dma_allowed(int port) override;
    int bm_active(int port) override;
    int bm_error(int port) override;
    void clear_bm_error(int port) override;
    void set_prd_address(int port, u32 address) override;
    int setup_dma(int port, void* buffer, int words, int to_memory) override;
    void start_dma(int port) override;
    void stop_dma(int port) override;
    int rebuild_device_list() override;
    int channel_table_index(int port) override;
    u32 read_sstatus(int port) override;
    u32 read_serror(int port) override;
    void write_serror(int port, u32 value) override;
    u32 read_scontrol(int port) override;
    void write_scontrol(int port, u32 value) override;

    // Operations of this class, in slot order.
    virtual u32 pm_read(int port, int pm_port, u32 reg);
    // Answers the alternate status after the command.
    virtual int pm_write(int port, int pm_port, u32 reg, u32 value);
    // Answers the interface control register as read back, or the port's
    // multiplier port count when the multiplier port is not selectable.
    virtual u32 select_pm_port(int port, int pm_port);
    virtual void apply_phy_errata(int port);
    virtual dev* probe_port(int port, u8 check_mode, const char* model);
    virtual u32 port_base(int port);

    // For tests and diagnostics.
    int pm_port_count_of(int port) const { return port >= 0 && port < chip_ports ? pm_port_count[port] : 0; }
    int pm_devices_found() const { return pm_device_count; }
    bool window_usable() const { return register_selector != 0; }

private:
    // Register window access; nothing without a usable window.
    u32 rd32(u32 offset);
    void wr32(u32 offset, u32 value);
    u8 rd8(u32 offset);
    void wr8(u32 offset, u8 value);
    u16 rd16(u32 offset);
    void wr16(u32 offset, u16 value);
    bool valid_port(int port) const;
    void reset_chip();
    void delete_pm_devices();
    // Polls the status of a port value while BSY, at most more_than_s whole
    // seconds; true when BSY cleared.
    bool wait_not_busy(int port, unsigned reg, u32 more_than_s);
    int pm_command(int port, int pm_port, u32 reg, u32 value, u8 command, bool* done);

    platform::mem_info register_window;
    u32 register_selector;  // 0: no usable window
    int pm_device_count;
    int pm_port_count[chip_ports];
    port_tables<chip_ports> tables;
    u8 phy_amplitude[chip_ports];
    u8 phy_pre_emphasis[chip_ports];
    dev_SA** pm_devices;
};
