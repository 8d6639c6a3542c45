// The AHCI-capable Intel serial-ATA functions driven as legacy IDE channels
// while EMM386 is loaded ("(shadow)" parts), and the ESB2 built on them.
//
// A part the BIOS left in AHCI mode has its AHCI function switched off by
// the constructor (every running port stopped, interrupts off, AE cleared by
// an HBA reset) so that the legacy channels answer, and switched on again by
// the destructor with the host control, each port's command, interrupt
// enable and serial-ATA control registers as found.  AHCI registers are
// reached through the 1 KB window at BAR5 or through the chip's index/data
// pair of I/O ports, which configuration dword ACh locates.  A part found
// with AE clear, or whose window cannot be used, is not touched.
//
// SStatus is made up from the port enable and present bits of configuration
// word 92h (ICH8) or dword 90h (ESB2).
#pragma once

#include "hw/register_window.h"
#include "sata/ctlr_SA_Intel_ICH.h"

class ctlr_SA_Intel_ICH8 : public ctlr_SA_Intel_ICH6 {
public:
    static constexpr u32 window_size = 1024;
    static constexpr u32 pair_location_offset = 0xAC;
    static constexpr int saved_ports = 6;
    // Waits of the switch-off and the restore, in milliseconds.
    static constexpr u32 settle_ms = 25;
    static constexpr u32 reset_done_ms = 10;
    static constexpr u32 restore_reset_done_ms = 100;
    static constexpr u32 comreset_hold_ms = 1;
    static constexpr u32 link_settle_ms = 50;
    static constexpr u32 engine_limit_ms = 500;  // CR and FR, both ways
    static constexpr u32 hba_reset_limit_ms = 1000;

    ctlr_SA_Intel_ICH8(int index, const char* name, const pci_record* record);
    ~ctlr_SA_Intel_ICH8() override;

    const char* class_name() const override;
    int class_name_length() const override;
    virtual ctlr_SA_Intel_ICH8* as_ctlr_SA_Intel_ICH8();
    u32 read_sstatus(int port) override;

    // through_window nonzero: a 32-bit access in the window; 0: the offset
    // to the index port, then the value at the data port.  A pair the chip
    // does not offer is replaced by the window.
    u32 read_ahci_register(u32 offset, int through_window);
    void write_ahci_register(u32 offset, u32 value, int through_window);

    bool window_mapped() const { return register_selector != 0; }
    bool pair_usable() const { return pair_ok; }
    u32 get_index_port() const { return index_port; }
    u32 get_saved_ghc() const { return saved_ghc; }

private:
    static u32 port_register(int port, u32 reg) { return 0x100 + 0x80 * static_cast<u32>(port) + reg; }
    void locate_pair(const pci_record& found);
    void switch_ahci_off();
    void restore_ahci();
    // Read-modify-write of a fresh read of PxCMD.
    void change_port_command(int port, u32 set, u32 clear, int through_window);
    // Waits until (register AND mask) == want, at most limit_ms; false on time-out.
    bool await_bits(u32 offset, u32 mask, u32 want, u32 limit_ms, int through_window);

    platform::mem_info register_window;  // size 0 when nothing is mapped
    u32 register_selector;               // 0 when none
    u32 index_port, data_port;
    bool pair_ok;
    u32 saved_ghc;
    u32 saved_port_cmd[saved_ports];
    u32 saved_port_ie[saved_ports];
    u32 saved_port_sctl[saved_ports];
};

class ctlr_SA_Intel_ESB2 : public ctlr_SA_Intel_ICH8 {
public:
    ctlr_SA_Intel_ESB2(int index, const char* name, const pci_record* record);

    const char* class_name() const override;
    int class_name_length() const override;
    virtual ctlr_SA_Intel_ESB2* as_ctlr_SA_Intel_ESB2();
    u32 read_sstatus(int port) override;
};
