#include "sata/register_window.h"

bool register_window_access::open(u32 physical, u32 size) {
    close();
    if (physical == 0 || size == 0) return false;
    window.handle = 0;
    window.size = size;
    window.address = physical;
    if (platform::physical_address_mapping(&window) != 0) {
        window = platform::mem_info();
        return false;
    }
    u16 sel = 0;
    if (platform::allocate_ldt_descriptors(1, &sel) != 0 || sel == 0) {
        platform::free_physical_address_mapping(&window);
        window = platform::mem_info();
        return false;
    }
    if (platform::set_segment_base(sel, window.address) != 0 || platform::set_segment_limit(sel, size - 1) != 0) {
        platform::free_ldt_descriptor(sel);
        platform::free_physical_address_mapping(&window);
        window = platform::mem_info();
        return false;
    }
    selector = sel;
    return true;
}

void register_window_access::close() {
    if (selector) platform::free_ldt_descriptor(static_cast<u16>(selector));
    selector = 0;
    if (window.size) platform::free_physical_address_mapping(&window);
    window = platform::mem_info();
}
