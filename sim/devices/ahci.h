// An AHCI 1.3 host bus adapter behind a PCI function (model "ahci"): the
// generic host control registers and up to 32 ports at ABAR (BAR5, decoded
// while the memory space bit of the command register is set), the command
// list and received-FIS engines of each port working on physical memory
// (only while bus mastering is enabled), and a level interrupt on the
// function's INTx line that follows the Interrupt Disable bit.
//
// Registers are dword registers: a narrower access is carried out on its
// dword but logged as a fault, as is a write of PxSCTL while the port runs.
// Every register access and every FIS is logged.  The adapter starts as the
// BIOS leaves it: in AHCI mode with its ports running on areas of
// conventional memory, or with AHCI off.  Options make it misbehave as some
// chips do (FR never set, CR never dropped, a stale PxSIG, HR stuck, a
// D2H FIS with ERR setting DHRS as well as TFES).
//
// Each port owns its serial-ATA link and the device behind it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/devices/sata_link.h"
#include "sim/machine.h"

namespace sim {

namespace ahci {
// Generic host control.
constexpr u32 CAP = 0x00, GHC = 0x04, IS = 0x08, PI = 0x0C, VS = 0x10;
constexpr u32 CAP_NP_MASK = 0x1F, CAP_NCS_SHIFT = 8, CAP_ISS_SHIFT = 20;
constexpr u32 CAP_SAM = 1u << 18, CAP_SSS = 1u << 27;
constexpr u32 GHC_HR = 1u << 0, GHC_IE = 1u << 1, GHC_AE = 1u << 31;
constexpr u32 VERSION_1_3 = 0x00010300;
// Ports.
constexpr u32 PORT_BASE = 0x100, PORT_SIZE = 0x80, MAX_PORTS = 32;
constexpr u32 PxCLB = 0x00, PxCLBU = 0x04, PxFB = 0x08, PxFBU = 0x0C, PxIS = 0x10, PxIE = 0x14, PxCMD = 0x18,
              PxTFD = 0x20, PxSIG = 0x24, PxSSTS = 0x28, PxSCTL = 0x2C, PxSERR = 0x30, PxSACT = 0x34, PxCI = 0x38;
constexpr u32 PxIS_DHRS = 1u << 0, PxIS_PSS = 1u << 1, PxIS_DSS = 1u << 2, PxIS_SDBS = 1u << 3,
              PxIS_UFS = 1u << 4, PxIS_DPS = 1u << 5, PxIS_PCS = 1u << 6, PxIS_PRCS = 1u << 22,
              PxIS_OFS = 1u << 24, PxIS_INFS = 1u << 26, PxIS_IFS = 1u << 27, PxIS_HBDS = 1u << 28,
              PxIS_HBFS = 1u << 29, PxIS_TFES = 1u << 30;
constexpr u32 PxCMD_ST = 1u << 0, PxCMD_SUD = 1u << 1, PxCMD_POD = 1u << 2, PxCMD_CLO = 1u << 3,
              PxCMD_FRE = 1u << 4, PxCMD_FR = 1u << 14, PxCMD_CR = 1u << 15;
// Received-FIS area offsets.
constexpr u32 RFIS_PIO_SETUP = 0x20, RFIS_D2H = 0x40, RFIS_SIZE = 0x100;
// Command header and table.
constexpr u32 HEADER_SIZE = 32, HEADER_W = 1u << 6, HEADER_C = 1u << 10, CFL_MASK = 0x1F;
constexpr u32 TABLE_PRDT = 0x80, PRD_SIZE = 16, PRD_DBC_MASK = 0x3FFFFF, PRD_I = 1u << 31;
// Task-file status of a port without a device.
constexpr u32 TFD_NO_DEVICE = 0x7F;
constexpr u8 STS_BSY = 0x80, STS_DRQ = 0x08, STS_ERR = 0x01;
}  // namespace ahci

struct ahci_options {
    u64 hr_ns = 500 * ns_per_us;  // GHC.HR set -> the reset done and HR clear
    u64 cr_ns = 20 * ns_per_us;   // PxCMD.ST changed -> PxCMD.CR follows
    u64 fr_ns = 20 * ns_per_us;   // PxCMD.FRE changed -> PxCMD.FR follows
    bool fr_never_sets = false;
    bool cr_never_drops = false;
    bool fr_never_drops = false;   // FR stays set once FRE is cleared
    bool stale_signature = false;  // PxSIG keeps FFFFFFFFh after every reset
    bool hr_stuck = false;         // HR never clears and nothing is reset
    bool err_sets_dhrs = false;    // a D2H FIS with ERR sets DHRS as well as TFES
    bool dps_never_sets = false;   // a PRD's I bit raises no DPS (QEMU's ICH9 model)
};

class ahci_hba;

// How another function model carries the adapter as the register file of a
// chip that also has a legacy IDE interface: the owner builds the device
// behind each port's link, passes configuration changes on (config_written)
// and hears of every change of GHC.  The adapter then leaves the function's
// configuration writes to its owner.
struct ahci_embedding {
    std::function<std::unique_ptr<sata_device_end>(int port, sata_link& link)> device_of_port;
    std::function<void()> ghc_changed;
};

class ahci_port : public sata_host_end {
public:
    ahci_port(machine& m, ahci_hba& hba, int index, const nlohmann::json& description);
    ~ahci_port() override;

    int index() const { return index_; }
    sata_link& link() { return link_; }
    sata_device_end* device() { return device_.get(); }
    // Puts a device behind the port's link (replacing any there).
    void attach(std::unique_ptr<sata_device_end> device);

    u32 read(u32 offset);
    void write(u32 offset, u32 value);
    bool interrupt_pending() const { return (interrupt_status() & ie_) != 0; }
    // The HBA reset: every register but PxCLB, PxCLBU, PxFB and PxFBU.
    void hba_reset(bool staggered_spin_up);
    // As the BIOS leaves the port in AHCI mode.
    void bios_preset(u32 clb, u32 fb, u32 cmd, u32 ie, u32 sctl);

    // For tests.
    u32 cmd() const { return cmd_; }
    u32 tfd() const { return tfd_; }
    u32 ci() const { return ci_; }
    bool halted() const { return halted_; }
    u32 clb() const { return clb_; }
    u32 fb() const { return fb_; }

    // sata_host_end
    void receive(const sata::fis& f) override;
    void receive_error(u32 serror) override;
    void link_changed() override;

private:
    u32 interrupt_status() const;
    void set_is(u32 bits);
    void write_cmd(u32 value);
    void schedule_cr(bool on);
    void schedule_fr(bool on);
    void try_fetch();
    void start_command(int slot);
    void end_command(bool clear_ci);
    void halt(u32 cause);
    void signature_from(const sata::fis& f);
    void write_rfis(u32 offset, const sata::fis& f);
    // The data phase over the command's PRD table; answer the bytes moved.
    u32 to_memory(const u8* data, u32 length);
    template <class Move>
    u32 walk_prdt(u32 length, Move move);
    u32 from_memory(u8* out, u32 length);
    void store_prdbc();
    void send_data(u32 length);
    void changed();

    machine& m_;
    ahci_hba& hba_;
    int index_;
    sata_link link_;
    std::unique_ptr<sata_device_end> device_;

    u32 clb_ = 0, clbu_ = 0, fb_ = 0, fbu_ = 0, is_ = 0, ie_ = 0, cmd_ = 0, tfd_ = ahci::TFD_NO_DEVICE,
        sig_ = 0xFFFFFFFF, sact_ = 0, ci_ = 0;
    bool halted_ = false;
    bool awaiting_signature_ = false;
    u64 cr_event_ = 0, fr_event_ = 0;

    // The command being carried out.
    struct command_state {
        int slot = -1;
        u32 header = 0;  // physical address of its command header
        u32 prdt = 0;    // physical address of its PRD table
        u32 prdtl = 0;
        u32 entry = 0, offset = 0;  // the walk through the table
        u32 prdbc = 0;
        bool pio_in = false;        // a PIO Setup announced data towards the host
        u8 e_status = 0;
    } command_;
};

class ahci_hba : public device, public mmio_device {
public:
    ahci_hba(machine& m, pci_function& f, const nlohmann::json& description);
    // As the register file of another model (see ahci_embedding).
    ahci_hba(machine& m, pci_function& f, const nlohmann::json& description, ahci_embedding embedding);
    ~ahci_hba() override;

    // An embedded adapter: the configuration space changed.
    void config_written();
    // A register reached through a chip's configuration index/data pair
    // rather than the memory window; logged as such.
    u32 read_by_index(u32 offset);
    void write_by_index(u32 offset, u32 value);

    // The model that owns a function's configuration space, or null.
    static ahci_hba* of(pci_function* f);

    int port_count() const { return static_cast<int>(ports_.size()); }
    ahci_port& port(int p) { return *ports_.at(static_cast<size_t>(p)); }
    const ahci_options& options() const { return options_; }
    ahci_options& options() { return options_; }
    u32 cap() const { return cap_; }
    u32 ghc() const { return ghc_; }
    pci_function& function() { return f_; }
    machine& host() { return m_; }
    bool bus_master_enabled() const;
    // Physical areas the BIOS set up for the ports (command lists and
    // received-FIS areas), address -> size.
    const std::map<u32, u32>& bios_areas() const { return bios_areas_; }
    // Register accesses that broke the adapter's rules.
    unsigned faults_seen() const { return faults_seen_; }

    // --- from the ports
    void port_interrupt_changed();
    void log_fault(const std::string& what, u32 offset, u32 value);

    u32 mmio_read(u32 offset, int width) override;
    void mmio_write(u32 offset, int width, u32 value) override;

private:
    u32 read_register(u32 offset);
    void write_register(u32 offset, u32 value);
    void build(const nlohmann::json& description);
    void write_ghc(u32 value);
    void reset_done();
    void tell_ghc();
    void remap();
    void update_intx();
    void apply_bios(const nlohmann::json& bios);
    void log_access(bool read, u32 offset, u32 value);
    void flush_reads();

    machine& m_;
    pci_function& f_;
    ahci_embedding embedding_;
    bool embedded_ = false;
    ahci_options options_;
    std::vector<std::unique_ptr<ahci_port>> ports_;
    u32 cap_ = 0, ghc_ = 0, is_ = 0, pi_ = 0;
    u64 hr_event_ = 0;
    u32 abar_ = 0;
    bool mapped_ = false;
    int line_ = -1;
    bool level_ = false;
    std::map<u32, u32> bios_areas_;
    unsigned faults_seen_ = 0;
    // Repeated reads of one register with one value are logged once, with
    // their count.
    u32 last_read_offset_ = ~0u, last_read_value_ = 0, last_read_count_ = 0;
};

// Registers "ahci".
void register_ahci_model();

}  // namespace sim
