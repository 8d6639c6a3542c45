// The Promise PDC81518 (model "promise_81518"): a 1 MB register window at
// BAR0 (decoded while the memory space bit is set) with eight serial-ATA
// ports, each a shadow task file over its link with an SFF-8038i bus master
// beside it, and a level interrupt on the function's INTx line while any
// port's interrupt is asserted.
//
// Port p's block starts at 0x20000 + 0x1000 p: the bus-master command byte
// (+0: bit 0 start, bit 3 to memory), status byte (+2: bit 0 active, bit 1
// error, bit 2 interrupt; bits 1 and 2 are cleared by writing 1), the PRD
// table address (+4) and its upper half (+8: an engine started with it
// nonzero cannot reach the table and stops with its error bit); the task
// file at +0x100 (byte registers at stride 4), the control block at +0x208,
// SStatus, SError and SControl at +0x300, +0x304, +0x308.  Every other
// dword (the byte at 0xD1 among them) is a cell that keeps what was written.
//
// Every register access is logged ("promise_access").
#pragma once

#include <map>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/devices/sata_shadow.h"
#include "sim/devices/memory_bar_window.h"
#include "sim/machine.h"

namespace sim {

namespace pdc81518 {
constexpr u32 WINDOW_SIZE = 0x100000;
constexpr int PORTS = 8;
constexpr u32 PORT_BASE = 0x20000, PORT_STRIDE = 0x1000;
constexpr u32 BM_COMMAND = 0x000, BM_STATUS = 0x002, BM_PRD = 0x004, BM_PRD_UPPER = 0x008;
constexpr u32 TASK_FILE = 0x100, CONTROL_BLOCK = 0x208, SCR = 0x300;
constexpr u8 CMD_START = 0x01, CMD_TO_MEMORY = 0x08;
constexpr u8 ST_ACTIVE = 0x01, ST_ERROR = 0x02, ST_INTERRUPT = 0x04;
}  // namespace pdc81518

class promise_81518 : public device, public mmio_device {
public:
    promise_81518(machine& m, pci_function& f, const nlohmann::json& description);
    ~promise_81518() override;

    static promise_81518* of(pci_function* f);

    sata_shadow_port& port(int p) { return *ports_.at(static_cast<size_t>(p)); }
    u8 bm_status(int p) const;
    u32 cell(u32 offset) const;

    // Writes out the reads the log is still folding.
    void flush_log() { log_.flush(); }

    u32 mmio_read(u32 offset, int width) override;
    void mmio_write(u32 offset, int width, u32 value) override;

private:
    struct engine {
        u8 command = 0;
        u8 flags = 0;  // error and interrupt bits
        u32 prd = 0, prd_upper = 0;
    };
    u32 read(u32 offset, int width);
    void write(u32 offset, int width, u32 value);
    void write_command(int p, u8 value);
    void interrupt_changed(int p);
    void remap();
    void update_intx();

    machine& m_;
    pci_function& f_;
    mmio_log log_;
    std::vector<std::unique_ptr<sata_shadow_port>> ports_;
    engine engines_[pdc81518::PORTS];
    std::map<u32, u32> cells_;
    memory_bar_window window_;
    int line_ = -1;
};

}  // namespace sim
