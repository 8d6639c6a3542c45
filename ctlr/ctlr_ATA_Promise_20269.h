// The Promise PDC20269: a task-file IDE controller whose channels can also be
// reset through the chip's memory-mapped registers behind BAR5, reached
// through an LDT selector over a DPMI mapping of the 16 KB window.  The
// window is mapped by the constructor and released by the destructor.
//
// A function whose BAR5 is 0 or not a memory BAR, or whose window could not
// be mapped or given a descriptor, has no such reset.
#pragma once

#include "ctlr/ctlr_ATA.h"
#include "platform/platform.h"

class ctlr_ATA_Promise_20269 : public ctlr_ATA {
public:
    static constexpr u32 window_size = 0x4000;
    static constexpr u32 window_limit = window_size - 1;
    // Channel reset byte of the window: a channel is held in reset while its
    // bit is clear (bit 3 for channel 0, bit 2 for channel 1).
    static constexpr u32 channel_reset = 0x1101;
    static constexpr u8 reset_channel0 = 0x06;
    static constexpr u8 reset_channel1 = 0x0A;
    static constexpr u8 reset_released = 0x0E;
    static constexpr u32 reset_hold_ms = 1;
    static constexpr u32 reset_settle_ms = 2;

    ctlr_ATA_Promise_20269(int index, const char* name, const pci_record* record);
    ~ctlr_ATA_Promise_20269() override;
    const char* class_name() const override;
    int class_name_length() const override;
    ctlr_ATA_Promise_20269* as_ctlr_ATA_Promise_20269() override;
    // Resets the channel through the window; 1 without a usable window.
    int hard_reset(int ch) override;

private:
    platform::mem_info register_window;  // size 0 when nothing is mapped
    u32 register_selector;               // 0 when none
};
