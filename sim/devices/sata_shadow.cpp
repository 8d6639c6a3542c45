/*
 * Gives a host the task-file view of a drive that is reached only by FISes. Register writes are
 * collected and go out as one FIS with the command; FISes from the device come in through receive,
 * which loads the registers, fills the PIO queue or feeds the DMA engine. DMA data or a DMA
 * Activate may arrive before the host starts the engine, so both are kept until start_dma picks
 * them up. Interrupt changes go through changed, which calls the owner only when the line's level
 * differs.
 */
#include "sim/devices/sata_shadow.h"

#include <algorithm>

#include "sim/devices/ata_registers.h"
#include "sim/devices/sata_devices.h"
#include "sim/machine.h"

namespace sim {

using nlohmann::json;
using namespace sata;

namespace {
constexpr u32 prd_region_max = 0x10000;  // a count of 0 is 64 KiB
constexpr u32 prd_end_of_table = 0x80000000u;

u32 get32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }
}  // namespace

sata_shadow_port::sata_shadow_port(machine& m, const std::string& name, const json& d, u8 empty_status)
    : m_(m), name_(name), link_(m, name, d.is_object() && d.contains("link") ? d.at("link") : json()),
      empty_status_(empty_status) {
    // Both ends are attached before power_on, which may call the device's link_up at once.
    link_.set_host(this);
    if (d.is_object() && d.contains("drive") && !d.at("drive").is_null()) {
        device_ = make_sata_device(m_, name, d.at("drive"), link_);
        link_.set_device(device_.get());
    }
    link_.power_on();
}

// The link is a member and may outlive the device during destruction, so both ends are detached
// first.
sata_shadow_port::~sata_shadow_port() {
    link_.set_device(nullptr);
    link_.set_host(nullptr);
}

// --- registers

u8 sata_shadow_port::read_register(int reg) {
    if (!present()) return empty_status_;
    // HOB selects the value written before the latest one; error, device and status have only one.
    const int hob = (control_ & ata::CTL_HOB) ? 1 : 0;
    switch (reg) {
    case ata::REG_ERROR: return error_;
    case ata::REG_COUNT: return count_[hob];
    case ata::REG_LBA_LOW: return lba_low_[hob];
    case ata::REG_LBA_MID: return lba_mid_[hob];
    case ata::REG_LBA_HIGH: return lba_high_[hob];
    case ata::REG_DEVICE: return device_reg_;
    case ata::REG_STATUS:
        // Reading the status acknowledges the interrupt; alternate_status returns the same value
        // without doing so.
        set_interrupt(false);
        return status_;
    default: return empty_status_;
    }
}

u8 sata_shadow_port::alternate_status() const { return present() ? status_ : empty_status_; }

void sata_shadow_port::write_register(int reg, u8 value) {
    // Any task-file write drops HOB, so the next reads give the latest values.
    control_ &= static_cast<u8>(~ata::CTL_HOB);
    // Keeps the last two writes: 0x01 and then 0x80 to the count leave 0x80 in [0] and 0x01 in
    // [1], which a 48-bit command reads as 0x0180, 384 sectors.
    auto shift_in = [value](u8 (&r)[2]) {
        r[1] = r[0];
        r[0] = value;
    };
    switch (reg) {
    case ata::REG_FEATURES: shift_in(features_); break;
    case ata::REG_COUNT: shift_in(count_); break;
    case ata::REG_LBA_LOW: shift_in(lba_low_); break;
    case ata::REG_LBA_MID: shift_in(lba_mid_); break;
    case ata::REG_LBA_HIGH: shift_in(lba_high_); break;
    case ata::REG_DEVICE: device_reg_ = value; break;
    case ata::REG_COMMAND:
        if (!present()) return;
        // BSY and the cleared buffers come before the send, because the device's answer may arrive
        // inside send_command and must not be overwritten.
        status_ = ata::SR_BSY;
        in_words_.clear();
        out_bytes_.clear();
        out_expected_ = 0;
        awaiting_pio_data_ = false;
        set_interrupt(false);
        send_command(value);
        break;
    default: break;
    }
}

void sata_shadow_port::send_command(u8 command) {
    reg_h2d h{};
    h.type = FIS_REG_H2D;
    h.flags = FIS_H2D_C;
    // Both the latest and the earlier values always go along; the command decides whether the
    // device uses the earlier ones.
    h.features = features_[0];
    h.features_exp = features_[1];
    h.count = count_[0];
    h.count_exp = count_[1];
    h.lba_low = lba_low_[0];
    h.lba_low_exp = lba_low_[1];
    h.lba_mid = lba_mid_[0];
    h.lba_mid_exp = lba_mid_[1];
    h.lba_high = lba_high_[0];
    h.lba_high_exp = lba_high_[1];
    h.device = device_reg_;
    h.control = control_;
    h.command = command;
    link_.to_device(to_fis(h));
}

void sata_shadow_port::write_device_control(u8 value) {
    const u8 old = control_;
    control_ = value;
    // Only a change of SRST, in either direction, sends a FIS. Other bits stay in the port, and
    // changed() below applies a new nIEN to the interrupt line.
    if (present() && ((old ^ value) & ata::CTL_SRST)) {
        if (value & ata::CTL_SRST) {
            status_ = ata::SR_BSY;
            in_words_.clear();
            out_bytes_.clear();
            out_expected_ = 0;
            awaiting_pio_data_ = false;
        }
        send_control();
    }
    changed();
}

void sata_shadow_port::send_control() {
    // The flags stay 0, so the C bit is clear and the device takes this as a control write, not a
    // command.
    reg_h2d h{};
    h.type = FIS_REG_H2D;
    h.control = control_;
    h.device = device_reg_;
    link_.to_device(to_fis(h));
}

u16 sata_shadow_port::read_data() {
    if (!present()) return static_cast<u16>(empty_status_ | empty_status_ << 8);
    // Reading with no data queued returns all ones and leaves the status alone.
    if (in_words_.empty()) return 0xFFFF;
    u16 w = in_words_.front();
    in_words_.pop_front();
    // The last word ends the block: only now does the status become the ending status that came
    // with the PIO Setup.
    if (in_words_.empty()) {
        status_ = in_end_status_;
        m_.touch();
    }
    return w;
}

void sata_shadow_port::write_data(u16 value) {
    // Without a PIO Setup asking for data, writes are dropped.
    if (!present() || out_expected_ == 0) return;
    out_bytes_.push_back(static_cast<u8>(value));
    out_bytes_.push_back(static_cast<u8>(value >> 8));
    // With 512 bytes expected, the 256th word completes the block and a 516-byte FIS goes out, 4
    // bytes of it header.
    if (out_bytes_.size() < out_expected_) return;
    fis data(4 + out_bytes_.size());
    data[0] = FIS_DATA;
    std::copy(out_bytes_.begin(), out_bytes_.end(), data.begin() + 4);
    // The state is settled before sending, since the device may ask for the next block from within
    // to_device.
    out_bytes_.clear();
    out_expected_ = 0;
    status_ = out_end_status_;
    m_.touch();
    link_.to_device(data);
}

// --- the interrupt

bool sata_shadow_port::intrq() const { return interrupt_ && !(control_ & ata::CTL_NIEN); }

void sata_shadow_port::set_interrupt(bool on) {
    if (interrupt_ == on) return;
    interrupt_ = on;
    changed();
}

void sata_shadow_port::changed() {
    m_.touch();
    const bool now = intrq();
    // Compares with the level last reported, so a change hidden by nIEN calls nobody.
    if (now == intrq_seen_) return;
    intrq_seen_ = now;
    if (on_intrq) on_intrq();
}

// --- FISes from the device

void sata_shadow_port::load_d2h(const fis& f) {
    const reg_d2h d = from_fis<reg_d2h>(f);
    status_ = d.status;
    error_ = d.error;
    count_[0] = d.count;
    count_[1] = d.count_exp;
    lba_low_[0] = d.lba_low;
    lba_low_[1] = d.lba_low_exp;
    lba_mid_[0] = d.lba_mid;
    lba_mid_[1] = d.lba_mid_exp;
    lba_high_[0] = d.lba_high;
    lba_high_[1] = d.lba_high_exp;
    device_reg_ = d.device;
}

void sata_shadow_port::receive(const fis& f) {
    if (f.empty()) return;
    m_.touch();
    switch (f[0]) {
    case FIS_REG_D2H: {
        load_d2h(f);
        // A status without BSY ends a running DMA. If bytes still wait, the end is only noted and
        // drain_pending finishes the engine. This comes before the interrupt, so a handler sees
        // the engine's final state.
        if (!(status_ & ata::SR_BSY) && engine_.active) {
            if (pending_in_.empty()) engine_done();
            else ended_ = true;
        }
        if (f[1] & FIS_I) set_interrupt(true);
        return;
    }
    case FIS_PIO_SETUP: {
        const pio_setup p = from_fis<pio_setup>(f);
        status_ = p.status;
        error_ = p.error;
        count_[0] = p.count;
        lba_low_[0] = p.lba_low;
        lba_mid_[0] = p.lba_mid;
        lba_high_[0] = p.lba_high;
        device_reg_ = p.device;
        if (p.flags & FIS_PIO_D) {
            // For data-in the Data FIS is still to come; for data-out the host may write at once,
            // up to transfer_count bytes.
            awaiting_pio_data_ = true;
            in_end_status_ = p.e_status;
        } else {
            out_expected_ = p.transfer_count;
            out_end_status_ = p.e_status;
            out_bytes_.clear();
        }
        if (p.flags & FIS_I) set_interrupt(true);
        return;
    }
    case FIS_DATA: {
        const u8* data = f.data() + 4;
        const u32 n = static_cast<u32>(f.size() - 4);
        // A Data FIS carries PIO data only if a PIO Setup announced it; otherwise it belongs to
        // DMA.
        if (awaiting_pio_data_) {
            awaiting_pio_data_ = false;
            // The low byte comes first: 0x34, 0x12 gives the word 0x1234. An odd last byte is left
            // out.
            for (u32 i = 0; i + 1 < n; i += 2) in_words_.push_back(static_cast<u16>(data[i] | data[i + 1] << 8));
            // With no words queued no read would ever end the block, so the ending status is set
            // here.
            if (in_words_.empty()) status_ = in_end_status_;
            return;
        }
        dma_in(data, n);
        return;
    }
    case FIS_DMA_ACTIVATE:
        // Kept as a flag because the engine may not be running yet; start_dma calls dma_out again.
        activate_pending_ = true;
        dma_out();
        return;
    case FIS_SET_DEVICE_BITS:
        if (f.size() > 1 && (f[1] & FIS_I)) set_interrupt(true);
        return;
    default: return;
    }
}

void sata_shadow_port::receive_error(u32) {
    // The damaged FIS is not delivered, so the port makes up a failed ending itself.
    status_ = ata::SR_DRDY | ata::SR_ERR;
    error_ = 0x84;  // interface CRC error, aborted
    set_interrupt(true);
}

void sata_shadow_port::link_changed() {
    if (!present()) return;
    // The port stays busy until a FIS from the device brings a new status.
    if (!link_.established()) status_ = ata::SR_BSY;
    m_.touch();
}

// --- DMA

void sata_shadow_port::start_dma(u32 prd_table, bool to_memory) {
    // A start while the engine runs is ignored, so the position in the current table is kept.
    if (engine_.active) return;
    engine_ = engine_state();
    engine_.active = true;
    engine_.to_memory = to_memory;
    engine_.entry = prd_table & ~3u;
    table_ = engine_.entry;
    m_.log_event({{"event", "prd_start"}, {"port", name_}, {"prd", table_}, {"to_memory", to_memory}});
    if (failing_) {
        engine_.error = true;
        engine_.active = false;
        m_.log_event({{"event", "prd_error"}, {"port", name_}, {"reason", failing_}});
        m_.touch();
        return;
    }
    // Serves whatever came before the start; each call checks the direction, so at most one of
    // them moves data.
    drain_pending();
    dma_out();
    m_.touch();
}

void sata_shadow_port::stop_dma() {
    if (!engine_.active) return;
    engine_.active = false;
    m_.log_event({{"event", "prd_stop"}, {"port", name_}, {"bytes", engine_.bytes}});
    m_.touch();
}

// Takes effect at the next start_dma, which then ends at once with an error; a transfer already
// running goes on.
void sata_shadow_port::fail_dma(const char* why) { failing_ = why; }

void sata_shadow_port::engine_done() {
    engine_.active = false;
    ended_ = false;
    m_.log_event({{"event", "prd_done"}, {"port", name_}, {"bytes", engine_.bytes}, {"error", engine_.error}});
    m_.touch();
}

// Copies through the table and keeps its place between calls. With regions of 512 and 1024 bytes,
// a call for 1024 fills the first and half of the second, leaving offset at 512 for the next call.
// A result below length means the table ended.
u32 sata_shadow_port::walk(u8* data, u32 length, bool to_memory) {
    u32 done = 0;
    while (done < length && !engine_.table_done) {
        u8 raw[8];
        m_.memory().read(engine_.entry, raw, 8);
        const u32 address = get32(raw) & ~1u;
        const u32 flags = get32(raw + 4);
        const u32 size = (flags & 0xFFFF) ? (flags & 0xFFFF) : prd_region_max;
        const u32 n = std::min(size - engine_.offset, length - done);
        if (to_memory) m_.memory().write(address + engine_.offset, data + done, n);
        else m_.memory().read(address + engine_.offset, data + done, n);
        engine_.offset += n;
        done += n;
        // The entry moves on only once its region is full, and the end mark counts only then.
        if (engine_.offset == size) {
            engine_.offset = 0;
            engine_.entry += 8;
            if (flags & prd_end_of_table) engine_.table_done = true;
        }
    }
    engine_.bytes += done;
    return done;
}

void sata_shadow_port::dma_in(const u8* data, u32 length) {
    // Queued first, because the data may come before the host has started the engine.
    pending_in_.insert(pending_in_.end(), data, data + length);
    drain_pending();
}

void sata_shadow_port::drain_pending() {
    if (!engine_.active || !engine_.to_memory || pending_in_.empty()) return;
    const u32 moved = walk(pending_in_.data(), static_cast<u32>(pending_in_.size()), true);
    m_.log_event({{"event", "prd_transfer"}, {"port", name_}, {"to_memory", true}, {"bytes", moved}});
    pending_in_.erase(pending_in_.begin(), pending_in_.begin() + moved);
    if (!pending_in_.empty()) {
        // The table ended before the data did.
        engine_.error = true;
        pending_in_.clear();
        engine_done();
        return;
    }
    if (ended_) engine_done();
}

void sata_shadow_port::dma_out() {
    // Needs both the device's Activate and a running engine that reads memory, in whichever order
    // they come.
    if (!activate_pending_ || !engine_.active || engine_.to_memory) return;
    // Used up before the send, since the device may answer with its next Activate from within
    // to_device.
    activate_pending_ = false;
    fis data(4 + DATA_FIS_MAX);
    data[0] = FIS_DATA;
    // Each Activate allows one Data FIS, which is shorter than the maximum when the table ends
    // early. A table already used up gives 0 bytes, an error and no FIS.
    const u32 n = walk(data.data() + 4, DATA_FIS_MAX, false);
    data.resize(4 + n);
    m_.log_event({{"event", "prd_transfer"}, {"port", name_}, {"to_memory", false}, {"bytes", n}});
    if (n == 0) {
        engine_.error = true;
        engine_done();
        return;
    }
    link_.to_device(data);
}

// Clears the engine and the data buffers but leaves the link and the task-file registers as they
// are.
void sata_shadow_port::port_reset() {
    engine_ = engine_state();
    pending_in_.clear();
    activate_pending_ = false;
    ended_ = false;
    in_words_.clear();
    out_bytes_.clear();
    out_expected_ = 0;
    awaiting_pio_data_ = false;
    m_.log_event({{"event", "port_reset"}, {"port", name_}});
    set_interrupt(false);
}

// --- the register log

void mmio_log::flush() {
    // A run of equal reads becomes one event, three polls of the same value giving "repeat" 3. The
    // last run is held back until another access or a call of flush.
    if (!last_count_) return;
    json e = {{"event", event_}, {"dir", "r"}, {"offset", last_offset_}, {"width", last_width_},
              {"value", last_value_}};
    if (last_count_ > 1) e["repeat"] = last_count_;
    last_count_ = 0;
    last_offset_ = ~0u;
    m_.log_event(std::move(e));
}

void mmio_log::read(u32 offset, int width, u32 value) {
    if (last_count_ && offset == last_offset_ && value == last_value_ && width == last_width_) {
        ++last_count_;
        return;
    }
    flush();
    last_offset_ = offset;
    last_value_ = value;
    last_width_ = width;
    last_count_ = 1;
}

void mmio_log::write(u32 offset, int width, u32 value) {
    // Pending reads are written out first, so the log keeps the order of the accesses.
    flush();
    m_.log_event({{"event", event_}, {"dir", "w"}, {"offset", offset}, {"width", width}, {"value", value}});
}

}  // namespace sim
