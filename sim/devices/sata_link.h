// One serial-ATA link between a host port and the device behind it: the
// physical layer as the serial-ATA status and control registers show it
// (SStatus DET, SPD and IPM; SControl; SError, write-one-to-clear), the
// link reset (COMRESET held while SControl.DET is 1, the device detected
// on release and communication established after the link-up time), the
// offline state, and the transport of FISes in both directions.
//
// Faults: a device whose link never comes up, a slow link (its link-up
// time), a link that is lost when a given command crosses it (for a while
// or for ever), and an interface error that damages the device's next FIS.
// Every FIS and every state change is logged.
//
// The link knows its two ends only through the small interfaces below, so
// any host adapter model and any device model can sit at them.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/devices/sata_fis.h"
#include "sim/types.h"

namespace sim {

class machine;

// What sits at the device end of a link.
class sata_device_end {
public:
    virtual ~sata_device_end() = default;
    // COMRESET reached the device: it resets and signs on once the link is up.
    virtual void comreset() = 0;
    // Communication is established: FISes may flow from now on.
    virtual void link_up() = 0;
    virtual void receive(const sata::fis& f) = 0;
};

// What sits at the host end of a link.
class sata_host_end {
public:
    virtual ~sata_host_end() = default;
    virtual void receive(const sata::fis& f) = 0;
    // A FIS from the device arrived damaged; serror holds the bits just set.
    virtual void receive_error(u32 serror) = 0;
    // SStatus changed.
    virtual void link_changed() = 0;
};

enum class link_fault_kind { lost, interface_error };

struct link_fault {
    link_fault_kind kind = link_fault_kind::lost;
    int command = -1;             // the command FIS that triggers it; -1 any
    u64 lost_ns = 0;              // lost: length of the loss; 0 = for ever
    fault_switch when{0, 1};
};

class sata_link {
public:
    // description: the port's "link" object (may be null).
    sata_link(machine& m, std::string name, const nlohmann::json& description);
    ~sata_link();
    sata_link(const sata_link&) = delete;
    sata_link& operator=(const sata_link&) = delete;

    const std::string& name() const { return name_; }
    void set_device(sata_device_end* d) { device_ = d; }
    void set_host(sata_host_end* h) { host_ = h; }
    bool has_device() const { return device_ != nullptr; }

    // As the BIOS leaves the link at power-on: established when a device is
    // there and its link can come up.
    void power_on();

    // --- the serial-ATA registers
    u32 sstatus() const;
    u32 serror() const { return serror_; }
    void clear_serror(u32 bits) { serror_ &= ~bits; }
    u32 scontrol() const { return scontrol_; }
    void write_scontrol(u32 value);
    bool established() const { return det_ == sata::DET_ESTABLISHED; }
    // A link reset the host adapter sends of its own (an HBA reset, spin-up
    // of a port): SControl is left as it is.
    void comreset_pulse();
    // The link goes quiet until the host resets it (staggered spin-up).
    void hold_off();
    // Sets the registers as a reset or the BIOS leaves them, without the
    // actions their writes would start.
    void preset(u32 scontrol, u32 serror) {
        scontrol_ = scontrol;
        serror_ = serror;
    }

    // --- FIS transport
    void to_device(const sata::fis& f);
    void to_host(const sata::fis& f);

    // --- faults, also for tests
    std::vector<link_fault>& faults() { return faults_; }
    // Loses the link now for `length` ns (0: for ever).
    void lose(u64 length);
    u64 up_ns() const { return up_ns_; }

private:
    void set_det(u32 det);
    void bring_up();
    void cancel();
    void log_fis(const char* direction, const sata::fis& f, bool delivered);

    machine& m_;
    std::string name_;
    sata_device_end* device_ = nullptr;
    sata_host_end* host_ = nullptr;
    u32 det_ = sata::DET_NONE;
    u32 scontrol_ = 0;
    u32 serror_ = 0;
    u32 gen_ = 2;
    u64 up_ns_ = 5 * ns_per_ms;
    bool never_up_ = false;
    bool error_armed_ = false;
    u64 event_ = 0;
    std::vector<link_fault> faults_;
};

}  // namespace sim
