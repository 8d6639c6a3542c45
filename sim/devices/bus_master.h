// One channel of the SFF-8038i bus-master IDE engine: the command register
// (start, direction), the status register (active, error, interrupt, the two
// drive-DMA-capable bits) and the PRD table address, and the walk of the PRD
// table through physical memory while the selected device requests DMA.
// Data moves as the drive transfers it, a sector per burst at the drive's
// rate, so memory holds its old contents until the bursts reach it; a
// region with an odd byte count or one crossing a 64 KiB boundary stops
// the engine with the error bit, as the standard forbids both.
#pragma once

#include <functional>
#include <string>

#include "sim/types.h"

namespace sim {

class machine;
class ide_channel;

// Register offsets within a channel's eight bytes, and their bits.
namespace bm {
constexpr int REG_COMMAND = 0;
constexpr int REG_STATUS = 2;
constexpr int REG_PRD = 4;  // 32 bits, +4 to +7
constexpr u8 CMD_START = 0x01;
constexpr u8 CMD_TO_MEMORY = 0x08;  // the engine writes memory: a read from the drive
constexpr u8 ST_ACTIVE = 0x01;
constexpr u8 ST_ERROR = 0x02;
constexpr u8 ST_INTERRUPT = 0x04;
constexpr u8 ST_DRIVE0_DMA = 0x20;
constexpr u8 ST_DRIVE1_DMA = 0x40;
constexpr u16 PRD_END = 0x8000;
}  // namespace bm

// A physical region descriptor as it lies in memory.
struct prd_entry {
    u32 address;
    u16 count;  // bytes; 0 = 65536
    u16 flags;  // bit 15: end of table
};
static_assert(sizeof(prd_entry) == 8, "a PRD entry is 8 bytes");

class bus_master_channel {
public:
    bus_master_channel(machine& m, std::string name) : m_(m), name_(std::move(name)) {}
    ~bus_master_channel();
    bus_master_channel(const bus_master_channel&) = delete;
    bus_master_channel& operator=(const bus_master_channel&) = delete;

    // One burst of the transfer: a sector, moved at the drive's rate.
    static constexpr u32 burst_bytes = 512;

    void attach(ide_channel* channel) { channel_ = channel; }
    // Bus mastering allowed by the function (PCI command bit 2).
    std::function<bool()> enabled;

    u8 read(int offset) const;
    void write(int offset, u8 value);

    // Some chips set the interrupt bit only for a DMA transfer's interrupt:
    // with this off, an interrupt with no transfer started since the last
    // one (a PIO command's) leaves the bit alone.
    bool pio_sets_interrupt = true;

    // --- from the channel
    void interrupt() {
        if (pio_sets_interrupt || started_since_interrupt_) status_ |= bm::ST_INTERRUPT;
        started_since_interrupt_ = false;
    }
    void service();      // moves data while the engine runs and the device asks
    void device_done();  // the device ended its transfer

    // --- for tests
    u8 command() const { return command_; }
    u8 status() const { return status_; }
    u32 prd_address() const { return prd_; }
    u64 bytes_moved() const { return bytes_moved_; }
    unsigned entries_walked() const { return entries_walked_; }
    fault_switch& error_fault() { return error_fault_; }  // the next transfer fails with the error bit

private:
    void stop_with_error(const char* why);
    void cancel_burst();
    // What SFF-8038i forbids in a region (an odd byte count, a region that
    // crosses a 64 KiB boundary), or null.
    static const char* region_fault(const prd_entry& e);

    machine& m_;
    std::string name_;
    ide_channel* channel_ = nullptr;
    u8 command_ = 0, status_ = 0;
    u32 prd_ = 0;
    // The walk: the entry being worked on and how far into it.
    u32 entry_at_ = 0;
    u32 entry_offset_ = 0;
    bool table_done_ = false;
    bool in_service_ = false;
    bool mismatch_logged_ = false;
    bool started_since_interrupt_ = false;
    u64 next_burst_ns_ = 0;  // the next burst may go at this time
    u64 burst_event_ = 0;
    u64 bytes_moved_ = 0;
    unsigned entries_walked_ = 0;
    fault_switch error_fault_;
};

}  // namespace sim
