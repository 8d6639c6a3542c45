// The serial-ATA functions of the Intel south bridges (ICH5, ICH6, ICH8,
// ESB2) and of the ULi M1573/M1575 as they present themselves to a legacy
// driver (model "intel_sata", "variant" ich5, ich6, ich8, esb2 or uli).
//
// The PCI IDE function model with a chip of its own: two channels
// (compatibility or native by the programming interface, edge IRQ 14/15 or
// a level INTx held off by Interrupt Disable) whose master and slave
// positions hold serial-ATA ports as the port-mapping byte at 90h ("map")
// lays them out; in combined mode one channel holds parallel drives
// ("pata").  Each port is a drive behind its own serial-ATA link ("ports":
// "drive", "link"); an unmapped or empty position floats.  The port enable
// bits at 92h ("pcs": as the BIOS left them; ESB2 ports 4 and 5 at 91h)
// are read and written: clearing one takes the port's link offline and its
// drive reads 7Fh, setting it sends COMRESET and the drive signs on again
// once the link is up.  The present bits (92h high nibble; ICH8 93h; ESB2
// ports 4 and 5 at 91h bits 2-3) are read-only and show an established link.
//
// ich8 and esb2 also carry one AHCI register file (the "ahci" model, keys
// "hba" and "bios") behind the 1 KB ABAR at BAR5 and behind the index/data
// pair of I/O ports that dword ACh ("satacr1", default 48h: BAR4 + 10h and
// + 14h) locates; its ports are the same links with the same drives.
// While AE is set the legacy drives read 7Fh.  uli decodes a 1 KB window
// at BAR5 (while the memory space bit is set) with each port's SStatus at
// 128h + 80h x port.
#pragma once

#include <memory>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "sim/devices/ahci.h"
#include "sim/devices/ata_device.h"
#include "sim/devices/ide_chip.h"
#include "sim/devices/ide_chip_models.h"
#include "sim/devices/sata_link.h"
#include "sim/port_bus.h"

namespace sim {

enum class intel_sata_variant { ich5, ich6, ich8, esb2, uli };

class intel_sata_chip : public ide_chip, public port_device, public mmio_device {
public:
    static constexpr u32 MAP = 0x90, PCS = 0x92, SATACR1 = 0xAC;
    static constexpr u32 SATACR1_DEFAULT = 0x48;
    static constexpr u32 ULI_WINDOW = 1024, ULI_SSTATUS = 0x128, PORT_STRIDE = 0x80;

    intel_sata_chip(pci_ide& ide, const nlohmann::json& options);
    ~intel_sata_chip() override;

    // The chip of a function built by the "intel_sata" model, or null.
    static intel_sata_chip* of(pci_function* f);

    intel_sata_variant variant() const { return variant_; }
    ahci_hba* hba() { return hba_.get(); }
    int port_count() const { return static_cast<int>(ports_.size()); }
    sata_link& link(int port);
    // The drive of a port, or null.
    ata_device* drive(int port);
    // Whether the port's drive answers on its legacy channel now.
    bool answering(int port) const;

    // ide_chip
    void remap() override;
    void config_written(u32 offset, int width, u32 value) override;
    // port_device: the index/data pair; mmio_device: the ULi window.
    u32 port_read(u16 port, int width) override;
    void port_write(u16 port, int width, u32 value) override;
    u32 mmio_read(u32 offset, int width) override;
    void mmio_write(u32 offset, int width, u32 value) override;

private:
    struct port;

    void pcs_bit(int port, bool present, u32* offset, u8* bit) const;
    bool enabled(int port) const;
    void follow_enable(int port, bool on);
    void follow_answering();
    void show_present();

    intel_sata_variant variant_;
    std::vector<std::unique_ptr<port>> ports_;
    std::unique_ptr<ahci_hba> hba_;
    std::unique_ptr<chip_window> window_;
    bool pair_mapped_ = false;
    u16 pair_base_ = 0;
    u32 pair_index_ = 0;
};

// The "intel_sata" model's description as the PCI IDE function's.
nlohmann::json intel_sata_ide_description(const nlohmann::json& d);
std::unique_ptr<ide_chip> make_intel_sata_chip(pci_ide& ide, const nlohmann::json& options);
// Registers "intel_sata".
void register_intel_sata_model();

}  // namespace sim
