// The platform backend for Linux user space on real hardware (here: the
// emulated PC of a QEMU guest).  Ports after iopl(3), PCI configuration
// through them, device memory and the DOS blocks' conventional memory through
// /dev/mem, frames of locked pages from the page map, the real processor's
// CPUID and time-stamp counter, the BIOS tick from CLOCK_MONOTONIC.  The DPMI
// host's bookkeeping (selectors, heap and DOS blocks, the page tables the
// program walks) and the text console are the ones the simulated PC uses; the
// console shows what the program writes on standard output as well.
//
// No interrupt reaches user space: every hook is refused, so controllers run
// polled.  Built only for the guest; start it through hardware::run, whose
// guard keeps it off any other machine.
#pragma once

#include <csignal>
#include <map>
#include <memory>

#include "platform/dos_pc/bios_services.h"
#include "platform/dos_pc/dpmi_host.h"
#include "platform/dos_pc/text_console.h"
#include "platform/hardware/physical_memory.h"
#include "platform/platform.h"

namespace hardware {

using dos_pc::u16;
using dos_pc::u32;
using dos_pc::u64;
using dos_pc::u8;

class hardware_backend : public platform::backend {
public:
    // Needs iopl(3) taken already.  Throws a std::runtime_error when the
    // guest does not give what the backend needs.
    hardware_backend();
    ~hardware_backend() override;

    dos_pc::text_console& console() { return *console_; }

    u8 inb(u16 port) override;
    u16 inw(u16 port) override;
    u32 inl(u16 port) override;
    void outb(u16 port, u8 value) override;
    void outw(u16 port, u16 value) override;
    void outl(u16 port, u32 value) override;
    void insw(u16 port, u16* buffer, u32 count) override;
    void outsw(u16 port, const u16* buffer, u32 count) override;
    void insl(u16 port, u32* buffer, u32 count) override;
    void outsl(u16 port, const u32* buffer, u32 count) override;

    u32 read_eflags() override;
    void write_eflags(u32 value) override;
    void cpuid(u32 leaf, u32 out[4]) override;
    u64 rdtsc() override;
    void disable_interrupts() override { interrupts_on_ = false; }
    void enable_interrupts() override { interrupts_on_ = true; }
    bool interrupts_enabled() override { return interrupts_on_; }
    void sgdt(u32* base, u16* limit) override;
    u16 str() override { return host_->task_register(); }

    int allocate_ldt_descriptors(int count, u16* selector) override { return host_->allocate_ldt(count, selector); }
    int free_ldt_descriptor(u16 selector) override { return host_->free_ldt(selector); }
    int get_segment_base(u16 selector, u32* base) override;
    int set_segment_base(u16 selector, u32 base) override;
    int set_segment_limit(u16 selector, u32 limit) override;
    u32 get_segment_limit(u16 selector) override;

    int physical_address_mapping(platform::mem_info* info) override;
    int free_physical_address_mapping(platform::mem_info* info) override;
    int map_device_in_memory_block(platform::mem_info* info, u32 physical) override;
    int lock_linear_region(u32 linear, u32 size) override;
    int find_memory_block(u32 linear, platform::memory_block* out) override { return host_->find_block(linear, out); }
    int allocate_dos_memory(u16 paragraphs, u16* selector) override { return host_->dos_alloc(paragraphs, selector); }
    int free_dos_memory(u16 selector) override { return host_->dos_free(selector); }

    // No interrupt is delivered to user space: vectors read as empty and
    // every hook is refused.
    int get_real_mode_vector(u8 vector, platform::rm_vector* out) override;
    int get_pm_vector(u8 vector, platform::pm_vector* out) override;
    int set_pm_vector(u8, const platform::pm_vector*) override { return -1; }
    int make_iret_wrapper(platform::interrupt_handler, platform::pm_vector*) override { return -1; }
    int free_iret_wrapper(const platform::pm_vector*) override { return -1; }
    int chain_pm_vector(u8, platform::interrupt_handler, platform::pm_vector*) override { return -1; }
    int real_mode_interrupt(u8 vector, platform::rm_registers* regs) override;

    u8 peekb(u16 selector, u32 offset) override;
    u16 peekw(u16 selector, u32 offset) override;
    u32 peekl(u16 selector, u32 offset) override;
    void pokeb(u16 selector, u32 offset, u8 value) override;
    void pokew(u16 selector, u32 offset, u16 value) override;
    void pokel(u16 selector, u32 offset, u32 value) override;
    void movedata(u16 src_selector, u32 src_offset, u16 dst_selector, u32 dst_offset, u32 length) override;

    u16 code_selector() override { return dos_pc::dpmi_host::code_sel; }
    u16 data_selector() override { return dos_pc::dpmi_host::data_sel; }
    u16 ds_alias_selector() override { return dos_pc::dpmi_host::alias_sel; }
    u16 dos_selector() override { return dos_pc::dpmi_host::dos_sel; }
    u32 program_base_address() override { return 0; }
    void set_near_pointer_flag() override { near_pointers_ = true; }
    bool near_pointer_flag() override { return near_pointers_; }
    void* heap_alloc(std::size_t size) override { return host_->heap_alloc(size); }
    void heap_free(void* block) override;

    u32 processor_clock() override;
    void get_dos_time(platform::dos_time* out) override;
    void sleep_seconds(unsigned seconds) override;

    const char* get_env(const char* name) override;
    int set_env(const char* name, const char* value) override;

    void write_stdout(const char* text, std::size_t length) override { console_->write_stdout(text, length); }
    void window(int l, int t, int r, int b) override { console_->window(l, t, r, b); }
    void text_attribute(u8 a) override { console_->set_attribute(a); }
    u8 get_text_attribute() override { return console_->attribute(); }
    void clear_window() override { console_->clear_window(); }
    void goto_xy(int x, int y) override { console_->goto_xy(x, y); }
    int where_x() override { return console_->where_x(); }
    int where_y() override { return console_->where_y(); }
    void put_text_window(const char* text, std::size_t n) override { console_->put_window_text(text, n); }
    int get_cells(int l, int t, int r, int b, void* cells) override { return console_->get_cells(l, t, r, b, cells); }
    int put_cells(int l, int t, int r, int b, const void* cells) override {
        return console_->put_cells(l, t, r, b, cells);
    }
    void set_cursor(platform::cursor_shape shape) override { console_->set_cursor_shape(static_cast<int>(shape)); }
    int screen_columns() override { return dos_pc::text_console::columns; }
    int screen_rows() override { return dos_pc::text_console::rows; }
    int get_key() override;
    bool key_pressed() override { return console_->key_available(); }
    bool read_line(char* buffer, std::size_t capacity) override;
    bool read_hidden_line(char* buffer, std::size_t capacity) override;
    void ignore_ctrl_c() override;
    void restore_ctrl_c() override;

private:
    // The byte at a linear address: conventional memory is the backend's
    // image (with the DOS blocks' region backed by low RAM), everything
    // else the process's own address space.
    volatile u8* at(u16 selector, u32 offset, u32 width);
    platform::dos_time time_of_day() const;

    physical_memory physical_;
    u8* conventional_ = nullptr;
    std::unique_ptr<dos_pc::dpmi_host> host_;
    std::unique_ptr<dos_pc::text_console> console_;
    struct window_mapping {
        void* base;
        u32 length;
    };
    std::map<u32, window_mapping> windows_;  // linear address given out -> mapping
    bool interrupts_on_ = true;
    bool near_pointers_ = false;
    struct sigaction saved_sigint_ {};
    bool sigint_saved_ = false;
};

}  // namespace hardware
