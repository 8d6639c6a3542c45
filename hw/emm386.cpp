#include "hw/emm386.h"

#include "platform/platform.h"

bool emm386_loaded() {
    platform::rm_vector v;
    if (platform::get_real_mode_vector(emm386::vector, &v) != 0) return false;
    // Calling through a null vector would run the interrupt table itself.
    if (v.segment == 0 && v.offset == 0) return false;
    platform::rm_registers r;
    r.eax = emm386::install_check;
    if (platform::real_mode_interrupt(emm386::vector, &r) != 0) return false;
    return (r.eax & 0xFFFF) == emm386::installed;
}
