/*
 * Carries out the ATA commands of a simulated disk, on top of the bus and data-phase handling of
 * its base class. The constructor turns a machine description into limits, selected modes, bad
 * sectors and a download outcome. After that, execute picks a handler for each command code; the
 * handler decodes the task file, touches the media and ends the command through complete, fail,
 * abort, a data phase or a busy period. Reads, writes and verifies share one address decoder and
 * one sparse sector map with its side tables of bad sectors and mismatched check bytes. Handlers
 * that start a write phase finish in a callback, once the data has arrived.
 */
#include "sim/devices/ata_disk.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>

#include "sim/description.h"
#include "sim/machine.h"

namespace sim {

using nlohmann::json;
using namespace ata;

namespace {

// The largest 28-bit value, 268,435,455. It decides the default for 48-bit support, and caps both
// the sector count in IDENTIFY and the address returned by the 28-bit READ NATIVE MAX.
constexpr u64 lba28_limit = 0x0FFFFFFF;

// Transfer mode codes of SET FEATURES subcommand 03h.
constexpr u8 XFER_PIO_DEFAULT = 0x00, XFER_PIO_DEFAULT_NO_IORDY = 0x01, XFER_PIO = 0x08, XFER_MWDMA = 0x20,
             XFER_UDMA = 0x40;

struct mode_text {
    const char* prefix;
    int kind;  // 0 pio, 1 mwdma, 2 udma
};
// The prefixes of the "transfer_mode" option, each followed by a mode number: "udma5" gives kind 2
// and mode 5.
constexpr mode_text mode_names[] = {{"pio", 0}, {"mwdma", 1}, {"udma", 2}};

// Reads values that may not fit in 32 bits, such as capacities and sector addresses. JSON integers
// are taken directly. Strings go through strtoull with base 0, so "0x10" is 16, "16" is 16 and
// "010" is octal 8.
u64 wide_number(const json& v) {
    if (v.is_number_unsigned() || v.is_number_integer()) return v.get<u64>();
    if (v.is_string()) {
        const std::string s = v.get<std::string>();
        char* end = nullptr;
        unsigned long long n = std::strtoull(s.c_str(), &end, 0);
        // An empty string needs its own test: strtoull leaves end at the terminator there, just as
        // it does after a complete number.
        if (s.empty() || *end) throw stop("not a number: \"" + s + "\"");
        return n;
    }
    throw stop("not a number: " + v.dump());
}

u32 opt_number(const json& o, const char* key, u32 fallback) {
    return o.contains(key) ? json_number(o.at(key)) : fallback;
}

}  // namespace

ata_disk::ata_disk(machine& m, std::string name, const json& d) : ata_device(m, std::move(name), d, false) {
    model_ = d.value("model_text", std::string("GENERIC ATA DISK"));
    serial_ = d.value("serial", std::string("SIM0000001"));
    firmware_ = d.value("firmware", std::string("1.00"));
    capacity_ = d.contains("sectors") ? wide_number(d.at("sectors")) : 1000000u;
    if (capacity_ == 0) throw stop("a drive of no sectors");
    // One branch is a temporary, so the conditional yields a json value, not a reference into d;
    // binding it to o keeps that value alive to the end of the constructor.
    const json& o = d.contains("options") ? d.at("options") : json::object();
    // Unless the option says otherwise, 48-bit commands are on just when the capacity exceeds what
    // a 28-bit count can express.
    lba48_ = o.value("lba48", capacity_ > lba28_limit);
    // The default geometry has 16 heads and 63 sectors, 1008 sectors per cylinder. The default
    // 1,000,000 sectors give 992 cylinders; larger drives stop at 16383.
    u64 chs = std::min<u64>(capacity_ / (16 * 63), 16383);
    cylinders_ = static_cast<u16>(chs);
    max_multiple_ = static_cast<u8>(opt_number(o, "max_multiple", 16));
    multiple_ = static_cast<u8>(opt_number(o, "multiple", max_multiple_));
    dma_ = o.value("dma", true);
    pio_max_ = static_cast<int>(opt_number(o, "pio_max", 4));
    mwdma_max_ = static_cast<int>(opt_number(o, "mwdma_max", 2));
    udma_max_ = static_cast<int>(opt_number(o, "udma_max", 5));
    pio_sel_ = pio_max_;
    if (dma_) udma_sel_ = udma_max_ >= 0 ? udma_max_ : -1;
    if (o.contains("transfer_mode")) {
        std::string t = o.at("transfer_mode").get<std::string>();
        // A named mode replaces the default DMA choice, so both selections are cleared before one
        // is set. With "pio4" no DMA mode stays selected; plain "pio" does the same and keeps
        // pio_max_ as the PIO mode.
        udma_sel_ = mwdma_sel_ = -1;
        bool known = t == "pio";
        for (const auto& mt : mode_names) {
            std::string p = mt.prefix;
            if (t.size() > p.size() && t.compare(0, p.size(), p) == 0) {
                int n = std::stoi(t.substr(p.size()));
                if (mt.kind == 0) pio_sel_ = n;
                if (mt.kind == 1) mwdma_sel_ = n;
                if (mt.kind == 2) udma_sel_ = n;
                known = true;
            }
        }
        if (!known) throw stop("unknown transfer mode \"" + t + "\"");
    }
    long_extra_ = opt_number(o, "long_extra_bytes", 4);
    smart_enabled_ = o.value("smart_enabled", true);
    smart_exceeded_ = o.value("smart_threshold_exceeded", false);
    puis_ = o.value("power_up_in_standby", false);
    // A drive that powers up in standby begins there, so its first media command, or a spin-up or
    // idle request, pays the spin-up time.
    standby_ = puis_;
    if (o.contains("bad_sectors"))
        for (const json& b : o.at("bad_sectors")) bad_.insert(wide_number(b));
    if (d.contains("identify_words"))
        for (auto& [k, v] : d.at("identify_words").items()) {
            // JSON object keys are strings, so the key is wrapped in a json value for json_number
            // to convert.
            int w = static_cast<int>(json_number(json(k)));
            if (w < 0 || w > 255) throw stop("IDENTIFY word " + k + " out of range");
            identify_overrides_[w] = static_cast<u16>(json_number(v));
        }
    if (o.contains("download")) {
        const json& dl = o.at("download");
        // Widened to 64 bits before the multiplication: 5000 ms is already 5,000,000,000 ns, more
        // than 32 bits hold.
        download_.activation_ns = u64(opt_number(dl, "activation_ms", 1000)) * ns_per_ms;
        download_.error = static_cast<u8>(opt_number(dl, "error", 0));
        download_.firmware_after = dl.value("firmware_after", std::string());
        download_max_blocks_ = opt_number(dl, "max_blocks", 0xFFFF);
        if (dl.contains("link_lost_ms")) {
            download_.lose_link = true;
            const json& l = dl.at("link_lost_ms");
            // Zero stands for a loss without end, as lose_link_at takes it, so "forever" and a
            // plain 0 mean the same here.
            download_.lost_ns = (l.is_string() && l.get<std::string>() == "forever") ? 0 : u64(json_number(l)) * ns_per_ms;
            download_.lost_after_ns = u64(opt_number(dl, "link_lost_after_ms", 0)) * ns_per_ms;
        }
    }
}

// --- IDENTIFY

void ata_disk::build_identify(identify_data& id) const {
    auto& w = id.words;
    w[idw::GENERAL] = 0x0040;
    w[idw::CYLINDERS] = cylinders_;
    // This word differs for a drive that powers up in standby; puis_ also sets the matching bits
    // in SUPPORTED2, which ENABLED2 copies.
    w[idw::SPECIFIC] = puis_ ? 0x738C : 0xC837;
    w[idw::HEADS] = heads_;
    w[idw::SECTORS_PER_TRACK] = spt_;
    id.set_text(idw::SERIAL, idw::SERIAL_WORDS, serial_);
    id.set_text(idw::FIRMWARE, idw::FIRMWARE_WORDS, firmware_);
    id.set_text(idw::MODEL, idw::MODEL_WORDS, model_);
    w[idw::MAX_MULTIPLE] = static_cast<u16>(0x8000 | max_multiple_);
    w[idw::CAPABILITIES] = static_cast<u16>(0x0A00 | (dma_ ? 0x0100 : 0));  // IORDY, LBA, DMA
    w[idw::CAPABILITIES2] = 0x4000;
    w[idw::PIO_TIMING] = 0x0200;
    w[idw::VALIDITY] = 0x0007;
    // The current geometry follows INITIALIZE DEVICE PARAMETERS. That command refuses zero sectors
    // per track and stores at least one head, so it cannot make this divisor zero.
    u64 cur_cyl = std::min<u64>(capacity_ / (u64(cur_heads_) * cur_spt_), 16383);
    w[idw::CUR_CYLINDERS] = static_cast<u16>(cur_cyl);
    w[idw::CUR_HEADS] = cur_heads_;
    w[idw::CUR_SECTORS] = cur_spt_;
    // Capacity reachable with the current geometry, rounded down to whole cylinders: 1,000,000
    // sectors at 16 by 63 give 992 * 1008 = 999,936.
    id.set_u32(idw::CUR_CAPACITY, static_cast<u32>(cur_cyl * cur_heads_ * cur_spt_));
    w[idw::MULTIPLE_SETTING] = static_cast<u16>(0x0100 | multiple_);
    id.set_u32(idw::LBA28_SECTORS, static_cast<u32>(std::min(capacity_, lba28_limit)));
    if (dma_) {
        // The low byte has one bit for each mode up to the maximum, the high byte one bit for the
        // selected mode. The UDMA word below is built alike: maximum 5 gives 0x003F, and with mode
        // 5 selected 0x203F.
        u16 mw = static_cast<u16>((1u << (mwdma_max_ + 1)) - 1);
        if (mwdma_sel_ >= 0) mw |= static_cast<u16>(0x100 << mwdma_sel_);
        w[idw::MWDMA] = mw;
        u16 u = static_cast<u16>((1u << (udma_max_ + 1)) - 1);
        if (udma_sel_ >= 0) u |= static_cast<u16>(0x100 << udma_sel_);
        w[idw::UDMA] = u;
    }
    w[idw::PIO_MODES] = static_cast<u16>(pio_max_ >= 4 ? 0x0003 : pio_max_ == 3 ? 0x0001 : 0);
    w[idw::MIN_MWDMA_CYCLE] = 120;
    w[idw::REC_MWDMA_CYCLE] = 120;
    w[idw::MIN_PIO_CYCLE] = 120;
    w[idw::MIN_PIO_IORDY_CYCLE] = 120;
    w[idw::MAJOR_VERSION] = 0x00FE;  // ATA-1 to ATA-7
    // SMART, power management, write cache, look-ahead, NOP.
    w[idw::SUPPORTED1] = 0x4069;
    u16 s2 = 0x4000 | 0x1000 | 0x0001;  // FLUSH CACHE, DOWNLOAD MICROCODE
    if (lba48_) s2 |= 0x2400;
    if (puis_) s2 |= 0x0060;
    w[idw::SUPPORTED2] = s2;
    w[idw::SUPPORTED3] = 0x4000;
    w[idw::ENABLED1] = static_cast<u16>(0x4008 | (smart_enabled_ ? 0x0001 : 0) | (write_cache_ ? 0x0020 : 0) |
                                        (look_ahead_ ? 0x0040 : 0));
    // Copies the supported features as enabled, without bit 14, which marks the supported word as
    // valid.
    w[idw::ENABLED2] = static_cast<u16>(s2 & ~0x4000);
    w[idw::ENABLED3] = 0x4000;
    // The result depends on the position on the channel, so the same drive identifies itself
    // differently as device 0 and device 1.
    w[idw::RESET_RESULT] = static_cast<u16>(position() == 0 ? 0x600B : 0x6B00);
    if (lba48_) id.set_u64(idw::LBA48_SECTORS, capacity_);
}

// Overrides go in before seal, so that the integrity word is computed over the words the host
// really receives. An override of the integrity word itself would be lost in seal, so it is saved
// first and put back afterwards; that lets a description present a deliberately wrong checksum.
identify_data ata_disk::identify() const {
    identify_data id;
    build_identify(id);
    for (auto& [w, v] : identify_overrides_) id.words[w] = v;
    u16 integrity = id.words[idw::INTEGRITY];
    id.seal();
    if (identify_overrides_.count(idw::INTEGRITY)) id.words[idw::INTEGRITY] = integrity;
    return id;
}

// --- media

std::vector<u8> ata_disk::sector(u64 lba) const {
    // The map holds just the sectors that were written; an absent one reads as zeros, so a large
    // capacity costs no memory.
    auto it = sectors_.find(lba);
    return it == sectors_.end() ? std::vector<u8>(SECTOR_BYTES, 0) : it->second;
}

// Replaces one sector from outside the command path. Shorter data is padded with zeros and longer
// data cut at the sector size. The sector becomes readable again, because its bad mark and stored
// check bytes go with the old content.
void ata_disk::set_sector(u64 lba, const std::vector<u8>& data) {
    std::vector<u8> s(SECTOR_BYTES, 0);
    std::copy_n(data.begin(), std::min<size_t>(data.size(), SECTOR_BYTES), s.begin());
    sectors_[lba] = std::move(s);
    long_ecc_.erase(lba);
    bad_.erase(lba);
}

// Makes the check bytes of READ LONG and WRITE LONG: each starts from 0xA5 plus its index, then
// the sector is folded in by XOR. With 4 bytes, sector byte 5 lands in check byte 1, and a zero
// sector gives A5 A6 A7 A8. The result only has to be repeatable, since unreadable compares
// against it.
std::vector<u8> ata_disk::ecc_of(const u8* s) const {
    std::vector<u8> e(long_extra_, 0);
    for (u32 i = 0; i < long_extra_; ++i) e[i] = static_cast<u8>(0xA5 + i);
    // With no extra bytes the modulo below would divide by zero; the result is then empty.
    if (long_extra_)
        for (u32 j = 0; j < SECTOR_BYTES; ++j) e[j % long_extra_] ^= s[j];
    return e;
}

// A sector fails for either of two reasons: it is listed as bad, or WRITE LONG left check bytes
// that do not match its data.
bool ata_disk::unreadable(u64 lba) const {
    if (bad_.count(lba)) return true;
    auto it = long_ecc_.find(lba);
    if (it == long_ecc_.end()) return false;
    std::vector<u8> s = sector(lba);
    return it->second != ecc_of(s.data());
}

// Collects sectors up to the first unreadable one. Reading 8 sectors from 100 with 103 bad returns
// 1536 bytes, ER_UNC and bad_at 103. On success error is 0 and bad_at is left as the caller set
// it.
std::vector<u8> ata_disk::read_range(u64 lba, u64 n, u8& error, u64& bad_at) const {
    std::vector<u8> out;
    out.reserve(n * SECTOR_BYTES);
    error = 0;
    for (u64 i = 0; i < n; ++i) {
        if (unreadable(lba + i)) {
            error = ER_UNC;
            bad_at = lba + i;
            break;
        }
        auto it = sectors_.find(lba + i);
        if (it == sectors_.end()) out.insert(out.end(), SECTOR_BYTES, 0);
        else out.insert(out.end(), it->second.begin(), it->second.end());
    }
    return out;
}

// Writes whole sectors; a tail shorter than a sector is dropped. Stored check bytes are cleared
// with the old data, or the new data would be compared with them and read as an error.
void ata_disk::store_range(u64 lba, const std::vector<u8>& data) {
    for (size_t off = 0; off + SECTOR_BYTES <= data.size(); off += SECTOR_BYTES) {
        u64 at = lba + off / SECTOR_BYTES;
        sectors_[at].assign(data.begin() + static_cast<std::ptrdiff_t>(off),
                            data.begin() + static_cast<std::ptrdiff_t>(off + SECTOR_BYTES));
        long_ecc_.erase(at);
        bad_.erase(at);  // rewriting a sector reallocates it
    }
}

// Decodes the task file into a first sector and a count, and checks the range. On false the
// command has already ended through fail, so the caller must return without ending it again.
bool ata_disk::address(bool ext, u64& lba, u64& n) {
    if (ext) {
        lba = u64(prev(REG_LBA_HIGH)) << 40 | u64(prev(REG_LBA_MID)) << 32 | u64(prev(REG_LBA_LOW)) << 24 |
              u64(reg(REG_LBA_HIGH)) << 16 | u64(reg(REG_LBA_MID)) << 8 | reg(REG_LBA_LOW);
        n = u64(prev(REG_COUNT)) << 8 | count();
        // A count of zero means the maximum: 65536 sectors here, 256 for the 28-bit commands.
        if (n == 0) n = 65536;
    } else {
        n = count() ? count() : 256;
        if (device_reg() & DEV_LBA) {
            lba = u64(device_reg() & 0x0F) << 24 | u64(reg(REG_LBA_HIGH)) << 16 | u64(reg(REG_LBA_MID)) << 8 |
                  reg(REG_LBA_LOW);
        } else {
            u64 cyl = u64(reg(REG_LBA_HIGH)) << 8 | reg(REG_LBA_MID);
            u64 head = device_reg() & 0x0F, sec = reg(REG_LBA_LOW);
            // Sectors count from 1, heads from 0, and both are checked against the current
            // geometry, not the default one.
            if (sec == 0 || sec > cur_spt_ || head >= cur_heads_) {
                fail(ER_IDNF);
                return false;
            }
            // With 16 heads and 63 sectors, cylinder 1, head 2, sector 3 is (1 * 16 + 2) * 63 + 3
            // - 1 = 1136.
            lba = (cyl * cur_heads_ + head) * cur_spt_ + sec - 1;
        }
    }
    // Recorded before the range check, so a refused command still shows the address it asked for.
    if (command_record* r = current_record()) r->lba = lba;
    // The first test guards the second: capacity_ - lba cannot wrap once lba is below capacity_,
    // and no sum is formed that could overflow.
    if (lba >= capacity_ || n > capacity_ - lba) {
        fail(ER_IDNF);
        return false;
    }
    return true;
}

// Puts the failing sector into the registers for the host. A 48-bit command also fills the
// previous bytes; a 28-bit one puts bits 24 to 27 into the device register. In CHS mode the low 24
// bits are written as an LBA and the device register stays unchanged.
void ata_disk::set_error_lba(u64 lba, bool ext) {
    set_reg(REG_LBA_LOW, static_cast<u8>(lba));
    set_reg(REG_LBA_MID, static_cast<u8>(lba >> 8));
    set_reg(REG_LBA_HIGH, static_cast<u8>(lba >> 16));
    if (ext) {
        set_prev(REG_LBA_LOW, static_cast<u8>(lba >> 24));
        set_prev(REG_LBA_MID, static_cast<u8>(lba >> 32));
        set_prev(REG_LBA_HIGH, static_cast<u8>(lba >> 40));
    } else if (device_reg() & DEV_LBA) {
        set_device_reg(static_cast<u8>((device_reg() & 0xF0) | ((lba >> 24) & 0x0F)));
    }
}

// Returns true when the command was put off, in which case the caller must return at once. The
// drive then stays busy for the spin-up time and runs the same code through execute again.
bool ata_disk::spin_up_first(u8 code) {
    if (!standby_) return false;
    // Cleared before the wait, so that the second pass through execute does not spin up again.
    standby_ = false;
    if (!timing_.spin_up_ns) return false;
    stay_busy(timing_.spin_up_ns, [this, code] { execute(code); });
    return true;
}

void ata_disk::read_pio(bool ext, u32 sectors_per_block) {
    u64 lba, n;
    if (!address(ext, lba, n)) return;
    u8 error;
    u64 bad_at = 0;
    std::vector<u8> data = read_range(lba, n, error, bad_at);
    // Set up before the data phase begins: the good sectors go out first, and the error that ends
    // the phase then finds its address in place.
    if (error) set_error_lba(bad_at, ext);
    start_pio_in(std::move(data), sectors_per_block * SECTOR_BYTES, error);
}

void ata_disk::write_pio(bool ext, u32 sectors_per_block) {
    u64 lba, n;
    if (!address(ext, lba, n)) return;
    // Even the largest transfer, 65536 sectors or 33,554,432 bytes, fits in 32 bits. The callback
    // runs later, so it captures lba by value.
    start_pio_out(static_cast<u32>(n * SECTOR_BYTES), sectors_per_block * SECTOR_BYTES,
                  [this, lba](std::vector<u8>& data) {
                      store_range(lba, data);
                      save_written("lba" + std::to_string(lba), data);
                      complete();
                  });
}

void ata_disk::read_dma(bool ext) {
    u64 lba, n;
    if (!address(ext, lba, n)) return;
    u8 error;
    u64 bad_at = 0;
    std::vector<u8> data = read_range(lba, n, error, bad_at);
    if (error) set_error_lba(bad_at, ext);
    start_dma_in(std::move(data), error);
}

void ata_disk::write_dma(bool ext) {
    u64 lba, n;
    if (!address(ext, lba, n)) return;
    start_dma_out(static_cast<u32>(n * SECTOR_BYTES), [this, lba](std::vector<u8>& data) {
        store_range(lba, data);
        save_written("lba" + std::to_string(lba), data);
        complete();
    });
}

void ata_disk::read_long() {
    // The long commands move exactly one sector; other counts are refused before the address is
    // looked at.
    if (count() != 1) return abort();
    u64 lba, n;
    if (!address(false, lba, n)) return;
    std::vector<u8> data = sector(lba);
    auto it = long_ecc_.find(lba);
    // Check bytes stored by a mismatched WRITE LONG come back as written, otherwise they are
    // computed. The sector is not tested with unreadable, so its content can be fetched even when
    // a normal read fails.
    std::vector<u8> ecc = it != long_ecc_.end() ? it->second : ecc_of(data.data());
    data.insert(data.end(), ecc.begin(), ecc.end());
    // Taken before the move: the order in which arguments are evaluated is unspecified, and the
    // vector could be empty by then. The block is rounded up to whole 16-bit words, so 516 stays
    // 516 and 519 becomes 520.
    u32 size = static_cast<u32>(data.size());
    start_pio_in(std::move(data), size + (size & 1));
}

void ata_disk::write_long() {
    if (count() != 1) return abort();
    u64 lba, n;
    if (!address(false, lba, n)) return;
    u32 size = SECTOR_BYTES + long_extra_;
    start_pio_out(size, size + (size & 1), [this, lba](std::vector<u8>& data) {
        std::vector<u8> s(data.begin(), data.begin() + SECTOR_BYTES);
        std::vector<u8> ecc(data.begin() + SECTOR_BYTES, data.begin() + SECTOR_BYTES + long_extra_);
        // The data is stored whether or not the check bytes match. Matching bytes make the sector
        // readable; others are kept, and unreadable then reports it until it is rewritten.
        sectors_[lba] = s;
        bad_.erase(lba);
        if (ecc == ecc_of(s.data())) long_ecc_.erase(lba);
        else long_ecc_[lba] = ecc;  // a sector the drive can no longer read
        save_written("long-lba" + std::to_string(lba), data);
        complete();
    });
}

void ata_disk::verify(bool ext) {
    u64 lba, n;
    if (!address(ext, lba, n)) return;
    // Stops at the first unreadable sector and reports its address; no data phase takes place.
    for (u64 i = 0; i < n; ++i)
        if (unreadable(lba + i)) {
            set_error_lba(lba + i, ext);
            return fail(ER_UNC);
        }
    complete();
}

void ata_disk::read_native_max(bool ext) {
    // The highest address, not the count. For 1,000,000 sectors it is 999,999 or 0x0F423F, giving
    // low 0x3F, mid 0x42 and high 0x0F.
    u64 max = capacity_ - 1;
    if (!ext) max = std::min(max, lba28_limit);
    set_reg(REG_LBA_LOW, static_cast<u8>(max));
    set_reg(REG_LBA_MID, static_cast<u8>(max >> 8));
    set_reg(REG_LBA_HIGH, static_cast<u8>(max >> 16));
    if (ext) {
        set_prev(REG_LBA_LOW, static_cast<u8>(max >> 24));
        set_prev(REG_LBA_MID, static_cast<u8>(max >> 32));
        set_prev(REG_LBA_HIGH, static_cast<u8>(max >> 40));
    } else {
        set_device_reg(static_cast<u8>((device_reg() & 0xF0) | ((max >> 24) & 0x0F)));
    }
    complete();
}

void ata_disk::initialize_parameters() {
    // Zero sectors per track would break the division in build_identify and leave address with no
    // valid sector number.
    if (count() == 0) return abort();
    cur_spt_ = count();
    // The device register holds the highest head number, so 15 means 16 heads.
    cur_heads_ = static_cast<u16>((device_reg() & 0x0F) + 1);
    complete();
}

// --- SET FEATURES and SET MULTIPLE MODE

void ata_disk::set_features() {
    switch (features()) {
    case SF_SET_TRANSFER_MODE: {
        u8 code = count();
        // The upper five bits of the code choose the family and the lower three the mode: 0x45 is
        // UDMA mode 5. Modes above the drive's maximum, and DMA modes on a drive without DMA, end
        // in abort.
        int n = code & 0x07;
        if (code == XFER_PIO_DEFAULT || code == XFER_PIO_DEFAULT_NO_IORDY) {
            pio_sel_ = 2;
        } else if ((code & 0xF8) == XFER_PIO && n <= pio_max_) {
            pio_sel_ = n;
        } else if ((code & 0xF8) == XFER_MWDMA && dma_ && n <= mwdma_max_) {
            mwdma_sel_ = n;
            // Selecting one DMA family deselects the other, so IDENTIFY marks a single DMA mode as
            // active.
            udma_sel_ = -1;
        } else if ((code & 0xF8) == XFER_UDMA && dma_ && n <= udma_max_) {
            udma_sel_ = n;
            mwdma_sel_ = -1;
        } else {
            return abort();
        }
        return complete();
    }
    case SF_SPIN_UP:
        if (!puis_) return abort();
        if (standby_) {
            standby_ = false;
            return stay_busy(timing_.spin_up_ns, [this] { complete(); });
        }
        return complete();
    case SF_ENABLE_WRITE_CACHE: write_cache_ = true; return complete();
    case SF_DISABLE_WRITE_CACHE: write_cache_ = false; return complete();
    case SF_ENABLE_READ_LOOK_AHEAD: look_ahead_ = true; return complete();
    case SF_DISABLE_READ_LOOK_AHEAD: look_ahead_ = false; return complete();
    case SF_ENABLE_REVERTING:
    case SF_DISABLE_REVERTING: return complete();
    default: return abort();
    }
}

void ata_disk::set_multiple() {
    u8 n = count();
    // A power of two shares no bit with the number below it: 16 & 15 is 0, while 12 & 11 is 8.
    bool power_of_two = n && !(n & (n - 1));
    // Zero is accepted and switches multiple mode off; READ and WRITE MULTIPLE then abort until a
    // new size is set.
    if (n != 0 && (!power_of_two || n > max_multiple_)) return abort();
    multiple_ = n;
    complete();
}

// --- SMART

std::vector<u8> ata_disk::smart_data() const {
    std::vector<u8> s(SECTOR_BYTES, 0);
    s[0] = 0x10;  // revision
    struct attribute {
        u8 id, flags, value, worst;
        u32 raw;
    };
    const attribute attrs[] = {{1, 0x0F, 100, 100, 0}, {5, 0x33, 100, 100, 0}, {9, 0x32, 99, 99, 1234},
                               {194, 0x22, 60, 45, 40}};
    size_t at = 2;
    for (const attribute& a : attrs) {
        s[at] = a.id;
        s[at + 1] = a.flags;
        // Attribute 5 drops to 1, below its limit of 36 in smart_thresholds, so the table agrees
        // with the exceeded state that RETURN STATUS reports.
        s[at + 3] = smart_exceeded_ && a.id == 5 ? 1 : a.value;
        s[at + 4] = a.worst;
        // Raw values are little-endian: 1234 is stored as D2 04 00 00.
        for (int i = 0; i < 4; ++i) s[at + 5 + i] = static_cast<u8>(a.raw >> (8 * i));
        at += 12;
    }
    s[362] = 0x82;  // off-line collection completed
    s[364] = 0x78;  // 120 s off-line time
    s[367] = 0x5B;
    s[368] = 0x03;  // saves data across power cycles, autosave
    s[370] = 0x01;  // error logging
    u8 sum = 0;
    for (int i = 0; i < 511; ++i) sum = static_cast<u8>(sum + s[i]);
    // Makes all 512 bytes add up to 0 modulo 256: a sum of 0x30 gives 0xD0.
    s[511] = static_cast<u8>(-sum);
    return s;
}

std::vector<u8> ata_disk::smart_thresholds() const {
    std::vector<u8> s(SECTOR_BYTES, 0);
    s[0] = 0x10;
    // The same ids, order and 12-byte spacing as the attributes in smart_data; a change to one
    // table needs the same change in the other.
    const u8 ids[] = {1, 5, 9, 194};
    const u8 limits[] = {6, 36, 0, 0};
    for (int i = 0; i < 4; ++i) {
        s[2 + 12 * i] = ids[i];
        s[3 + 12 * i] = limits[i];
    }
    u8 sum = 0;
    for (int i = 0; i < 511; ++i) sum = static_cast<u8>(sum + s[i]);
    s[511] = static_cast<u8>(-sum);
    return s;
}

void ata_disk::smart() {
    // The two key registers must match before any subcommand is looked at. With SMART disabled,
    // just SMART_ENABLE gets past the next check.
    if (reg(REG_LBA_MID) != SMART_KEY_MID || reg(REG_LBA_HIGH) != SMART_KEY_HIGH) return abort();
    u8 sub = features();
    if (!smart_enabled_ && sub != SMART_ENABLE) return abort();
    switch (sub) {
    case SMART_ENABLE: smart_enabled_ = true; return complete();
    case SMART_DISABLE: smart_enabled_ = false; return complete();
    case SMART_AUTOSAVE:
    case SMART_EXECUTE_OFFLINE: return complete();
    case SMART_RETURN_STATUS:
        // When no threshold is exceeded the registers are left alone, so the host reads back the
        // key it wrote; the exceeded pair replaces it otherwise.
        if (smart_exceeded_) {
            set_reg(REG_LBA_MID, SMART_EXCEEDED_MID);
            set_reg(REG_LBA_HIGH, SMART_EXCEEDED_HIGH);
        }
        return complete();
    case SMART_READ_DATA: return start_pio_in(smart_data(), SECTOR_BYTES);
    case SMART_READ_THRESHOLDS: return start_pio_in(smart_thresholds(), SECTOR_BYTES);
    case SMART_READ_LOG: {
        u32 n = count();
        if (n == 0) return abort();
        std::vector<u8> data(n * SECTOR_BYTES, 0);
        // Logs read as zeros apart from the version in the directory, log 0. Data from
        // SMART_WRITE_LOG is saved for inspection but not served here.
        if (reg(REG_LBA_LOW) == 0) data[0] = 0x01;  // log directory, version 1
        return start_pio_in(std::move(data), SECTOR_BYTES);
    }
    case SMART_WRITE_LOG: {
        u32 n = count();
        if (n == 0) return abort();
        return start_pio_out(n * SECTOR_BYTES, SECTOR_BYTES, [this](std::vector<u8>& data) {
            save_written("smart-log", data);
            complete();
        });
    }
    default:
        // On true the hook has taken the subcommand over, and ending the command is up to it.
        if (!smart_vendor(sub)) abort();
        return;
    }
}

// --- DOWNLOAD MICROCODE

download_outcome ata_disk::download_received(u8, const std::vector<u8>&) { return download_; }

void ata_disk::download_microcode() {
    u8 sub = features();
    // The block count is 16 bits wide, with its high byte in LBA low: 0x01 there and a count of
    // 0x00 make 256 blocks, or 131,072 bytes.
    u32 blocks = u32(reg(REG_LBA_LOW)) << 8 | count();
    if (!download_subcommand_ok(sub) || blocks == 0 || blocks > download_max_blocks_) return abort();
    start_pio_out(blocks * SECTOR_BYTES, SECTOR_BYTES, [this, sub, blocks](std::vector<u8>& image) {
        download_record r;
        r.subcommand = sub;
        r.blocks = blocks;
        r.received_ns = m_.clock().now();
        save_written("microcode", image);
        // The image is saved and shown to the hook while the buffer is still full; the move into
        // the record empties it, which is why its size is noted first.
        download_outcome o = download_received(sub, image);
        r.error = o.error;
        const std::size_t bytes = image.size();
        // The record keeps the data phase's own buffer: the image is held once.
        r.image = std::move(image);
        downloads_.push_back(std::move(r));
        m_.log_event({{"event", "ata_download"},
                      {"drive", name()},
                      {"subcommand", sub},
                      {"bytes", bytes},
                      {"error", o.error},
                      {"activation_ns", o.activation_ns}});
        // The new revision is taken before the activation wait; a download that ends in error
        // keeps the old one.
        if (!o.error && !o.firmware_after.empty()) firmware_ = o.firmware_after;
        u64 now = m_.clock().now();
        // A reset during activation must not make the drive ready early, so the hold covers the
        // same span as stay_busy and is lifted when that ends.
        hold_reset_until(now + o.activation_ns);
        if (o.lose_link) lose_link_at(now + o.lost_after_ns, o.lost_ns);
        u8 e = o.error;
        stay_busy(o.activation_ns, [this, e] {
            hold_reset_until(0);
            if (e) fail(e);
            else complete();
        });
    });
}

// --- dispatch

void ata_disk::execute(u8 code) {
    // Commands that use the media wait for a spin-up first. Others, such as IDENTIFY and SMART,
    // are answered in standby without waking the drive. This comes before the checks below, which
    // run when execute is entered again after the wait.
    switch (code) {
    case CMD_READ_SECTORS:
    case CMD_READ_SECTORS_NR:
    case CMD_READ_SECTORS_EXT:
    case CMD_READ_MULTIPLE:
    case CMD_READ_MULTIPLE_EXT:
    case CMD_WRITE_SECTORS:
    case CMD_WRITE_SECTORS_NR:
    case CMD_WRITE_SECTORS_EXT:
    case CMD_WRITE_MULTIPLE:
    case CMD_WRITE_MULTIPLE_EXT:
    case CMD_READ_LONG:
    case CMD_READ_LONG_NR:
    case CMD_WRITE_LONG:
    case CMD_WRITE_LONG_NR:
    case CMD_READ_DMA:
    case CMD_READ_DMA_NR:
    case CMD_READ_DMA_EXT:
    case CMD_WRITE_DMA:
    case CMD_WRITE_DMA_NR:
    case CMD_WRITE_DMA_EXT:
    case CMD_READ_VERIFY:
    case CMD_READ_VERIFY_NR:
    case CMD_READ_VERIFY_EXT:
    case CMD_SEEK:
        if (spin_up_first(code)) return;
        break;
    default: break;
    }
    bool ext = code == CMD_READ_SECTORS_EXT || code == CMD_WRITE_SECTORS_EXT || code == CMD_READ_MULTIPLE_EXT ||
               code == CMD_WRITE_MULTIPLE_EXT || code == CMD_READ_DMA_EXT || code == CMD_WRITE_DMA_EXT ||
               code == CMD_READ_VERIFY_EXT || code == CMD_READ_NATIVE_MAX_EXT || code == CMD_FLUSH_CACHE_EXT;
    if (ext && !lba48_) return abort();
    bool dma_cmd = code == CMD_READ_DMA || code == CMD_READ_DMA_NR || code == CMD_READ_DMA_EXT ||
                   code == CMD_WRITE_DMA || code == CMD_WRITE_DMA_NR || code == CMD_WRITE_DMA_EXT;
    if (dma_cmd && !dma_) return abort();
    switch (code) {
    case CMD_IDENTIFY_DEVICE: return start_pio_in(identify().bytes(), SECTOR_BYTES);
    case CMD_READ_SECTORS:
    case CMD_READ_SECTORS_NR:
    case CMD_READ_SECTORS_EXT: return read_pio(ext, 1);
    case CMD_READ_MULTIPLE:
    case CMD_READ_MULTIPLE_EXT:
        // With multiple mode off there is no block size to transfer with.
        if (!multiple_) return abort();
        return read_pio(ext, multiple_);
    case CMD_WRITE_SECTORS:
    case CMD_WRITE_SECTORS_NR:
    case CMD_WRITE_SECTORS_EXT: return write_pio(ext, 1);
    case CMD_WRITE_MULTIPLE:
    case CMD_WRITE_MULTIPLE_EXT:
        if (!multiple_) return abort();
        return write_pio(ext, multiple_);
    case CMD_READ_LONG:
    case CMD_READ_LONG_NR: return read_long();
    case CMD_WRITE_LONG:
    case CMD_WRITE_LONG_NR: return write_long();
    case CMD_READ_DMA:
    case CMD_READ_DMA_NR:
    case CMD_READ_DMA_EXT: return read_dma(ext);
    case CMD_WRITE_DMA:
    case CMD_WRITE_DMA_NR:
    case CMD_WRITE_DMA_EXT: return write_dma(ext);
    case CMD_READ_VERIFY:
    case CMD_READ_VERIFY_NR:
    case CMD_READ_VERIFY_EXT: return verify(ext);
    case CMD_SEEK: {
        u64 lba, n;
        // A seek just checks that its address exists; nothing moves.
        if (!address(false, lba, n)) return;
        return complete();
    }
    case CMD_READ_NATIVE_MAX:
    case CMD_READ_NATIVE_MAX_EXT: return read_native_max(ext);
    case CMD_INITIALIZE_DEVICE_PARAMETERS: return initialize_parameters();
    case CMD_SET_FEATURES: return set_features();
    case CMD_SET_MULTIPLE_MODE: return set_multiple();
    case CMD_SMART: return smart();
    case CMD_DOWNLOAD_MICROCODE: return download_microcode();
    case CMD_STANDBY_IMMEDIATE:
    case 0x94:  // the older opcodes of the power commands
    case CMD_STANDBY:
    case 0x96:
        // Ends at once; the cost comes with the next command that needs the media, through
        // spin_up_first, or with an idle command.
        standby_ = true;
        return complete();
    case CMD_IDLE_IMMEDIATE:
    case 0x95:
    case CMD_IDLE:
    case 0x97:
        if (standby_) {
            standby_ = false;
            return stay_busy(timing_.spin_up_ns, [this] { complete(); });
        }
        return complete();
    case CMD_CHECK_POWER_MODE:
    case 0x98:
        // Reports the state without changing it, so polling does not spin the drive up.
        set_reg(REG_COUNT, standby_ ? 0x00 : 0xFF);
        return complete();
    case CMD_FLUSH_CACHE:
    case CMD_FLUSH_CACHE_EXT: return complete();
    case CMD_NOP:                     // NOP always ends aborted
    case CMD_DEVICE_RESET:            // packet devices only
    case CMD_PACKET:
    case CMD_IDENTIFY_PACKET_DEVICE: return abort();
    default: return unknown_command(code);
    }
}

}  // namespace sim
