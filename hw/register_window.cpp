#include "hw/register_window.h"

namespace {
constexpr u32 PCI_BAR_IO = 0x01;
}

bool map_register_window(u32 bar, u32 size, platform::mem_info& window, u32& selector) {
    window = platform::mem_info();
    selector = 0;
    const u32 physical = memory_bar_base(bar);
    if ((bar & PCI_BAR_IO) || physical == 0 || size == 0) return false;
    window.address = physical;
    window.size = size;
    if (platform::physical_address_mapping(&window) != 0) {
        window = platform::mem_info();
        return false;
    }
    u16 sel = 0;
    if (platform::allocate_ldt_descriptors(1, &sel) != 0) {
        release_register_window(window, selector);
        return false;
    }
    if (platform::set_segment_base(sel, window.address) != 0 || platform::set_segment_limit(sel, size - 1) != 0) {
        platform::free_ldt_descriptor(sel);
        release_register_window(window, selector);
        return false;
    }
    selector = sel;
    return true;
}

void release_register_window(platform::mem_info& window, u32& selector) {
    if (selector) platform::free_ldt_descriptor(static_cast<u16>(selector));
    selector = 0;
    if (window.size) platform::free_physical_address_mapping(&window);
    window = platform::mem_info();
}
