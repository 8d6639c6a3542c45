// The Promise PDC81518: eight serial-ATA ports, each an ATA task file, an
// SFF-8038i-style bus master and the serial-ATA status and control
// registers, all in a 1 MB register window at BAR0.  The controller maps the
// task-file controller's register and DMA operations onto that window, like
// the 20318 design, with a register map of its own and a port's pending
// state taken from its bus master or, with no DMA started, from the drive's
// BSY bit.
//
// Every port whose drive is idle counts as pending, so the controller claims
// every interrupt of its line: it hooks the line chained, so that the
// handler that had the line before still sees each interrupt (an exclusive
// hook would take a sharer's interrupts from it, and the sharer's level
// would assert the line again after every end-of-interrupt).
//
// The controller owns the window, its hook, its drives and their DMA
// blocks; no operation touches an I/O port.  A window that cannot be reached
// gives a controller without ports.
#pragma once

#include "sata/ctlr_SA.h"
#include "sata/register_window.h"

namespace pdc81518_reg {
constexpr u32 window_size = 0x100000;
constexpr u32 enable = 0x0D1;  // 0xFF while the controller lives
constexpr u8 enable_on = 0xFF, enable_off = 0x00;
constexpr u32 port_base = 0x20000, port_stride = 0x1000;
constexpr u32 bm_command = 0x000, bm_status = 0x002, bm_prd = 0x004, bm_prd_upper = 0x008;
constexpr u32 task_file = 0x100, register_stride = 4, control_regs = 0x208;
constexpr u32 sstatus = 0x300, serror = 0x304, scontrol = 0x308;
constexpr u8 cmd_start = 0x01, cmd_to_memory = 0x08;
constexpr u8 st_active = 0x01, st_error = 0x02, st_interrupt = 0x04;
}  // namespace pdc81518_reg

class ctlr_SA_Promise_81518 : public ctlr_SA {
public:
    static constexpr int max_ports = 8;

    ctlr_SA_Promise_81518(int index, const char* name, const pci_record* record);
    ~ctlr_SA_Promise_81518() override;

    const char* class_name() const override;
    int class_name_length() const override;
    int service_interrupt(int irq) override;
    int command_base(int ch) override;
    int control_base(int ch) override;
    int busmaster_base(int ch) override;
    int read_register(int port, unsigned reg) override;
    // The command register: the device's interrupt mark is cleared first.
    int write_register(int port, unsigned reg, int value) override;
    int bm_interrupt_pending(int port) override;
    void clear_bm_interrupt(int port) override;
    int dma_allowed(int port) override;
    int bm_active(int port) override;
    int bm_error(int port) override;
    // Write-one-to-clear of the error bit of the port's own bus-master status.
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
    bool channel_polled(int port) override;
    virtual ctlr_SA_Promise_81518* as_ctlr_SA_Promise_81518();

    bool window_open() const { return register_window.is_open(); }

private:
    bool valid_port(int port) const { return window_open() && port >= 0 && port < channel_count; }
    static u32 block(int port) { return pdc81518_reg::port_base + pdc81518_reg::port_stride * static_cast<u32>(port); }
    u8 read_bm_status(int port);

    register_window_access register_window;
    port_tables<max_ports> tables;
};
