// The serial-ATA functions of the Intel south bridges run as two legacy IDE
// channels (ICH5 and ICH6; the ICH7 and the ULi parts use the ICH6 rules).
//
// The chip's port-mapping byte (configuration 90h, read once) tells which
// channel is serial, which serial port sits at which master or slave
// position and, in combined mode, which channel is a parallel channel with
// ordinary IDE drives.  Both device tables hold four entries indexed by
// position (2 x channel + drive): serial devices in port_devices, parallel
// ones in drives.  The chip gives no serial-ATA registers: SStatus is made
// up from the port enable and present bits of configuration byte 92h, a
// link reset is a pulse of the port's enable bit, SError and SControl read 0.
//
// The controller owns the devices of both tables and the hooks of its two
// channels; compatibility channels holding devices are hooked exclusively
// once discovery has found them.
#pragma once

#include "sata/ctlr_SA.h"

class ctlr_SA_Intel_ICH5 : public ctlr_SA {
public:
    static constexpr int positions = 4;
    // Configuration bytes of the function.
    static constexpr u32 map_offset = 0x90;
    static constexpr u32 pcs_offset = 0x92;
    static constexpr u32 enable_pulse_ms = 1;
    static constexpr u32 reset_settle_ms = 2;
    // DET values of the made-up SStatus.
    static constexpr u32 det_none = 0x0, det_established = 0x3, det_disabled = 0x4;
    // Limit of the busy wait at the end of a channel's probe, in whole seconds.
    static constexpr u32 channel_settle_more_than_s = 4;

    ctlr_SA_Intel_ICH5(int index, const char* name, const pci_record* record);
    ~ctlr_SA_Intel_ICH5() override;

    const char* class_name() const override;
    int class_name_length() const override;
    ctlr_SA_Intel_ICH5* as_ctlr_SA_Intel_ICH5() override;
    int service_interrupt(int irq) override;
    dev** probe_devices(bool spin_up, u8 check_mode, const char* model) override;
    // 1 at once for a parallel channel; otherwise the enable bits of the
    // channel's ports are pulsed and the channel's status awaited (32 s).
    int hard_reset(int ch) override;
    dev* attach_device(const char* key, int ch, int drive) override;
    int rebuild_device_list() override;
    int port_channel(int port) override;
    int port_at(int ch, int drive) override;
    u32 read_sstatus(int port) override;
    u32 read_serror(int port) override;
    void write_serror(int port, u32 value) override;
    u32 read_scontrol(int port) override;
    // 1 pulses the port's enable bit, 4 clears it, anything else writes nothing.
    void write_scontrol(int port, u32 value) override;

    // The mapping operations.
    virtual int combined_mode();
    virtual int is_pata_channel(int ch);
    virtual bool is_sata_channel(int ch);
    virtual int is_slave_port(int port);
    virtual bool is_master_port(int port);
    virtual bool has_sata_port(int ch, int drive);

    u8 get_port_map() const { return port_map; }
    // The serial device at a position, or null.
    dev_SA* sata_device_at(int position) const { return port_device(position); }
    // The parallel device at a position, or null.
    dev_ATA* pata_device_at(int position) const;

protected:
    int port_table_size() const override;
    int map_b0() const { return port_map & 1; }
    int map_b1() const { return (port_map >> 1) & 1; }
    // Configuration reads at 90h + lane through 0CF8h/0CFCh, with 0 written
    // to 0CF8h after them.
    u8 read_config_byte(u32 offset);
    u16 read_config_word(u32 offset);
    u32 read_config_dword(u32 offset);

    u8 port_map;

private:
    void delete_position_device(int position);
    void settle_channel(int ch);
    void probe_sata_channel(command_block& block, int ch, u8 check_mode, const char* model);
    void probe_pata_channel(command_block& block, int ch, u8 check_mode, const char* model);
    void select_config(u32 offset);

    dev_SA* position_devices[positions];
};

class ctlr_SA_Intel_ICH6 : public ctlr_SA_Intel_ICH5 {
public:
    ctlr_SA_Intel_ICH6(int index, const char* name, const pci_record* record);

    const char* class_name() const override;
    int class_name_length() const override;
    ctlr_SA_Intel_ICH6* as_ctlr_SA_Intel_ICH6() override;
    int port_channel(int port) override;
    int port_at(int ch, int drive) override;
    int combined_mode() override;
    int is_pata_channel(int ch) override;
    bool is_sata_channel(int ch) override;
    int is_slave_port(int port) override;
    bool is_master_port(int port) override;
    bool has_sata_port(int ch, int drive) override;
};
