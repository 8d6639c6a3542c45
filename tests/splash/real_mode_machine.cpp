/*
 * Runs 16-bit x86 code in the Unicorn emulator and records what it does to the outside:
 * interrupts, port writes and writes to video memory. A caller loads code with write() and starts
 * it with run(); the hooks installed by the constructor then fill the lists and the common trace
 * in order of execution. Port writes also update the sequencer and CRTC registers, and the
 * sequencer's map mask decides which planes a later video write reaches. Interrupts go to handlers
 * looked up by number, which stand in for the services the code calls.
 */
#include "tests/splash/real_mode_machine.h"

#include <cstdio>
#include <stdexcept>

namespace splash_test {

namespace {

// The highest real-mode address, FFFF:FFFF, is 0x10FFEF and so still falls inside this mapping.
constexpr uint32_t memory_size = 0x110000;    // 1 MiB and the wrap-around area
constexpr uint32_t vram_base = 0xA0000, vram_size = 0x10000;
constexpr uint16_t SEQ_INDEX = 0x3C4, SEQ_DATA = 0x3C5, CRTC_INDEX = 0x3D4, CRTC_DATA = 0x3D5;
constexpr uint8_t SEQ_MAP_MASK = 0x02;

// Turns a Unicorn error code into an exception that names the failed step.
void check(uc_err e, const char* what) {
    if (e != UC_ERR_OK) throw std::runtime_error(std::string(what) + ": " + uc_strerror(e));
}

std::string hex(unsigned value, int digits) {
    char b[16];
    std::snprintf(b, sizeof b, "%0*X", digits, value);
    return b;
}

// Pairs a Unicorn register id with the matching field, so that reading and writing registers can
// share one table.
struct reg_slot {
    int id;
    uint16_t registers::*field;
};
const reg_slot reg_slots[] = {
    {UC_X86_REG_AX, &registers::ax}, {UC_X86_REG_BX, &registers::bx}, {UC_X86_REG_CX, &registers::cx},
    {UC_X86_REG_DX, &registers::dx}, {UC_X86_REG_SI, &registers::si}, {UC_X86_REG_DI, &registers::di},
    {UC_X86_REG_BP, &registers::bp}, {UC_X86_REG_SP, &registers::sp}, {UC_X86_REG_CS, &registers::cs},
    {UC_X86_REG_IP, &registers::ip}, {UC_X86_REG_DS, &registers::ds}, {UC_X86_REG_ES, &registers::es},
    {UC_X86_REG_SS, &registers::ss}, {UC_X86_REG_FLAGS, &registers::flags},
};

}  // namespace

real_mode_machine::real_mode_machine() {
    check(uc_open(UC_ARCH_X86, UC_MODE_16, &uc_), "uc_open");
    check(uc_mem_map(uc_, 0, memory_size, UC_PROT_ALL), "uc_mem_map");
    // Each plane holds one byte for every address of the 64 KiB window.
    for (auto& p : planes) p.assign(vram_size, 0);
    uc_hook h;
    check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void*>(&on_intr), this, 1, 0), "interrupt hook");
    // The hooks keep `this` as their user data, so the object must stay at its address while the
    // engine exists. The range from 1 to 0, start above end, makes a hook apply to all addresses.
    check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void*>(&on_out), this, 1, 0, UC_X86_INS_OUT), "out hook");
    check(uc_hook_add(uc_, &h, UC_HOOK_MEM_WRITE, reinterpret_cast<void*>(&on_vram_write), this, vram_base,
                      vram_base + vram_size - 1),
          "video memory hook");
}

real_mode_machine::~real_mode_machine() { uc_close(uc_); }

registers real_mode_machine::regs() const {
    registers r;
    for (const auto& s : reg_slots) {
        // Zeroed first, so the upper half is defined even when only 16 bits are written to it.
        uint32_t v = 0;
        uc_reg_read(uc_, s.id, &v);
        r.*s.field = static_cast<uint16_t>(v);
    }
    return r;
}

void real_mode_machine::set_regs(const registers& r) {
    for (const auto& s : reg_slots) {
        uint32_t v = r.*s.field;
        check(uc_reg_write(uc_, s.id, &v), "uc_reg_write");
    }
}

void real_mode_machine::set_reg(uint16_t registers::*field, uint16_t value) {
    for (const auto& s : reg_slots)
        if (s.field == field) {
            uint32_t v = value;
            check(uc_reg_write(uc_, s.id, &v), "uc_reg_write");
        }
}

void real_mode_machine::write(uint32_t address, const std::vector<uint8_t>& bytes) {
    check(uc_mem_write(uc_, address, bytes.data(), bytes.size()), "uc_mem_write");
}

std::vector<uint8_t> real_mode_machine::read(uint32_t address, size_t size) const {
    std::vector<uint8_t> out(size);
    check(uc_mem_read(uc_, address, out.data(), size), "uc_mem_read");
    return out;
}

uint16_t real_mode_machine::read16(uint32_t address) const {
    const auto b = read(address, 2);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}

void real_mode_machine::write16(uint32_t address, uint16_t value) {
    write(address, {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)});
}

void real_mode_machine::run(const registers& start, uint32_t stop_at, size_t max_instructions) {
    set_regs(start);
    // The stop address is linear, not segment:offset. The 0 means no time limit. Reaching
    // max_instructions also returns without an error, so a caller that must tell the two ends
    // apart has to look at the registers.
    check(uc_emu_start(uc_, linear(start.cs, start.ip), stop_at, 0, max_instructions), "uc_emu_start");
}

void real_mode_machine::stop() { uc_emu_stop(uc_); }

void real_mode_machine::on_intr(uc_engine*, uint32_t intno, void* self) {
    auto& m = *static_cast<real_mode_machine*>(self);
    // An interrupt ends the current run of video writes, so the next write opens a new trace entry
    // and the order of events is kept.
    m.vram_run_ = 0;
    interrupt_call call{static_cast<uint8_t>(intno), m.regs(), 0, 0};
    // The word at SS:SP is taken as the return IP and the one above it as the return CS.
    const uint32_t frame = linear(call.regs.ss, call.regs.sp);
    call.return_ip = m.read16(frame);
    call.return_cs = m.read16(frame + 2);
    m.interrupts.push_back(call);
    // INT 10h with AX=0013h appears as int10:0013.
    m.trace.push_back("int" + hex(intno, 2) + ":" + hex(call.regs.ax, 4));
    // The call is recorded before its handler runs, so the record shows the registers as the
    // program set them. Without a handler, execution simply goes on.
    auto h = m.handlers_.find(static_cast<uint8_t>(intno));
    if (h != m.handlers_.end()) h->second(m, call);
}

void real_mode_machine::out_byte(uint16_t port, uint8_t value) {
    switch (port) {
    case SEQ_INDEX: seq_index_ = value; break;
    // The masks wrap the selected index into 0 to 7 here and 0 to 31 for the CRTC. Writes to other
    // ports change no state but are still in the port list.
    case SEQ_DATA: seq_[seq_index_ & 7] = value; break;
    case CRTC_INDEX: crtc_index_ = value; break;
    case CRTC_DATA: crtc_[crtc_index_ & 31] = value; break;
    default: break;
    }
}

void real_mode_machine::on_out(uc_engine*, uint32_t port, int size, uint32_t value, void* self) {
    auto& m = *static_cast<real_mode_machine*>(self);
    m.vram_run_ = 0;
    m.ports.push_back({static_cast<uint16_t>(port), size, value});
    // The trace shows the access as a whole: a word 0x0F02 to port 3C4 gives out3C4:0F02. Split
    // into bytes, it then selects index 2 and stores 0x0F there, opening all four planes.
    m.trace.push_back("out" + hex(port, 3) + ":" + hex(value, size * 2));
    // A word OUT writes the low byte to the port and the high byte to the
    // next one: index and data of an index/data pair in one go.
    for (int i = 0; i < size; ++i) m.out_byte(static_cast<uint16_t>(port + i), static_cast<uint8_t>(value >> (8 * i)));
}

bool real_mode_machine::on_vram_write(uc_engine*, uc_mem_type, uint64_t address, int size, int64_t value, void* self) {
    auto& m = *static_cast<real_mode_machine*>(self);
    const uint8_t mask = m.seq_[SEQ_MAP_MASK];
    for (int i = 0; i < size; ++i) {
        // The offset wraps at 64 KiB: the second byte of a word written at 0xAFFFF lands at offset
        // 0.
        const uint32_t offset = static_cast<uint32_t>(address - vram_base + i) & (vram_size - 1);
        for (int p = 0; p < 4; ++p)
            if (mask & (1 << p)) m.planes[p][offset] = static_cast<uint8_t>(value >> (8 * i));
    }
    // Zero means no run is open, so a blank entry is added for the text below to replace. Three
    // single-byte writes in a row leave one entry, vram*3, counted in bytes written and not per
    // plane.
    if (m.vram_run_ == 0) m.trace.push_back("");
    m.vram_run_ += static_cast<size_t>(size);
    m.trace.back() = "vram*" + std::to_string(m.vram_run_);
    return true;
}

}  // namespace splash_test
