// The serial console of the maker's drives, as the drive plays it behind the
// task-file registers of its IDE position.
//
// Entry is command 0xFE with the entry signature in the sector count and
// LBA registers (taken again while in the console, which starts it afresh);
// 0xFE with a sector count of 0 leaves.  The host writes one byte at a time
// into LBA high without a command: the drive takes it a moment after the
// next status read by toggling status bit 4, which it owns from the entry
// on.  Command 0xFF hands out the console's output one byte at a time: LBA
// mid the byte, the sector count the bytes waiting (the one delivered
// included, at most 255); with nothing waiting, or outside the console, it
// ends with ERR.  Output is queued in bursts, so a reply comes whole.
//
// On top of the byte link: the replies to the wake bytes ('.', 0x0C with the
// banner, 0x1A, 0x12), the command lines of a firmware upgrade, each
// answered with the '>' prompt (no other output holds one), the block
// receiver of the image uploads with its synchronisation, block numbers and
// checksums, the configuration receiver, test 3, and a flash that leaves the
// console and keeps the drive busy.  Faults can be injected into all of it.
//
// Everything the console sees and does is written to the machine's log
// ("tfsl" events), its images are saved to the data folder, and a
// transcript keeps the short form for tests.
//
// Description: the "console" object of a maker_disk (machines/README.md).
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/types.h"

namespace sim {

class maker_disk;

enum class console_fault_kind {
    refuse_entry,       // the entry command ends with ERR
    no_reply,           // a control byte or a command line gets no reply
    late_reply,         // ... or gets it `ms` late
    nak_block,          // block `block` answered with NAK
    silent_block,       // block `block` answered with nothing
    wrong_cert_byte,    // the byte after a certificate upload is not ACK
    wrong_answer_byte,  // the answer before a certificate-table upload differs
    late_zero,          // the zero byte before that answer comes `ms` late
    no_echo,            // a configuration upload is not echoed
    no_result,          // a configuration upload gets no result byte
    flood,              // a reply carries `bytes` more bytes in front of it
    stop_taking,        // after `bytes` more bytes the drive takes none
};

struct console_fault {
    console_fault_kind kind = console_fault_kind::no_reply;
    int byte = -1;     // the control byte whose reply it hits
    std::string line;  // or the command line (without its carriage return)
    int block = -1;
    u64 ns = 0;
    u32 bytes = 0;
    fault_switch when{0, 1};
};

// One image the console received.
struct console_upload {
    std::string kind;        // "flash", "overlay", "cert", "cert_tables", "config"
    std::vector<int> order;  // block numbers in the order taken (a block resent is taken once)
    std::vector<u16> sums;   // the block checksums as received, in the same order
    u16 file_sum = 0;        // as received
    bool complete = false;   // every block from 0 on, and the file checksum matched
    u32 announced = 0;       // certificate tables: the block count the host sent
    u16 code = 0;            // configuration code, or overlay number
    u16 parameter = 0;       // overlay parameter
    int result = -1;         // configuration: the result byte sent (-1 none)
    std::vector<u8> image;
    std::string data_file;
};

// A byte the host wrote, when the drive took it.
struct console_byte {
    u64 t_ns = 0;
    u8 value = 0;
    bool data = false;  // block, block-count or configuration data (not a console byte)
};

struct console_event {
    u64 t_ns = 0;
    std::string text;
};

class maker_console {
public:
    maker_console(maker_disk& disk, const nlohmann::json& description);
    ~maker_console();
    maker_console(const maker_console&) = delete;
    maker_console& operator=(const maker_console&) = delete;

    // --- the drive's side, called by maker_disk
    void command(u8 code);  // 0xFE or 0xFF: ends the command
    void status_read();
    void reset();
    bool keeps_record(u8 code) const;

    // --- for tests
    bool in_console() const { return in_console_; }
    std::size_t queued() const { return out_.size(); }
    const std::vector<console_event>& events() const { return events_; }
    std::vector<std::string> transcript() const;
    const std::vector<console_upload>& uploads() const { return uploads_; }
    const std::vector<console_byte>& host_bytes() const { return host_bytes_; }
    std::vector<console_fault>& faults() { return faults_; }
    const std::string& banner() const { return banner_; }

private:
    enum class mode { lines, blocks, block_count, config, test3 };
    enum class rx {
        want_sync, want_33, synced, data, sum_high, sum_low, file_high, file_low,
    };

    void enter();
    void leave();
    void fetch();
    void deliver();
    void take(u8 value);
    void note(const std::string& text);
    void cancel_events();
    u64 later(u64 delay, std::function<void()> fn);

    // Output.
    void queue(const std::vector<u8>& bytes);
    void reply_after(u64 delay, std::vector<u8> bytes);
    // A reply to a control byte (byte >= 0) or a line, with its faults.
    void reply(int byte, const std::string& line, std::vector<u8> bytes, u64 delay);
    console_fault* fault(console_fault_kind kind, int byte = -1, const std::string& line = "", int block = -1);

    // Console input by mode.
    void line_input(u8 value);
    void control_byte(u8 value);
    void run_line(const std::string& line);
    void start_blocks(const std::string& kind);
    void block_input(u8 value);
    void block_received();
    void image_received();
    void count_input(u8 value);
    void config_input(u8 value);
    void config_end();
    void start_test3();
    void test3_tick_after(u64 ran);
    void test3_tick();
    void start_flash();
    void save(console_upload& u);

    maker_disk& disk_;

    // Behaviour from the description.
    std::string banner_;
    std::string firmware_after_;
    u64 take_ns_, fetch_ns_, reply_ns_, z_ns_, save_ns_, test3_ns_, progress_ns_, flash_ns_, gap_ns_, settle_ns_;
    std::map<u16, u8> config_results_;
    std::vector<console_fault> faults_;

    // State.
    bool in_console_ = false;
    bool leaving_ = false;   // left by command: bytes are still taken, nothing more
    long take_budget_ = -1;  // bytes still taken (-1: no end)
    mode mode_ = mode::lines;
    std::string line_;
    std::deque<u8> out_;
    std::vector<u64> pending_;  // scheduled replies and timers of this session
    u64 take_event_ = 0;
    u64 flash_event_ = 0;
    bool flash_after_delivery_ = false;

    // Block receiver.
    rx rx_ = rx::want_sync;
    bool after_data_ = false;
    int number_byte_ = 0;
    std::vector<u8> frame_;
    u16 received_sum_ = 0;
    int expected_ = 1;
    int last_taken_ = -1;
    std::map<int, std::vector<u8>> blocks_;
    console_upload current_;
    int count_bytes_ = 0;

    // Configuration receiver.
    bool echo_ = true;
    bool result_ = true;
    u64 gap_event_ = 0;
    u64 test3_event_ = 0;
    u64 test3_started_ = 0;

    std::vector<console_event> events_;
    std::vector<console_upload> uploads_;
    std::vector<console_byte> host_bytes_;
};

}  // namespace sim
