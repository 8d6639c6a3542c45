// The four-port (two for a 3132) serial-ATA controller with a command engine
// per port, driven behind the task-file register interface of every other
// controller, so that the serial-ATA drive objects run on it unchanged.
//
// The chip has no task-file registers: each port runs 128-byte request
// blocks written into its command slot 0.  The class keeps an emulated task
// file per port; a write of the command register becomes a request block
// with a Register Host-to-Device FIS and up to four scatter-gather entries
// over the port's two 2 MB data buffers, and the drive object's word-by-word
// data phase is served from those buffers in blocks, with an emulated status
// byte.  Requests complete only through the chip's interrupt: without its
// hook every request ends in error after its wait.
//
// The object owns its drives, the data buffers of each port, both register
// windows (their mappings and selectors) and its interrupt hook.
#pragma once

#include "sata/ctlr_SA.h"

enum class sii_command_kind : u32 { non_data = 0, data_in = 1, data_out = 2, reset = 3 };

// What a port's registers and data phase look like to the drive object.
struct sii_port_state {
    u32 register_offset;
    u8 registers[8];           // by register number, as last written (or as the drive returned them)
    u8 previous_registers[8];  // the byte each register held before its last write
    u16* read_buffer;
    u16* write_buffer;
    u32 read_index;
    u32 write_index;
    u32 multiple_bytes;
    u32 words_per_block;
    u32 blocks_done;
    u32 blocks_total;
    u8 status;
    sii_command_kind command_kind;
    u8 interrupt_seen;
    u32 irq_status;
    // Beyond the emulation's accounting: the words of the current command
    // (the last block may be short), the multiple count a SET MULTIPLE MODE
    // asks for until it succeeds, and whether the port's buffers were had.
    u32 command_words;
    u32 pending_multiple_bytes;
    bool pending_multiple;
    bool usable;

    sii_port_state();
};

// The request block as the chip reads it from a command slot.
#pragma pack(push, 1)
struct sii_sg_entry {
    u32 address;
    u32 address_high;
    u32 byte_count;
    u32 flags;
};
struct sii_request_block {
    u16 control;
    u16 protocol;
    u32 transfer_count;
    u8 fis[20];
    u32 reserved;
    sii_sg_entry sg[4];
    u8 reserved_end[32];
};
#pragma pack(pop)
static_assert(sizeof(sii_sg_entry) == 16, "a scatter-gather entry is four dwords");
static_assert(sizeof(sii_request_block) == 128, "a request block fills one 128-byte command slot");

namespace sii_reg {
// Global registers (BAR0).
constexpr u32 global_bytes = 128;
constexpr u32 GCTL = 0x40, GIS = 0x44;
constexpr u32 GCTL_RESET = 1u << 31, GCTL_PORT_IE = 0xF;
// Port registers (BAR2, 0x2000 bytes per port).
constexpr u32 port_bytes = 0x2000;
constexpr u32 PORT_SLOT0 = 0x0000, PORT_SLOT0_TRANSFER_COUNT = 0x0004, PORT_SLOT0_FIS = 0x0008;
constexpr u32 PORT_CTRL_SET = 0x1000, PORT_CTRL_CLEAR = 0x1004, PORT_IRQ_STAT = 0x1008, PORT_IRQ_ENABLE = 0x1010,
              PORT_EXEC_FIFO = 0x1020, PORT_CONFIG_1024 = 0x1024, PORT_CONFIG_1040 = 0x1040,
              PORT_CONFIG_1044 = 0x1044, PORT_ATA_STATUS = 0x1E20, PORT_SCONTROL = 0x1F00, PORT_SSTATUS = 0x1F04,
              PORT_SERROR = 0x1F08;
constexpr u32 PORT_CS_RESET = 1u << 0, PORT_CS_INIT = 1u << 2;
constexpr u32 PORT_START_CONTROL = 0x408, PORT_START_CONFIG = 0x10000;
constexpr u32 PORT_IRQ_ENABLE_KEEP = 0xFFFFFFF0, PORT_IRQ_ENABLE_START = 0x807;
constexpr u32 PORT_IRQ_RAW_MASK = 0xFFFF0000;
constexpr u32 PORT_IRQ_COMPLETE = 1u << 16, PORT_IRQ_ERROR = 1u << 17;
constexpr u32 GCTL_RELEASE_MASK = 0x7FFFFFF0;
// Request block.
constexpr u16 RB_CONTROL_PROTOCOL = 0x0001, RB_CONTROL_SOFT_RESET = 0x0080;
constexpr u16 RB_PROTOCOL_READ = 0x0008;
constexpr u32 SG_LAST = 0x80000000u;
// The emulated status byte, and the error a refused command reads.
constexpr u8 STATUS_BUSY = 0x80, STATUS_DATA = 0x58, STATUS_DONE = 0x50, STATUS_ERROR = 0x51;
constexpr u8 ERROR_ABRT = 0x04;
}  // namespace sii_reg

// Size of a register image indexed by register number (518 included).
constexpr unsigned sii_register_image = 519;

// The Register Host-to-Device FIS of a command from the current and the
// previous register bytes (indexed by register number).
void build_h2d_fis(const u8* registers, const u8* previous_registers, u8* fis);
// A Register Device-to-Host FIS into register images indexed by register
// number (sii_register_image entries each).
void parse_d2h_fis(u8* image, u8* previous_image, const u8* fis);

class ctlr_SA_SI_3124 : public ctlr_SA {
public:
    static constexpr int max_ports = 4;
    static constexpr u32 buffer_bytes = 0x200000;
    static constexpr u32 sector_bytes = 512;
    static constexpr u32 max_blocks = buffer_bytes / sector_bytes;  // 4096
    static constexpr u32 max_runs = 4;
    static constexpr u32 request_waits = 15000;  // waits of 1 ms for a completion ...
    static constexpr u32 request_more_than_ms = 15000;  // ... and no more than 15 s in all
    static constexpr u32 start_busy_waits = 15000;
    static constexpr u32 settle_ms = 100;

    ctlr_SA_SI_3124(int index, const char* name, const pci_record* record);
    ~ctlr_SA_SI_3124() override;

    const char* class_name() const override;
    int class_name_length() const override;
    ctlr_SA_SI_3124* as_ctlr_SA_SI_3124() override;
    int service_interrupt(int irq) override;
    int busmaster_base(int port) override;
    int read_register(int port, unsigned reg) override;
    int write_register(int port, unsigned reg, int value) override;
    int soft_reset(int port) override;
    int bm_interrupt_pending(int port) override;
    void clear_bm_interrupt(int port) override;
    int dma_allowed(int port) override;
    bool channel_polled(int port) override;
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

    // Operations of this class, in slot order.
    virtual void service_port(int port);
    virtual int finish_command(int port);
    virtual u8 interrupt_seen(int port);
    virtual u8* clear_interrupt_seen(int port);

    // Sends request_block with the buffer's runs as its scatter list and
    // waits for its completion: 0 done, 1 refused (more than four runs, a
    // buffer without a translation) or no completion within the waits.
    int issue_request(int port, u16* buffer, u32 bytes);

    // For tests and diagnostics.
    const sii_port_state& state_of(int port) const { return port_state[port]; }
    bool port_usable(int port) const { return valid_port(port) && port_state[port].usable; }

private:
    struct window {
        platform::mem_info info{};
        bool mapped = false;
        u16 selector = 0;
        bool has_selector = false;
    };

    bool map_window(window& w, u32 physical, u32 bytes);
    void release_window(window& w);
    void reset_global_control();
    void start_port(int port);
    void take_buffers(int port);
    void dispatch(int port, u8 command);
    // Ends the command at once with ERR and ABRT, as a drive refusing it
    // would: nothing reaches the chip.
    void refuse(int port);
    void fail_request(int port);
    void reinitialise(int port);
    void read_returned_registers(int port);
    u32 block_end(int port) const;
    void notify(int port);
    // Waits for the port's interrupt (request_waits waits of 1 ms, at most
    // request_more_than_ms): false when it did not come.
    bool await_interrupt(int port);
    bool valid_port(int port) const { return port >= 0 && port < channel_count; }

    u32 grd(u32 offset);
    void gwr(u32 offset, u32 value);
    u32 prd(int port, u32 offset);
    void pwr(int port, u32 offset, u32 value);
    void pwr8(int port, u32 offset, u8 value);

    window global_window;
    window port_window;
    alignas(4) sii_request_block request_block;
    sii_port_state port_state[max_ports];
    port_tables<max_ports> tables;
};
