// The serial-ATA front end of a task-file drive model: it carries an
// ata_device (a disk, a packet device, the maker's drive) over a serial-ATA
// link unchanged, as the device's host side.
//
// Register Host-to-Device FISes write the task file and the command, or the
// device control byte (SRST); after a link reset or a software reset the
// device signs on with a Register Device-to-Host FIS; each PIO DRQ block
// goes out as a PIO Setup FIS (its Status with DRQ, its E_Status the status
// after the block) followed by a Data FIS, or is asked for with a PIO Setup
// and taken from the host's Data FIS; DMA moves as Data FISes (DMA Activate
// for writes); every other ending is a Register D2H FIS with the device's
// interrupt as its I bit.  FISes leave a little after the device's state
// changed, as the transport would send them.
//
// Option "d2h_after_pio_in": a Register D2H FIS follows the last block of a
// PIO data-in command too (some devices send one); "d2h_after_pio_in_with_i"
// the same with the I bit set (as QEMU's AHCI model sends it).
#pragma once

#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "sim/devices/ata_device.h"
#include "sim/devices/sata_link.h"

namespace sim {

class sata_front_end : public sata_device_end, public ata_host {
public:
    sata_front_end(machine& m, sata_link& link, std::unique_ptr<ata_device> device, const nlohmann::json& description);
    ~sata_front_end() override;

    ata_device& device() { return *device_; }

    // sata_device_end
    void comreset() override;
    void link_up() override;
    void receive(const sata::fis& f) override;
    // ata_host
    void device_changed() override;
    void dma_done() override {}

private:
    void evaluate();
    void send_d2h(bool interrupt);
    void send_pio_in();
    void send_pio_out();
    void send_dma_in();
    bool take_interrupt();

    machine& m_;
    sata_link& link_;
    std::unique_ptr<ata_device> device_;
    bool d2h_after_pio_in_ = false;
    bool d2h_after_pio_in_interrupts_ = false;
    bool in_reset_ = false;       // SRST held by the host
    bool sign_on_ = false;        // the signature FIS is owed
    bool outstanding_ = false;    // a command whose ending is not yet sent
    bool awaiting_data_ = false;  // a PIO Setup or DMA Activate asked for data
    u64 event_ = 0;
};

// Registers the front end for every drive model of the drive registry.
void register_sata_front_end_model();

}  // namespace sim
