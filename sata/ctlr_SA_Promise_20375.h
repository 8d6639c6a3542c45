// The Promise chips with a parallel ATA channel beside two serial-ATA ports:
// the 20375 (on the 20318 base) and the 20575 (on the 20579 base, without
// its PHY start-up and hot-plug operations).  Port 2 is the parallel
// channel: its master and slave are dev_ATA objects in a two-entry drive
// table, its reset line is bit 6 of the byte at 0x49 (written through
// write_scontrol(2, ...)), and the interrupt service tells its drives apart
// by the device register.  Discovery prints no port marks.
#pragma once

#include "sata/ctlr_SA_Promise_20579.h"

class ctlr_SA_Promise_20375 : public ctlr_SA_Promise_20318 {
public:
    ctlr_SA_Promise_20375(int index, const char* name, const pci_record* record);
    ~ctlr_SA_Promise_20375() override;

    const char* class_name() const override;
    int class_name_length() const override;
    ctlr_SA_Promise_20375* as_ctlr_SA_Promise_20375() override;
    dev** probe_devices(bool spin_up, u8 check_mode, const char* model) override;
    // Port 2: drive 0 the master, any other the slave.
    dev* attach_device(const char* key, int port, int drive) override;
    int rebuild_device_list() override;
    void write_scontrol(int port, u32 value) override;
};

class ctlr_SA_Promise_20575 : public ctlr_SA_Promise_20579 {
public:
    ctlr_SA_Promise_20575(int index, const char* name, const pci_record* record);
    ~ctlr_SA_Promise_20575() override;

    const char* class_name() const override;
    int class_name_length() const override;
    dev** probe_devices(bool spin_up, u8 check_mode, const char* model) override;
    dev* attach_device(const char* key, int port, int drive) override;
    int rebuild_device_list() override;
    void write_scontrol(int port, u32 value) override;
    int hotplug_supported() override;
    int hotplug_state(int port) override;
    void ack_hotplug(int port) override;
    void init_phy() override;
    virtual ctlr_SA_Promise_20575* as_ctlr_SA_Promise_20575();
};
