// A four-port (or two-port) serial-ATA host controller with a command
// engine per port (model "sii3124"): no task-file registers, each port
// executes 128-byte request blocks that the host writes into its command
// slots and starts through the execution FIFO.
//
// Global registers at BAR0 (128 bytes): global control (bit 31 global
// reset, bits 0-3 port interrupt enables) and the global interrupt status
// (bit p follows port p).  Port registers at BAR2 (0x2000 bytes per port):
// the command slots, port control (set at 0x1000, clear at 0x1004; a port
// powers up held in port reset and raises its port-ready cause once its
// device signed on after the release; bit 2 initialises the port: the
// request it ran is dropped, an error state left), the interrupt status
// (0x1008: raw causes in the upper half, the enabled ones mirrored in the
// lower half; a raw bit written back in place clears it), the interrupt enables (set at 0x1010, clear at 0x1014), the
// execution FIFO (0x1020), the ATA status as the port sees it (0x1E20) and
// the serial-ATA registers (0x1F00 SControl, 0x1F04 SStatus, 0x1F08 SError).
//
// A request block whose control word asks for a soft reset sends the
// device a Control FIS with SRST set, then clear, and completes on the
// device's signature.  Any other block sends its Register H2D FIS and then
// follows the device's FISes (PIO Setup, Data, DMA Activate) through the
// block's scatter-gather entries (at most four, the last one flagged).
// Which direction of data a command may move: with control 0x0001 the
// protocol word says it (0x0008: data from the device; anything else: no
// data); with control 0 the engine's own table below decides.  A data
// phase the block did not provide for ends the command in error.  The
// final Register FIS is returned into slot 0's FIS area (0x08-0x1B); the
// port then shows the complete or the error bit, and a port in error runs
// nothing until it is initialised (0x1000 bit 2).
//
// Faults per port: no completion interrupt, a late one, an engine error.
// Every request block and every register write outside the slots is logged.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/devices/sata_link.h"
#include "sim/machine.h"

namespace sim {

namespace sii {
// Global registers.
constexpr u32 GLOBAL_SIZE = 0x80;
constexpr u32 GCTL = 0x40, GIS = 0x44;
constexpr u32 GCTL_RESET = 1u << 31, GCTL_PORT_IE_MASK = 0xF;
// Port registers.
constexpr u32 PORT_SIZE = 0x2000;
constexpr u32 SLOT_SIZE = 0x80, SLOTS_END = 0x1000;
constexpr u32 PORT_CTRL_SET = 0x1000, PORT_CTRL_CLEAR = 0x1004, PORT_IRQ_STAT = 0x1008, PORT_IRQ_ENABLE_SET = 0x1010,
              PORT_IRQ_ENABLE_CLEAR = 0x1014, PORT_EXEC_FIFO = 0x1020, PORT_ATA_STATUS = 0x1E20, PORT_SCONTROL = 0x1F00,
              PORT_SSTATUS = 0x1F04, PORT_SERROR = 0x1F08;
constexpr u32 PORT_CS_RESET = 1u << 0, PORT_CS_INIT = 1u << 2, PORT_CS_READY = 1u << 31;
// Interrupt causes (raw bit n shows at bit 16 + n, enabled ones also at n).
constexpr u32 IRQ_COMPLETE = 1u << 0, IRQ_ERROR = 1u << 1, IRQ_PORT_READY = 1u << 2;
constexpr u32 IRQ_RAW_SHIFT = 16;
// Request block.
constexpr u32 RB_CONTROL = 0x00, RB_PROTOCOL = 0x02, RB_TRANSFER_COUNT = 0x04, RB_FIS = 0x08, RB_SG = 0x20, SG_ENTRY = 16, SG_ENTRIES = 4;
constexpr u16 CONTROL_PROTOCOL = 0x0001, CONTROL_SOFT_RESET = 0x0080;
constexpr u16 PROTOCOL_READ = 0x0008;
constexpr u32 SG_LAST = 0x80000000u;
}  // namespace sii

enum class sii_fault_kind { no_completion, late_completion, engine_error };

struct sii_fault {
    sii_fault_kind kind = sii_fault_kind::no_completion;
    int command = -1;  // the opcode it hits; -1 any (soft resets included)
    u64 late_ns = 16 * ns_per_s;
    fault_switch when{0, 1};
};

// The directions of data the engine's own table allows a command sent with
// control 0.
enum class sii_data { none, in, out };
sii_data sii_engine_direction(u8 command, u8 features);

class sii3124;

class sii_port : public sata_host_end {
public:
    sii_port(machine& m, sii3124& chip, int index, const nlohmann::json& description, u32 empty_status);
    ~sii_port() override;

    int index() const { return index_; }
    sata_link& link() { return link_; }
    sata_device_end* device() { return device_.get(); }
    void attach(std::unique_ptr<sata_device_end> device);

    u32 read(u32 offset, int width);
    void write(u32 offset, int width, u32 value);
    // Bits of the port's interrupt status that are enabled.
    bool interrupt_pending() const { return (raw_ & enable_ & 0xFFFF) != 0; }
    void global_reset();

    // For tests.
    u32 control() const { return control_; }
    bool in_error() const { return error_state_; }
    unsigned requests_run() const { return requests_; }
    unsigned slot_writes() const { return slot_writes_; }
    std::vector<sii_fault>& faults() { return faults_; }
    const std::array<u8, sii::SLOTS_END>& slots() const { return slots_; }

    // sata_host_end
    void receive(const sata::fis& f) override;
    void receive_error(u32 serror) override;
    void link_changed() override;

private:
    struct sg {
        u32 address, length;
    };
    void execute();
    void start_soft_reset();
    void end(bool error, const sata::fis& d2h);
    void end_from_setup(bool error);
    void finish(bool error);
    void raise(u32 bits);
    void release_reset();
    void initialise();
    u32 move_in(const u8* data, u32 length);
    void send_data(u32 length);
    u32 slot_u32(u32 at) const;
    void changed();

    machine& m_;
    sii3124& chip_;
    int index_;
    sata_link link_;
    std::unique_ptr<sata_device_end> device_;
    std::array<u8, sii::SLOTS_END> slots_{};
    u32 control_ = sii::PORT_CS_RESET;
    u32 raw_ = 0, enable_ = 0;
    u32 ata_status_;
    u32 empty_status_;
    std::map<u32, u32> others_;  // 0x1024, 0x1040, 0x1044 and the rest: kept as written
    bool error_state_ = false;
    unsigned requests_ = 0, slot_writes_ = 0;
    std::vector<sii_fault> faults_;
    u64 event_ = 0;

    // The request being carried out.
    struct running {
        bool active = false;
        bool soft_reset = false;
        bool signature_owed = false;
        u8 command = 0;
        sii_data allowed = sii_data::none;
        std::vector<sg> list;
        u32 entry = 0, offset = 0, moved = 0;
        bool pio_in = false;
        sata::pio_setup setup{};
        const sii_fault* fault = nullptr;  // the fault this request plays, or null
    } run_;
};

class sii3124 : public device {
public:
    sii3124(machine& m, pci_function& f, const nlohmann::json& description);
    ~sii3124() override;

    // The model that owns a function's configuration space, or null.
    static sii3124* of(pci_function* f);

    int port_count() const { return static_cast<int>(ports_.size()); }
    sii_port& port(int p) { return *ports_.at(static_cast<size_t>(p)); }
    u32 global_control() const { return gctl_; }
    bool line_level() const { return level_; }
    bool in_global_reset() const { return (gctl_ & sii::GCTL_RESET) != 0; }
    pci_function& function() { return f_; }
    machine& host() { return m_; }

    // --- from the ports
    void interrupt_changed();
    void log_write(const char* space, u32 offset, u32 value);
    void log_fault(const std::string& what, int port, u32 value);

private:
    struct window : mmio_device {
        sii3124* chip = nullptr;
        bool ports = false;
        u32 mmio_read(u32 offset, int width) override;
        void mmio_write(u32 offset, int width, u32 value) override;
    };
    u32 read_global(u32 offset);
    void write_global(u32 offset, u32 value);
    void remap();
    void update_intx();

    machine& m_;
    pci_function& f_;
    std::vector<std::unique_ptr<sii_port>> ports_;
    window global_, port_window_;
    u32 gctl_ = 0;
    u32 bar0_ = 0, bar2_ = 0;
    bool mapped_ = false;
    int line_ = -1;
    bool level_ = false;
};

// Registers "sii3124".
void register_sii3124_model();

}  // namespace sim
