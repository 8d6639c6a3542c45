#include "ctlr/ctlr_ATA_Promise_20269.h"

#include "ctlr/ide_registers.h"

namespace {
constexpr int bar5_dword = 9;
constexpr u32 PCI_BAR_IO = 0x01;
constexpr u32 memory_bar_flags = 0xF;
}  // namespace

ctlr_ATA_Promise_20269::ctlr_ATA_Promise_20269(int index, const char* name, const pci_record* record)
    : ctlr_ATA(index, name, record), register_window(), register_selector(0) {
    const u32 bar5 = pci.header[bar5_dword];
    const u32 physical = bar5 & ~memory_bar_flags;
    pci.header[bar5_dword] = physical;
    // An I/O BAR, or none, is no register window: mapping it would give a
    // selector over memory that is not the chip's (at 0, DOS's own).
    if ((bar5 & PCI_BAR_IO) || physical == 0) return;
    register_window.address = physical;
    register_window.size = window_size;
    if (platform::physical_address_mapping(&register_window) != 0) {
        register_window = platform::mem_info();
        return;
    }
    u16 selector = 0;
    if (platform::allocate_ldt_descriptors(1, &selector) != 0) {
        release_window();
        return;
    }
    if (platform::set_segment_base(selector, register_window.address) != 0 ||
        platform::set_segment_limit(selector, window_limit) != 0) {
        platform::free_ldt_descriptor(selector);
        release_window();
        return;
    }
    register_selector = selector;
}

ctlr_ATA_Promise_20269::~ctlr_ATA_Promise_20269() {
    delete_all_drives();
    drives = nullptr;
    if (register_selector) platform::free_ldt_descriptor(static_cast<u16>(register_selector));
    register_selector = 0;
    release_window();
}

void ctlr_ATA_Promise_20269::release_window() {
    if (register_window.size) platform::free_physical_address_mapping(&register_window);
    register_window = platform::mem_info();
}

const char* ctlr_ATA_Promise_20269::class_name() const { return "Ctlr_ATA_Promise_20269"; }
int ctlr_ATA_Promise_20269::class_name_length() const { return 22; }
ctlr_ATA_Promise_20269* ctlr_ATA_Promise_20269::as_ctlr_ATA_Promise_20269() { return this; }

int ctlr_ATA_Promise_20269::hard_reset(int ch) {
    if (!register_selector || !channel_present(ch)) return 1;
    const u16 selector = static_cast<u16>(register_selector);
    irq_off[ch] = 1;
    platform::pokeb(selector, channel_reset, ch ? reset_channel1 : reset_channel0);
    clock.wait_ms(reset_hold_ms);
    platform::pokeb(selector, channel_reset, reset_released);
    clock.wait_ms(reset_settle_ms);
    return await_channel_reset(ch);
}
