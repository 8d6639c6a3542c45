// The ServerWorks Frodo and HT1000 serial-ATA controllers: no I/O task file;
// each port has a block of memory-mapped registers (task file, bus-master
// engine, serial-ATA registers) in an 8 KB window at BAR5, reached through an
// LDT selector over a DPMI mapping.  The class translates the task-file
// register numbers and bus-master operations onto that block; discovery,
// COMRESET and the interrupt service are the serial-ATA base's, and the DMA
// bounce buffer and PRD table are the task-file controller's.
//
// 4 ports, or 8 when the PCI subsystem id is 0241h.  A function whose BAR5 is
// 0 or not a memory BAR, or whose window could not be mapped or given a
// descriptor, has no ports and is never accessed.  The function's line is
// hooked chained; only when that fails do the ports run polled.  The
// controller owns the window, the selector, the hook and the port devices.
#pragma once

#include "platform/platform.h"
#include "sata/ctlr_SA.h"

class ctlr_SA_Serverworks_Frodo : public ctlr_SA {
public:
    static constexpr int max_ports = 8;
    static constexpr u16 eight_port_subsystem = 0x0241;
    static constexpr u32 window_size = 0x2000;
    static constexpr u32 port_block_stride = 0x100;
    // Offsets in a port's block.
    static constexpr u32 data_offset = 0x00;       // 16 bits
    static constexpr u32 register_stride = 0x04;   // task-file register n at 4 x n, 32 bits, low byte used
    static constexpr u32 control_offset = 0x20;    // alternate status / device control
    static constexpr u32 bm_command_offset = 0x30;  // 16 bits
    static constexpr u32 bm_status_offset = 0x32;   // 16 bits
    static constexpr u32 bm_prd_offset = 0x34;      // 32 bits
    static constexpr u32 sstatus_offset = 0x40, serror_offset = 0x44, scontrol_offset = 0x48;
    // The window's interrupt status, one bit per port.
    static constexpr u32 global_interrupt_status = 0x1F80;

    ctlr_SA_Serverworks_Frodo(int index, const char* name, const pci_record* record);
    ~ctlr_SA_Serverworks_Frodo() override;
    const char* class_name() const override;
    int class_name_length() const override;
    ctlr_SA_Serverworks_Frodo* as_ctlr_SA_Serverworks_Frodo() override;

    int command_base(int port) override;
    int control_base(int port) override;
    int busmaster_base(int port) override;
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
    bool channel_polled(int port) override;

    u32 read_sstatus(int port) override;
    u32 read_serror(int port) override;
    void write_serror(int port, u32 value) override;
    u32 read_scontrol(int port) override;
    void write_scontrol(int port, u32 value) override;

private:
    bool map_window();
    // The window offset of a port's block; false for a port it does not have.
    bool block_of(int port, u32& block) const;
    u16 read_bm_status(u32 block);
    void write_bm_status(u32 block, u16 value);

    platform::mem_info register_window;  // size 0 when nothing is mapped
    u32 register_selector;               // 0 when none

    port_tables<max_ports> ports;
};
