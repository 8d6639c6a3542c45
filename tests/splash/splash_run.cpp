/*
 * Runs the start-up code once in the constructor, with handlers standing in for DOS and the video
 * BIOS, and then enters the resident hook through call_video as often as a test asks. Memory and
 * the interrupt log persist between calls, so a hook that disarmed itself stays disarmed for the
 * next one.
 */
#include "tests/splash/splash_run.h"

namespace splash_test {

splash_run::splash_run() {
    m.on_interrupt(0x10, [this](real_mode_machine& mm, const interrupt_call& c) {
        if (c.regs.ax == 0x1012) palette_seen = mm.read(linear(c.regs.es, c.regs.dx), palette_size);
    });
    m.on_interrupt(0x21, [this](real_mode_machine& mm, const interrupt_call& c) {
        switch (c.regs.ax >> 8) {
        case 0x35:
            mm.set_reg(&registers::es, previous_segment);
            mm.set_reg(&registers::bx, previous_offset);
            break;
        case 0x25:
            // Read while the call that sets the vector is being made, to show whether the old
            // vector was already stored when the hook went live.
            vector_at_install_offset = mm.read16(linear(image, previous_vector_at));
            vector_at_install_segment = mm.read16(linear(image, previous_vector_at + 2));
            break;
        case 0x31:
        case 0x4C:
            mm.stop();
            break;
        default: break;
        }
    });
    // The stub is `int previous_trap` and `iret`, so each arrival at the previous handler lands in
    // the machine's interrupt log.
    m.write(linear(previous_segment, previous_offset), {0xCD, previous_trap, 0xCF});
    m.run(load_splash(m, psp), 0xFFFFF);
    // DOS hands out what splash gave back: the hook must live in what it kept.
    const size_t kept = resident_paragraphs * 16u - 0x100u;
    // The resident size counts the 100h-byte PSP: 16h * 16 - 100h = 60h image bytes stay, and the
    // rest is overwritten.
    m.write(linear(image, 0) + kept, std::vector<uint8_t>(image_size - kept, 0xCC));
}

registers splash_run::caller_template() const {
    registers r;
    r.ax = 0;
    // The values differ from register to register, so a swapped or lost one is noticed.
    r.bx = 0x1111;
    r.cx = 0x2222;
    r.dx = 0x3333;
    r.si = 0x4444;
    r.di = buffer_offset;
    r.bp = 0x5555;
    r.ds = 0x0A0B;
    r.es = buffer_segment;
    return r;
}

std::vector<interrupt_call> splash_run::call_video(registers caller, const std::optional<std::string>& buffer) {
    if (buffer) m.write(linear(caller.es, caller.di), std::vector<uint8_t>(buffer->begin(), buffer->end()));
    // The frame INT 10h pushes: flags (interrupts on), CS, IP of the caller.
    const uint16_t sp = stack_top - 6;
    m.write16(linear(stack_segment, sp), caller_offset);
    m.write16(linear(stack_segment, sp + 2), caller_segment);
    m.write16(linear(stack_segment, sp + 4), 0x0202);
    m.write(linear(caller_segment, caller_offset), {0xF4});   // never reached: the run stops there
    registers entry = caller;
    entry.cs = image;
    entry.ip = hook_at;
    entry.ss = stack_segment;
    entry.sp = sp;
    entry.flags = 0x0002;   // INT clears IF
    const size_t before = m.interrupts.size();
    m.run(entry, linear(caller_segment, caller_offset), 10000);
    returned = m.regs();
    std::vector<interrupt_call> reached;
    // The log also holds earlier calls, so only entries added by this run are looked at.
    for (size_t i = before; i < m.interrupts.size(); ++i)
        if (m.interrupts[i].vector == previous_trap) reached.push_back(m.interrupts[i]);
    return reached;
}

std::string splash_run::buffer_after() const {
    const auto b = m.read(linear(buffer_segment, buffer_offset), 6);
    return std::string(b.begin(), b.end());
}

std::vector<uint8_t> splash_run::hook_start() const { return m.read(linear(image, hook_at), 2); }

}  // namespace splash_test
