// A serial-ATA port multiplier (Serial ATA Port Multiplier 1.2) behind a
// host link (model "port_multiplier"): up to 15 device ports, each with a
// link of its own and the device behind it, and the control port 15.
//
// FISes from the host go to the device port their PM Port field names (a
// FIS for a port without an established link is dropped); FISes from a
// device go up with that field set to the device's port.  The control port
// signs on after a link reset or a software reset with the multiplier's
// signature (Count 1, LBA low 1, LBA mid 69h, LBA high 96h) and takes READ
// PORT MULTIPLIER (E4h) and WRITE PORT MULTIPLIER (E8h): the register in
// Features, the port in Device bits 3:0 (15: the general registers), the
// value in Count, LBA low, mid and high.  Registers: GSCR[0] product and
// vendor id, GSCR[1] revision (the multiplier's revision byte in bits
// 8-15), GSCR[2] the number of device ports; per device port PSCR[0]
// SStatus, PSCR[1] SError (write one to clear) and PSCR[2] SControl (DET 1
// holds the port's link in COMRESET).  A COMRESET on the host link resets
// the multiplier and every device port's link.
//
// Faults: the control port stays busy on a READ or WRITE PORT MULTIPLIER.
// Every register access is logged as a "pm_register" event.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/devices/sata_link.h"

namespace sim {

class machine;

namespace pm {
constexpr u8 CONTROL_PORT = 15;
constexpr u8 CMD_READ_PM = 0xE4, CMD_WRITE_PM = 0xE8;
constexpr u32 GSCR_PRODUCT = 0, GSCR_REVISION = 1, GSCR_PORTS = 2;
constexpr u32 PSCR_SSTATUS = 0, PSCR_SERROR = 1, PSCR_SCONTROL = 2;
constexpr u32 MAX_DEVICE_PORTS = 15;
constexpr u8 SIG_MID = 0x69, SIG_HIGH = 0x96;
// GSCR[1] bits 7:0: the multiplier revisions supported (1.0, 1.1, 1.2).
constexpr u32 REVISIONS_SUPPORTED = 0x0E;
}  // namespace pm

struct pm_fault {
    int command = -1;  // E4h or E8h; -1 both
    fault_switch when{0, 1};
};

class port_multiplier : public sata_device_end {
public:
    port_multiplier(machine& m, std::string name, const nlohmann::json& description, sata_link& host);
    ~port_multiplier() override;

    int device_ports() const { return static_cast<int>(ports_.size()); }
    sata_link& link(int port) { return ports_.at(static_cast<size_t>(port))->link; }
    sata_device_end* device(int port) { return ports_.at(static_cast<size_t>(port))->device.get(); }
    std::vector<pm_fault>& faults() { return faults_; }

    // sata_device_end, the host link's side
    void comreset() override;
    void link_up() override;
    void receive(const sata::fis& f) override;

private:
    struct device_port : sata_host_end {
        device_port(port_multiplier& pm, int index, const nlohmann::json& d);
        ~device_port() override;
        void receive(const sata::fis& f) override { pm.from_device(index, f); }
        void receive_error(u32) override {}
        void link_changed() override {}
        port_multiplier& pm;
        int index;
        sata_link link;
        std::unique_ptr<sata_device_end> device;
    };

    void from_device(int port, const sata::fis& f);
    void control(const sata::fis& f);
    void sign_on();
    // Reads or writes one register; false for a register that is not there.
    bool read_register(u32 port, u32 reg, u32* value);
    bool write_register(u32 port, u32 reg, u32 value);
    void answer(bool ok, u32 value);
    void cancel();

    machine& m_;
    std::string name_;
    sata_link& host_;
    std::vector<std::unique_ptr<device_port>> ports_;
    std::vector<pm_fault> faults_;
    u32 product_ = 0;
    u32 revision_ = 0;
    bool in_reset_ = false;
    u64 event_ = 0;
};

// Registers "port_multiplier" as a serial-ATA device model.
void register_port_multiplier_model();

}  // namespace sim
