// A four-port serial-ATA host controller with shadow task-file registers
// per port behind a 1 MB memory window at BAR0 (model "mv7042"), decoded
// while the memory space bit of the command register is set.
//
// Per port, at 22000h + 2000h x port:
//  - a shadow task file: register writes are staged (the 48-bit registers
//    keep their previous byte); a command write sends a Register H2D FIS,
//    a device control write a control FIS, each carrying the interface
//    control register's PM Port (bits 0-3).  Every Register D2H and PIO
//    Setup FIS that comes back, whatever its PM Port, updates the shadow;
//    the data register moves the PIO data FISes;
//  - a basic DMA engine over a table of 16-byte PRDs (address, byte count
//    with 0 = 64 KB, bit 7 of byte 7 ends the table) that takes the
//    device's Data FISes into memory or answers its DMA Activate FISes, and
//    only moves while bus mastering is enabled;
//  - SStatus, SError (write one to clear) and SControl on the port's link;
//    the EDMA registers (the command register's bit 2 holds the port in ATA
//    reset after a global reset: no FIS leaves or is taken until it is
//    written clear); the PHY mode registers, the interface control and the
//    FIS interrupt cause.
// Globally: the PCI main command and status register (stop PCI master,
// master empty once no master cycle is in flight, global soft reset, which
// the chip takes only while the master is stopped and empty), the reset
// configuration register (bit 0 as an option), and the interrupt cause and
// mask registers, which keep what is written.  The chip raises no
// interrupt.
//
// Options ("chip"): "phy_values" (reset configuration bit 0),
// "drain_us" (the master cycles still in flight when the master is
// stopped), "never_empty" (the master-empty bit never sets).  Every write
// and read is logged ("mv7042_write", "mv7042_read"; repeated reads of one
// value once, with their count), breaches of the chip's rules as
// "mv7042_fault".
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/devices/sata_link.h"
#include "sim/devices/memory_bar_window.h"
#include "sim/machine.h"

namespace sim {

namespace mv {
constexpr u32 WINDOW_SIZE = 0x100000;
constexpr int PORTS = 4;
constexpr u32 PORT_BASE = 0x22000, PORT_STRIDE = 0x2000;
// Port registers.
constexpr u32 EDMA_ERR_CAUSE = 0x08, EDMA_ERR_MASK = 0x0C, EDMA_CMD = 0x28;
constexpr u32 SHADOW = 0x100, SHADOW_STRIDE = 4, DEVICE_CONTROL = 0x120;
constexpr u32 BDMA_CMD = 0x224, BDMA_STATUS = 0x228, BDMA_PRD_LOW = 0x22C, BDMA_PRD_HIGH = 0x230;
constexpr u32 SSTATUS = 0x300, SERROR = 0x304, SCONTROL = 0x308;
constexpr u32 PHY_MODE3 = 0x310, PHY_MODE4 = 0x314, PHY_MODE2 = 0x330;
constexpr u32 INTERFACE_CONTROL = 0x344, FIS_CAUSE = 0x364;
constexpr u32 EDMA_CMD_ATA_RESET = 1u << 2;
constexpr u32 BDMA_START = 1u << 0, BDMA_TO_MEMORY = 1u << 3, BDMA_ACTIVE = 1u << 0;
constexpr u32 IFCTL_PMP_MASK = 0xF;
// Global registers.
constexpr u32 PCI_MAIN_COMMAND = 0xD30;
constexpr u32 STOP_MASTER = 1u << 2, MASTER_EMPTY = 1u << 3, GLOBAL_RESET = 1u << 4;
constexpr u32 RESET_CONFIG = 0x180D8, RESET_CONFIG_PHY_VALUES = 1u << 0;
// PRD entries.
constexpr u32 PRD_SIZE = 16, PRD_END = 0x80;
// PHY mode 2 at power-on and after a global reset.
constexpr u32 PHY_MODE2_DEFAULT = 0x00010760;
}  // namespace mv

class mv7042;

class mv7042_port : public sata_host_end {
public:
    mv7042_port(mv7042& chip, int index, const nlohmann::json& description);
    ~mv7042_port() override;

    sata_link& link() { return link_; }
    sata_device_end* device() { return device_.get(); }
    u32 read(u32 offset, int width);
    void write(u32 offset, int width, u32 value);
    void global_reset();
    bool dma_in_flight() const { return dma_active_; }

    // For tests.
    u8 status() const { return status_; }
    u32 edma_command() const { return edma_cmd_; }
    u32 interface_control() const { return ifctl_; }

    // sata_host_end
    void receive(const sata::fis& f) override;
    void receive_error(u32) override {}
    void link_changed() override {}

private:
    bool held() const { return (edma_cmd_ & mv::EDMA_CMD_ATA_RESET) != 0; }
    u8 pm_port() const { return static_cast<u8>(ifctl_ & mv::IFCTL_PMP_MASK); }
    void send(sata::fis f);
    void send_command(u8 command);
    void take_registers(const u8* fis_bytes);
    void write_dma_command(u32 value);
    // The engine's walk through its PRD table; false at its end.
    bool next_piece(u32* address, u32* length);
    void dma_to_memory(const u8* data, u32 length);
    void dma_from_memory();
    void step(u32 n);

    mv7042& chip_;
    int index_;
    sata_link link_;
    std::unique_ptr<sata_device_end> device_;

    // Shadow task file: registers 1-6 with their previous bytes, status,
    // device control.
    u8 shadow_[8] = {};
    u8 previous_[8] = {};
    u8 status_ = 0x7F;
    u8 control_ = 0;
    // PIO data: bytes the device sent (read through the data register), or
    // the bytes it asked for (collected from data register writes).
    std::vector<u8> pio_in_;
    size_t pio_at_ = 0;
    u8 pio_status_ = 0, pio_end_status_ = 0;
    bool pio_in_expected_ = false;
    std::vector<u8> pio_out_;
    size_t pio_out_wanted_ = 0;
    // Basic DMA.
    u32 bdma_cmd_ = 0, prd_low_ = 0, prd_high_ = 0;
    bool dma_active_ = false;
    bool activate_pending_ = false;
    std::vector<std::vector<u8>> pending_in_;  // Data FISes that came before the engine started
    u32 prd_entry_ = 0, prd_offset_ = 0;
    // Port registers that keep what is written.
    u32 edma_err_cause_ = 0, edma_err_mask_ = 0, edma_cmd_ = 0, phy3_ = 0, phy4_ = 0,
        phy2_ = mv::PHY_MODE2_DEFAULT, ifctl_ = 0, fis_cause_ = 0;
};

class mv7042 : public device, public mmio_device {
public:
    mv7042(machine& m, pci_function& f, const nlohmann::json& description);
    ~mv7042() override;

    // The model that owns a function's configuration space, or null.
    static mv7042* of(pci_function* f);

    mv7042_port& port(int p) { return *ports_.at(static_cast<size_t>(p)); }
    machine& host() { return m_; }
    bool bus_master_enabled() const;
    unsigned faults_seen() const { return faults_seen_; }
    void log_fault(const std::string& what, u32 offset, u32 value);
    void master_cycle_ended();

    u32 mmio_read(u32 offset, int width) override;
    void mmio_write(u32 offset, int width, u32 value) override;

private:
    u32 read_global(u32 offset);
    void write_global(u32 offset, u32 value);
    bool master_empty() const;
    void remap();
    void log_access(bool read, u32 offset, int width, u32 value);
    void flush_reads();

    machine& m_;
    pci_function& f_;
    std::vector<std::unique_ptr<mv7042_port>> ports_;
    bool phy_values_ = false;
    u64 drain_ns_ = 0;
    bool never_empty_ = false;
    u32 main_command_ = 0;
    u64 empty_at_ = 0;
    std::vector<std::pair<u32, u32>> globals_;  // offset -> value of the registers that keep what is written
    memory_bar_window window_;
    unsigned faults_seen_ = 0;
    u32 last_read_offset_ = ~0u, last_read_value_ = 0, last_read_count_ = 0;
};

// Registers "mv7042".
void register_mv7042_model();

}  // namespace sim
