// A backend that does nothing: the base for small test doubles that
// override only the services a test needs.
#pragma once

#include "platform/platform.h"

namespace test_support {

struct null_backend : platform::backend {
    using u8 = platform::u8;
    using u16 = platform::u16;
    using u32 = platform::u32;
    using u64 = platform::u64;
    u8 inb(u16) override { return 0; }
    u16 inw(u16) override { return 0; }
    u32 inl(u16) override { return 0; }
    void outb(u16, u8) override {}
    void outw(u16, u16) override {}
    void outl(u16, u32) override {}
    void insw(u16, u16* b, u32 n) override {
        for (u32 i = 0; i < n; ++i) b[i] = 0;
    }
    void outsw(u16, const u16*, u32) override {}
    void insl(u16, u32* b, u32 n) override {
        for (u32 i = 0; i < n; ++i) b[i] = 0;
    }
    void outsl(u16, const u32*, u32) override {}
    u32 read_eflags() override { return 0; }
    void write_eflags(u32) override {}
    void cpuid(u32, u32*) override {}
    u64 rdtsc() override { return 0; }
    void disable_interrupts() override {}
    void enable_interrupts() override {}
    bool interrupts_enabled() override { return false; }
    void sgdt(u32*, u16*) override {}
    u16 str() override { return 0; }
    int allocate_ldt_descriptors(int, u16*) override { return 0; }
    int free_ldt_descriptor(u16) override { return 0; }
    int get_segment_base(u16, u32*) override { return 0; }
    int set_segment_base(u16, u32) override { return 0; }
    int set_segment_limit(u16, u32) override { return 0; }
    u32 get_segment_limit(u16) override { return 0; }
    int physical_address_mapping(platform::mem_info*) override { return 0; }
    int free_physical_address_mapping(platform::mem_info*) override { return 0; }
    int map_device_in_memory_block(platform::mem_info*, u32) override { return 0; }
    int lock_linear_region(u32, u32) override { return 0; }
    int find_memory_block(u32, platform::memory_block*) override { return 0; }
    int allocate_dos_memory(u16, u16*) override { return 0; }
    int free_dos_memory(u16) override { return 0; }
    int get_real_mode_vector(u8, platform::rm_vector*) override { return 0; }
    int get_pm_vector(u8, platform::pm_vector*) override { return 0; }
    int set_pm_vector(u8, const platform::pm_vector*) override { return 0; }
    int make_iret_wrapper(platform::interrupt_handler, platform::pm_vector*) override { return 0; }
    int free_iret_wrapper(const platform::pm_vector*) override { return 0; }
    int chain_pm_vector(u8, platform::interrupt_handler, platform::pm_vector*) override { return 0; }
    int real_mode_interrupt(u8, platform::rm_registers*) override { return 0; }
    u8 peekb(u16, u32) override { return 0; }
    u16 peekw(u16, u32) override { return 0; }
    u32 peekl(u16, u32) override { return 0; }
    void pokeb(u16, u32, u8) override {}
    void pokew(u16, u32, u16) override {}
    void pokel(u16, u32, u32) override {}
    void movedata(u16, u32, u16, u32, u32) override {}
    u16 code_selector() override { return 0; }
    u16 data_selector() override { return 0; }
    u16 ds_alias_selector() override { return 0; }
    u16 dos_selector() override { return 0; }
    u32 program_base_address() override { return 0; }
    void set_near_pointer_flag() override {}
    bool near_pointer_flag() override { return false; }
    void* heap_alloc(std::size_t) override { return nullptr; }
    void heap_free(void*) override {}
    u32 processor_clock() override { return 0; }
    void get_dos_time(platform::dos_time*) override {}
    void sleep_seconds(unsigned) override {}
    const char* get_env(const char*) override { return nullptr; }
    int set_env(const char*, const char*) override { return 0; }
    void write_stdout(const char*, std::size_t) override {}
    void window(int, int, int, int) override {}
    void text_attribute(u8) override {}
    u8 get_text_attribute() override { return 0; }
    void clear_window() override {}
    void goto_xy(int, int) override {}
    int where_x() override { return 0; }
    int where_y() override { return 0; }
    void put_text_window(const char*, std::size_t) override {}
    int get_cells(int, int, int, int, void*) override { return 0; }
    int put_cells(int, int, int, int, const void*) override { return 0; }
    void set_cursor(platform::cursor_shape) override {}
    int screen_columns() override { return 0; }
    int screen_rows() override { return 0; }
    int get_key() override { return 0; }
    bool key_pressed() override { return false; }
    bool read_line(char*, std::size_t) override { return false; }
    bool read_hidden_line(char*, std::size_t) override { return false; }
    void ignore_ctrl_c() override {}
    void restore_ctrl_c() override {}
};

}  // namespace test_support
