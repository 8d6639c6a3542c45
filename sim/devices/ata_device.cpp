/*
 * Models the drive side of an ATA channel: the host's register writes start commands, which run
 * after simulated delays and end with a status, an error code and usually an interrupt. An
 * accepted command goes busy, waits on the machine's clock, then executes, and may open a PIO or
 * DMA phase that moves data through one shared buffer. Commands, block gaps and resets share a
 * single pending event, so starting a new step drops the old one. Configured faults can divert a
 * command or a reset, and a lost link hides the drive while its internal events keep running.
 * Status, error and phase position must be up to date before a command's record is closed, because
 * the log entry is copied from them.
 */
#include "sim/devices/ata_device.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "sim/description.h"
#include "sim/devices/ide_channel.h"
#include "sim/machine.h"

namespace sim {

using nlohmann::json;
using namespace ata;

namespace {

struct protocol_text {
    ata_protocol p;
    const char* name;
};
constexpr protocol_text protocol_names[] = {
    {ata_protocol::none, "none"},           {ata_protocol::non_data, "non_data"},
    {ata_protocol::pio_in, "pio_in"},       {ata_protocol::pio_out, "pio_out"},
    {ata_protocol::dma_in, "dma_in"},       {ata_protocol::dma_out, "dma_out"},
    {ata_protocol::device_reset, "device_reset"}, {ata_protocol::diagnostic, "diagnostic"},
    {ata_protocol::packet, "packet"},
};

struct fault_text {
    const char* name;
    fault_kind kind;
};
constexpr fault_text fault_names[] = {
    {"abort", fault_kind::abort}, {"error", fault_kind::error},         {"busy", fault_kind::busy},
    {"ignore", fault_kind::ignore}, {"lost_link", fault_kind::lost_link}, {"end_early", fault_kind::end_early},
};

constexpr u64 forever = ~u64(0);

}  // namespace

const char* protocol_name(ata_protocol p) {
    for (const auto& t : protocol_names)
        if (t.p == p) return t.name;
    // A value with no table entry still yields a printable string, so log code can use the result
    // without a null check.
    return "?";
}

// The list's order matters, because matching_fault() returns the first entry that fits and trips.
// A null list means no faults, and an unknown kind throws instead of being skipped.
std::vector<drive_fault> parse_faults(const json& list) {
    std::vector<drive_fault> out;
    if (list.is_null()) return out;
    for (const json& f : list) {
        drive_fault d;
        if (f.contains("command")) {
            const json& c = f.at("command");
            // The string "reset" selects the reset marker. Other values become numbers cut to
            // their low eight bits, so 0x1EC matches command 0xEC.
            d.command = (c.is_string() && c.get<std::string>() == "reset") ? fault_on_reset
                                                                           : static_cast<int>(json_number(c) & 0xFF);
        }
        if (f.contains("features")) d.features = static_cast<int>(json_number(f.at("features")) & 0xFF);
        std::string kind = f.value("kind", std::string("abort"));
        bool known = false;
        for (const auto& t : fault_names)
            if (kind == t.name) {
                d.kind = t.kind;
                known = true;
            }
        if (!known) throw stop("unknown drive fault kind \"" + kind + "\"");
        if (f.contains("error")) d.error = static_cast<u8>(json_number(f.at("error")));
        // Stored in nanoseconds, so 5 becomes 5,000,000. A length of 0 does not mean a short loss:
        // lose_link_at() takes it as a link that never comes back by itself.
        if (f.contains("lost_ms")) d.lost_ns = u64(json_number(f.at("lost_ms"))) * ns_per_ms;
        if (f.contains("after_bytes")) d.after_bytes = json_number(f.at("after_bytes"));
        if (f.contains("after_command")) d.after_command = static_cast<int>(json_number(f.at("after_command")) & 0xFF);
        d.when.skip = f.value("skip", 0);
        d.when.count = f.value("count", 1);
        out.push_back(d);
    }
    return out;
}

drive_timing parse_timing(const json& o) {
    drive_timing t;
    if (o.is_null()) return t;
    // A key that is absent leaves the field's default alone, so options may name just the timings
    // they change. A command_us of 50 is stored as 50,000 ns.
    auto get = [&](const char* key, u64 unit, u64& field) {
        if (o.contains(key)) field = u64(json_number(o.at(key))) * unit;
    };
    get("reset_ms", ns_per_ms, t.reset_ns);
    get("command_us", ns_per_us, t.command_ns);
    get("block_us", ns_per_us, t.block_ns);
    get("dma_sector_us", ns_per_us, t.dma_sector_ns);
    get("spin_up_ms", ns_per_ms, t.spin_up_ns);
    return t;
}

ata_device::ata_device(machine& m, std::string name, const json& d, bool packet)
    : m_(m), name_(std::move(name)), packet_(packet) {
    if (d.contains("name")) name_ = d.at("name").get<std::string>();
    // Both branches yield a temporary, so o is a copy of the options whose life the const
    // reference extends to the end of the constructor.
    const json& o = d.contains("options") ? d.at("options") : json();
    timing_ = parse_timing(o);
    // json::value() throws on a null value, so these lookups must stay inside this check.
    if (!o.is_null()) {
        diagnostic_fails_ = o.value("diagnostic_fails", false);
        pdiag_ = o.value("pdiag", true);
    }
    if (d.contains("faults")) faults_ = parse_faults(d.at("faults"));
    // Power-on: as after a reset that has completed.
    set_signature();
    error_ = diagnostic_fails_ ? DIAG_DEVICE0_FAILED : DIAG_PASSED;
    status_ = ready_status();
}

// Scheduled callbacks capture this, so they must be cancelled before the drive goes away. The
// machine must outlive the drive, since its clock is used here.
ata_device::~ata_device() {
    cancel_pending();
    for (u64 id : link_events_)
        if (id) m_.clock().cancel(id);
}

// Registers progress with the machine and lets the channel look at the drive again. channel_ may
// be null, in which case just the machine is told.
void ata_device::changed() {
    m_.touch();
    if (channel_) channel_->device_changed();
}

// There is one event slot per drive, so a new call replaces whatever was waiting.
void ata_device::schedule(u64 delay, std::function<void()> fn) {
    cancel_pending();
    event_ = m_.clock().schedule_in(delay, [this, fn = std::move(fn)] {
        // Cleared before fn() runs, so that fn() can schedule the next step without cancelling the
        // event now firing. The changed() afterwards covers callbacks such as reset_done() that
        // don't call it themselves.
        event_ = 0;
        fn();
        changed();
    });
}

void ata_device::cancel_pending() {
    if (event_) m_.clock().cancel(event_);
    event_ = 0;
}

bool ata_device::link_lost() const {
    u64 now = m_.clock().now();
    // The window includes its start and excludes its end: with 100 and 150 the link is lost at 100
    // and back at 150.
    return now < link_until_ && now >= link_from_;  // until is 0 on a link never lost
}

// Replaces any earlier loss, whose edge events are cancelled first so they can't report changes
// for the old window. A length of 0 is stored as forever, and then no event is scheduled for the
// end.
void ata_device::lose_link_at(u64 from, u64 length) {
    for (u64& id : link_events_)
        if (id) m_.clock().cancel(id), id = 0;
    link_from_ = from;
    link_until_ = length ? from + length : forever;
    // Events at both edges, so a polling program sees the change at once.
    link_events_[0] = m_.clock().schedule_at(std::max(from, m_.clock().now()), [this] {
        link_events_[0] = 0;
        changed();
    });
    if (link_until_ != forever)
        link_events_[1] = m_.clock().schedule_at(link_until_, [this] {
            link_events_[1] = 0;
            changed();
        });
}

// Brings the link back but leaves the drive's own pending event and status alone, so a command
// that was busy stays busy.
void ata_device::restore_link() {
    for (u64& id : link_events_)
        if (id) m_.clock().cancel(id), id = 0;
    link_from_ = link_until_ = 0;
    changed();
}

void ata_device::apply_link_fault(u64 length) { lose_link_at(m_.clock().now(), length); }

// --- registers

void ata_device::latch(int r, u8 v) {
    // A write made while the link is down is lost completely: neither the current nor the previous
    // value moves.
    if (link_lost()) return;
    if (r >= REG_FEATURES && r <= REG_LBA_HIGH) {
        // Each register is two values deep, as 48-bit commands need. Writing 0x01 and then 0x08
        // leaves 0x01 in prev_ and 0x08 in tf_.
        prev_[r] = tf_[r];
        tf_[r] = v;
        // Stays set until command(), diagnose() or reset_assert() clears it.
        if (r == REG_LBA_HIGH) lone_lba_high_ = true;
    } else if (r == REG_DEVICE) {
        device_ = v;
    }
}

// Has no side effects: status read this way leaves a pending interrupt in place, unlike
// read_status().
u8 ata_device::read_register(int r, bool hob) const {
    if (link_lost()) return STATUS_LINK_LOST;
    switch (r) {
    case REG_ERROR: return error_;
    case REG_COUNT:
    case REG_LBA_LOW:
    case REG_LBA_MID:
    case REG_LBA_HIGH: return hob ? prev_[r] : tf_[r];
    case REG_DEVICE: return device_;
    default: return shown(status_);
    }
}

// Reading status acknowledges the interrupt. The value is sampled after changed() has told the
// channel, and before the status_read() hook, so nothing the hook does can alter what this read
// returns.
u8 ata_device::read_status() {
    if (link_lost()) return STATUS_LINK_LOST;
    if (intrq_) {
        intrq_ = false;
        changed();
    }
    const u8 seen = shown(status_);
    status_read(seen);
    return seen;
}

// The LBA mid and high values let the host tell a packet drive from a plain one. The previous
// values are set to match, so a read with hob set shows the same signature.
void ata_device::set_signature() {
    tf_[REG_COUNT] = SIG_COUNT;
    tf_[REG_LBA_LOW] = SIG_LBA_LOW;
    tf_[REG_LBA_MID] = packet_ ? SIG_PACKET_MID : SIG_ATA_MID;
    tf_[REG_LBA_HIGH] = packet_ ? SIG_PACKET_HIGH : SIG_ATA_HIGH;
    for (int r = REG_COUNT; r <= REG_LBA_HIGH; ++r) prev_[r] = tf_[r];
    device_ = 0;
}

// --- commands

bool ata_device::received_before(int opcode, bool matching_a_command) const {
    // A command being matched has its record in place already.
    const std::size_t earlier = records_.size() - (matching_a_command && !records_.empty() ? 1 : 0);
    // With three records and a command being matched, just the first two are searched, so a
    // command doesn't satisfy its own after_command condition.
    for (std::size_t i = 0; i < earlier; ++i)
        if (records_[i].command == opcode) return true;
    return false;
}

// Returns the first fault whose filters fit and whose trip() agrees, or null. trip() comes last so
// that commands failing a filter never reach the skip and count logic. When it declines, later
// faults are still tried.
drive_fault* ata_device::matching_fault(int code, int feat) {
    for (drive_fault& f : faults_) {
        if (f.command != fault_any && f.command != code) continue;
        // A fault for any command must not hit resets; those need a fault that names the reset
        // explicitly.
        if (code == fault_on_reset && f.command != fault_on_reset) continue;
        if (f.features != fault_any && f.features != feat) continue;
        if (f.after_command != fault_any && !received_before(f.after_command, code != fault_on_reset)) continue;
        if (f.when.trip()) return &f;
    }
    return nullptr;
}

// Accepts or drops a command write. A drive in reset, or busy with no exception from
// accepts_while_busy(), logs and ignores it; with the link lost it vanishes without a log entry.
void ata_device::command(u8 code) {
    lone_lba_high_ = false;
    if (link_lost()) return;
    if (in_reset_ || (busy() && !accepts_while_busy(code))) {
        m_.log_event({{"event", "ata_command_ignored"}, {"drive", name_}, {"command", code}, {"status", status_}});
        return;
    }
    // The old command's delayed step must go first, or it would later complete or fail the new
    // command.
    cancel_pending();
    // Must run before phase_ is reset, because the record takes its byte count from phase_.pos.
    if (record_open_) abandon_record("replaced");
    phase_ = data_phase();
    dma_request_ = false;
    intrq_ = false;
    // Cleared for each command, so an early end applies just to the command whose fault asked for
    // it.
    cut_after_ = 0;

    command_record r;
    r.command = code;
    r.features = tf_[REG_FEATURES];
    r.count = tf_[REG_COUNT];
    r.lba_low = tf_[REG_LBA_LOW];
    r.lba_mid = tf_[REG_LBA_MID];
    r.lba_high = tf_[REG_LBA_HIGH];
    r.device = device_;
    r.features_prev = prev_[REG_FEATURES];
    r.count_prev = prev_[REG_COUNT];
    r.lba_low_prev = prev_[REG_LBA_LOW];
    r.lba_mid_prev = prev_[REG_LBA_MID];
    r.lba_high_prev = prev_[REG_LBA_HIGH];
    r.protocol = ata_protocol::non_data;
    r.lba = r.lba28();
    r.issued_ns = m_.clock().now();
    // Without a record the command still runs; finish_record() and abandon_record() simply return
    // while record_open_ is false.
    if (keeps_record(code)) {
        records_.push_back(r);
        record_open_ = true;
    }

    if (drive_fault* f = matching_fault(code, tf_[REG_FEATURES])) {
        switch (f->kind) {
        case fault_kind::ignore:
            // The drive looks ready but raises no interrupt, so a host waiting for one sees
            // nothing. The status is set first because the log entry copies it.
            status_ = ready_status();
            abandon_record("ignored");
            changed();
            return;
        case fault_kind::busy:
            // Nothing is scheduled, so the drive stays busy until a reset or a command it accepts
            // while busy. The record stays open until then.
            status_ = SR_BSY;
            changed();
            return;
        case fault_kind::lost_link:
            status_ = SR_BSY;
            apply_link_fault(f->lost_ns);
            // When the link comes back the command it swallowed ends aborted.
            if (f->lost_ns) schedule(f->lost_ns, [this] { fail(ER_ABRT); });
            changed();
            return;
        // A byte count of 0 is replaced by 2, since 0 in cut_after_ means no cut at all.
        case fault_kind::end_early:
            // The command runs as usual; its data phase is cut short.
            cut_after_ = f->after_bytes ? f->after_bytes : 2;
            break;
        case fault_kind::abort:
        case fault_kind::error: {
            // Both kinds fail after the normal command delay and never reach execute(); they
            // differ just in the error code.
            u8 e = f->kind == fault_kind::abort ? ER_ABRT : f->error;
            status_ = SR_BSY;
            schedule(timing_.command_ns, [this, e] { fail(e); });
            changed();
            return;
        }
        }
    }
    status_ = SR_BSY;
    schedule(timing_.command_ns, [this, code] { execute(code); });
    changed();
}

// Sets the flag without telling the channel, so the caller must see to it that changed() follows.
void ata_device::raise_interrupt() {
    intrq_ = true;
}

// Ends a command successfully. Status, error and the DMA request are settled before the channel
// hears dma_done() and before finish_record() copies them.
void ata_device::complete() {
    bool was_dma = phase_.protocol == ata_protocol::dma_in || phase_.protocol == ata_protocol::dma_out;
    status_ = done_status();
    error_ = 0;
    dma_request_ = false;
    if (was_dma && channel_) channel_->dma_done();
    raise_interrupt();
    finish_record();
    changed();
}

// Same order as complete(), with SR_ERR set and the code in the error register. The channel is
// released from a DMA phase here too, even when no data has moved.
void ata_device::fail(u8 error) {
    bool was_dma = phase_.protocol == ata_protocol::dma_in || phase_.protocol == ata_protocol::dma_out;
    status_ = static_cast<u8>(done_status() | SR_ERR);
    error_ = error;
    dma_request_ = false;
    if (was_dma && channel_) channel_->dma_done();
    raise_interrupt();
    finish_record();
    changed();
}

// Closes the command without an interrupt and without dma_done(), and with the ready status, not
// the done status.
void ata_device::end_quietly(u8 error) {
    status_ = ready_status();
    error_ = error;
    dma_request_ = false;
    finish_record();
    changed();
}

// Doesn't call changed() on going busy; a caller that needs the channel to notice at once must do
// so. It replaces any pending event, as schedule() does.
void ata_device::stay_busy(u64 ns, std::function<void()> then) {
    status_ = SR_BSY;
    schedule(ns, std::move(then));
}

// Harmless when called twice, because the first call closes the record. The byte count is the
// phase position, so phase_ must not be reset beforehand.
void ata_device::finish_record() {
    if (!record_open_) return;
    record_open_ = false;
    command_record& r = records_.back();
    r.status = status_;
    r.error = error_;
    r.bytes = phase_.pos;
    r.finished = true;
    r.finished_ns = m_.clock().now();
    json e = {{"event", "ata_command"}, {"drive", name_},      {"command", r.command},
              {"features", r.features}, {"count", r.count},    {"lba", r.lba},
              {"device", r.device},     {"protocol", protocol_name(r.protocol)},
              {"status", r.status},     {"error", r.error},    {"bytes", r.bytes}};
    if (!r.data_file.empty()) e["data_file"] = r.data_file;
    m_.log_event(std::move(e));
}

// Logs a command that never reached its normal end. Unlike finish_record(), it doesn't mark the
// record finished or give it an end time, and adds the reason under "ended".
void ata_device::abandon_record(const char* why) {
    if (!record_open_) return;
    record_open_ = false;
    command_record& r = records_.back();
    r.status = status_;
    r.error = error_;
    r.bytes = phase_.pos;
    m_.log_event({{"event", "ata_command"},
                  {"drive", name_},
                  {"command", r.command},
                  {"features", r.features},
                  {"count", r.count},
                  {"lba", r.lba},
                  {"device", r.device},
                  {"protocol", protocol_name(r.protocol)},
                  {"status", r.status},
                  {"error", r.error},
                  {"bytes", r.bytes},
                  {"ended", why}});
}

void ata_device::save_written(const std::string& what, const std::vector<u8>& data) {
    std::string file = m_.log().save_data(name_ + "-" + what, data.data(), data.size());
    // The file name is attached just while the record is open, so call this before complete() or
    // fail().
    if (record_open_) records_.back().data_file = file;
}

// --- PIO

void ata_device::start_pio_in(std::vector<u8> data, u32 block_bytes, u8 error_after) {
    // The host reads 16-bit words, so odd data gets a zero byte: 5 bytes become 6. This also means
    // the second byte of the last word exists.
    if (data.size() & 1) data.push_back(0);
    phase_ = data_phase();
    phase_.protocol = ata_protocol::pio_in;
    phase_.data = std::move(data);
    phase_.block_bytes = std::max<u32>(block_bytes, 2);
    phase_.error_after = error_after;
    if (record_open_) records_.back().protocol = ata_protocol::pio_in;
    begin_in_block();
}

// Tested between blocks, not per word: a cut at 2 bytes in a 1024-byte transfer with 512-byte
// blocks stops after 512. A cut at or past the full length has no effect.
bool ata_device::phase_cut() const { return cut_after_ && phase_.pos >= cut_after_ && phase_.pos < phase_.data.size(); }

// Runs at the start of the phase and again after each block gap, and either cuts the phase, ends
// it or offers another block.
void ata_device::begin_in_block() {
    if (phase_cut()) {
        // The drive stops sending and reports the command done.
        phase_.protocol = ata_protocol::none;
        complete();
        return;
    }
    // Also reached at once when there is no data at all. A set error_after turns the end of the
    // data into a failure, after the host has received everything.
    if (phase_.pos >= phase_.data.size()) {
        if (phase_.error_after) fail(phase_.error_after);
        else complete();
        return;
    }
    // The last block may be short: 600 bytes in blocks of 512 end at 512 and then at 600.
    phase_.block_end = std::min(phase_.data.size(), phase_.pos + phase_.block_bytes);
    status_ = static_cast<u8>(ready_status() | SR_DRDY | SR_DRQ);
    raise_interrupt();
    changed();
}

// The words inside a DRQ block take the short path; the last word of a
// block and every word outside a PIO-in phase take the full one.
u16 ata_device::read_data() {
    const size_t pos = phase_.pos;
    // The strict comparison leaves a block's last word to the full path. In a 512-byte block,
    // position 508 is read here and 510 is not.
    if (phase_.protocol == ata_protocol::pio_in && (status_ & SR_DRQ) && pos + 2 < phase_.block_end && !link_lost()) {
        const u8* p = phase_.data.data() + pos;
        phase_.pos = pos + 2;
        m_.touch();  // a data read is progress, not polling
        return static_cast<u16>(p[0] | p[1] << 8);
    }
    return read_data_at_block_end();
}

u16 ata_device::read_data_at_block_end() {
    if (link_lost()) return 0x7F7F;
    // A read outside a PIO-in block returns all ones and moves nothing.
    if (phase_.protocol != ata_protocol::pio_in || !(status_ & SR_DRQ)) return 0xFFFF;
    const u8* p = &phase_.data[phase_.pos];
    u16 w = static_cast<u16>(p[0] | p[1] << 8);
    phase_.pos += 2;
    m_.touch();  // a data read is progress, not polling
    if (phase_.pos >= phase_.block_end) {
        // With error_after set, even the last block takes the other branch, so that
        // begin_in_block() can report the failure after the gap.
        if (phase_.pos >= phase_.data.size() && !phase_.error_after) {
            // The last block: ready at once, without an interrupt.
            status_ = done_status();
            error_ = 0;
            finish_record();
            phase_.protocol = ata_protocol::none;
        } else {
            stay_busy(timing_.block_ns, [this] { begin_in_block(); });
        }
        changed();
    }
    return w;
}

// The callback gets the whole buffer after the last block and must end the command itself, since
// end_out_block() doesn't call complete() after it. An odd byte count is rounded up to whole
// words.
void ata_device::start_pio_out(u32 bytes, u32 block_bytes, std::function<void(std::vector<u8>&)> received) {
    bytes += bytes & 1;
    phase_ = data_phase();
    phase_.protocol = ata_protocol::pio_out;
    phase_.data.assign(bytes, 0);
    phase_.block_bytes = std::max<u32>(block_bytes, 2);
    phase_.block_end = std::min<size_t>(bytes, phase_.block_bytes);
    phase_.received = std::move(received);
    if (record_open_) records_.back().protocol = ata_protocol::pio_out;
    // The first block is asked for without an interrupt.
    status_ = static_cast<u8>(ready_status() | SR_DRDY | SR_DRQ);
    changed();
}

void ata_device::write_data(u16 w) {
    const size_t pos = phase_.pos;
    if (phase_.protocol == ata_protocol::pio_out && (status_ & SR_DRQ) && pos + 2 < phase_.block_end && !link_lost()) {
        u8* p = phase_.data.data() + pos;
        p[0] = static_cast<u8>(w);
        p[1] = static_cast<u8>(w >> 8);
        phase_.pos = pos + 2;
        return;
    }
    write_data_at_block_end(w);
}

// Takes a block's last word, and drops words that arrive outside a PIO-out block or while the link
// is lost. A full block makes the drive busy before end_out_block() decides what follows.
void ata_device::write_data_at_block_end(u16 w) {
    if (link_lost()) return;
    if (phase_.protocol != ata_protocol::pio_out || !(status_ & SR_DRQ)) return;
    u8* p = &phase_.data[phase_.pos];
    p[0] = static_cast<u8>(w);
    p[1] = static_cast<u8>(w >> 8);
    phase_.pos += 2;
    if (phase_.pos >= phase_.block_end) {
        stay_busy(timing_.block_ns, [this] { end_out_block(); });
        changed();
    }
}

// Runs from the scheduled event, so the changed() in schedule() publishes the new state. Blocks
// after the first are announced with an interrupt.
void ata_device::end_out_block() {
    if (phase_cut()) {
        // The drive asks for no more data and reports the command done;
        // what it took is not handed on.
        phase_.protocol = ata_protocol::none;
        phase_.received = nullptr;
        complete();
        return;
    }
    if (phase_.pos < phase_.data.size()) {
        phase_.block_end = std::min(phase_.data.size(), phase_.pos + phase_.block_bytes);
        status_ = static_cast<u8>(ready_status() | SR_DRDY | SR_DRQ);
        raise_interrupt();
        return;
    }
    // Moved out of phase_ first, so a callback that starts a new phase doesn't destroy itself
    // while running.
    auto received = std::move(phase_.received);
    if (received) received(phase_.data);
}

// --- DMA

void ata_device::start_dma_in(std::vector<u8> data, u8 error_after) {
    phase_ = data_phase();
    phase_.protocol = ata_protocol::dma_in;
    phase_.data = std::move(data);
    phase_.error_after = error_after;
    // dma_time_left() counts from here, so the time is set when the drive is ready, not when the
    // host first takes data.
    phase_.started_ns = m_.clock().now();
    if (record_open_) records_.back().protocol = ata_protocol::dma_in;
    // With nothing to transfer, no request is raised. The protocol is already set, so fail() still
    // tells the channel that the DMA is over.
    if (phase_.data.empty()) {
        fail(error_after ? error_after : ER_ABRT);
        return;
    }
    status_ = static_cast<u8>(ready_status() | SR_DRDY | SR_DRQ);
    dma_request_ = true;
    changed();
}

// As with PIO out, the callback must end the command; nothing else here completes it after the
// transfer.
void ata_device::start_dma_out(u32 bytes, std::function<void(std::vector<u8>&)> received) {
    phase_ = data_phase();
    phase_.protocol = ata_protocol::dma_out;
    phase_.data.assign(bytes, 0);
    phase_.received = std::move(received);
    phase_.started_ns = m_.clock().now();
    if (record_open_) records_.back().protocol = ata_protocol::dma_out;
    status_ = static_cast<u8>(ready_status() | SR_DRDY | SR_DRQ);
    dma_request_ = true;
    changed();
}

u64 ata_device::dma_time_left() const {
    // The transfer takes its time at the drive's rate from the moment the
    // drive asked for DMA, however fast the other side took the data.
    u64 sectors = (phase_.data.size() + SECTOR_BYTES - 1) / SECTOR_BYTES;
    // Started at 1000 with 4 sectors of 500 ns, the transfer ends at 3000: 1200 ns remain at time
    // 1800 and none at 3500. Comparing before subtracting keeps the unsigned result from wrapping.
    u64 done_at = phase_.started_ns + sectors * timing_.dma_sector_ns;
    u64 now = m_.clock().now();
    return done_at > now ? done_at - now : 0;
}

// May be called in pieces of any size. A request beyond the data is shortened without telling the
// caller, and the rest of out is left untouched.
void ata_device::dma_read(u8* out, u32 n) {
    n = std::min(n, dma_remaining());
    std::copy_n(phase_.data.begin() + static_cast<std::ptrdiff_t>(phase_.pos), n, out);
    phase_.pos += n;
    if (dma_remaining() == 0) {
        // The request drops as soon as the buffer is drained, but the command ends just when the
        // drive's own transfer time has passed.
        dma_request_ = false;
        u8 e = phase_.error_after;
        stay_busy(dma_time_left(), [this, e] {
            if (e) fail(e);
            else complete();
        });
    }
}

void ata_device::dma_write(const u8* data, u32 n) {
    n = std::min(n, dma_remaining());
    std::copy_n(data, n, phase_.data.begin() + static_cast<std::ptrdiff_t>(phase_.pos));
    phase_.pos += n;
    if (dma_remaining() == 0) {
        dma_request_ = false;
        // The data is handed on after the transfer time, not at the last byte, so a reset or
        // replacing command in between discards it.
        stay_busy(dma_time_left(), [this] {
            auto received = std::move(phase_.received);
            if (received) received(phase_.data);
        });
    }
}

// --- reset and diagnostics

void ata_device::reset_assert() {
    lone_lba_high_ = false;
    // Called before anything is cancelled, so the hook still sees the status and phase of the
    // interrupted command.
    reset_started();
    cancel_pending();
    abandon_record("reset");
    phase_ = data_phase();
    dma_request_ = false;
    intrq_ = false;
    in_reset_ = true;
    status_ = SR_BSY;
    ++resets_;
    reset_stuck_ = false;
    // Passing fault_any as the features value means a reset fault that filters on features never
    // matches.
    if (drive_fault* f = matching_fault(fault_on_reset, fault_any)) {
        // Every kind other than lost_link makes the reset hang, whatever it would do to a command.
        if (f->kind == fault_kind::lost_link) apply_link_fault(f->lost_ns);
        else reset_stuck_ = true;
    }
    changed();
}

u64 ata_device::reset_delay_ns() const {
    if (reset_stuck_) return forever;
    u64 now = m_.clock().now();
    // With now at 100, a reset time of 50 and busy_until_ at 400, the result is 300. Adding now
    // first avoids wrapping when busy_until_ is already past.
    return std::max(now + timing_.reset_ns, busy_until_) - now;
}

// Does nothing unless reset_assert() came first. at_least_ns can lengthen the drive's own delay
// but never shorten it.
void ata_device::reset_release(bool partner_failed, u64 at_least_ns) {
    if (!in_reset_) return;
    in_reset_ = false;
    if (reset_stuck_) return;  // stays busy until the next reset
    u64 delay = std::max(reset_delay_ns(), at_least_ns);
    schedule(delay, [this, partner_failed] { reset_done(partner_failed); });
}

// Leaves the signature and diagnostic code without an interrupt. Just device 0 adds its partner's
// failure to the code.
void ata_device::reset_done(bool partner_failed) {
    set_signature();
    error_ = diagnostic_fails_ ? DIAG_DEVICE0_FAILED : DIAG_PASSED;
    if (position_ == 0 && partner_failed) error_ |= DIAG_DEVICE1_FAILED;
    status_ = ready_status();
}

// Handles the diagnostic apart from command(): configured faults aren't consulted, a record is
// kept without asking keeps_record(), and a busy drive outside reset ignores it with no
// exceptions.
void ata_device::diagnose(bool partner_failed, u64 at_least_ns) {
    lone_lba_high_ = false;
    if (link_lost()) return;
    if (busy() && !in_reset_) {
        m_.log_event({{"event", "ata_command_ignored"},
                      {"drive", name_},
                      {"command", CMD_EXECUTE_DEVICE_DIAGNOSTIC},
                      {"status", status_}});
        return;
    }
    cancel_pending();
    if (record_open_) abandon_record("replaced");
    phase_ = data_phase();
    dma_request_ = false;
    intrq_ = false;
    command_record r;
    r.command = CMD_EXECUTE_DEVICE_DIAGNOSTIC;
    r.device = device_;
    r.protocol = ata_protocol::diagnostic;
    r.issued_ns = m_.clock().now();
    records_.push_back(r);
    record_open_ = true;
    status_ = SR_BSY;
    schedule(std::max(timing_.reset_ns, at_least_ns), [this, partner_failed] {
        // Must come before finish_record(), so that the record carries the diagnostic code and the
        // final status.
        reset_done(partner_failed);
        // Device 0 reports the diagnostic with an interrupt; device 1 only sets its registers.
        if (position_ == 0) raise_interrupt();
        finish_record();
    });
    changed();
}

}  // namespace sim
