// A serial-ATA controller that shows each port as a shadow task file
// (model "sata_taskfile"), written from SFF-8038i and Serial ATA 2.6: the
// VIA 8237, the SiS 180, the Marvell 6081 and the ServerWorks Frodo are
// presets of one table of layouts.
//
// Each port is a serial-ATA link with its status and control registers and
// a one-drive task file (an IDE channel with the drive as device 0) with an
// SFF-8038i bus-master engine.  The task file answers from the drive only
// while the link is established; with a device on a link that is not (a
// COMRESET in progress, a link that never comes up) the status shows BSY,
// and a port without a device, or one taken offline, reads the empty-port
// status (7Fh, or FFh as an option).  A COMRESET through SControl drops the
// link and holds the drive in reset; once the link is up again the drive
// runs its power-on reset and shows its signature.  A rising INTRQ sets the
// port's bus-master interrupt bit (for DMA transfers only, where the layout
// says so) and the Frodo's global interrupt status follows every port's
// INTRQ.  The function's level INTx follows the ports' INTRQ, held off by the
// command register's Interrupt Disable bit.
//
// Register spaces: I/O BARs (task file at BAR0/BAR1 and BAR2/BAR3, bus
// master at BAR4 + 8 x port, decoded while command bit 0 is set; a BAR of 0
// is not decoded), or one memory BAR with a block per port (decoded while
// command bit 1 is set).  The serial-ATA registers lie in an I/O BAR, in
// configuration space, or in the port's block.  Every register access is
// logged as a "sata_tf_access" event with its space, offset and width;
// accesses that repeat one another (and runs of the data register) are
// logged once with their count.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/devices/bus_master.h"
#include "sim/devices/ide_channel.h"
#include "sim/devices/sata_link.h"
#include "sim/machine.h"

namespace sim {

enum class tf_space { io_bars, memory_bar };
enum class scr_space { io_bar, config, port_block };

// Where a chip keeps its registers.  Offsets of the memory layout are within
// a port's block unless said otherwise.
struct sata_taskfile_layout {
    std::string chip;
    tf_space space = tf_space::io_bars;
    u32 window_bar = 5;         // memory: the BAR of the window
    u32 window_size = 0x2000;   // memory: its size
    u32 port_stride = 0x100;    // memory: bytes from one port's block to the next
    u32 tf_stride = 1;          // bytes from one task-file register to the next
    u32 tf_width = 1;           // the register's width; only its low byte counts
    u32 control_offset = 2;     // io: in the control BAR; memory: in the block
    u32 bm_offset = 0;          // io: in BAR4, + 8 x port; memory: in the block
    u32 bm_width = 1;           // width of the command and status registers
    scr_space scr = scr_space::io_bar;
    u32 scr_bar = 5;            // io_bar: the BAR
    u32 scr_stride = 0x80;      // io_bar and config: from one port's registers to the next
    u32 scr_offset = 0;         // io_bar: in the BAR; config: port 0's SStatus; port_block: in the block
    u32 scr_io_enable = 0;      // config: bits of configuration dword 54h that also decode them in I/O at BAR5
    u32 scr_io_stride = 0x40;   //   ... with this stride
    u32 ports = 2;              // 0: 8 when the subsystem id is 0241h, else 4
    int global_status = -1;     // memory: offset in the window of the global interrupt status
    bool pio_sets_bm_interrupt = true;  // false: only a DMA transfer's interrupt sets bus-master bit 2
};

// The preset of a chip name ("via8237", "sis180", "mv6081", "frodo"), or null.
const sata_taskfile_layout* find_sata_taskfile_preset(const std::string& chip);

class sata_taskfile;

class sata_taskfile_port : public sata_device_end, public sata_host_end {
public:
    sata_taskfile_port(sata_taskfile& owner, machine& m, int index, const nlohmann::json& description);
    ~sata_taskfile_port() override;

    int index() const { return index_; }
    sata_link& link() { return link_; }
    ide_channel& channel() { return channel_; }
    bus_master_channel& bus_master() { return bm_; }
    ata_device* drive() { return channel_.drive(0); }
    // True while reads reach the drive's registers.
    bool answers() const { return link_.established() && link_.has_device(); }
    // Status (and every other register) shown while the drive does not answer.
    u8 stand_in() const;

    // Task-file register n (0 data, 1-7, 8 the control block), width in bytes.
    u32 read(int reg, int width);
    void write(int reg, int width, u32 value);

    // sata_device_end: the link resets and signs on the drive.
    void comreset() override;
    void link_up() override;
    void receive(const sata::fis&) override {}
    // sata_host_end
    void receive_error(u32) override {}
    void link_changed() override {}

private:
    sata_taskfile& owner_;
    int index_;
    sata_link link_;
    ide_channel channel_;
    bus_master_channel bm_;
};

class sata_taskfile : public device, public port_device, public mmio_device {
public:
    sata_taskfile(machine& m, pci_function& f, const nlohmann::json& description);
    ~sata_taskfile() override;

    // The model that owns a function's configuration space, or null.
    static sata_taskfile* of(pci_function* f);

    const sata_taskfile_layout& layout() const { return layout_; }
    int port_count() const { return static_cast<int>(ports_.size()); }
    sata_taskfile_port& port(int p) { return *ports_.at(static_cast<size_t>(p)); }
    u8 empty_status() const { return empty_status_; }
    // Bit n: port n's INTRQ.
    u32 global_status() const;
    bool intx() const { return level_; }
    // Writes the access that is still being counted to the log.
    void flush_log();

    // --- from the ports
    void intrq_changed();

    u32 port_read(u16 port, int width) override;
    void port_write(u16 port, int width, u32 value) override;
    u32 mmio_read(u32 offset, int width) override;
    void mmio_write(u32 offset, int width, u32 value) override;

private:
    struct io_range {
        u16 base;
        u32 size;
    };
    void remap();
    void unmap_all();
    void update_intx();
    u32 scr_read(int p, u32 reg);
    void scr_write(int p, u32 reg, u32 value);
    u32 block_read(int p, u32 offset, int width);
    void block_write(int p, u32 offset, int width, u32 value);
    bool sis_io_decoding() const;
    void config_read(u32 offset, int width);
    void config_write(u32 offset, int width, u32 value);
    void log_access(const char* space, bool read, u32 offset, int width, u32 value, bool data);

    machine& m_;
    pci_function& f_;
    sata_taskfile_layout layout_;
    u8 empty_status_ = 0x7F;
    std::vector<std::unique_ptr<sata_taskfile_port>> ports_;
    std::vector<io_range> io_mapped_;
    bool window_mapped_ = false;
    u32 window_base_ = 0;
    int line_ = -1;
    bool level_ = false;
    bool in_config_write_ = false;

    // The access being counted.
    struct pending_access {
        const char* space = nullptr;
        bool read = false;
        u32 offset = 0;
        int width = 0;
        u32 value = 0;
        bool data = false;
        u32 count = 0;
    } pending_;
};

// Registers "sata_taskfile".
void register_sata_taskfile_model();

}  // namespace sim
