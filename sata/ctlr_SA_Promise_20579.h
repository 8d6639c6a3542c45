// The 20579 line of the Promise 20318 design: the 20579 itself (two ports,
// hot-plug register, PHY start-up, interrupts acknowledged in the pending
// register), the 40518 (four ports whose chip ports are numbered apart from
// the logical ones, and its own channel reset) and the 20570 (two ports,
// without the PHY start-up, the hot-plug operations and the discovery's
// port marks).
#pragma once

#include "sata/ctlr_SA_Promise_20318.h"

class ctlr_SA_Promise_20579 : public ctlr_SA_Promise_20318 {
public:
    ctlr_SA_Promise_20579(int index, const char* name, const pci_record* record);
    ~ctlr_SA_Promise_20579() override;

    const char* class_name() const override;
    int class_name_length() const override;
    ctlr_SA_Promise_20579* as_ctlr_SA_Promise_20579() override;
    int hotplug_supported() override;
    int hotplug_state(int port) override;
    void ack_hotplug(int port) override;
    void init_phy() override;

protected:
    ctlr_SA_Promise_20579(int index, const char* name);
};

class ctlr_SA_Promise_40518 : public ctlr_SA_Promise_20579 {
public:
    ctlr_SA_Promise_40518(int index, const char* name, const pci_record* record);
    ~ctlr_SA_Promise_40518() override;

    const char* class_name() const override;
    int class_name_length() const override;
    // 0 the port ended ready; 1 nothing answers, or it stays busy past 32 s.
    int soft_reset(int port) override;
    // Logical 0 -> chip port 3, 1 -> 1, 2 -> 0, 3 -> 2.
    int physical_port(int port) override;
    virtual ctlr_SA_Promise_40518* as_ctlr_SA_Promise_40518();
};

class ctlr_SA_Promise_20570 : public ctlr_SA_Promise_20579 {
public:
    ctlr_SA_Promise_20570(int index, const char* name, const pci_record* record);
    ~ctlr_SA_Promise_20570() override;

    const char* class_name() const override;
    int class_name_length() const override;
    dev** probe_devices(bool spin_up, u8 check_mode, const char* model) override;
    int hotplug_supported() override;
    int hotplug_state(int port) override;
    void ack_hotplug(int port) override;
    void init_phy() override;
    virtual ctlr_SA_Promise_20570* as_ctlr_SA_Promise_20570();
};
