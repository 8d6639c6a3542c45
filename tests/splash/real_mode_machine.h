// A real-mode PC for running pieces of splash under the unicorn CPU
// emulator.  Software interrupts stop at the test: each `int n` is recorded
// with the registers it was made with and answered by the handler the test
// set for that vector.  Port writes are recorded, and writes to A000h go to
// four VGA planes through the sequencer's map mask, as the unchained
// 320 x 400 mode stores them.
#pragma once

#include <unicorn/unicorn.h>

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace splash_test {

struct registers {
    uint16_t ax = 0, bx = 0, cx = 0, dx = 0, si = 0, di = 0, bp = 0, sp = 0;
    uint16_t cs = 0, ip = 0, ds = 0, es = 0, ss = 0, flags = 0;
};

struct interrupt_call {
    uint8_t vector;
    registers regs;          // at the `int` instruction, IP past it
    uint16_t return_ip;      // the far frame on the stack when it was made
    uint16_t return_cs;
};

struct port_write {
    uint16_t port;
    int size;
    uint32_t value;
};

inline uint32_t linear(uint16_t segment, uint16_t offset) { return (uint32_t{segment} << 4) + offset; }

class real_mode_machine {
public:
    using handler = std::function<void(real_mode_machine&, const interrupt_call&)>;

    real_mode_machine();
    ~real_mode_machine();
    real_mode_machine(const real_mode_machine&) = delete;
    real_mode_machine& operator=(const real_mode_machine&) = delete;

    // What a vector does when it is called; unset vectors just return.
    void on_interrupt(uint8_t vector, handler h) { handlers_[vector] = std::move(h); }

    // Runs from CS:IP of `start` until the code reaches `stop_at` (a linear
    // address), a handler calls stop(), or `max_instructions` have run.
    void run(const registers& start, uint32_t stop_at, size_t max_instructions = 1000000);
    void stop();

    registers regs() const;
    void set_regs(const registers& r);
    void set_reg(uint16_t registers::*field, uint16_t value);

    void write(uint32_t address, const std::vector<uint8_t>& bytes);
    std::vector<uint8_t> read(uint32_t address, size_t size) const;
    uint16_t read16(uint32_t address) const;
    void write16(uint32_t address, uint16_t value);

    std::vector<interrupt_call> interrupts;
    std::vector<port_write> ports;
    // Interrupts, port writes and video memory writes in the order they
    // happened: "int10:0093", "out3C4:0604", "vram*32000" (the bytes of
    // consecutive video memory writes, counted in one entry).
    std::vector<std::string> trace;
    std::array<std::vector<uint8_t>, 4> planes;   // 64 KiB each

    uint8_t sequencer(uint8_t index) const { return seq_[index & 7]; }
    uint8_t crtc(uint8_t index) const { return crtc_[index & 31]; }

private:
    static void on_intr(uc_engine* uc, uint32_t intno, void* self);
    static void on_out(uc_engine* uc, uint32_t port, int size, uint32_t value, void* self);
    static bool on_vram_write(uc_engine* uc, uc_mem_type type, uint64_t address, int size, int64_t value, void* self);

    void out_byte(uint16_t port, uint8_t value);

    uc_engine* uc_ = nullptr;
    std::map<uint8_t, handler> handlers_;
    std::array<uint8_t, 8> seq_{};
    std::array<uint8_t, 32> crtc_{};
    uint8_t seq_index_ = 0, crtc_index_ = 0;
    size_t vram_run_ = 0;
};

}  // namespace splash_test
