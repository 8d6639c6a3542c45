// The standard ATA hard drive: IDENTIFY DEVICE built from its description,
// the read and write commands (PIO, multiple, long, DMA, 28- and 48-bit,
// CHS), SET FEATURES, SET MULTIPLE MODE, the power commands, SMART and
// DOWNLOAD MICROCODE with its activation.  Sectors live in memory and are
// inspectable from tests, as are the microcode images received.
//
// Drives with more to them (vendor commands, vendor IDENTIFY contents, their
// own firmware activation) derive from this class and use its hooks.
#pragma once

#include <map>
#include <set>
#include <string>
#include <vector>

#include "sim/devices/ata_device.h"
#include "sim/devices/identify_data.h"

namespace sim {

// How a received microcode image is taken.
struct download_outcome {
    u64 activation_ns = ns_per_s;  // busy after the last block
    u8 error = 0;                  // 0: accepted; else ERR with this error byte
    bool lose_link = false;        // a window in which every register reads 0x7F
    u64 lost_after_ns = 0;         // from the end of the data phase
    u64 lost_ns = 0;               // 0: the link never comes back
    std::string firmware_after;    // firmware revision text once accepted (empty: unchanged)
};

struct download_record {
    u8 subcommand = 0;
    u32 blocks = 0;
    std::vector<u8> image;
    u8 error = 0;
    u64 received_ns = 0;
};

class ata_disk : public ata_device {
public:
    ata_disk(machine& m, std::string name, const nlohmann::json& description);

    // --- for tests
    u64 capacity() const { return capacity_; }
    std::vector<u8> sector(u64 lba) const;
    void set_sector(u64 lba, const std::vector<u8>& data);
    void set_bad_sector(u64 lba) { bad_.insert(lba); }
    unsigned sectors_written() const { return static_cast<unsigned>(sectors_.size()); }
    const std::vector<download_record>& downloads() const { return downloads_; }
    download_outcome& download_behaviour() { return download_; }
    identify_data identify() const;  // as IDENTIFY DEVICE would answer now
    u8 multiple() const { return multiple_; }
    bool standby() const { return standby_; }
    int udma_selected() const { return udma_sel_; }
    int mwdma_selected() const { return mwdma_sel_; }
    const std::string& firmware() const { return firmware_; }
    bool smart_enabled() const { return smart_enabled_; }
    u32 long_extra_bytes() const { return long_extra_; }

protected:
    void execute(u8 code) override;
    // The standard contents; a derived drive adds its own words.
    virtual void build_identify(identify_data& id) const;
    // Commands the standard set does not know.
    virtual void unknown_command(u8 code) { (void)code; abort(); }
    // SMART subcommands the standard set does not know; false aborts.
    virtual bool smart_vendor(u8 subcommand) { (void)subcommand; return false; }
    virtual bool download_subcommand_ok(u8 subcommand) const {
        return subcommand == ata::DM_TEMPORARY || subcommand == ata::DM_SAVE;
    }
    // Decides what a complete image does; by default the described behaviour.
    virtual download_outcome download_received(u8 subcommand, const std::vector<u8>& image);

    // Helpers for derived command sets.
    bool lba48() const { return lba48_; }
    void set_firmware(const std::string& text) { firmware_ = text; }
    // Spins a drive in standby up before the command runs again; true when it did.
    bool spin_up_first(u8 code);

    // The command's address and sector count from the task file (CHS, 28- or
    // 48-bit); ends the command with IDNF and answers false when out of range.
    bool address(bool ext, u64& lba, u64& n);
    void set_error_lba(u64 lba, bool ext);
    // Media contents: stops at the first unreadable sector (error UNC, bad_at).
    std::vector<u8> read_range(u64 lba, u64 n, u8& error, u64& bad_at) const;
    void store_range(u64 lba, const std::vector<u8>& data);

private:
    std::vector<u8> ecc_of(const u8* sector) const;
    bool unreadable(u64 lba) const;
    void read_pio(bool ext, u32 sectors_per_block);
    void write_pio(bool ext, u32 sectors_per_block);
    void read_dma(bool ext);
    void write_dma(bool ext);
    void read_long();
    void write_long();
    void verify(bool ext);
    void set_features();
    void set_multiple();
    void smart();
    void download_microcode();
    void read_native_max(bool ext);
    void initialize_parameters();
    std::vector<u8> smart_data() const;
    std::vector<u8> smart_thresholds() const;

    std::string model_, serial_, firmware_;
    u64 capacity_ = 0;
    bool lba48_ = false;
    u16 cylinders_ = 0, heads_ = 16, spt_ = 63;   // default geometry
    u16 cur_heads_ = 16, cur_spt_ = 63;           // after INITIALIZE DEVICE PARAMETERS
    u8 max_multiple_ = 16, multiple_ = 16;
    bool dma_ = true;
    int pio_max_ = 4, mwdma_max_ = 2, udma_max_ = 5;
    int pio_sel_ = 4, mwdma_sel_ = -1, udma_sel_ = -1;
    u32 long_extra_ = 4;
    bool smart_enabled_ = true, smart_exceeded_ = false;
    bool write_cache_ = true, look_ahead_ = true;
    bool puis_ = false, standby_ = false;
    std::map<int, u16> identify_overrides_;
    std::map<u64, std::vector<u8>> sectors_;
    std::map<u64, std::vector<u8>> long_ecc_;  // ECC bytes written by WRITE LONG
    std::set<u64> bad_;
    download_outcome download_;
    u32 download_max_blocks_ = 0xFFFF;
    std::vector<download_record> downloads_;
};

}  // namespace sim
