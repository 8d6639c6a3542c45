#include "sim/devices/maker_console.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "sim/description.h"
#include "sim/devices/maker_disk.h"
#include "sim/machine.h"

namespace sim {

using nlohmann::json;
using namespace ata;

namespace {

// Console bytes.
constexpr u8 WAKE_DOT = '.', WAKE_BANNER = 0x0C, WAKE_PROMPT = 0x1A, PROMPT_BYTE = 0x12;
constexpr u8 SYNC_1 = 0xCC, SYNC_1_REPLY = 'w', SYNC_2 = 0x33, SYNC_2_REPLY = 0x88;
constexpr u8 ACK = 0x06, NAK = 0x15;
constexpr u8 LINK_TOGGLE = SR_DSC;  // status bit 4: flips for every byte taken
constexpr std::size_t BLOCK_BYTES = SECTOR_BYTES;
constexpr std::size_t LINE_LIMIT = 80;
constexpr std::size_t COUNT_LIMIT = 255;  // the sector count register
constexpr u64 NEVER = ~u64(0);
constexpr u64 SETTLE_NS = 2 * ns_per_ms;  // from the last byte fetched to the flash

const char* const DEFAULT_BANNER = "Merle-0304 Corvane serial console";
const std::vector<u8> PROMPT = {'\r', '\n', '>'};
const std::vector<u8> WAKE_REPLY = {'\r', '\n'};

u16 checksum_step(u16 sum, u32 value) { return static_cast<u16>(sum + ((sum & 0xAAu) ^ value)); }
u16 checksum(const std::vector<u8>& bytes) {
    u16 sum = 0;
    for (u8 b : bytes) sum = checksum_step(sum, b);
    return sum;
}

std::vector<u8> bytes_of(const std::string& text) { return std::vector<u8>(text.begin(), text.end()); }
std::vector<u8> joined(std::vector<u8> a, const std::vector<u8>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

std::string hex_byte(u8 b) {
    char t[4];
    std::snprintf(t, sizeof t, "%02X", b);
    return t;
}

// Printable bytes as they are, the rest as \xHH.
std::string escaped(const std::vector<u8>& bytes) {
    std::string out;
    for (u8 b : bytes) {
        if (b >= 0x20 && b < 0x7F && b != '\\') out += static_cast<char>(b);
        else out += "\\x" + hex_byte(b);
    }
    return out;
}

struct fault_name {
    const char* name;
    console_fault_kind kind;
};
constexpr fault_name fault_names[] = {
    {"refuse_entry", console_fault_kind::refuse_entry},
    {"no_reply", console_fault_kind::no_reply},
    {"late_reply", console_fault_kind::late_reply},
    {"nak_block", console_fault_kind::nak_block},
    {"silent_block", console_fault_kind::silent_block},
    {"wrong_cert_byte", console_fault_kind::wrong_cert_byte},
    {"wrong_answer_byte", console_fault_kind::wrong_answer_byte},
    {"late_zero", console_fault_kind::late_zero},
    {"no_echo", console_fault_kind::no_echo},
    {"no_result", console_fault_kind::no_result},
    {"flood", console_fault_kind::flood},
    {"stop_taking", console_fault_kind::stop_taking},
};

std::vector<console_fault> parse_console_faults(const json& list) {
    std::vector<console_fault> out;
    if (list.is_null()) return out;
    for (const json& f : list) {
        console_fault c;
        const std::string kind = f.value("kind", std::string());
        bool known = false;
        for (const fault_name& n : fault_names)
            if (kind == n.name) {
                c.kind = n.kind;
                known = true;
            }
        if (!known) throw stop("unknown console fault kind \"" + kind + "\"");
        if (f.contains("byte")) c.byte = static_cast<int>(json_number(f.at("byte")) & 0xFF);
        if (f.contains("line")) c.line = f.at("line").get<std::string>();
        if (f.contains("block")) c.block = static_cast<int>(json_number(f.at("block")));
        if (f.contains("ms")) c.ns = u64(json_number(f.at("ms"))) * ns_per_ms;
        if (f.contains("bytes")) c.bytes = json_number(f.at("bytes"));
        c.when.skip = f.value("skip", 0);
        c.when.count = f.value("count", 1);
        out.push_back(c);
    }
    return out;
}

// A time option in the unit given, or "never".
u64 time_option(const json& d, const char* key, u64 unit, u64 fallback) {
    if (!d.contains(key)) return fallback;
    const json& v = d.at(key);
    if (v.is_string() && v.get<std::string>() == "never") return NEVER;
    return u64(json_number(v)) * unit;
}

}  // namespace

maker_console::maker_console(maker_disk& disk, const json& d) : disk_(disk) {
    banner_ = d.value("banner", std::string(DEFAULT_BANNER));
    firmware_after_ = d.value("firmware_after", std::string());
    take_ns_ = time_option(d, "take_us", ns_per_us, 10 * ns_per_us);
    fetch_ns_ = time_option(d, "fetch_us", ns_per_us, 50 * ns_per_us);
    reply_ns_ = time_option(d, "reply_us", ns_per_us, 100 * ns_per_us);
    z_ns_ = time_option(d, "z_ms", ns_per_ms, 500 * ns_per_ms);
    save_ns_ = time_option(d, "save_ms", ns_per_ms, 1000 * ns_per_ms);
    test3_ns_ = time_option(d, "test3_ms", ns_per_ms, 60 * ns_per_s);
    progress_ns_ = time_option(d, "progress_ms", ns_per_ms, 10 * ns_per_s);
    flash_ns_ = time_option(d, "flash_ms", ns_per_ms, 20 * ns_per_s);
    gap_ns_ = time_option(d, "config_gap_ms", ns_per_ms, 200 * ns_per_ms);
    settle_ns_ = SETTLE_NS;
    if (progress_ns_ == 0) throw stop("console progress_ms must not be 0");
    if (d.contains("config_results"))
        for (auto& [k, v] : d.at("config_results").items())
            config_results_[static_cast<u16>(json_number(json(k)))] = static_cast<u8>(json_number(v));
    if (d.contains("faults")) faults_ = parse_console_faults(d.at("faults"));
}

maker_console::~maker_console() {
    cancel_events();
    if (flash_event_) disk_.host().clock().cancel(flash_event_);
}

// --- records

void maker_console::note(const std::string& text) {
    machine& m = disk_.host();
    events_.push_back({m.clock().now(), text});
    m.log_event({{"event", "tfsl"}, {"drive", disk_.name()}, {"what", text}});
}

std::vector<std::string> maker_console::transcript() const {
    std::vector<std::string> out;
    for (const console_event& e : events_) out.push_back(e.text);
    return out;
}

void maker_console::save(console_upload& u) {
    machine& m = disk_.host();
    u.data_file = m.log().save_data(disk_.name() + "-tfsl-" + u.kind, u.image.data(), u.image.size());
    json e = {{"event", "tfsl_upload"}, {"drive", disk_.name()}, {"kind", u.kind},
              {"order", u.order},       {"sums", u.sums},        {"file_sum", u.file_sum},
              {"complete", u.complete}, {"bytes", u.image.size()}};
    if (u.kind == "config") {
        e["code"] = u.code;
        e["result"] = u.result;
    }
    if (u.kind == "overlay") {
        e["number"] = u.code;
        e["parameter"] = u.parameter;
    }
    if (u.kind == "cert_tables") e["announced"] = u.announced;
    if (!u.data_file.empty()) e["data_file"] = u.data_file;
    m.log_event(std::move(e));
}

// --- scheduling

u64 maker_console::later(u64 delay, std::function<void()> fn) {
    virtual_clock& clock = disk_.host().clock();
    if (pending_.size() > 64)
        pending_.erase(std::remove_if(pending_.begin(), pending_.end(), [&](u64 id) { return !clock.pending(id); }),
                       pending_.end());
    const u64 id = clock.schedule_in(delay, [this, fn = std::move(fn)] {
        fn();
        disk_.changed();
    });
    pending_.push_back(id);
    return id;
}

void maker_console::cancel_events() {
    virtual_clock& clock = disk_.host().clock();
    for (u64 id : pending_) clock.cancel(id);
    pending_.clear();
    for (u64* id : {&take_event_, &gap_event_, &test3_event_})
        if (*id) {
            clock.cancel(*id);
            *id = 0;
        }
}

// --- output

void maker_console::queue(const std::vector<u8>& bytes) {
    if (!in_console_ || bytes.empty()) return;
    out_.insert(out_.end(), bytes.begin(), bytes.end());
    disk_.host().log_event({{"event", "tfsl_output"}, {"drive", disk_.name()}, {"text", escaped(bytes)}});
}

void maker_console::reply_after(u64 delay, std::vector<u8> bytes) {
    if (delay == NEVER) return;
    later(delay, [this, bytes = std::move(bytes)] { queue(bytes); });
}

console_fault* maker_console::fault(console_fault_kind kind, int byte, const std::string& line, int block) {
    for (console_fault& f : faults_) {
        if (f.kind != kind) continue;
        if (f.byte >= 0 && f.byte != byte) continue;
        if (!f.line.empty() && f.line != line) continue;
        if (f.block >= 0 && f.block != block) continue;
        if (f.when.trip()) return &f;
    }
    return nullptr;
}

void maker_console::reply(int byte, const std::string& line, std::vector<u8> bytes, u64 delay) {
    if (fault(console_fault_kind::no_reply, byte, line)) {
        note("no reply");
        return;
    }
    if (console_fault* f = fault(console_fault_kind::late_reply, byte, line)) delay = delay == NEVER ? NEVER : delay + f->ns;
    if (console_fault* f = fault(console_fault_kind::flood, byte, line)) {
        std::vector<u8> filler(f->bytes);
        for (u32 i = 0; i < f->bytes; ++i) filler[i] = static_cast<u8>('a' + i % 26);
        bytes = joined(filler, bytes);
    }
    reply_after(delay, std::move(bytes));
}

// --- the bus

bool maker_console::keeps_record(u8 code) const {
    return !(code == maker_disk::CMD_TFSL_FETCH && (in_console_ || leaving_));
}

void maker_console::command(u8 code) {
    if (code == maker_disk::CMD_TFSL_FETCH) return fetch();
    if (disk_.count() == 0) {
        if (!in_console_) return disk_.abort();
        leave();
        return disk_.complete();
    }
    const auto signature = disk_.constants().tfsl_entry_signature;
    const bool signed_in = disk_.count() == signature[0] && disk_.reg(REG_LBA_LOW) == signature[1] &&
                           disk_.reg(REG_LBA_MID) == signature[2] && disk_.reg(REG_LBA_HIGH) == signature[3];
    if (!signed_in || fault(console_fault_kind::refuse_entry)) {
        note("enter refused");
        return disk_.abort();
    }
    enter();
    disk_.complete();
}

void maker_console::fetch() {
    // The console answers a fetch in its own time.
    if (fetch_ns_ == 0) return deliver();
    disk_.stay_busy(fetch_ns_, [this] {
        deliver();
        disk_.changed();
    });
}

void maker_console::deliver() {
    if (!in_console_ || out_.empty()) return disk_.abort();
    const u8 b = out_.front();
    const std::size_t waiting = std::min(out_.size(), COUNT_LIMIT);
    out_.pop_front();
    disk_.set_reg(REG_LBA_MID, b);
    disk_.set_reg(REG_COUNT, static_cast<u8>(waiting));
    disk_.complete();
    if (out_.empty() && flash_after_delivery_) {
        // The acknowledge is out: the drive leaves the console and flashes.
        flash_after_delivery_ = false;
        later(settle_ns_, [this] { start_flash(); });
    }
}

void maker_console::status_read() {
    if ((!in_console_ && !leaving_) || !disk_.lone_lba_high()) return;
    const u8 value = disk_.reg(REG_LBA_HIGH);
    disk_.take_lone_lba_high();
    if (take_budget_ == 0) return;
    if (take_budget_ > 0) --take_budget_;
    virtual_clock& clock = disk_.host().clock();
    if (take_event_) clock.cancel(take_event_);
    take_event_ = clock.schedule_in(take_ns_, [this, value] {
        take_event_ = 0;
        disk_.own_status_bits(LINK_TOGGLE, disk_.owned_status_bits() ^ LINK_TOGGLE);
        take(value);
        disk_.changed();
    });
}

void maker_console::reset() {
    if (in_console_ || leaving_) note("reset");
    cancel_events();
    in_console_ = false;
    leaving_ = false;
    flash_after_delivery_ = false;
    out_.clear();
    mode_ = mode::lines;
    disk_.own_status_bits(0, 0);
}

void maker_console::enter() {
    cancel_events();
    out_.clear();
    line_.clear();
    mode_ = mode::lines;
    rx_ = rx::want_sync;
    flash_after_delivery_ = false;
    // The toggle keeps its value when the console is entered again.
    const u8 toggle = in_console_ || leaving_ ? disk_.owned_status_bits() : LINK_TOGGLE;
    in_console_ = true;
    leaving_ = false;
    disk_.own_status_bits(LINK_TOGGLE, toggle);
    const console_fault* stop_after = fault(console_fault_kind::stop_taking);
    take_budget_ = stop_after ? static_cast<long>(stop_after->bytes) : -1;
    note("enter");
}

void maker_console::leave() {
    cancel_events();
    out_.clear();
    in_console_ = false;
    leaving_ = true;
    note("leave");
}

// --- console input

void maker_console::take(u8 value) {
    host_bytes_.push_back({disk_.host().clock().now(), value, in_console_ && mode_ != mode::lines});
    if (!in_console_) {
        note("byte " + hex_byte(value));
        return;
    }
    switch (mode_) {
    case mode::lines: return line_input(value);
    case mode::blocks: return block_input(value);
    case mode::block_count: return count_input(value);
    case mode::config: return config_input(value);
    case mode::test3: return;
    }
}

void maker_console::line_input(u8 value) {
    if (value == '\r') {
        const std::string line = line_;
        line_.clear();
        note("line " + line);
        return run_line(line);
    }
    if (line_.empty() && (value < 0x20 || value == WAKE_DOT)) {
        note("byte " + hex_byte(value));
        return control_byte(value);
    }
    if (line_.size() < LINE_LIMIT) line_ += static_cast<char>(value);
}

void maker_console::control_byte(u8 value) {
    switch (value) {
    case WAKE_DOT: return reply(value, "", WAKE_REPLY, reply_ns_);
    case WAKE_BANNER: return reply(value, "", joined(bytes_of(banner_), WAKE_REPLY), reply_ns_);
    case WAKE_PROMPT:
    case PROMPT_BYTE: return reply(value, "", PROMPT, reply_ns_);
    default: return;
    }
}

void maker_console::run_line(const std::string& line) {
    if (line == "/" || line == "/2") return reply(-1, line, PROMPT, reply_ns_);
    if (line == "Z") return reply(-1, line, PROMPT, z_ns_);
    if (line == "b,,22" || line == "c" || line == "w" || line == "w1" || line == "w2")
        return reply(-1, line, PROMPT, save_ns_);
    if (line == "f") return start_blocks("flash");
    if (line == "d") return start_blocks("cert");
    if (line == "T3") return start_test3();
    if (line == "h") {
        start_blocks("cert_tables");
        mode_ = mode::block_count;
        count_bytes_ = 0;
        const auto expected = disk_.constants().tfsl_upload_answer;
        std::vector<u8> answer(expected.begin(), expected.end());
        if (fault(console_fault_kind::wrong_answer_byte)) answer[answer.size() / 2] ^= 0x5A;
        const std::vector<u8> noise = bytes_of("\r\nCert tables\r\n");
        const std::vector<u8> rest = joined({0x00}, answer);
        if (const console_fault* f = fault(console_fault_kind::late_zero)) {
            reply_after(reply_ns_, noise);
            reply_after(reply_ns_ + f->ns, rest);
        } else {
            reply_after(reply_ns_, joined(noise, rest));
        }
        return;
    }
    const char* text = line.c_str();
    char* end = nullptr;
    if (line.size() > 1 && line[0] == 'e') {
        const unsigned long number = std::strtoul(text + 1, &end, 16);
        if (end != text + 1 && *end == ',') {
            char* end2 = nullptr;
            const unsigned long parameter = std::strtoul(end + 1, &end2, 16);
            if (end2 != end + 1 && *end2 == '\0') {
                start_blocks("overlay");
                current_.code = static_cast<u16>(number);
                current_.parameter = static_cast<u16>(parameter);
                return;
            }
        }
    }
    if (line.size() > 1 && line[0] == 'K') {
        const unsigned long code = std::strtoul(text + 1, &end, 16);
        if (end != text + 1 && *end == '\0') {
            mode_ = mode::config;
            current_ = console_upload();
            current_.kind = "config";
            current_.code = static_cast<u16>(code);
            echo_ = !fault(console_fault_kind::no_echo);
            result_ = !fault(console_fault_kind::no_result);
            return;
        }
    }
    reply(-1, line, bytes_of("?\r\n"), reply_ns_);
}

// --- the block receiver

void maker_console::start_blocks(const std::string& kind) {
    mode_ = mode::blocks;
    rx_ = rx::want_sync;
    after_data_ = false;
    expected_ = 1;
    last_taken_ = -1;
    blocks_.clear();
    frame_.clear();
    current_ = console_upload();
    current_.kind = kind;
}

void maker_console::block_input(u8 value) {
    // A block number that could be due here: the next block, the one taken
    // last (sent again), or block 0, which comes last.
    auto number_due = [this](u8 b) {
        for (int k : {expected_, last_taken_, 0})
            if (k >= 0 && (k & 0xFF) == b) return true;
        return false;
    };
    switch (rx_) {
    case rx::want_sync:
        if (value == SYNC_1) {
            reply_after(reply_ns_, {SYNC_1_REPLY});
            rx_ = rx::want_33;
        }
        return;
    case rx::want_33:
        if (value == SYNC_2) {
            reply_after(reply_ns_, {SYNC_2_REPLY});
            rx_ = after_data_ ? rx::sum_high : rx::synced;
        } else if (value == SYNC_1) {
            reply_after(reply_ns_, {SYNC_1_REPLY});
        } else {
            rx_ = rx::want_sync;
        }
        return;
    case rx::synced:
        // Another synchronisation, unless a block due starts with the same byte.
        if (value == SYNC_1 && !number_due(value)) {
            reply_after(reply_ns_, {SYNC_1_REPLY});
            rx_ = rx::want_33;
            return;
        }
        number_byte_ = value;
        frame_.clear();
        rx_ = rx::data;
        return;
    case rx::data:
        frame_.push_back(value);
        if (frame_.size() == BLOCK_BYTES) {
            after_data_ = true;
            rx_ = rx::want_sync;
        }
        return;
    case rx::sum_high:
        received_sum_ = static_cast<u16>(value << 8);
        rx_ = rx::sum_low;
        return;
    case rx::sum_low:
        received_sum_ = static_cast<u16>(received_sum_ | value);
        after_data_ = false;
        return block_received();
    case rx::file_high:
        received_sum_ = static_cast<u16>(value << 8);
        rx_ = rx::file_low;
        return;
    case rx::file_low:
        received_sum_ = static_cast<u16>(received_sum_ | value);
        return image_received();
    }
}

void maker_console::block_received() {
    rx_ = rx::want_sync;
    // The block number is told by the checksum, which takes it in full: so
    // block 256 (sent as 0x00) is told from block 0.
    const u16 data_sum = checksum(frame_);
    int k = -1;
    for (int candidate : {expected_, last_taken_, 0})
        if (candidate >= 0 && (candidate & 0xFF) == number_byte_ && checksum_step(data_sum, static_cast<u32>(candidate)) == received_sum_) {
            k = candidate;
            break;
        }
    if (k < 0) {
        note("block refused");
        reply_after(reply_ns_, {NAK});
        return;
    }
    if (fault(console_fault_kind::silent_block, -1, "", k)) {
        note("block " + std::to_string(k) + " unanswered");
        return;
    }
    if (fault(console_fault_kind::nak_block, -1, "", k)) {
        note("block " + std::to_string(k) + " NAK");
        reply_after(reply_ns_, {NAK});
        return;
    }
    if (!blocks_.count(k)) {
        blocks_[k] = frame_;
        current_.order.push_back(k);
        current_.sums.push_back(received_sum_);
    }
    last_taken_ = k;
    reply_after(reply_ns_, {ACK});
    if (k == 0) rx_ = rx::file_high;
    else expected_ = k + 1;
}

void maker_console::image_received() {
    std::vector<u8> image;
    bool from_zero = true;
    int next = 0;
    for (const auto& [k, data] : blocks_) {
        from_zero = from_zero && k == next++;
        image.insert(image.end(), data.begin(), data.end());
    }
    current_.image = std::move(image);
    current_.file_sum = received_sum_;
    current_.complete = from_zero && checksum(current_.image) == received_sum_;
    mode_ = mode::lines;
    rx_ = rx::want_sync;
    save(current_);
    uploads_.push_back(current_);
    note("upload " + current_.kind + " " + std::to_string(blocks_.size()) + " blocks" +
         (current_.complete ? "" : " refused"));
    if (!current_.complete) return reply_after(reply_ns_, {NAK});
    if (current_.kind == "flash") {
        flash_after_delivery_ = true;
        return reply_after(reply_ns_, {ACK});
    }
    std::vector<u8> answer = {ACK};
    if (current_.kind == "cert") answer.push_back(fault(console_fault_kind::wrong_cert_byte) ? NAK : ACK);
    reply_after(reply_ns_, joined(answer, PROMPT));
}

void maker_console::count_input(u8 value) {
    current_.announced |= static_cast<u32>(value) << (8 * count_bytes_);
    if (++count_bytes_ < 2) return;
    const u32 announced = current_.announced;
    start_blocks("cert_tables");
    current_.announced = announced;
}

// --- configuration and test 3

void maker_console::config_input(u8 value) {
    current_.image.push_back(value);
    if (echo_) reply_after(reply_ns_, {value});
    // The stream ends with an idle gap.
    virtual_clock& clock = disk_.host().clock();
    if (gap_event_) clock.cancel(gap_event_);
    gap_event_ = clock.schedule_in(gap_ns_, [this] {
        gap_event_ = 0;
        config_end();
        disk_.changed();
    });
}

void maker_console::config_end() {
    auto it = config_results_.find(current_.code);
    const u8 result = it == config_results_.end() ? 0 : it->second;
    current_.result = result_ ? result : -1;
    current_.complete = result_ && result == 0;
    mode_ = mode::lines;
    save(current_);
    uploads_.push_back(current_);
    note("config " + std::to_string(current_.image.size()) + " bytes, result " +
         (result_ ? std::to_string(result) : std::string("none")));
    if (result_) reply_after(reply_ns_, joined({result}, PROMPT));
}

void maker_console::start_test3() {
    mode_ = mode::test3;
    test3_started_ = disk_.host().clock().now();
    test3_tick_after(0);
}

// A progress dot now and then, the prompt once the test is over.
void maker_console::test3_tick_after(u64 ran) {
    u64 next = progress_ns_;
    if (test3_ns_ != NEVER) next = std::min(next, test3_ns_ - ran);
    test3_event_ = disk_.host().clock().schedule_in(next, [this] {
        test3_event_ = 0;
        test3_tick();
        disk_.changed();
    });
}

void maker_console::test3_tick() {
    if (mode_ != mode::test3) return;
    const u64 ran = disk_.host().clock().now() - test3_started_;
    if (test3_ns_ != NEVER && ran >= test3_ns_) {
        mode_ = mode::lines;
        note("test 3 done");
        return queue(PROMPT);
    }
    queue({'.'});
    test3_tick_after(ran);
}

void maker_console::start_flash() {
    note("flash");
    in_console_ = false;
    leaving_ = false;
    mode_ = mode::lines;
    disk_.own_status_bits(0, 0);
    virtual_clock& clock = disk_.host().clock();
    const u64 end = clock.now() + flash_ns_;
    disk_.hold_reset_until(end);
    maker_disk* d = &disk_;
    disk_.stay_busy(flash_ns_, [d] { d->end_quietly(0); });
    if (flash_event_) clock.cancel(flash_event_);
    // The new firmware is in place once the flash is over, reset or not.
    flash_event_ = clock.schedule_at(end, [this] {
        flash_event_ = 0;
        if (!firmware_after_.empty()) disk_.set_firmware(firmware_after_);
        note("flash done");
    });
}

}  // namespace sim
