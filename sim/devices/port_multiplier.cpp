/*
 * Routes FISes between one host link and several device links, and answers register commands
 * addressed to the control port itself. receive() picks the target by port number, and
 * from_device() carries the replies back up. control() decodes a command, runs it through
 * read_register() or write_register() and leaves the reply to answer(). Replies and signatures are
 * sent by a clock event whose handle is event_; there is at most one, so scheduling a new one
 * replaces whatever was pending. in_reset_ spans the two halves of a software reset.
 */
#include "sim/devices/port_multiplier.h"

#include "sim/description.h"
#include "sim/devices/sata_devices.h"
#include "sim/machine.h"

namespace sim {

using nlohmann::json;
using namespace sata;

namespace {

// The control port's answer leaves a little after the command or reset.
constexpr u64 answer_ns = 4 * ns_per_us;
// STATUS_ERROR is STATUS_READY with bit 0, the ATA error bit, added.
constexpr u8 STATUS_READY = 0x50, STATUS_ERROR = 0x51, ERROR_ABRT = 0x04, DIAGNOSTIC_PASSED = 0x01;
// The general and port registers a multiplier decodes; others abort.
constexpr u32 GSCR_COUNT = 256, PSCR_COUNT = 16;

u32 number_or(const json& d, const char* key, u32 fallback) {
    return d.contains(key) ? json_number(d.at(key)) : fallback;
}

}  // namespace

// The port acts as host on its own link. A port without a drive, or with a null one, still has a
// link, so its registers can be read.
port_multiplier::device_port::device_port(port_multiplier& owner, int n, const json& d)
    : pm(owner), index(n), link(owner.m_, owner.name_ + " pm " + std::to_string(n), d.contains("link") ? d.at("link") : json()) {
    link.set_host(this);
    if (d.contains("drive") && !d.at("drive").is_null()) {
        device = make_sata_device(pm.m_, link.name(), d.at("drive"), link);
        link.set_device(device.get());
    }
}

port_multiplier::device_port::~device_port() {
    // The link lets go of the device before the members are destroyed; device is declared after
    // link and therefore goes first.
    link.set_device(nullptr);
    link.set_host(nullptr);
}

port_multiplier::port_multiplier(machine& m, std::string name, const json& d, sata_link& host)
    : m_(m), name_(std::move(name)), host_(host) {
    product_ = number_or(d, "gscr0", 0);
    // Kept to one byte because read_register() shifts it into bits 8-15.
    revision_ = number_or(d, "revision", 0) & 0xFF;
    const json ports = d.contains("ports") ? d.at("ports") : json::array();
    if (!ports.is_array() || ports.size() > pm::MAX_DEVICE_PORTS)
        throw stop("a port multiplier's \"ports\" is an array of at most 15 ports");
    // A null entry still makes a port, so it counts in GSCR[2] and keeps the numbering of the
    // ports after it.
    for (size_t p = 0; p < ports.size(); ++p)
        ports_.push_back(std::make_unique<device_port>(*this, static_cast<int>(p), ports[p].is_null() ? json::object() : ports[p]));
    if (d.contains("faults"))
        for (const json& f : d.at("faults")) {
            std::string kind = f.value("kind", std::string("busy"));
            if (kind != "busy") throw stop("unknown port multiplier fault kind \"" + kind + "\"");
            pm_fault pf;
            // Masked to a byte, so a described command cannot become -1, which stands for both
            // commands.
            if (f.contains("command")) pf.command = static_cast<int>(json_number(f.at("command")) & 0xFF);
            pf.when.skip = f.value("skip", 0);
            pf.when.count = f.value("count", 1);
            faults_.push_back(pf);
        }
    // Links are powered once the ports and faults are all in place.
    for (auto& p : ports_) p->link.power_on();
}

port_multiplier::~port_multiplier() {
    // A pending event captures this and must not outlive it. The ports go next, while the
    // multiplier they refer to is still whole.
    cancel();
    ports_.clear();
}

void port_multiplier::cancel() {
    // An event_ of 0 means nothing is pending, so repeated calls do no harm.
    if (event_) m_.clock().cancel(event_);
    event_ = 0;
}

// --- the host link

void port_multiplier::comreset() {
    // A reply from before the reset must not arrive after it. The signature is not sent here but
    // from link_up().
    cancel();
    in_reset_ = false;
    m_.log_event({{"event", "pm_reset"}, {"pm", name_}, {"by", "comreset"}});
    for (auto& p : ports_) p->link.comreset_pulse();
}

void port_multiplier::link_up() { sign_on(); }

// Unlike answer(), this sets no FIS_I flag, so the signature does not ask for an interrupt.
void port_multiplier::sign_on() {
    cancel();
    event_ = m_.clock().schedule_in(answer_ns, [this] {
        event_ = 0;
        reg_d2h d{};
        d.type = FIS_REG_D2H;
        d.flags = pm::CONTROL_PORT;
        d.status = STATUS_READY;
        d.error = DIAGNOSTIC_PASSED;
        d.count = 1;
        d.lba_low = 1;
        d.lba_mid = pm::SIG_MID;
        d.lba_high = pm::SIG_HIGH;
        host_.to_host(to_fis(d));
    });
}

void port_multiplier::receive(const fis& f) {
    // The port number is in byte 1, so a shorter FIS cannot be routed.
    if (f.size() < 2) return;
    const u8 port = f[1] & FIS_PMP_MASK;
    if (port == pm::CONTROL_PORT) {
        control(f);
        return;
    }
    // With three ports, 0 to 2 are forwarded and 3 to 14 are logged and dropped. Port 15 was taken
    // above and cannot be a device port, as there are at most 15 of them.
    if (port >= ports_.size()) {
        m_.log_event({{"event", "pm_fis_dropped"}, {"pm", name_}, {"port", port}});
        return;
    }
    ports_[port]->link.to_device(f);
}

void port_multiplier::from_device(int port, const fis& f) {
    if (f.size() < 2) return;
    fis up = f;
    // Replaces just the port field and keeps the flag bits: 0x40 from port 2 goes up as 0x42.
    up[1] = static_cast<u8>((up[1] & ~FIS_PMP_MASK) | port);
    host_.to_host(up);
}

// --- the control port

void port_multiplier::control(const fis& f) {
    if (f[0] != FIS_REG_H2D) return;
    const reg_h2d h = from_fis<reg_h2d>(f);
    // Without the C bit the FIS carries a device control update. Setting SRST drops a pending
    // reply and holds the control port in reset; clearing it sends the signature. A clear SRST
    // outside a reset does nothing. The device links are not touched.
    if (!(h.flags & FIS_H2D_C)) {
        if (h.control & CONTROL_SRST) {
            cancel();
            in_reset_ = true;
        } else if (in_reset_) {
            in_reset_ = false;
            m_.log_event({{"event", "pm_reset"}, {"pm", name_}, {"by", "software reset"}});
            sign_on();
        }
        return;
    }
    // Commands during a software reset get no reply.
    if (in_reset_) return;
    const bool read = h.command == pm::CMD_READ_PM;
    const u32 port = h.device & FIS_PMP_MASK;
    const u32 reg = u32(h.features_exp) << 8 | h.features;
    // Count is the lowest byte: Count 0x01, LBA low 0x03 and zeros above give 0x00000301.
    const u32 value = u32(h.count) | u32(h.lba_low) << 8 | u32(h.lba_mid) << 16 | u32(h.lba_high) << 24;
    json e = {{"event", "pm_register"}, {"pm", name_}, {"port", port}, {"register", reg}};
    if (h.command != pm::CMD_READ_PM && h.command != pm::CMD_WRITE_PM) {
        e["command"] = h.command;
        m_.log_event(std::move(e));
        answer(false, 0);
        return;
    }
    e["access"] = read ? "read" : "write";
    for (pm_fault& pf : faults_) {
        // A fault for the other command is passed over before trip(), so it does not use up its
        // skip or count. A fault that trips ends the command before the register is touched.
        if (pf.command >= 0 && pf.command != h.command) continue;
        if (!pf.when.trip()) continue;
        e["busy"] = true;
        m_.log_event(std::move(e));
        cancel();  // no answer: the host sees BSY until it resets the port
        return;
    }
    u32 result = 0;
    bool ok = read ? read_register(port, reg, &result) : write_register(port, reg, value);
    e["value"] = read ? result : value;
    if (!ok) e["aborted"] = true;
    m_.log_event(std::move(e));
    answer(ok, result);
}

// The value is captured now, so a register change before the reply leaves does not alter it.
// Writes reply with 0, and a failed command leaves Count and LBA at 0.
void port_multiplier::answer(bool ok, u32 value) {
    cancel();
    event_ = m_.clock().schedule_in(answer_ns, [this, ok, value] {
        event_ = 0;
        reg_d2h d{};
        d.type = FIS_REG_D2H;
        d.flags = FIS_I | pm::CONTROL_PORT;
        d.status = ok ? STATUS_READY : STATUS_ERROR;
        d.error = ok ? 0 : ERROR_ABRT;
        if (ok) {
            d.count = static_cast<u8>(value);
            d.lba_low = static_cast<u8>(value >> 8);
            d.lba_mid = static_cast<u8>(value >> 16);
            d.lba_high = static_cast<u8>(value >> 24);
        }
        host_.to_host(to_fis(d));
    });
}

bool port_multiplier::read_register(u32 port, u32 reg, u32* value) {
    if (port == pm::CONTROL_PORT) {
        if (reg >= GSCR_COUNT) return false;
        switch (reg) {
        case pm::GSCR_PRODUCT: *value = product_; break;
        // A revision of 0x12 reads as 0x120E.
        case pm::GSCR_REVISION: *value = revision_ << 8 | pm::REVISIONS_SUPPORTED; break;
        case pm::GSCR_PORTS: *value = static_cast<u32>(ports_.size()); break;
        // Registers in range without a case of their own read as 0 and succeed; from 256 up the
        // command aborts.
        default: *value = 0; break;
        }
        return true;
    }
    if (port >= ports_.size() || reg >= PSCR_COUNT) return false;
    sata_link& l = ports_[port]->link;
    switch (reg) {
    case pm::PSCR_SSTATUS: *value = l.sstatus(); break;
    case pm::PSCR_SERROR: *value = l.serror(); break;
    case pm::PSCR_SCONTROL: *value = l.scontrol(); break;
    default: *value = 0; break;
    }
    return true;
}

bool port_multiplier::write_register(u32 port, u32 reg, u32 value) {
    if (port == pm::CONTROL_PORT) return reg < GSCR_COUNT;  // the general registers keep their values
    if (port >= ports_.size() || reg >= PSCR_COUNT) return false;
    sata_link& l = ports_[port]->link;
    // Writes to the other registers in range, SStatus included, succeed without effect.
    if (reg == pm::PSCR_SERROR) l.clear_serror(value);
    else if (reg == pm::PSCR_SCONTROL) l.write_scontrol(value);
    return true;
}

void register_port_multiplier_model() {
    // The multiplier keeps a reference to link as its host link, so the link must outlive it.
    register_sata_device_model("port_multiplier", [](machine& m, const std::string& name, const json& d,
                                                     sata_link& link) -> std::unique_ptr<sata_device_end> {
        return std::make_unique<port_multiplier>(m, name, d, link);
    });
}

}  // namespace sim
