// The AHCI host bus adapter driven behind the task-file register interface
// that every other controller offers, so that the serial-ATA drive objects
// run on it unchanged.
//
// Each port (0-29: the register page holds no more) is one device position.
// The driver keeps per port the bytes the drive object writes and the bytes
// its reads return, turns a command register write into a Register
// Host-to-Device FIS in command slot 0 with a PRD table over the port's 4 MB
// data buffer, presents the data phase word by word out of that buffer (or
// as a copy, for DMA commands) and completion through an emulated status
// register and emulated bus-master bits.
//
// The object owns its drives, the buffers of every port that showed a device
// at construction, the register window (its mapping, selector and the buffer
// the register page is mapped onto) and its interrupt hook; the destructor
// gives the adapter back to the BIOS in the state it found.  Without its hook
// the controller runs polled: a status read of a busy port serves that port.
#pragma once

#include "hw/dma_buffer.h"
#include "sata/ctlr_SA.h"

namespace ahci_text {
inline constexpr char map_failure[] = "Physical Address Map Failure for AHCI Registers\n";
inline constexpr char not_supported[] = "AHCI - Command Not Supported!";
inline constexpr char out_of_prds[] = "AHCI: Out of PRD Entries - Memory Too Fragmented";
inline constexpr char too_large[] = "AHCI: Transfer Too Large for Data Buffer";
inline constexpr char reset_timed_out[] = "AHCI: HBA Reset Timed Out";
}  // namespace ahci_text

// How the data phase of a port's current command is presented.
enum class pio_emulation : u32 { none = 0, data_in = 1, data_out = 2 };

struct ahci_port_state {
    u8 written[9];           // by register number, since the last command write
    u8 written_previous[9];  // the byte each register held before its last write
    u8 shadow[9];            // what register reads return (1 error ... 7 status)
    u8 shadow_previous[9];   // previous bytes of registers 2-5, read with HOB
    u8 completed;            // the emulated bus-master interrupt bit
    u32 word_index;
    u32 total_blocks;
    u32 blocks_signalled;
    u32 sectors_per_block;
    u16* data;
    pio_emulation pio;
    // Not in the emulation's accounting: whether register 6 was written
    // since the last command write, and the bytes the command moves.
    u8 device_written;
    u32 command_bytes;
    u8 to_drive;
};

class ctlr_AHCI : public ctlr_SA {
public:
    static constexpr int max_ports = 30;
    static constexpr u32 data_buffer_bytes = 4194304;
    static constexpr u32 max_prd_entries = 10;

    // Quirk bits given by the controller factory.
    static constexpr u32 quirk_fixed_fr_wait = 1u << 0;
    static constexpr u32 quirk_signature_from_fis = 1u << 1;
    static constexpr u32 quirk_d2h_ends_data_in = 1u << 2;

    // Builds and starts the controller; throws an ahci_text or dma_error text.
    ctlr_AHCI(int index, const char* name, const pci_record* record, u32 quirks);
    // Base set-up only: 30 ports, no devices, no hardware access.
    ctlr_AHCI(int index, const char* name);
    ~ctlr_AHCI() override;

    const char* class_name() const override;
    int class_name_length() const override;
    int service_interrupt(int irq) override;
    dev** probe_devices(bool spin_up, u8 check_mode, const char* model) override;
    int read_register(int port, unsigned reg) override;
    int write_register(int port, unsigned reg, int value) override;
    int soft_reset(int port) override;
    int hard_reset(int port) override;
    int bm_interrupt_pending(int port) override;
    void clear_bm_interrupt(int port) override;
    int bm_active(int port) override;
    int setup_dma(int port, void* buffer, int words, int to_memory) override;
    void start_dma(int port) override;
    void stop_dma(int port) override;
    void finish_dma(int port, void* buffer, int words) override;
    void free_dma(int port) override;
    bool channel_polled(int port) override;
    int port_channel(int port) override;
    int port_at(int ch, int drive) override;
    u32 read_sstatus(int port) override;
    u32 read_serror(int port) override;
    void write_serror(int port, u32 value) override;
    u32 read_scontrol(int port) override;
    void write_scontrol(int port, u32 value) override;
    bool phy_ready(int port) override;
    int hotplug_supported() override;
    int hotplug_state(int port) override;
    void ack_hotplug(int port) override;
    void init_phy() override;
    int physical_port(int port) override;

    virtual ctlr_AHCI* as_ctlr_AHCI();

    void translate_command(int port);
    void build_prd_table(int port, u32 bytes);
    void issue_slot0(int port);

    // For tests and the programs' diagnostics.
    bool port_has_buffers(int port) const;
    const ahci_port_state& state_of(int port) const { return port_state[port]; }

private:
    struct window {
        platform::mem_info info{};  // 0800h: physical ABAR in, linear address out
        bool mapped = false;
        u16 selector = 0;
        bool has_selector = false;
    };

    void init_tables();
    void start_hba();
    void map_registers();
    void reset_hba(bool throw_on_time_out);
    void start_port(int port);
    void shut_down();
    void restore_bios_ahci();
    void restore_bios_legacy();
    void release_port_buffers(int port);
    void release_window();

    // Register page access, dword wide, through the platform layer.
    u32 rd(u32 offset);
    void wr(u32 offset, u32 value);
    u32 prd(int port, u32 offset) { return rd(port_offset(port) + offset); }
    void pwr(int port, u32 offset, u32 value) { wr(port_offset(port) + offset, value); }
    static u32 port_offset(int port) { return 0x100 + static_cast<u32>(port) * 0x80; }
    u32 saved(u32 offset) const;

    void comreset(int port);
    // Polls PxCMD until (PxCMD & bit) is set (or clear), or more than `ms`.
    bool wait_cmd(int port, u32 bit, bool set, u32 ms);
    void wait_fr(int port);
    int wait_tfd_not_busy(int port, u32 more_than_s);
    void serve_port(int port);
    void serve_if_busy(int port);
    void notify(int port);
    bool valid_port(int port) const { return port >= 0 && port < channel_count; }

    window register_window;
    port_tables<max_ports> tables;
    ahci_port_state port_state[max_ports];
    u8 hob_selected[max_ports];
    u32 dma_active[max_ports];
    dma_buffer* fis_area_buffer[max_ports];
    u8* fis_area[max_ports];
    dma_buffer* command_list_buffer[max_ports];
    u8* command_list[max_ports];
    dma_buffer* command_table_buffer[max_ports];
    u8* command_table[max_ports];
    dma_buffer* data_buffer[max_ports];
    // The data buffer's physically contiguous runs, taken once: the buffer is
    // locked, so its frames never move.
    scatter_list_t data_runs[max_ports];
    dma_buffer* register_buffer;
    u32 hba;  // near address of the mapped register page
    u8 saved_registers[4096];
    bool registers_saved;
    u32 saved_port_interrupts[max_ports];
    u32 quirks;
};
