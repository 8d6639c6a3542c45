// The simulated PC: virtual clock, buses, interrupt controllers, processor
// facts, the DPMI host and DOS services, the text console, and the device
// models attached to it.  One machine serves one program run at a time
// through its platform backend (sim/backend.h).
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/dos_pc/bios_services.h"
#include "platform/dos_pc/dpmi_host.h"
#include "platform/dos_pc/text_console.h"
#include "platform/platform.h"
#include "sim/clock.h"
#include "sim/event_log.h"
#include "sim/memory_bus.h"
#include "sim/pci_bus.h"
#include "sim/pic.h"
#include "sim/port_bus.h"

namespace sim {

// Where the DPMI host keeps its page tables and how it hands out frames.
enum class frame_layout { contiguous, scattered };
using dos_pc::emm386_state;
using dos_pc::table_reach;
using dos_pc::text_console;
using dos_pc::windows_state;

struct machine_config {
    std::string name = "machine";
    // Processor.
    bool has_cpuid = true;
    bool has_tsc = true;
    double tsc_per_ns = 1.0;  // time-stamp counter ticks per nanosecond
    u64 tsc_start = 0;
    // Clocks: the BIOS tick period and the time of day at power-on.
    u64 bios_tick_ns = 54945000;
    u64 start_time_ns = 10ull * 3600 * ns_per_s;  // since midnight
    // Platform facts.
    emm386_state emm386 = emm386_state::absent;
    windows_state windows = windows_state::none;
    frame_layout frames = frame_layout::contiguous;
    u32 run_pages = 1;  // scattered frames come in physically adjacent runs of this many pages
    table_reach tables = table_reach::reachable;
    u8 pic_master_mask = 0xB8;  // as the BIOS leaves it: 0, 1, 2, 6 open
    u8 pic_slave_mask = 0x2E;   // 8, 12, 14, 15 open
    u32 dos_free_paragraphs = 0x7000;  // conventional memory for DOS blocks (448 KB)
    std::map<std::string, std::string> environment;
    std::string keys;
    // Costs of the platform calls, the polling cap and the run limit.
    u64 port_ns = 1000;
    u64 tsc_ns = 5;
    u64 memory_ns = 20;
    u64 call_ns = 100;
    u64 poll_cap_ns = ns_per_ms;
    u64 max_virtual_ns = 4ull * 3600 * ns_per_s;
};

// Failure injection on the platform services.
struct machine_faults {
    fault_switch dos_alloc, lock, mapping, map_device, ldt, set_limit, heap, wrapper, chain, cells;
    bool limit_reads_back_other = false;  // a set limit reads back one less
};

// A device model owned by the machine.
class device {
public:
    virtual ~device() = default;
};

class machine {
public:
    explicit machine(machine_config config = {});
    ~machine();
    machine(const machine&) = delete;
    machine& operator=(const machine&) = delete;

    machine_config& config() { return config_; }
    machine_faults& faults() { return faults_; }
    virtual_clock& clock() { return clock_; }
    port_bus& ports() { return ports_; }
    memory_bus& memory() { return memory_; }
    pci_bus& pci() { return pci_; }
    pic_pair& pic() { return pic_; }
    text_console& console() { return console_; }
    event_log& log() { return log_; }
    platform::backend& backend() { return *backend_; }

    template <class T, class... A>
    T& add_device(A&&... args) {
        devices_.push_back(std::make_unique<T>(std::forward<A>(args)...));
        return static_cast<T&>(*devices_.back());
    }
    // Device models tell the machine that their state changed, so a polling
    // program gets the base cost again.
    void touch() { activity_ = true; }
    void log_event(nlohmann::json e);

    // --- called by the backend on every platform call
    // stop_short: the call's time stops just before the next event rather
    // than at it, unless it is already there (a clock read never is the call
    // that reaches a tick edge, so the counter read next to it sees the edge).
    void step(u64 base_cost, bool is_read, bool stop_short = false) {
        u64 cost = base_cost;
        if (is_read && !activity_) {
            if (streak_ < 40) ++streak_;
            cost = base_cost << streak_;
            if (cost > config_.poll_cap_ns || cost < base_cost) cost = config_.poll_cap_ns;
        } else {
            streak_ = 0;
        }
        if (stop_short) cost = short_of_event(cost);
        activity_ = false;
        if (clock_.advance(cost)) activity_ = true;
        if (clock_.now() > config_.max_virtual_ns) over_time();
        if (if_ && depth_ == 0 && pic_.interrupt_pending()) deliver();
    }
    void sleep(u64 ns);
    u64 tsc() const {
        if (config_.tsc_per_ns != tsc_rate_) take_tsc_rate();
        const u64 now = clock_.now();
        if (tsc_per_ns_whole_) return config_.tsc_start + now * tsc_per_ns_whole_;
        if (tsc_mhz_) return config_.tsc_start + now / 1000 * tsc_mhz_ + now % 1000 * tsc_mhz_ / 1000;
        return config_.tsc_start + static_cast<u64>(static_cast<double>(now) * config_.tsc_per_ns);
    }
    u32 bios_ticks_since_start() const;
    platform::dos_time time_of_day() const;

    // --- processor
    bool interrupt_flag() const { return if_; }
    void set_interrupt_flag(bool on);
    bool in_interrupt() const { return depth_ > 0; }
    u32 eflags_id = 0;

    // --- DPMI host
    static constexpr u16 code_sel = dos_pc::dpmi_host::code_sel, data_sel = dos_pc::dpmi_host::data_sel,
                         alias_sel = dos_pc::dpmi_host::alias_sel, dos_sel = dos_pc::dpmi_host::dos_sel;
    static constexpr u16 bios_sel = 0xF000;     // default BIOS handlers: offset = vector
    static constexpr u16 wrapper_sel = 0x00C7;  // host wrappers: offset = entry number
    using descriptor = dos_pc::dpmi_host::descriptor;
    dos_pc::dpmi_host& host() { return host_; }
    std::map<u16, descriptor>& descriptors() { return host_.descriptors(); }
    descriptor* find_descriptor(u16 sel) { return host_.find_descriptor(sel); }
    int allocate_ldt(int count, u16* sel);
    int free_ldt(u16 sel);

    // Memory reached through a selector.
    u32 read_linear(u32 linear, int width);
    void write_linear(u32 linear, int width, u32 value);

    int map_physical(platform::mem_info* info);
    int unmap_physical(platform::mem_info* info);
    int map_device_pages(platform::mem_info* info, u32 physical);
    int lock_region(u32 linear, u32 size);
    int find_block(u32 linear, platform::memory_block* out);
    void* heap_alloc(std::size_t size);
    void heap_free(void* block);
    int dos_alloc(u16 paragraphs, u16* selector);
    int dos_free(u16 selector);
    u32 dos_blocks_in_use() const { return host_.dos_blocks_in_use(); }
    // Violations of the host's rules seen during the run (a heap block
    // freed while device memory was mapped into it, ...).
    const std::vector<std::string>& violations() const { return violations_; }

    // Interrupt vectors.
    platform::pm_vector pm_vector_of(u8 v) const { return pm_vectors_[v]; }
    void set_pm_vector(u8 v, const platform::pm_vector& h);
    int make_wrapper(platform::interrupt_handler routine, platform::pm_vector* out);
    int free_wrapper(const platform::pm_vector* w);
    int chain_vector(u8 v, platform::interrupt_handler routine, platform::pm_vector* out);
    unsigned wild_interrupts() const { return wild_interrupts_; }
    unsigned delivered_interrupts() const { return delivered_; }
    int real_mode_interrupt(u8 v, platform::rm_registers* r);

    // The program's page tables as the host keeps them.
    u32 page_directory() const { return host_.page_directory(); }
    u32 gdt_base() const { return host_.gdt_base(); }
    u16 task_register() const { return host_.task_register(); }
    u32 frame_of(u32 linear) const;  // 0 when the page has none

    // Data and code segment state of the runtime.
    bool near_pointers = false;
    bool ctrl_c_ignored = false;

    // Environment.
    const char* get_env(const std::string& name) const;
    void set_env(const std::string& name, const std::string& value) { config_.environment[name] = value; }

    // What happens when the run passes its virtual time limit.  By default
    // the first crossing throws `stop` and later ones pass, so that what
    // runs while the stop unwinds can still reach the devices.  A program's
    // destructors are no place to throw from, so an executable sets an
    // ending of its own here: it gets the message and does not return.
    using over_time_ending = std::function<void(const std::string&)>;
    void set_over_time_ending(over_time_ending ending) { over_time_ending_ = std::move(ending); }

private:
    void deliver();
    u64 short_of_event(u64 cost) const;
    void over_time();
    // The counter's rate in integers when it is a whole number of MHz
    // (whole ticks per nanosecond, or MHz); the floating-point form serves
    // any other rate.
    void take_tsc_rate() const;
    mutable double tsc_rate_ = -1;
    mutable u64 tsc_per_ns_whole_ = 0;
    mutable u64 tsc_mhz_ = 0;
    void invoke(u8 vector);
    void dispatch(const platform::pm_vector& h, u8 vector);
    void bios_handler(u8 vector);
    void schedule_tick();
    u32 next_frame();

    machine_config config_;
    over_time_ending over_time_ending_;
    bool over_time_thrown_ = false;
    machine_faults faults_;
    virtual_clock clock_;
    port_bus ports_;
    memory_bus memory_;
    dos_pc::dpmi_host host_;
    pci_bus pci_{ports_};
    pic_pair pic_{ports_};
    text_console console_{memory_.conventional()};
    event_log log_;
    std::unique_ptr<platform::backend> backend_;
    std::vector<std::unique_ptr<device>> devices_;

    bool activity_ = false;
    unsigned streak_ = 0;
    bool if_ = true;
    int depth_ = 0;
    unsigned wild_interrupts_ = 0;
    unsigned delivered_ = 0;

    struct handler_entry {
        bool live = false;
        bool chained = false;
        platform::interrupt_handler routine = nullptr;
        platform::pm_vector previous;
    };
    platform::pm_vector pm_vectors_[256];
    std::vector<handler_entry> handlers_;

    struct mapping {
        u32 physical;
        u32 size;
        void* reservation;
        u32 reserved;
    };
    std::map<u32, mapping> mappings_;          // linear -> physical window
    std::map<u32, u32> device_pages_;          // linear page -> physical page
    std::vector<std::string> violations_;
    u32 frames_given_ = 0;
};

// The virtual time of the items of one string access: each costs what a
// single port access costs, so events and interrupts fall between items as
// between single accesses.  next() answers false once the port bus was
// mapped or unmapped meanwhile (a device may leave it mid-block): the
// caller then looks the port up again.
template <bool is_read>
class string_pace {
public:
    explicit string_pace(machine& m) : m_(m), cost_(m.config().port_ns), generation_(m.ports().generation()) {}
    bool next() {
        m_.step(cost_, is_read);
        return m_.ports().generation() == generation_;
    }
    // The bus as it is now is the one the items go to.
    void restart() { generation_ = m_.ports().generation(); }

private:
    machine& m_;
    const u64 cost_;
    u32 generation_;
};

}  // namespace sim
