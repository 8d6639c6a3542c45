#include "ctlr/ctlr_ATA_Promise_20269.h"

#include "ctlr/ide_registers.h"
#include "hw/register_window.h"

namespace {
constexpr int bar5_dword = 9;
}  // namespace

ctlr_ATA_Promise_20269::ctlr_ATA_Promise_20269(int index, const char* name, const pci_record* record)
    : ctlr_ATA(index, name, record), register_window(), register_selector(0) {
    const u32 bar5 = pci.header[bar5_dword];
    pci.header[bar5_dword] = memory_bar_base(bar5);
    map_register_window(bar5, window_size, register_window, register_selector);
}

ctlr_ATA_Promise_20269::~ctlr_ATA_Promise_20269() {
    delete_all_drives();
    drives = nullptr;
    release_register_window(register_window, register_selector);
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
