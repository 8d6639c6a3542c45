// The command-engine serial-ATA controller: its PCI function (the two
// register windows, INTx), the global registers, and each port's
// registers, request execution and FIS handling.
#include "sim/devices/sii3124.h"

#include <algorithm>

#include "sim/description.h"
#include "sim/devices/registry.h"
#include "sim/devices/sata_devices.h"

namespace sim {

using nlohmann::json;
using namespace sii;
using namespace sata;

namespace {

// Maps each PCI function to its controller, so that sii3124::of can find the model from the
// function alone. The constructor enters the pair and the destructor erases it, which keeps dead
// pointers out of the map.
std::map<pci_function*, sii3124*>& owners() {
    static std::map<pci_function*, sii3124*> m;
    return m;
}

constexpr u32 BAR0 = 0x10, BAR2 = 0x18;
constexpr u16 PCI_CMD_MEMORY = 0x0002, PCI_CMD_INTX_DISABLE = 0x0400;
constexpr u8 STS_BSY = 0x80, STS_DRQ = 0x08, STS_ERR = 0x01;
constexpr u32 DEFAULT_EMPTY_STATUS = 0x7F;
// SRST held -> released, and a request without a device -> its error.
constexpr u64 srst_hold_ns = 10 * ns_per_us;
constexpr u64 no_device_ns = 10 * ns_per_us;
// Failures are delivered through the clock and not inside the register write that started the
// request. The host's write returns first and the error follows 10 us later; until then the
// request counts as running.
constexpr u64 engine_error_ns = 10 * ns_per_us;

u32 number_or(const json& d, const char* key, u32 fallback) {
    return d.contains(key) ? json_number(d.at(key)) : fallback;
}

// Reads a port's fault list; anything but an array, such as a missing key, means no faults.
// Without further keys an entry is a no_completion fault for any command, with a skip of 0 and a
// count of 1.
std::vector<sii_fault> faults_of(const json& list) {
    std::vector<sii_fault> out;
    if (!list.is_array()) return out;
    for (const json& f : list) {
        sii_fault x;
        const std::string kind = f.value("kind", std::string("no_completion"));
        if (kind == "no_completion") x.kind = sii_fault_kind::no_completion;
        else if (kind == "late_completion") x.kind = sii_fault_kind::late_completion;
        else if (kind == "engine_error") x.kind = sii_fault_kind::engine_error;
        else throw stop("unknown sii3124 fault \"" + kind + "\"");
        // -1 matches every request, soft resets included; a command number matches only requests
        // that carry that command.
        x.command = f.contains("command") ? static_cast<int>(json_number(f.at("command"))) : -1;
        x.late_ns = u64(number_or(f, "ms", 16000)) * ns_per_ms;
        x.when.skip = static_cast<int>(number_or(f, "skip", 0));
        x.when.count = f.contains("count") ? f.at("count").get<int>() : 1;
        out.push_back(x);
    }
    return out;
}

}  // namespace

// The engine's own table: which commands sent with control 0 may move
// data, and which way.  The data commands of the ATA command set (the
// 28- and 48-bit reads and writes, READ/WRITE MULTIPLE and their EXT
// forms, READ LOG EXT, IDENTIFY DEVICE and IDENTIFY PACKET DEVICE,
// DOWNLOAD MICROCODE), SMART READ DATA, READ THRESHOLDS, READ LOG, WRITE
// LOG and WRITE THRESHOLDS, and DEVICE CONFIGURATION IDENTIFY and SET.
// Every other command is taken as one without data.
sii_data sii_engine_direction(u8 command, u8 features) {
    // The features byte counts only for B0h and B1h: B0h with D0h moves data in, while B0h with a
    // value not listed moves none. The result is what receive holds the device to, so a data FIS
    // for a command missing here ends the request in error.
    switch (command) {
    case 0x20: case 0x21: case 0x24: case 0x29: case 0x2F: case 0xC4: case 0xEC: case 0xA1: return sii_data::in;
    case 0x30: case 0x31: case 0x34: case 0x39: case 0x92: case 0xC5: return sii_data::out;
    case 0xB0:
        if (features == 0xD0 || features == 0xD1 || features == 0xD5) return sii_data::in;
        if (features == 0xD6 || features == 0xD7) return sii_data::out;
        return sii_data::none;
    case 0xB1:
        if (features == 0xC2) return sii_data::in;
        if (features == 0xC3) return sii_data::out;
        return sii_data::none;
    default: return sii_data::none;
    }
}

// --- one port

sii_port::sii_port(machine& m, sii3124& chip, int index, const json& d, u32 empty_status)
    : m_(m), chip_(chip), index_(index),
      link_(m, "port " + std::to_string(index), d.contains("link") ? d.at("link") : json()),
      ata_status_(empty_status), empty_status_(empty_status & 0xFF) {
    // The link calls back into this port from here on, so the destructor has to unhook it.
    link_.set_host(this);
    faults_ = faults_of(d.contains("faults") ? d.at("faults") : json());
}

sii_port::~sii_port() {
    // The pending callback captures this port, so it must not outlive it.
    if (event_) m_.clock().cancel(event_);
    link_.set_device(nullptr);
    link_.set_host(nullptr);
}

// The port owns the device and the link only gets a pointer to it. The status shows BSY until the
// device's first register FIS brings its own status.
void sii_port::attach(std::unique_ptr<sata_device_end> device) {
    device_ = std::move(device);
    link_.set_device(device_.get());
    ata_status_ = device_ ? STS_BSY : empty_status_;
}

// Every change to the causes, the enables or the link ends here, so that the chip works out its
// interrupt line again.
void sii_port::changed() {
    m_.touch();
    chip_.interrupt_changed();
}

void sii_port::raise(u32 bits) {
    raw_ |= bits;
    changed();
}

// Slot memory is little-endian: the bytes 00 10 00 80 read as 80001000h. The caller keeps at + 3
// inside the slots.
u32 sii_port::slot_u32(u32 at) const {
    return u32(slots_[at]) | u32(slots_[at + 1]) << 8 | u32(slots_[at + 2]) << 16 | u32(slots_[at + 3]) << 24;
}

u32 sii_port::read(u32 offset, int width) {
    if (offset < SLOTS_END) {
        u32 v = 0;
        // Slot memory is read byte by byte, so any alignment works; bytes beyond its end read as
        // 0.
        for (int i = 0; i < width && offset + i < SLOTS_END; ++i) v |= u32(slots_[offset + i]) << (8 * i);
        return v;
    }
    const u32 dword = offset & ~3u;
    u32 v = 0;
    switch (dword) {
    case PORT_CTRL_SET:
    case PORT_CTRL_CLEAR: v = control_; break;
    // One dword shows two views of the same causes: the raw ones shifted up by IRQ_RAW_SHIFT and,
    // in the low 16 bits, those that are also enabled. A masked cause is seen in the first view
    // only.
    case PORT_IRQ_STAT: v = raw_ << IRQ_RAW_SHIFT | (raw_ & enable_ & 0xFFFF); break;
    case PORT_IRQ_ENABLE_SET:
    case PORT_IRQ_ENABLE_CLEAR: v = enable_; break;
    case PORT_EXEC_FIFO: v = 0; break;
    case PORT_ATA_STATUS: v = ata_status_; break;
    case PORT_SCONTROL: v = link_.scontrol(); break;
    case PORT_SSTATUS: v = link_.sstatus(); break;
    case PORT_SERROR: v = link_.serror(); break;
    default: {
        auto it = others_.find(dword);
        v = it == others_.end() ? 0 : it->second;
    }
    }
    // Registers are built as whole dwords and then cut down: a one-byte read at a register's
    // offset + 1 shifts by 8 and returns bits 8-15.
    v >>= 8 * (offset & 3);
    return width == 1 ? (v & 0xFF) : width == 2 ? (v & 0xFFFF) : v;
}

void sii_port::write(u32 offset, int width, u32 value) {
    if (offset < SLOTS_END) {
        for (int i = 0; i < width && offset + i < SLOTS_END; ++i) slots_[offset + i] = static_cast<u8>(value >> (8 * i));
        // Slot writes are counted instead of logged one by one; execute logs the request they add
        // up to.
        ++slot_writes_;
        return;
    }
    chip_.log_write("port", static_cast<u32>(index_) * PORT_SIZE + offset, value);
    switch (offset) {
    case PORT_CTRL_SET:
        // Reset wins over the other bits of the same write, because global_reset sets the whole
        // control register itself.
        if (value & PORT_CS_RESET) {
            global_reset();
            return;
        }
        if (value & PORT_CS_INIT) initialise();
        // INIT acts once and is not kept. READY belongs to the port: the host can neither set it
        // here nor clear it through the clear register.
        control_ |= value & ~(PORT_CS_INIT | PORT_CS_READY);
        return;
    case PORT_CTRL_CLEAR:
        // Acts only while reset is held, so clearing the bit a second time does not send the
        // device through another COMRESET.
        if ((value & PORT_CS_RESET) && (control_ & PORT_CS_RESET)) release_reset();
        control_ &= ~(value & ~PORT_CS_READY);
        return;
    case PORT_IRQ_STAT:
        // Only the raw half clears: a cause is cleared by writing its bit back in place.
        raw_ &= ~(value >> IRQ_RAW_SHIFT);
        changed();
        return;
    case PORT_IRQ_ENABLE_SET:
        enable_ |= value;
        changed();
        return;
    case PORT_IRQ_ENABLE_CLEAR:
        enable_ &= ~value;
        changed();
        return;
    case PORT_EXEC_FIFO:
        // The low five bits name the slot to start. Requests run from slot 0 alone, so a write of
        // 0 starts one and a write of 1 is only logged.
        if ((value & 0x1F) != 0) {
            chip_.log_fault("a slot other than 0 started", index_, value);
            return;
        }
        execute();
        return;
    case PORT_SCONTROL:
        link_.write_scontrol(value);
        changed();
        return;
    case PORT_SERROR:
        link_.clear_serror(value);
        changed();
        return;
    default: others_[offset & ~3u] = value; return;
    }
}

// Drops a running request without a completion, so the host gets no interrupt for it. The
// interrupt enables are cleared as well and have to be set again, and the port stays in reset
// until the host clears the bit through release_reset. Slot memory keeps its contents.
void sii_port::global_reset() {
    if (event_) m_.clock().cancel(event_);
    event_ = 0;
    run_ = running();
    control_ = PORT_CS_RESET;
    raw_ = enable_ = 0;
    error_state_ = false;
    ata_status_ = device_ ? STS_BSY : empty_status_;
    changed();
}

void sii_port::release_reset() {
    control_ &= ~PORT_CS_RESET;
    m_.log_event({{"event", "sii_port_reset_released"}, {"port", index_}});
    // With a device, READY and its interrupt wait for the sign-on that receive sees after the
    // COMRESET. Without one no sign-on will come, so the interrupt is raised at once.
    if (device_) link_.comreset_pulse();
    else raise(IRQ_PORT_READY);
}

// Takes the port out of its error state without touching the link, the pending causes or the
// enables. A running request is dropped silently, and READY is set directly, without the
// port-ready interrupt.
void sii_port::initialise() {
    if (event_) m_.clock().cancel(event_);
    event_ = 0;
    run_ = running();
    error_state_ = false;
    control_ |= PORT_CS_READY;
    m_.log_event({{"event", "sii_port_initialised"}, {"port", index_}});
    changed();
}

// --- requests

void sii_port::execute() {
    // A refused request is only logged: it raises no interrupt and leaves slot memory and any
    // running request alone. An error keeps the port refusing until it is initialised or reset.
    if (chip_.in_global_reset() || (control_ & PORT_CS_RESET)) {
        chip_.log_fault("request on a port in reset", index_, 0);
        return;
    }
    if (error_state_) {
        chip_.log_fault("request on a port in error", index_, 0);
        return;
    }
    if (run_.active) {
        chip_.log_fault("request while one runs", index_, 0);
        return;
    }
    ++requests_;
    const u16 control = static_cast<u16>(slots_[RB_CONTROL] | slots_[RB_CONTROL + 1] << 8);
    const u16 protocol = static_cast<u16>(slots_[RB_PROTOCOL] | slots_[RB_PROTOCOL + 1] << 8);
    // A copy, because the command bit set further down must not show up in the slot the host
    // reads.
    fis h2d(slots_.begin() + RB_FIS, slots_.begin() + RB_FIS + sizeof(reg_h2d));
    // Starts from a blank state, since a request ended by a no_completion fault leaves its old
    // list and counters behind.
    run_ = running();
    run_.active = true;
    run_.soft_reset = control & CONTROL_SOFT_RESET;
    run_.command = h2d[2];
    json sg = json::array();
    bool last_seen = false;
    // Collects entries up to and including the one flagged as last. Address and length come from
    // offsets 0 and 8 of an entry and the flags from 12; the dword at offset 4 is not used.
    for (u32 i = 0; i < SG_ENTRIES && !last_seen; ++i) {
        const u32 at = RB_SG + i * SG_ENTRY;
        const u32 flags = slot_u32(at + 12);
        run_.list.push_back({slot_u32(at), slot_u32(at + 8)});
        sg.push_back({slot_u32(at), slot_u32(at + 8), flags});
        last_seen = flags & SG_LAST;
    }
    if (control & CONTROL_PROTOCOL) run_.allowed = (protocol & PROTOCOL_READ) ? sii_data::in : sii_data::none;
    else if (!run_.soft_reset) run_.allowed = sii_engine_direction(h2d[2], h2d[3]);
    m_.log_event({{"event", "sii_request"}, {"port", index_}, {"control", control}, {"protocol", protocol},
                  {"command", h2d[2]}, {"features", h2d[3]}, {"count", h2d[12]}, {"sg", sg}});

    for (sii_fault& f : faults_) {
        const bool matches = f.command < 0 || (!run_.soft_reset && f.command == run_.command);
        // The trip counter is asked only when the command matches, so requests for other commands
        // do not use up a fault's skip or count. The first fault that trips ends the search, and
        // later ones are not asked for this request.
        if (matches && f.when.trip()) {
            run_.fault = &f;
            m_.log_event({{"event", "sii_fault_played"}, {"port", index_}, {"kind", static_cast<int>(f.kind)}});
            break;
        }
    }
    if (!last_seen) {
        chip_.log_fault("scatter-gather list without its last entry", index_, 0);
        // Nothing is sent to the device for a list without an end. The request stays active until
        // the callback, so another one started meanwhile is refused.
        event_ = m_.clock().schedule_in(engine_error_ns, [this] {
            event_ = 0;
            finish(true);
        });
        return;
    }
    if (run_.fault && run_.fault->kind == sii_fault_kind::engine_error) {
        event_ = m_.clock().schedule_in(engine_error_ns, [this] {
            event_ = 0;
            finish(true);
        });
        return;
    }
    // Without an established link no FIS could come back to end the request, so the engine ends it
    // in error itself.
    if (!device_ || !link_.established()) {
        event_ = m_.clock().schedule_in(no_device_ns, [this] {
            event_ = 0;
            finish(true);
        });
        return;
    }
    if (run_.soft_reset) {
        start_soft_reset();
        return;
    }
    // The C bit marks the FIS as carrying a command; without it the device would take it as a
    // device control update.
    h2d[1] |= FIS_H2D_C;
    // Set before sending, so that a status the device returns during the call is not overwritten
    // with BSY.
    ata_status_ = STS_BSY;
    link_.to_device(h2d);
}

// A soft reset is two control FISes, SRST set and then cleared 10 us later. The C bit stays 0 in
// both, so neither is taken as a command. The request ends when the device's signature arrives in
// a register FIS.
void sii_port::start_soft_reset() {
    reg_h2d control{};
    control.type = FIS_REG_H2D;
    control.control = CONTROL_SRST;
    ata_status_ = STS_BSY;
    run_.signature_owed = true;
    link_.to_device(to_fis(control));
    event_ = m_.clock().schedule_in(srst_hold_ns, [this] {
        event_ = 0;
        reg_h2d release{};
        release.type = FIS_REG_H2D;
        link_.to_device(to_fis(release));
    });
}

void sii_port::end(bool error, const fis& d2h) {
    // The result replaces the command FIS in the slot, so the host reads status and registers
    // there and has to write the FIS again before the next request.
    for (size_t i = 0; i < sizeof(reg_d2h) && i < d2h.size(); ++i) slots_[RB_FIS + i] = d2h[i];
    ata_status_ = d2h.size() > 2 ? d2h[2] : ata_status_;
    const sii_fault* f = run_.fault;
    if (f && f->kind == sii_fault_kind::no_completion) {
        // The device finished; the engine never tells the host.
        run_.active = false;
        m_.touch();
        return;
    }
    if (f && f->kind == sii_fault_kind::late_completion) {
        // The request stays active during the delay, so new ones are refused, although the status
        // register and the slot already show the result.
        event_ = m_.clock().schedule_in(f->late_ns, [this, error] {
            event_ = 0;
            finish(error);
        });
        return;
    }
    finish(error);
}

// A PIO read ends with its last data FIS and no register FIS follows, so the final registers are
// taken from the PIO Setup. Its e_status is the status that holds after the data.
void sii_port::end_from_setup(bool error) {
    const pio_setup& p = run_.setup;
    reg_d2h d{};
    d.type = FIS_REG_D2H;
    d.flags = FIS_I;
    d.status = p.e_status;
    d.error = p.error;
    d.lba_low = p.lba_low;
    d.lba_mid = p.lba_mid;
    d.lba_high = p.lba_high;
    d.device = p.device;
    d.lba_low_exp = p.lba_low_exp;
    d.lba_mid_exp = p.lba_mid_exp;
    d.lba_high_exp = p.lba_high_exp;
    d.count = p.count;
    d.count_exp = p.count_exp;
    end(error, to_fis(d));
}

void sii_port::finish(bool error) {
    // These are copied out first because run_ is cleared before the completion is reported; once
    // the interrupt is raised the port can take a new request.
    const bool soft_reset = run_.soft_reset;
    const u8 command = run_.command;
    const u32 moved = run_.moved;
    run_ = running();
    // The request block's transfer count tells the host how many bytes the
    // engine moved.
    for (u32 i = 0; i < 4; ++i) slots_[RB_TRANSFER_COUNT + i] = static_cast<u8>(moved >> (8 * i));
    // The error state outlasts the request: execute refuses everything until the host initialises
    // or resets the port.
    if (error) error_state_ = true;
    m_.log_event({{"event", "sii_complete"}, {"port", index_}, {"command", soft_reset ? -1 : int(command)},
                  {"error", error}, {"status", ata_status_ & 0xFF}, {"bytes", moved}});
    raise(error ? IRQ_ERROR : IRQ_COMPLETE);
}

// Copies data from the device to host memory along the scatter-gather list and remembers where it
// stopped, so that the next FIS goes on from there. With entries of 200h and 600h bytes, a FIS of
// 400h fills the first and puts 200h into the second. The result is less than length when the list
// runs out.
u32 sii_port::move_in(const u8* data, u32 length) {
    u32 done = 0;
    while (done < length && run_.entry < run_.list.size()) {
        const sg& e = run_.list[run_.entry];
        const u32 n = std::min(e.length - run_.offset, length - done);
        if (n) m_.memory().write(e.address + run_.offset, data + done, n);
        run_.offset += n;
        done += n;
        // Steps over entries of length 0 too; without that the loop would never end on one.
        if (run_.offset >= e.length) {
            ++run_.entry;
            run_.offset = 0;
        }
    }
    run_.moved += done;
    return done;
}

void sii_port::send_data(u32 length) {
    fis data(4 + length);
    data[0] = FIS_DATA;
    u32 done = 0;
    while (done < length && run_.entry < run_.list.size()) {
        const sg& e = run_.list[run_.entry];
        const u32 n = std::min(e.length - run_.offset, length - done);
        if (n) m_.memory().read(e.address + run_.offset, data.data() + 4 + done, n);
        run_.offset += n;
        done += n;
        if (run_.offset >= e.length) {
            ++run_.entry;
            run_.offset = 0;
        }
    }
    run_.moved += done;
    // The bytes are gathered before anything is sent, so a list that runs short ends the request
    // in error and no partial FIS goes out.
    if (done < length) {
        chip_.log_fault("the device asked for more data than the request holds", index_, length);
        finish(true);
        return;
    }
    link_.to_device(data);
}

// --- FISes from the device

void sii_port::receive(const fis& f) {
    // A port in reset ignores the device, so a late answer to a dropped request cannot change its
    // status or raise an interrupt.
    if (f.empty() || (control_ & PORT_CS_RESET) || chip_.in_global_reset()) return;
    m_.touch();
    if (!run_.active) {
        if (f[0] != FIS_REG_D2H) {
            chip_.log_fault("a FIS without a request", index_, f[0]);
            return;
        }
        // The device's sign-on after a link reset: the port is ready.
        ata_status_ = from_fis<reg_d2h>(f).status;
        // The interrupt comes only when READY was clear, so a further register FIS on an idle port
        // just updates the status.
        if (!(control_ & PORT_CS_READY)) {
            control_ |= PORT_CS_READY;
            raise(IRQ_PORT_READY);
        }
        return;
    }
    // Every protocol mismatch is logged and ends the request in error, which leaves the port
    // refusing until it is initialised or reset.
    const auto refuse = [&](const char* what) {
        chip_.log_fault(what, index_, run_.command);
        finish(true);
    };
    switch (f[0]) {
    case FIS_REG_D2H: {
        const reg_d2h d = from_fis<reg_d2h>(f);
        ata_status_ = d.status;
        // With BSY or DRQ still set the device is not done, so only the status is taken over.
        if (d.status & (STS_BSY | STS_DRQ)) return;
        // Applies to a soft reset that was never sent, such as one waiting for its error callback:
        // a register FIS from the device must not complete it.
        if (run_.soft_reset && !run_.signature_owed) return;
        end((d.status & STS_ERR) != 0, f);
        return;
    }
    case FIS_PIO_SETUP: {
        run_.setup = from_fis<pio_setup>(f);
        ata_status_ = run_.setup.status;
        if (run_.setup.flags & FIS_PIO_D) {
            if (run_.allowed != sii_data::in) return refuse("data from the device for a request without it");
            // The data itself arrives in a separate FIS; the flag tells that one to finish the
            // block with the e_status kept here.
            run_.pio_in = true;
            return;
        }
        if (run_.allowed != sii_data::out) return refuse("the device asked for data the request does not send");
        send_data(run_.setup.transfer_count);
        // send_data may have ended the request when its list ran short. run_ is then blank, and
        // its e_status must not replace the port's status.
        if (run_.active) ata_status_ = run_.setup.e_status;
        return;
    }
    case FIS_DATA: {
        if (run_.allowed != sii_data::in) return refuse("data from the device for a request without it");
        const u32 length = static_cast<u32>(f.size() - 4);
        if (move_in(f.data() + 4, length) < length)
            return refuse("more data from the device than the request holds");
        // DMA data just accumulates; such a request ends with the device's register FIS.
        if (!run_.pio_in) return;
        run_.pio_in = false;
        ata_status_ = run_.setup.e_status;
        // The status after the block decides: 51h has ERR set and ends in error, 50h ends well,
        // and D0h still has BSY set, so another PIO Setup is awaited.
        if (run_.setup.e_status & STS_ERR) return end_from_setup(true);
        if (!(run_.setup.e_status & (STS_BSY | STS_DRQ))) end_from_setup(false);
        return;
    }
    case FIS_DMA_ACTIVATE:
        if (run_.allowed != sii_data::out) return refuse("the device asked for data the request does not send");
        send_data(DATA_FIS_MAX);
        return;
    default: return;
    }
}

void sii_port::receive_error(u32) {
    // A link error matters to the engine only while a request runs; an idle port does not enter
    // the error state.
    if (run_.active) finish(true);
}

void sii_port::link_changed() {
    // An idle port shows BSY while its device's link is down, until a new sign-on brings a status.
    // A running request keeps its own.
    if (!link_.established() && device_ && !run_.active) ata_status_ = STS_BSY;
    changed();
}

// --- the chip

sii3124::sii3124(machine& m, pci_function& f, const json& d) : m_(m), f_(f) {
    owners()[&f_] = this;
    global_.chip = port_window_.chip = this;
    port_window_.ports = true;
    const json& port_list = d.contains("ports") ? d.at("ports") : json::array();
    const u32 id = f_.word(0x02);
    // The word at 02h is the PCI device id; 3132h has 2 ports and other ids 4, unless the
    // description gives a count.
    const u32 count = number_or(d, "port_count", id == 0x3132 ? 2 : 4);
    if (count < 1 || count > 4) throw stop("a sii3124 has 1 to 4 ports");
    if (port_list.size() > count) throw stop("more port descriptions than the chip has ports");
    const u32 empty = number_or(d, "empty_status", DEFAULT_EMPTY_STATUS);
    for (u32 p = 0; p < count; ++p) {
        const json& pd = p < port_list.size() && !port_list[p].is_null() ? port_list[p] : json::object();
        ports_.push_back(std::make_unique<sii_port>(m_, *this, static_cast<int>(p), pd, empty));
        if (pd.contains("drive") && !pd.at("drive").is_null()) {
            sii_port& port = *ports_.back();
            port.attach(make_sata_device(m_, "port " + std::to_string(p), pd.at("drive"), port.link()));
        }
    }
    // The links are powered only once every port exists, since a link change makes the chip walk
    // through its ports.
    for (auto& p : ports_) p->link().power_on();
    // Writes to the function's configuration space can move or disable the windows and change the
    // interrupt line or its disable bit, so both are worked out again each time.
    f_.on_write = [this](u32, int, u32) {
        remap();
        update_intx();
    };
    remap();
    update_intx();
}

sii3124::~sii3124() {
    // The hook captures this object and the windows lead to its ports, so both are detached before
    // the ports are destroyed.
    f_.on_write = nullptr;
    if (level_ && line_ >= 0) m_.pic().lower(line_);
    if (mapped_) {
        m_.memory().unmap_device(&global_);
        m_.memory().unmap_device(&port_window_);
    }
    ports_.clear();
    owners().erase(&f_);
}

sii3124* sii3124::of(pci_function* f) {
    auto it = owners().find(f);
    return it == owners().end() ? nullptr : it->second;
}

// The low four bits of a memory BAR are flags and are masked off. Both windows are mapped or
// neither: the memory enable bit and two nonzero bases are needed. A moved base unmaps the old
// windows before mapping the new ones, and an unchanged one does nothing.
void sii3124::remap() {
    const u32 b0 = f_.dword(BAR0) & ~0xFu, b2 = f_.dword(BAR2) & ~0xFu;
    const bool want = (f_.word(0x04) & PCI_CMD_MEMORY) && b0 && b2;
    if (mapped_ && (!want || b0 != bar0_ || b2 != bar2_)) {
        m_.memory().unmap_device(&global_);
        m_.memory().unmap_device(&port_window_);
        mapped_ = false;
    }
    if (want && !mapped_) {
        bar0_ = b0;
        bar2_ = b2;
        m_.memory().map_device(bar0_, GLOBAL_SIZE, &global_);
        m_.memory().map_device(bar2_, PORT_SIZE * static_cast<u32>(ports_.size()), &port_window_);
        mapped_ = true;
    }
}

void sii3124::update_intx() {
    const u8 line = f_.byte(0x3C);
    // A line number of 16 or more, or an interrupt pin of 0, means that no line is connected.
    const int want_line = line < 16 && f_.byte(0x3D) != 0 ? line : -1;
    const bool level = want_line >= 0 && read_global(GIS) != 0 && !(f_.word(0x04) & PCI_CMD_INTX_DISABLE);
    if (level_ && (want_line != line_ || !level)) m_.pic().lower(line_);
    if (level && (!level_ || want_line != line_)) m_.pic().raise(want_line);
    line_ = want_line;
    level_ = level;
    m_.touch();
}

void sii3124::interrupt_changed() { update_intx(); }

u32 sii3124::read_global(u32 offset) {
    switch (offset) {
    case GCTL: return gctl_;
    case GIS: {
        // A port's bit needs both its pending interrupt and its enable in the global control
        // register, and the global reset hides them all.
        if (gctl_ & GCTL_RESET) return 0;
        u32 v = 0;
        for (size_t p = 0; p < ports_.size(); ++p)
            if ((gctl_ & (1u << p)) && ports_[p]->interrupt_pending()) v |= 1u << p;
        return v;
    }
    default: return 0;
    }
}

void sii3124::write_global(u32 offset, u32 value) {
    log_write("global", offset, value);
    if (offset != GCTL) return;  // the interrupt status follows the ports
    const bool was_reset = gctl_ & GCTL_RESET;
    gctl_ = value & (GCTL_RESET | GCTL_PORT_IE_MASK);
    // Only the rising edge resets the ports; writing the bit again while it is set does nothing
    // more. Clearing it does not start the ports either, as each one stays in its own reset until
    // the host clears that.
    if ((gctl_ & GCTL_RESET) && !was_reset) {
        m_.log_event({{"event", "sii_global_reset"}});
        for (auto& p : ports_) p->global_reset();
    }
    update_intx();
}

void sii3124::log_write(const char* space, u32 offset, u32 value) {
    m_.log_event({{"event", "sii_write"}, {"space", space}, {"offset", offset}, {"value", value}});
}

void sii3124::log_fault(const std::string& what, int port, u32 value) {
    m_.log_event({{"event", "sii_fault"}, {"fault", what}, {"port", port}, {"value", value}});
}

u32 sii3124::window::mmio_read(u32 offset, int width) {
    if (!ports) {
        u32 v = chip->read_global(offset & ~3u) >> (8 * (offset & 3));
        return width == 1 ? (v & 0xFF) : width == 2 ? (v & 0xFFFF) : v;
    }
    // The ports' register blocks lie one after another, so offset PORT_SIZE + 4 is offset 4 of
    // port 1. Past the last port reads give all ones and writes are dropped.
    const u32 p = offset / PORT_SIZE;
    if (p >= chip->ports_.size()) return 0xFFFFFFFF;
    return chip->ports_[p]->read(offset % PORT_SIZE, width);
}

void sii3124::window::mmio_write(u32 offset, int width, u32 value) {
    if (!ports) {
        chip->write_global(offset & ~3u, value);
        return;
    }
    const u32 p = offset / PORT_SIZE;
    if (p >= chip->ports_.size()) return;
    chip->ports_[p]->write(offset % PORT_SIZE, width, value);
}

void register_sii3124_model() {
    register_model("sii3124", [](machine& m, pci_function& f, const json& d) { m.add_device<sii3124>(m, f, d); });
}

}  // namespace sim
