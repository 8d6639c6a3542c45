#include "platform/dos_pc/bios_services.h"

namespace dos_pc {

int real_mode_service(u8 v, platform::rm_registers* r, text_console& console, const dos_facts& facts) {
    auto ah = [&] { return static_cast<u8>(r->eax >> 8); };
    auto set_ax = [&](u16 ax) { r->eax = (r->eax & 0xFFFF0000u) | ax; };
    auto set_bx = [&](u16 bx) { r->ebx = (r->ebx & 0xFFFF0000u) | bx; };
    auto set_dx = [&](u16 dx) { r->edx = (r->edx & 0xFFFF0000u) | dx; };
    auto set_cx = [&](u16 cx) { r->ecx = (r->ecx & 0xFFFF0000u) | cx; };
    r->flags &= static_cast<u16>(~platform::carry_flag);
    switch (v) {
    case 0x10:
        switch (ah()) {
        case 0x00: console.set_mode(static_cast<u8>(r->eax & 0x7F)); break;
        case 0x01: break;
        case 0x02: console.set_cursor((r->edx >> 8) & 0xFF, r->edx & 0xFF); break;
        case 0x03:
            set_dx(static_cast<u16>(console.cursor_row() << 8 | console.cursor_col()));
            set_cx(console.cursor_shape() == 2 ? 0x0007 : console.cursor_shape() == 0 ? 0x2000 : 0x0607);
            break;
        case 0x0F:
            set_ax(static_cast<u16>(text_console::columns << 8 | console.mode()));
            set_bx(static_cast<u16>(r->ebx & 0x00FF));
            break;
        default: break;
        }
        return 0;
    case 0x21:
        if ((r->eax & 0xFFFF) == 0x3306) {
            set_bx(facts.windows == windows_state::nt ? 0x3205 : 0x1606);
            return 0;
        }
        if (ah() == 0x2C) {
            platform::dos_time t = facts.time_of_day();
            set_cx(static_cast<u16>(t.hour << 8 | t.minute));
            set_dx(static_cast<u16>(t.second << 8 | t.hundredths));
            return 0;
        }
        if (ah() == 0x30) {
            set_ax(0x1606);
            return 0;
        }
        r->flags |= platform::carry_flag;
        return 0;
    case 0x2F:
        if ((r->eax & 0xFFFF) == 0x1600) set_ax(facts.windows == windows_state::enhanced ? 0x0004 : 0x0000);
        return 0;
    case 0x67:
        if (facts.emm386 == emm386_state::absent) return 0;  // no handler: nothing answers
        if ((r->eax & 0xFFFF) == 0xFFA5) set_ax(facts.emm386 == emm386_state::loaded ? 0x845A : 0x0084);
        return 0;
    default: return 0;
    }
}

}  // namespace dos_pc
