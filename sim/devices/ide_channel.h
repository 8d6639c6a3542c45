// An IDE channel: the command block and control block registers at their
// bases, the master and slave positions behind them, device selection, the
// device control register (SRST, nIEN, HOB) and the channel's INTRQ.
//
// Writes to the command block go to both devices, as on the cable; reads are
// answered by the selected device.  With no device at all the bus floats and
// reads all ones.  With device 0 alone and device 1 selected, device 0
// answers for it as the ATA standard has it (status 00h, the other registers
// its own, commands ignored except EXECUTE DEVICE DIAGNOSTIC), or, as the
// floating option, the bus floats.
//
// Resets and EXECUTE DEVICE DIAGNOSTIC follow the standard's protocol: each
// device takes its own reset time; device 0 waits for device 1's PDIAG-
// before it posts its diagnostic code, and reports 81h when PDIAG- never
// comes; after a hardware reset a lone device 0 waits out the DASP- window.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "sim/devices/ata_device.h"
#include "sim/port_bus.h"

namespace sim {

class machine;
class bus_master_channel;

enum class absent_slave_mode { device0_answers, floating };

class ide_channel : public port_device, public ata_host {
public:
    ide_channel(machine& m, std::string name);
    ~ide_channel() override;

    const std::string& name() const { return name_; }
    void set_drive(int position, std::unique_ptr<ata_device> drive);
    ata_device* drive(int position) { return drives_[position & 1].get(); }
    void set_absent_slave(absent_slave_mode mode) { absent_slave_ = mode; }
    // For a chip that shows serial-ATA ports at the positions: a position
    // whose link is not up does not answer (its device is off the bus, as
    // an empty position).  Unset, every device answers.
    void set_reachable(std::function<bool(int position)> reachable) { reachable_ = std::move(reachable); }
    void set_bus_master(bus_master_channel* bm) { bm_ = bm; }

    // Decoding: 8 command block ports and the device control port at
    // control_base + 2.  map() replaces an earlier mapping.
    void map(u16 command_base, u16 control_base);
    void unmap();
    bool mapped() const { return mapped_; }
    u16 command_base() const { return command_base_; }
    u16 control_base() const { return control_base_; }

    // The channel's interrupt request line as the host sees it.
    bool intrq() const { return line_; }
    std::function<void()> on_intrq;  // the line changed

    // The chip's hardware reset of the channel's devices (RESET-): while it
    // is asserted the devices are held in reset and ignore the device
    // control register's SRST; on release they run their reset as after power-on.
    void hardware_reset(bool asserted);
    bool in_hardware_reset() const { return hardware_reset_; }

    u8 device_control() const { return control_; }
    int selected() const { return (select_ & ata::DEV_DEV) ? 1 : 0; }

    // --- from the devices and the bus master
    void device_changed() override;
    void dma_done() override;        // a device ended its DMA transfer
    ata_device* dma_device();        // the selected device when it requests DMA

    u32 port_read(u16 port, int width) override;
    void port_write(u16 port, int width, u32 value) override;
    // The data port's words straight to the selected device.
    u32 read_words(u16 port, u16* out, u32 count, read_pace& pace) override;
    u32 write_words(u16 port, const u16* in, u32 count, write_pace& pace) override;

    // ATA8-APT: after a reset device 0 waits up to 31 s for device 1's
    // PDIAG-, after EXECUTE DEVICE DIAGNOSTIC up to 6 s; after a hardware
    // reset it samples DASP- for 450 ms to learn whether device 1 is there.
    static constexpr u64 reset_pdiag_limit_ns = 31 * ns_per_s;
    static constexpr u64 diagnostic_pdiag_limit_ns = 6 * ns_per_s;
    static constexpr u64 dasp_window_ns = 450 * ns_per_ms;

private:
    // What device 0 waits for from device 1: how long, and whether PDIAG-
    // never came (device 1 failed or is not answering).
    struct partner_wait {
        u64 ns = 0;
        bool failed = false;
    };
    partner_wait device1_wait(u64 limit_ns) const;
    void release_reset(bool hardware);
    u8 read_byte(int reg);
    u16 read_word();
    void write_byte(int reg, u8 value);
    void write_control(u8 value);
    ata_device* answering();  // the selected device, when it answers
    ata_device* on_bus(int position);  // the position's device, unless it is off the bus

    machine& m_;
    std::string name_;
    std::unique_ptr<ata_device> drives_[2];
    absent_slave_mode absent_slave_ = absent_slave_mode::device0_answers;
    std::function<bool(int)> reachable_;
    bus_master_channel* bm_ = nullptr;
    bool mapped_ = false;
    u16 command_base_ = 0, control_base_ = 0;
    u8 select_ = 0;   // the device register as last written (device selection)
    u8 control_ = 0;  // device control
    bool line_ = false;
    bool hardware_reset_ = false;
};

}  // namespace sim
