// One device at a position of an IDE channel, seen from the bus: its copy of
// the task file (with the previous bytes of the 48-bit registers), the status
// and the interrupt it holds, the data phases of the ATA protocols (PIO in
// and out in DRQ blocks, DMA through the channel's bus master), software
// reset and EXECUTE DEVICE DIAGNOSTIC with their signatures, the times all
// this takes, injected faults, and the record of every command received.
//
// A derived class supplies the command set (execute) and ends every command
// through the protected helpers; the channel owns the device.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/devices/ata_registers.h"
#include "sim/types.h"

namespace sim {

class machine;

// The host side of a device: an IDE channel, or the serial-ATA front end
// that carries the device over a link.  It is told of every change of the
// device's state and of the end of each DMA transfer.
class ata_host {
public:
    virtual ~ata_host() = default;
    virtual void device_changed() = 0;
    virtual void dma_done() = 0;
};

enum class ata_protocol { none, non_data, pio_in, pio_out, dma_in, dma_out, device_reset, diagnostic, packet };
const char* protocol_name(ata_protocol p);

// Times of the device's behaviour, in virtual nanoseconds.
struct drive_timing {
    u64 reset_ns = 2 * ns_per_ms;        // software reset released -> ready
    u64 command_ns = 20 * ns_per_us;     // command written -> first result
    u64 block_ns = 5 * ns_per_us;        // between the DRQ blocks of a transfer
    u64 dma_sector_ns = 2 * ns_per_us;   // DMA transfer time per sector
    u64 spin_up_ns = 0;                  // standby -> active
};

// A fault to inject: which command it hits and what the device does instead.
enum class fault_kind {
    abort,      // ends with ERR and ABRT
    error,      // ends with ERR and the given error byte
    busy,       // stays busy until the next reset
    ignore,     // the command write is ignored: no busy, no interrupt
    lost_link,  // every register reads 0x7F, for lost_ns or for ever
    end_early,  // a PIO data phase ends without error after after_bytes
};
constexpr int fault_any = -1;
constexpr int fault_on_reset = -2;  // command value of a fault that hits software resets

struct drive_fault {
    int command = fault_any;
    int features = fault_any;
    fault_kind kind = fault_kind::abort;
    u8 error = ata::ER_ABRT;
    u64 lost_ns = 0;                 // lost_link: length of the loss; 0 = for ever
    fault_switch when{0, 1};         // skip / count as the platform faults have them
    u64 after_bytes = 512;           // end_early: the bytes moved before the phase ends
    int after_command = fault_any;   // hits only once the drive has received this command
};

// What the device received for one command and how it ended.
struct command_record {
    u8 command = 0, features = 0, count = 0, lba_low = 0, lba_mid = 0, lba_high = 0, device = 0;
    u8 features_prev = 0, count_prev = 0, lba_low_prev = 0, lba_mid_prev = 0, lba_high_prev = 0;
    ata_protocol protocol = ata_protocol::none;
    u8 status = 0, error = 0;
    u64 lba = 0;            // the address as the command set decoded it
    u64 bytes = 0;          // data moved
    bool finished = false;  // ended with a final status (not abandoned by a reset)
    std::string data_file;  // saved written data, when a data folder is set
    u64 issued_ns = 0, finished_ns = 0;

    u64 lba28() const { return u64(device & 0x0F) << 24 | u64(lba_high) << 16 | u64(lba_mid) << 8 | lba_low; }
    u64 lba48() const {
        return u64(lba_high_prev) << 40 | u64(lba_mid_prev) << 32 | u64(lba_low_prev) << 24 | u64(lba_high) << 16 |
               u64(lba_mid) << 8 | lba_low;
    }
};

class ata_device {
public:
    // description: the drive's object of the machine description ("options",
    // "faults" and "name" are read here; the rest by the derived class).
    ata_device(machine& m, std::string name, const nlohmann::json& description, bool packet);
    virtual ~ata_device();
    ata_device(const ata_device&) = delete;
    ata_device& operator=(const ata_device&) = delete;

    const std::string& name() const { return name_; }
    bool is_packet_device() const { return packet_; }
    machine& host() { return m_; }
    void attach(ata_host* channel, int position) {
        channel_ = channel;
        position_ = position;
    }
    int position() const { return position_; }

    // --- the bus side, called by the channel
    void latch(int reg, u8 value);  // a command block register other than data and command
    u8 read_register(int reg, bool hob) const;
    u8 status() const { return link_lost() ? ata::STATUS_LINK_LOST : shown(status_); }
    u8 read_status();  // the status register: also acknowledges the interrupt
    void command(u8 code);
    u16 read_data();
    void write_data(u16 word);
    void reset_assert();
    // Reset released: the device posts its diagnostic code and clears BSY
    // after its own reset time, and not before at_least_ns (device 0 waiting
    // for device 1); partner_failed adds the device-1-failed bit (device 0).
    void reset_release(bool partner_failed, u64 at_least_ns = 0);
    void diagnose(bool partner_failed, u64 at_least_ns = 0);
    bool diagnostic_fails() const { return diagnostic_fails_; }
    // How long from now a released reset keeps the device busy (all ones:
    // for ever), and whether it then asserts PDIAG- to tell device 0 it
    // passed (as device 1 of its channel).
    u64 reset_delay_ns() const;
    bool asserts_pdiag() const { return pdiag_ && !diagnostic_fails_ && !reset_stuck_; }
    bool interrupt_pending() const { return intrq_ && !link_lost(); }
    bool link_lost() const;
    bool busy() const { return status_ & ata::SR_BSY; }

    // --- the bus master side
    bool dma_requested() const { return dma_request_ && !link_lost(); }
    bool dma_to_memory() const { return phase_.protocol == ata_protocol::dma_in; }
    u32 dma_remaining() const { return static_cast<u32>(phase_.data.size() - phase_.pos); }
    // The data phase under way and the bytes left of its DRQ block.
    ata_protocol phase_protocol() const { return phase_.protocol; }
    u32 block_remaining() const {
        return phase_.block_end > phase_.pos ? static_cast<u32>(phase_.block_end - phase_.pos) : 0;
    }
    void dma_read(u8* out, u32 n);        // device -> memory
    void dma_write(const u8* data, u32 n);  // memory -> device
    // The time the drive takes per DMA burst of one sector.
    u64 dma_burst_ns() const { return timing_.dma_sector_ns; }

    // --- for tests
    const std::vector<command_record>& commands() const { return records_; }
    const command_record* last_command() const { return records_.empty() ? nullptr : &records_.back(); }
    std::vector<drive_fault>& faults() { return faults_; }
    drive_timing& timing() { return timing_; }
    unsigned resets() const { return resets_; }
    // Loses the link at `from` (absolute virtual time) for `length` ns (0: for ever).
    void lose_link_at(u64 from, u64 length);
    // Ends a loss of the link now (the chip's port is enabled again).
    void restore_link();

protected:
    // Runs a command once its latency has passed; must end it with one of the
    // helpers below (complete, fail, a data phase, or stay busy).
    virtual void execute(u8 code) = 0;
    // The command set's choice of which commands a busy device still takes.
    virtual bool accepts_while_busy(u8 code) const { (void)code; return false; }
    // The host has read the status register (not the alternate status) and
    // seen `status` (own status bits included).
    virtual void status_read(u8 status) { (void)status; }

    // Registers as the command sees them.
    u8 features() const { return tf_[ata::REG_FEATURES]; }
    u8 count() const { return tf_[ata::REG_COUNT]; }
    u8 reg(int r) const { return tf_[r]; }
    u8 prev(int r) const { return prev_[r]; }
    u8 device_reg() const { return device_; }
    void set_reg(int r, u8 v) { tf_[r] = v; }
    void set_prev(int r, u8 v) { prev_[r] = v; }
    void set_device_reg(u8 v) { device_ = v; }
    void set_signature();
    // Status after a reset (a packet device shows no DRDY then), and after a command.
    u8 ready_status() const { return packet_ ? 0x00 : u8(ata::SR_DRDY | ata::SR_DSC); }
    u8 done_status() const { return packet_ ? ata::SR_DRDY : u8(ata::SR_DRDY | ata::SR_DSC); }

    // Endings and data phases.
    void complete();                      // final status, interrupt
    void fail(u8 error);                  // ERR with the error byte, interrupt
    void abort() { fail(ata::ER_ABRT); }
    // Ends the command with the given error byte and no interrupt (DEVICE RESET).
    void end_quietly(u8 error);
    // data is served in DRQ blocks of block_bytes; error_after, when set, ends
    // the command with that error once data has run out (a read that fails part-way).
    void start_pio_in(std::vector<u8> data, u32 block_bytes, u8 error_after = 0);
    // received runs after the last block arrived and must end the command.
    void start_pio_out(u32 bytes, u32 block_bytes, std::function<void(std::vector<u8>&)> received);
    void start_dma_in(std::vector<u8> data, u8 error_after = 0);
    void start_dma_out(u32 bytes, std::function<void(std::vector<u8>&)> received);
    void stay_busy(u64 ns, std::function<void()> then);
    void stay_busy_forever() { status_ = ata::SR_BSY; }
    // Keeps a later reset busy until this time (firmware activation).
    void hold_reset_until(u64 when) { busy_until_ = when; }
    // A drive with a channel of its own through the task file (the maker's
    // serial console) needs two more things from the bus: status bits it
    // sets itself whatever the command state (mask 0: none) and the LBA-high
    // write that no command write has followed.
    void own_status_bits(u8 mask, u8 value) {
        owned_mask_ = mask;
        owned_bits_ = static_cast<u8>(value & mask);
    }
    u8 owned_status_bits() const { return owned_bits_; }
    bool lone_lba_high() const { return lone_lba_high_; }
    void take_lone_lba_high() { lone_lba_high_ = false; }
    // A software reset begins.
    virtual void reset_started() {}
    // Whether a command goes into the record and the log; a command set may
    // leave out the polls of its own channel, which come by the thousand.
    virtual bool keeps_record(u8 code) const { (void)code; return true; }

    // Saves written data through the event log and names the file in the record.
    void save_written(const std::string& what, const std::vector<u8>& data);
    command_record* current_record() { return record_open_ ? &records_.back() : nullptr; }
    void changed();  // tell the channel and the machine that the state moved

    machine& m_;
    drive_timing timing_;

private:
    struct data_phase {
        ata_protocol protocol = ata_protocol::none;
        std::vector<u8> data;
        size_t pos = 0;
        size_t block_end = 0;
        size_t block_bytes = 0;
        u8 error_after = 0;
        u64 started_ns = 0;  // DMA: when the drive asked for the transfer
        std::function<void(std::vector<u8>&)> received;
    };

    void schedule(u64 delay, std::function<void()> fn);
    void cancel_pending();
    void begin_in_block();
    void end_out_block();
    // read_data and write_data for any word but one inside a DRQ block.
    u16 read_data_at_block_end();
    void write_data_at_block_end(u16 word);
    bool phase_cut() const;
    u64 dma_time_left() const;  // until a DMA transfer's data has all gone at the drive's rate  // an end_early fault ends the data phase here
    void finish_record();
    void abandon_record(const char* why);
    void raise_interrupt();
    void reset_done(bool partner_failed);
    drive_fault* matching_fault(int code, int feat);
    bool received_before(int opcode, bool matching_a_command) const;
    void apply_link_fault(u64 length);
    u8 shown(u8 s) const { return static_cast<u8>((s & ~owned_mask_) | owned_bits_); }

    std::string name_;
    bool packet_;
    ata_host* channel_ = nullptr;
    int position_ = 0;

    u8 tf_[6] = {0, 0, 0, 0, 0, 0};    // index = register 1..5 (0 unused)
    u8 prev_[6] = {0, 0, 0, 0, 0, 0};  // previous bytes of the 48-bit registers
    u8 device_ = 0;
    u8 status_ = 0;
    u8 error_ = 0;
    u8 owned_mask_ = 0, owned_bits_ = 0;
    bool lone_lba_high_ = false;
    bool intrq_ = false;
    bool dma_request_ = false;
    bool in_reset_ = false;
    bool diagnostic_fails_ = false;
    bool pdiag_ = true;  // option "pdiag": false = PDIAG- never asserted (a cut line)
    bool reset_stuck_ = false;
    u64 busy_until_ = 0;
    data_phase phase_;
    u64 cut_after_ = 0;  // end_early: the phase of this command ends after so many bytes (0: not cut)

    u64 event_ = 0;             // the one pending step of the device
    u64 link_from_ = 0, link_until_ = 0;  // link lost in [from, until)
    u64 link_events_[2] = {0, 0};

    std::vector<command_record> records_;
    bool record_open_ = false;
    std::vector<drive_fault> faults_;
    unsigned resets_ = 0;
};

// Reads a drive's "faults" list of a machine description.
std::vector<drive_fault> parse_faults(const nlohmann::json& list);
// Reads the time options of a drive ("reset_ms", "command_us", ...).
drive_timing parse_timing(const nlohmann::json& options);

}  // namespace sim
