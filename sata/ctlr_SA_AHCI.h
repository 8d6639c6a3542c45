// The base of the serial-ATA chips whose drives run through the legacy IDE
// task file while the serial-ATA status, error and control registers sit in
// the chip's memory window at BAR5 (SiI 3112/3114, ATI SB600/SB700).
//
// Up to four ports: port j is the IDE position channel j mod 2, drive
// j div 2 (port 0 primary master, 1 secondary master, 2 primary slave,
// 3 secondary slave).  Task-file access, the channel's soft reset and DMA
// work on the channel; the serial-ATA registers and the device table on the
// port.  The per-port tables have four entries; entries 2 and 3 stay idle
// (their channels are 0 and 1).
//
// The window is mapped by the constructor and given back by the destructor;
// a window at a BAR that is 0, not a memory BAR, or that the host would not
// map is never touched (its registers read 0, so no port has a link).
#pragma once

#include "platform/platform.h"
#include "sata/ctlr_SA.h"

class ctlr_SA_AHCI : public ctlr_SA {
public:
    static constexpr int window_ports = 4;
    static constexpr int bar5_index = 5;

    // Overrides of ctlr, ctlr_ATA and ctlr_SA.
    ~ctlr_SA_AHCI() override;
    const char* class_name() const override;
    int class_name_length() const override;
    // Per port: the channel's bus-master interrupt, with the channel's
    // interrupts on and its device register selecting the port's drive.
    int service_interrupt(int irq) override;
    dev** probe_devices(bool spin_up, u8 check_mode, const char* model) override;

    // Operations of ctlr_SA_AHCI, after those of ctlr_SA.
    virtual ctlr_SA_AHCI* as_ctlr_SA_AHCI();

    static int channel_of_port(int port) { return port % 2; }
    static int drive_of_port(int port) { return port / 2; }

protected:
    // The ctlr_SA construction over the function, then the window of
    // `window_size` bytes at BAR5, four ports, the line hooked chained.
    ctlr_SA_AHCI(int index, const char* name, const pci_record* record, u32 window_size);

    bool window_usable() const { return register_selector != 0; }
    // A dword of the window; 0 (and nothing written) without a usable one.
    u32 read_window(u32 offset);
    void write_window(u32 offset, u32 value);
    // A serial-ATA register of a port at its window offset; a port this
    // controller does not have reads 0 and takes nothing.
    u32 read_scr(int port, u32 offset);
    void write_scr(int port, u32 offset, u32 value);

    u32 saved_ghc;
    platform::mem_info register_window;
    u32 register_selector;

private:
    void give_back_port_tables();

    // The per-port tables, four entries each.
    port_tables<window_ports> tables;
};
