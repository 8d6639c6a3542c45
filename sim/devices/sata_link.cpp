/*
 * Models the link as one DET state moved by SControl writes, resets, faults and timed events on
 * the machine's clock. At most one event is pending, and each new action cancels it first, so a
 * late link-up cannot undo a newer reset. FISes cross at once, by a direct call into the other
 * end, and only while DET says established; otherwise they are logged as dropped. Faults are
 * checked as a command FIS crosses to the device.
 */
#include "sim/devices/sata_link.h"

#include "sim/description.h"
#include "sim/machine.h"

namespace sim {

using nlohmann::json;
using namespace sata;

namespace {

// COMRESET released -> the device's COMINIT: presence detected.
constexpr u64 detect_ns = 20 * ns_per_us;

const char* fis_name(u8 type) {
    switch (type) {
    case FIS_REG_H2D: return "reg_h2d";
    case FIS_REG_D2H: return "reg_d2h";
    case FIS_DMA_ACTIVATE: return "dma_activate";
    case FIS_DATA: return "data";
    case FIS_PIO_SETUP: return "pio_setup";
    case FIS_SET_DEVICE_BITS: return "set_device_bits";
    default: return "other";
    }
}

// Device control FISes lack the C bit, so they never trigger a fault. The size check covers the
// command byte that to_device reads afterwards.
bool is_command(const fis& f) { return f.size() >= 3 && f[0] == FIS_REG_H2D && (f[1] & FIS_H2D_C); }

}  // namespace

sata_link::sata_link(machine& m, std::string name, const json& d) : m_(m), name_(std::move(name)) {
    if (d.is_null()) return;
    if (d.contains("up_ms")) up_ns_ = u64(json_number(d.at("up_ms"))) * ns_per_ms;
    if (d.contains("gen")) {
        gen_ = json_number(d.at("gen"));
        if (gen_ < 1 || gen_ > 3) throw stop("a link's \"gen\" is 1, 2 or 3");
    }
    never_up_ = d.value("no_link", false);
    if (d.contains("faults"))
        for (const json& f : d.at("faults")) {
            link_fault lf;
            std::string kind = f.value("kind", std::string("lost"));
            if (kind == "lost") lf.kind = link_fault_kind::lost;
            else if (kind == "interface_error") lf.kind = link_fault_kind::interface_error;
            else throw stop("unknown link fault kind \"" + kind + "\"");
            // Cut to a byte because it is compared with the FIS's command byte; without the key,
            // -1 matches any command.
            if (f.contains("command")) lf.command = static_cast<int>(json_number(f.at("command")) & 0xFF);
            if (f.contains("lost_ms")) lf.lost_ns = u64(json_number(f.at("lost_ms"))) * ns_per_ms;
            lf.when.skip = f.value("skip", 0);
            lf.when.count = f.value("count", 1);
            faults_.push_back(lf);
        }
}

sata_link::~sata_link() { cancel(); }

// The scheduled callbacks zero event_ as they start, so an event that has already run is not
// cancelled here.
void sata_link::cancel() {
    if (event_) m_.clock().cancel(event_);
    event_ = 0;
}

void sata_link::power_on() {
    cancel();
    // DET is set directly, not through set_det, so power-on leaves no SError bit and does not call
    // the host. The device gets link_up without a COMRESET before it.
    if (!device_) det_ = DET_NONE;
    else det_ = never_up_ ? DET_PRESENT : DET_ESTABLISHED;
    if (det_ == DET_ESTABLISHED) device_->link_up();
}

u32 sata_link::sstatus() const {
    // Speed and power state read as 0 until the link is established; then generation 2 in the
    // active state reads 0x123.
    if (det_ != DET_ESTABLISHED) return det_;
    return det_ | gen_ << SSTATUS_SPD_SHIFT | IPM_ACTIVE << SSTATUS_IPM_SHIFT;
}

void sata_link::set_det(u32 det) {
    if (det == det_) return;
    bool was_up = det_ == DET_ESTABLISHED;
    det_ = det;
    // N is set only when the established state is entered or left, so going from no device to
    // presence detected leaves it alone. The host is told last and can already read the new
    // registers.
    if (was_up != (det == DET_ESTABLISHED)) serror_ |= SERR_DIAG_N;
    m_.log_event({{"event", "sata_link"}, {"link", name_}, {"det", det}});
    m_.touch();
    if (host_) host_->link_changed();
}

// Acts on changes of DET: writing 1 and then 0 resets the device and starts the link-up, while
// writing 0 over 0 does nothing.
void sata_link::write_scontrol(u32 value) {
    u32 old_det = scontrol_ & SCONTROL_DET_MASK;
    scontrol_ = value;
    u32 det = value & SCONTROL_DET_MASK;
    if (det == SCONTROL_DET_COMRESET) {
        if (old_det == SCONTROL_DET_COMRESET) return;
        // COMRESET is sent for as long as DET stays 1.
        cancel();
        // A damaged FIS still owed from before the reset must not hit the first FIS after it.
        error_armed_ = false;
        m_.log_event({{"event", "sata_comreset"}, {"link", name_}});
        set_det(DET_NONE);
        if (device_) device_->comreset();
    } else if (det == SCONTROL_DET_OFFLINE) {
        cancel();
        set_det(DET_OFFLINE);
    } else if (det == 0) {
        if (old_det == SCONTROL_DET_COMRESET) bring_up();
        else if (old_det == SCONTROL_DET_OFFLINE) set_det(DET_NONE);
    }
}

void sata_link::comreset_pulse() {
    cancel();
    error_armed_ = false;
    m_.log_event({{"event", "sata_comreset"}, {"link", name_}, {"by", "host adapter"}});
    set_det(DET_NONE);
    if (device_) device_->comreset();
    bring_up();
}

// The device is not told, so it sees no reset until the host sends one.
void sata_link::hold_off() {
    cancel();
    error_armed_ = false;
    set_det(DET_NONE);
}

// Runs in two steps: with the default 5 ms, presence shows after 20 us and the link is established
// 4.98 ms later. An up time below 20 us makes the second wait 0. Without a device DET stays as it
// is, and a link that never comes up stops at presence.
void sata_link::bring_up() {
    cancel();
    if (!device_) return;
    event_ = m_.clock().schedule_in(detect_ns, [this] {
        event_ = 0;
        set_det(DET_PRESENT);
        if (never_up_) return;
        u64 rest = up_ns_ > detect_ns ? up_ns_ - detect_ns : 0;
        event_ = m_.clock().schedule_in(rest, [this] {
            event_ = 0;
            serror_ |= SERR_DIAG_X;
            set_det(DET_ESTABLISHED);
            if (device_) device_->link_up();
        });
    });
}

// Unlike a reset this does not touch the device, and the link returns straight to established
// without setting X. With length 0 it stays down until the host resets it.
void sata_link::lose(u64 length) {
    cancel();
    error_armed_ = false;
    set_det(DET_NONE);
    if (length == 0) return;
    event_ = m_.clock().schedule_in(length, [this] {
        event_ = 0;
        set_det(DET_ESTABLISHED);
        if (device_) device_->link_up();
    });
}

void sata_link::log_fis(const char* direction, const fis& f, bool delivered) {
    json e = {{"event", "sata_fis"}, {"link", name_}, {"dir", direction}, {"type", fis_name(f.empty() ? 0 : f[0])},
              {"bytes", f.size()}};
    if (f.size() >= 4 && f[0] == FIS_REG_H2D) {
        if (f[1] & FIS_H2D_C) e["command"] = f[2];
        else e["control"] = f[15];
    } else if (f.size() >= 4 && (f[0] == FIS_REG_D2H || f[0] == FIS_PIO_SETUP)) {
        e["status"] = f[2];
        e["error"] = f[3];
        e["i"] = (f[1] & FIS_I) != 0;
    }
    if (!delivered) e["dropped"] = true;
    m_.log_event(std::move(e));
}

void sata_link::to_device(const fis& f) {
    if (det_ != DET_ESTABLISHED || !device_) {
        log_fis("h2d", f, false);
        return;
    }
    if (is_command(f)) {
        for (link_fault& lf : faults_) {
            // The command is compared first, so trip() is asked only for faults that match.
            if (lf.command >= 0 && lf.command != f[2]) continue;
            if (!lf.when.trip()) continue;
            if (lf.kind == link_fault_kind::lost) {
                log_fis("h2d", f, false);
                // The device never sees the command and the host gets no error, only the change of
                // link state.
                lose(lf.lost_ns);
                return;
            }
            // Armed before the delivery, since the device may answer from within receive.
            error_armed_ = true;
            break;
        }
    }
    log_fis("h2d", f, true);
    device_->receive(f);
}

void sata_link::to_host(const fis& f) {
    if (det_ != DET_ESTABLISHED || !host_) {
        log_fis("d2h", f, false);
        return;
    }
    if (error_armed_) {
        // The FIS fails its CRC at the host: it is not taken.
        error_armed_ = false;
        log_fis("d2h", f, false);
        u32 bits = SERR_ERR_T | SERR_DIAG_C;
        serror_ |= bits;
        m_.log_event({{"event", "sata_interface_error"}, {"link", name_}, {"serror", bits}});
        host_->receive_error(bits);
        return;
    }
    log_fis("d2h", f, true);
    host_->receive(f);
}

}  // namespace sim
