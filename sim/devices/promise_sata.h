// The Promise serial-ATA chips of the 20318 design (model "promise_sata"),
// the variant chosen by the function's device id: a 4 KB register window at
// BAR3 (decoded while the memory space bit is set) with, per chip port, a
// shadow task file over a serial-ATA link, a PRD engine behind the port
// control register and the serial-ATA status and control registers, and a
// level interrupt on the function's INTx line.
//
// Per chip port p: task file at 0x200 + 0x80 p (byte registers at stride 4;
// a wider read gives the byte), control block at 0x238 + 0x80 p, PRD table
// address at 0x244 + 0x80 p, port control at 0x260 + 0x80 p (bit 7 runs the
// engine and reads back as written until the engine ends, bit 6 the
// direction, memory to drive when set, bit 11 resets the port, bit 27 reads
// the port's interrupt), SStatus, SError and SControl at 0x400, 0x404 and
// 0x408 + 0x100 p.  The pending register at 0x40 has bit p set by port p's
// interrupt: on the 20579 line a latch of its rising edge, cleared by
// writing 1, on the 20318 and the 20375 a copy of the interrupt lines.  Every other dword (the
// sequence bytes, 0x48, 0x60, 0x64, the PHY registers) is a cell that keeps
// what was written.
//
// The 20375 and the 20575 have an IDE channel as port 2 ("pata"), held in
// reset while bit 6 of the byte at 0x49 is clear (set at power-on), with its
// own SFF-8038i engine behind port 2's PRD address and port control.
//
// Every register access is logged ("promise_access").
#pragma once

#include <map>
#include <memory>

#include <nlohmann/json.hpp>

#include "sim/devices/bus_master.h"
#include "sim/devices/ide_channel.h"
#include "sim/devices/sata_shadow.h"
#include "sim/devices/memory_bar_window.h"
#include "sim/machine.h"

namespace sim {

namespace promise {
constexpr u32 WINDOW_SIZE = 0x1000;
constexpr u32 PENDING = 0x040;
constexpr u32 STARTUP = 0x048;      // bit 14: the parallel channel out of reset
constexpr u32 STARTUP_PATA_RUN = 1u << 14;
constexpr u32 HOTPLUG = 0x060;
constexpr u32 TASK_FILE = 0x200, PORT_STRIDE = 0x80;
constexpr u32 CONTROL_BLOCK = 0x38, PRD_ADDRESS = 0x44, PORT_CONTROL = 0x60;
constexpr u32 PC_RUN = 1u << 7, PC_TO_DRIVE = 1u << 6, PC_RESET = 1u << 11, PC_INTERRUPT = 1u << 27;
constexpr u32 SCR = 0x400, SCR_STRIDE = 0x100, SSTATUS = 0x0, SERROR = 0x4, SCONTROL = 0x8;
}  // namespace promise

// What a chip of the family has.
struct promise_variant {
    int serial_ports = 4;
    bool latched_pending = false;  // the 20579 line: bits stay until written 1
    bool parallel = false;         // port 2 is an IDE channel
};
// The variant of a device id; false when the id is not one of the family.
bool promise_variant_of(u16 device_id, promise_variant* out);

class promise_sata : public device, public mmio_device {
public:
    promise_sata(machine& m, pci_function& f, const nlohmann::json& description);
    ~promise_sata() override;

    static promise_sata* of(pci_function* f);

    const promise_variant& variant() const { return variant_; }
    int chip_ports() const;  // ports with registers: serial ones, and the parallel one
    sata_shadow_port& port(int p) { return *ports_.at(static_cast<size_t>(p)); }
    ide_channel* parallel() { return pata_.get(); }
    bus_master_channel* parallel_engine() { return pata_bm_.get(); }
    u32 pending() const;
    u32 cell(u32 offset) const;

    // Writes out the reads the log is still folding.
    void flush_log() { log_.flush(); }

    u32 mmio_read(u32 offset, int width) override;
    void mmio_write(u32 offset, int width, u32 value) override;

private:
    u32 read(u32 offset, int width);
    void write(u32 offset, int width, u32 value);
    u32 read_port(int p, u32 at, int width);
    void write_port(int p, u32 at, int width, u32 value);
    void write_port_control(int p, u32 value);
    bool port_interrupt(int p) const;
    void interrupt_changed(int p);
    void follow_pata_reset();
    void remap();
    void update_intx();

    machine& m_;
    pci_function& f_;
    promise_variant variant_;
    mmio_log log_;
    std::vector<std::unique_ptr<sata_shadow_port>> ports_;  // the serial ports
    std::unique_ptr<ide_channel> pata_;
    std::unique_ptr<bus_master_channel> pata_bm_;
    u32 port_control_[4] = {0, 0, 0, 0};
    u32 prd_[4] = {0, 0, 0, 0};
    u32 latch_ = 0;
    std::map<u32, u32> cells_;
    memory_bar_window window_;
    int line_ = -1;
};

// Registers "promise_sata", "promise_81518" and "irq_sharer".
void register_promise_models();

}  // namespace sim
