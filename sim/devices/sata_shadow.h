// A serial-ATA host port that shows its device through a shadow task file
// (Serial ATA 2.6, the shadow register block of a parallel-compatible host
// adapter), with a PRD-table DMA engine beside it.
//
// Writes of the command register go out as a Register Host-to-Device FIS
// (C set) with the shadow registers, a change of the device control's SRST
// as one with C clear; the status shows BSY from then on until the device
// answers.  A Register Device-to-Host FIS loads the shadow registers and, with
// its I bit, raises the port's interrupt, which a status read takes back; the
// device control's nIEN keeps it off the port's INTRQ.  A PIO Setup FIS
// towards the host announces a Data FIS whose words the data register gives
// out, after which the status is the Setup's E_Status; one towards the device
// collects its transfer count in data register writes and sends them as a
// Data FIS.  DMA Data FISes go through the engine into memory, and a DMA
// Activate is answered from memory while the engine runs; data that arrive
// before the engine is started wait for it.  The engine runs from its start
// until the device ends the command (a D2H FIS without BSY) or the PRD table
// is used up (with the error flag when the device wanted more).
//
// A port without a device reads `empty_status` in every task-file register.
// Every FIS crosses the port's sata_link, which logs it.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/devices/sata_link.h"
#include "sim/types.h"

namespace sim {

class machine;

class sata_shadow_port : public sata_host_end {
public:
    // description: the port's object ({"drive": ..., "link": ...}; may be null).
    sata_shadow_port(machine& m, const std::string& name, const nlohmann::json& description, u8 empty_status);
    ~sata_shadow_port() override;
    sata_shadow_port(const sata_shadow_port&) = delete;
    sata_shadow_port& operator=(const sata_shadow_port&) = delete;

    sata_link& link() { return link_; }
    sata_device_end* device() { return device_.get(); }
    bool has_device() const { return device_ != nullptr; }

    // Task-file registers by their ATA numbers (1 error/features ... 7
    // status/command); the data register; the control block.
    u8 read_register(int reg);
    void write_register(int reg, u8 value);
    u16 read_data();
    void write_data(u16 value);
    u8 alternate_status() const;
    void write_device_control(u8 value);

    // The port's interrupt request as it leaves the port (nIEN applied).
    bool intrq() const;
    std::function<void()> on_intrq;  // intrq() may have changed

    // --- the DMA engine
    void start_dma(u32 prd_table, bool to_memory);
    void stop_dma();
    bool dma_active() const { return engine_.active; }
    bool dma_error() const { return engine_.error; }
    void clear_dma_error() { engine_.error = false; }
    u64 dma_bytes() const { return engine_.bytes; }
    // The engine fails every transfer (it cannot reach memory).
    void fail_dma(const char* why);

    // The device's interrupt as a Set Device Bits FIS with I would raise it
    // (for tests of the controller's interrupt service).
    void raise_interrupt() { set_interrupt(true); }

    // The chip's reset of the port: engine stopped, transfers dropped, the
    // interrupt taken back.
    void port_reset();

    // sata_host_end
    void receive(const sata::fis& f) override;
    void receive_error(u32 serror) override;
    void link_changed() override;

private:
    struct engine_state {
        bool active = false;
        bool to_memory = false;
        bool error = false;
        u32 entry = 0;     // physical address of the PRD entry in use
        u32 offset = 0;    // bytes of that entry already moved
        bool table_done = false;
        u64 bytes = 0;
    };
    bool present() const { return device_ != nullptr; }
    void set_interrupt(bool on);
    void send_command(u8 command);
    void send_control();
    void load_d2h(const sata::fis& f);
    void dma_in(const u8* data, u32 length);
    void dma_out();
    void drain_pending();
    // Moves up to `length` bytes between the table's regions and `data`;
    // answers the bytes moved.
    u32 walk(u8* data, u32 length, bool to_memory);
    void engine_done();
    void changed();

    machine& m_;
    std::string name_;
    sata_link link_;
    std::unique_ptr<sata_device_end> device_;
    u8 empty_status_;

    // Shadow registers: current and previous (48-bit) bytes.
    u8 features_[2] = {0, 0}, count_[2] = {0, 0}, lba_low_[2] = {0, 0}, lba_mid_[2] = {0, 0},
       lba_high_[2] = {0, 0};
    u8 device_reg_ = 0, status_ = 0x80, error_ = 0, control_ = 0;
    bool interrupt_ = false;
    bool intrq_seen_ = false;

    // PIO data phase.
    std::deque<u16> in_words_;
    u8 in_end_status_ = 0;
    bool awaiting_pio_data_ = false;
    std::vector<u8> out_bytes_;
    u32 out_expected_ = 0;
    u8 out_end_status_ = 0;

    // DMA.
    engine_state engine_;
    u32 table_ = 0;
    std::vector<u8> pending_in_;  // DMA data that came before the engine ran
    bool activate_pending_ = false;
    bool ended_ = false;          // the device ended the command while data waited
    const char* failing_ = nullptr;
};

// Byte lanes of a dword register: a write of `width` bytes at `offset`
// merged into `old`, and the lanes a read of `width` bytes at `offset` gives.
inline u32 mmio_merge(u32 old, u32 offset, int width, u32 value) {
    const u32 shift = 8 * (offset & 3);
    const u32 mask = (width >= 4 ? 0xFFFFFFFFu : ((1u << (8 * width)) - 1)) << shift;
    return (old & ~mask) | ((value << shift) & mask);
}
inline u32 mmio_lane(u32 dword, u32 offset, int width) {
    const u32 v = dword >> (8 * (offset & 3));
    return width >= 4 ? v : v & ((1u << (8 * width)) - 1);
}

// The register log of a memory-mapped chip model: every write, and reads
// with repeats of one value at one place folded into a count.
class mmio_log {
public:
    mmio_log(machine& m, std::string event) : m_(m), event_(std::move(event)) {}
    ~mmio_log() { flush(); }
    void read(u32 offset, int width, u32 value);
    void write(u32 offset, int width, u32 value);
    void flush();

private:
    machine& m_;
    std::string event_;
    u32 last_offset_ = ~0u, last_value_ = 0, last_count_ = 0;
    int last_width_ = 0;
};

}  // namespace sim
