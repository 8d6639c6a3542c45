// The platform backend of the simulated PC: every platform call costs a
// little virtual time, and pending interrupts are delivered at the calls, as
// hardware would interrupt the program between two instructions.
#pragma once

#include "platform/platform.h"
#include "sim/types.h"

namespace sim {

// A forward declaration is enough here, because the class holds only a reference; the source file
// includes the full definition.
class machine;

class sim_backend : public platform::backend {
public:
    // The machine is not owned and must outlive the backend.
    explicit sim_backend(machine& m) : m_(m) {}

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
    // Only the ID bit of the value is kept; interrupts are switched by the two calls below.
    void write_eflags(u32 value) override;
    void cpuid(u32 leaf, u32 out[4]) override;
    u64 rdtsc() override;
    void disable_interrupts() override;
    void enable_interrupts() override;
    bool interrupts_enabled() override;
    void sgdt(u32* base, u16* limit) override;
    u16 str() override;

    int allocate_ldt_descriptors(int count, u16* selector) override;
    int free_ldt_descriptor(u16 selector) override;
    int get_segment_base(u16 selector, u32* base) override;
    int set_segment_base(u16 selector, u32 base) override;
    // May report success and yet store another limit when the machine is set to do so, so read it
    // back to be sure.
    int set_segment_limit(u16 selector, u32 limit) override;
    u32 get_segment_limit(u16 selector) override;

    int physical_address_mapping(platform::mem_info* info) override;
    int free_physical_address_mapping(platform::mem_info* info) override;
    int map_device_in_memory_block(platform::mem_info* info, u32 physical) override;
    int lock_linear_region(u32 linear, u32 size) override;
    int find_memory_block(u32 linear, platform::memory_block* out) override;
    int allocate_dos_memory(u16 paragraphs, u16* selector) override;
    int free_dos_memory(u16 selector) override;

    int get_real_mode_vector(u8 vector, platform::rm_vector* out) override;
    int get_pm_vector(u8 vector, platform::pm_vector* out) override;
    int set_pm_vector(u8 vector, const platform::pm_vector* handler) override;
    int make_iret_wrapper(platform::interrupt_handler routine, platform::pm_vector* out) override;
    int free_iret_wrapper(const platform::pm_vector* wrapper) override;
    int chain_pm_vector(u8 vector, platform::interrupt_handler routine, platform::pm_vector* installed) override;
    int real_mode_interrupt(u8 vector, platform::rm_registers* regs) override;

    u8 peekb(u16 selector, u32 offset) override;
    u16 peekw(u16 selector, u32 offset) override;
    u32 peekl(u16 selector, u32 offset) override;
    void pokeb(u16 selector, u32 offset, u8 value) override;
    void pokew(u16 selector, u32 offset, u16 value) override;
    void pokel(u16 selector, u32 offset, u32 value) override;
    // Source comes before destination, and length counts bytes.
    void movedata(u16 src_selector, u32 src_offset, u16 dst_selector, u32 dst_offset, u32 length) override;

    u16 code_selector() override;
    u16 data_selector() override;
    u16 ds_alias_selector() override;
    u16 dos_selector() override;
    u32 program_base_address() override;
    void set_near_pointer_flag() override;
    bool near_pointer_flag() override;
    void* heap_alloc(std::size_t size) override;
    void heap_free(void* block) override;

    // Counts five per BIOS tick, so intervals shorter than a tick may show as zero.
    u32 processor_clock() override;
    void get_dos_time(platform::dos_time* out) override;
    void sleep_seconds(unsigned seconds) override;

    const char* get_env(const char* name) override;
    int set_env(const char* name, const char* value) override;

    void write_stdout(const char* text, std::size_t length) override;
    void window(int left, int top, int right, int bottom) override;
    void text_attribute(u8 attribute) override;
    u8 get_text_attribute() override;
    void clear_window() override;
    void goto_xy(int column, int row) override;
    int where_x() override;
    int where_y() override;
    void put_text_window(const char* text, std::size_t length) override;
    int get_cells(int left, int top, int right, int bottom, void* cells) override;
    int put_cells(int left, int top, int right, int bottom, const void* cells) override;
    void set_cursor(platform::cursor_shape shape) override;
    int screen_columns() override;
    int screen_rows() override;
    int get_key() override;
    bool key_pressed() override;
    bool read_line(char* buffer, std::size_t capacity) override;
    bool read_hidden_line(char* buffer, std::size_t capacity) override;
    void ignore_ctrl_c() override;
    void restore_ctrl_c() override;

private:
    u32 linear(u16 selector, u32 offset);
    bool console_line(char* buffer, std::size_t capacity, bool echo);

    machine& m_;
};

}  // namespace sim
