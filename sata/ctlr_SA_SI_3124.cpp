// Construction, destruction, the interrupt service, soft reset and the
// serial-ATA registers of the command-engine controller.  The emulated task
// file and the request issue are ctlr_SA_SI_3124_commands.cpp.
#include "sata/ctlr_SA_SI_3124.h"

#include <cstring>

#include "ata/dev_SA.h"
#include "ctlr/ide_registers.h"
#include "hw/page_tables.h"
#include "platform/platform.h"

using namespace sii_reg;
using namespace ata_register;

namespace {

constexpr u32 bar_flags_mask = 0xFFFFFFF0u;
constexpr int bar_global = 0, bar_ports = 2;
constexpr u16 device_id_3132 = 0x3132;
constexpr int ports_3124 = 4, ports_3132 = 2;
// What an unusable port's status reads: nothing there to be busy.
constexpr u8 status_no_device = 0x7F;

}  // namespace

sii_port_state::sii_port_state()
    : register_offset(0), registers{}, previous_registers{}, read_buffer(nullptr), write_buffer(nullptr),
      read_index(0), write_index(0), multiple_bytes(512), words_per_block(256), blocks_done(0), blocks_total(0),
      status(0), command_kind(sii_command_kind::non_data), interrupt_seen(0), irq_status(0), command_words(0),
      pending_multiple_bytes(0), pending_multiple(false), usable(false) {}

// --- construction

ctlr_SA_SI_3124::ctlr_SA_SI_3124(int index, const char* name, const pci_record* record)
    : ctlr_SA(index, name), request_block{} {
    channel_count = record->device_id() == device_id_3132 ? ports_3132 : ports_3124;
    lay_out_ports(tables, 0, 1);
    drives = nullptr;
    pci = *record;
    for (int p = 0; p < max_ports; ++p) channel_irq[p] = pci.interrupt_line();
    pci.header[4 + bar_global] &= bar_flags_mask;
    pci.header[4 + bar_ports] &= bar_flags_mask;

    const bool mapped = map_window(global_window, pci.bar(bar_global), global_bytes);
    for (int p = 0; p < channel_count; ++p) port_state[p].register_offset = static_cast<u32>(p) * port_bytes;
    // Without both windows there is no chip to talk to: every port stays
    // unusable and nothing is written.
    if (!mapped || !map_window(port_window, pci.bar(bar_ports), static_cast<u32>(channel_count) * port_bytes)) {
        for (int p = 0; p < channel_count; ++p) port_state[p].status = status_no_device;
        return;
    }
    reset_global_control();
    hook_irq(pci.interrupt_line(), 0);
    for (int p = 0; p < channel_count; ++p) start_port(p);
    clock.wait_ms(settle_ms);
    for (int p = 0; p < channel_count; ++p) {
        if (!port_state[p].usable) continue;
        port_state[p].command_kind = sii_command_kind::non_data;
        service_port(p);
        clear_interrupt_seen(p);
    }
}

bool ctlr_SA_SI_3124::map_window(window& w, u32 physical, u32 bytes) {
    if (physical == 0) return false;
    w.info = platform::mem_info{0, bytes, physical};
    if (platform::physical_address_mapping(&w.info) != 0) return false;
    w.mapped = true;
    u16 selector = 0;
    if (platform::allocate_ldt_descriptors(1, &selector) != 0) return false;
    w.selector = selector;
    w.has_selector = true;
    return platform::set_segment_base(selector, w.info.address) == 0 &&
           platform::set_segment_limit(selector, bytes - 1) == 0;
}

void ctlr_SA_SI_3124::release_window(window& w) {
    if (w.has_selector) platform::free_ldt_descriptor(w.selector);
    if (w.mapped) platform::free_physical_address_mapping(&w.info);
    w = window();
}

void ctlr_SA_SI_3124::reset_global_control() {
    u32 v = grd(GCTL);
    if (v & GCTL_PORT_IE) gwr(GCTL, v | GCTL_RESET);
    v = grd(GCTL);
    gwr(GCTL, (v & GCTL_RELEASE_MASK) | GCTL_PORT_IE);
}

void ctlr_SA_SI_3124::take_buffers(int p) {
    sii_port_state& s = port_state[p];
    s.read_buffer = static_cast<u16*>(alloc_locked(buffer_bytes));
    s.write_buffer = static_cast<u16*>(alloc_locked(buffer_bytes));
    s.usable = s.read_buffer && s.write_buffer;
}

void ctlr_SA_SI_3124::start_port(int p) {
    sii_port_state& s = port_state[p];
    s.command_kind = sii_command_kind::non_data;
    take_buffers(p);
    if (!s.usable) {
        // A port without its buffers is never started and never sent anything.
        s.status = status_no_device;
        return;
    }
    pwr(p, PORT_CTRL_CLEAR, PORT_CS_RESET);
    pwr(p, PORT_IRQ_ENABLE, (prd(p, PORT_IRQ_ENABLE) & PORT_IRQ_ENABLE_KEEP) | PORT_IRQ_ENABLE_START);
    pwr(p, PORT_CTRL_SET, PORT_START_CONTROL);
    pwr(p, PORT_CONFIG_1040, PORT_START_CONFIG);
    pwr(p, PORT_CONFIG_1024, PORT_START_CONFIG);
    pwr(p, PORT_CONFIG_1044, PORT_START_CONFIG);
    prd(p, PORT_CTRL_SET);
    clock.wait_ms(settle_ms);
    s.status = STATUS_BUSY;
    for (u32 waits = 0; s.status & ATA_SR_BSY;) {
        s.status = static_cast<u8>(prd(p, PORT_ATA_STATUS));
        clock.wait_ms(1);
        if (++waits > start_busy_waits) break;
    }
}

ctlr_SA_SI_3124::~ctlr_SA_SI_3124() {
    delete_port_devices();
    for (int p = 0; p < channel_count; ++p) {
        sii_port_state& s = port_state[p];
        if (s.read_buffer) platform::heap_free(s.read_buffer);
        if (s.write_buffer) platform::heap_free(s.write_buffer);
        s.read_buffer = s.write_buffer = nullptr;
        s.usable = false;
    }
    unhook_irq();
    release_window(global_window);
    release_window(port_window);
}

const char* ctlr_SA_SI_3124::class_name() const { return "Ctlr_SA_SI_3124"; }
int ctlr_SA_SI_3124::class_name_length() const { return 15; }
ctlr_SA_SI_3124* ctlr_SA_SI_3124::as_ctlr_SA_SI_3124() { return this; }

// --- register windows

u32 ctlr_SA_SI_3124::grd(u32 offset) { return platform::peekl(global_window.selector, offset); }
void ctlr_SA_SI_3124::gwr(u32 offset, u32 value) { platform::pokel(global_window.selector, offset, value); }
u32 ctlr_SA_SI_3124::prd(int port, u32 offset) {
    return platform::peekl(port_window.selector, port_state[port].register_offset + offset);
}
void ctlr_SA_SI_3124::pwr(int port, u32 offset, u32 value) {
    platform::pokel(port_window.selector, port_state[port].register_offset + offset, value);
}
void ctlr_SA_SI_3124::pwr8(int port, u32 offset, u8 value) {
    platform::pokeb(port_window.selector, port_state[port].register_offset + offset, value);
}

// --- interrupts

int ctlr_SA_SI_3124::service_interrupt(int) {
    if (!port_window.has_selector) return 1;
    const u32 pending = grd(GIS);
    for (int p = 0; p < channel_count && p < max_ports; ++p)
        if (pending & (1u << p)) service_port(p);
    gwr(GIS, pending);
    return 1;
}

void ctlr_SA_SI_3124::service_port(int port) {
    if (!port_usable(port)) return;
    sii_port_state& s = port_state[port];
    const u32 v = prd(port, PORT_IRQ_STAT) & PORT_IRQ_RAW_MASK;
    s.irq_status = v;
    // The causes are cleared where they stand, in the raw half.
    pwr(port, PORT_IRQ_STAT, v);
    s.interrupt_seen = 1;
    // Only a completion or an error ends a command; a port-ready change
    // (after a reset) ends nothing.
    if (!(v & (PORT_IRQ_COMPLETE | PORT_IRQ_ERROR))) return;
    if (s.command_kind == sii_command_kind::non_data || s.command_kind == sii_command_kind::data_out)
        finish_command(port);
}

int ctlr_SA_SI_3124::finish_command(int port) {
    if (!valid_port(port)) return 0;
    sii_port_state& s = port_state[port];
    dev_SA* d = port_device(port);
    if (!d) {
        // Nothing to finish for, but a port the chip holds in error would
        // refuse every later request (the soft reset of discovery among them).
        if (s.irq_status & PORT_IRQ_ERROR) reinitialise(port);
        return 0;
    }
    const u8 ata = static_cast<u8>(prd(port, PORT_ATA_STATUS));
    if (ata & ATA_SR_BSY) {
        s.status = STATUS_BUSY;
        return 0;
    }
    // An engine error fails the command even when the drive's status shows
    // none; so does a write of which the engine moved less than the whole.
    const bool short_write = s.command_kind == sii_command_kind::data_out && s.command_words &&
                             prd(port, PORT_SLOT0_TRANSFER_COUNT) < s.command_words * 2;
    const bool engine_error = (s.irq_status & PORT_IRQ_ERROR) || short_write;
    read_returned_registers(port);
    if ((ata & ATA_SR_ERR) || engine_error) {
        s.status = STATUS_ERROR;
        if (!(ata & ATA_SR_ERR)) s.registers[error] = ERROR_ABRT;
        pwr(port, PORT_CTRL_SET, PORT_CS_INIT);
        s.pending_multiple = false;
    } else {
        s.status = s.command_kind == sii_command_kind::data_in ? STATUS_DATA : STATUS_DONE;
        if (s.pending_multiple) s.multiple_bytes = s.pending_multiple_bytes;
        s.pending_multiple = false;
    }
    ++s.blocks_done;
    return static_cast<dev*>(d)->on_interrupt();
}

u8 ctlr_SA_SI_3124::interrupt_seen(int port) { return valid_port(port) ? port_state[port].interrupt_seen : 0; }

u8* ctlr_SA_SI_3124::clear_interrupt_seen(int port) {
    if (!valid_port(port)) return nullptr;
    port_state[port].interrupt_seen = 0;
    return &port_state[port].status;
}

int ctlr_SA_SI_3124::bm_interrupt_pending(int) { return 0; }
void ctlr_SA_SI_3124::clear_bm_interrupt(int) {}

// The chip has no bus master of the IDE kind: nothing may be written to the
// I/O ports of its BARs, and DMA commands are not issued.
int ctlr_SA_SI_3124::busmaster_base(int) { return 0; }
int ctlr_SA_SI_3124::dma_allowed(int) { return 0; }

// The drives hear of their commands through the emulation's notices, which
// need the chip's interrupt: without the hook the ports are polled.
bool ctlr_SA_SI_3124::channel_polled(int port) { return !valid_port(port) || hook == nullptr; }

// --- soft reset

int ctlr_SA_SI_3124::soft_reset(int port) {
    if (!valid_port(port)) return 1;
    sii_port_state& s = port_state[port];
    if (!s.usable) {
        std::memset(s.registers, 0, sizeof s.registers);
        std::memset(s.previous_registers, 0, sizeof s.previous_registers);
        return 1;
    }
    clear_interrupt_seen(port);
    s.command_kind = sii_command_kind::reset;
    s.registers[command] = 0;
    std::memset(&request_block, 0, sizeof request_block);
    build_h2d_fis(s.registers, s.previous_registers, request_block.fis);
    std::memset(s.registers, 0, sizeof s.registers);
    std::memset(s.previous_registers, 0, sizeof s.previous_registers);
    // The signature every port shows: an ATA device.
    s.registers[count] = 1;
    s.registers[lba_low] = 1;
    request_block.control = RB_CONTROL_SOFT_RESET;
    request_block.sg[0] = sii_sg_entry{0, 0, 0, SG_LAST};
    const u8* bytes = reinterpret_cast<const u8*>(&request_block);
    for (u32 i = 0; i < sizeof request_block; ++i) pwr8(port, PORT_SLOT0 + i, bytes[i]);
    pwr8(port, PORT_EXEC_FIFO, 0);
    const bool completed = await_interrupt(port);
    clear_interrupt_seen(port);
    if (!completed || (s.irq_status & PORT_IRQ_ERROR)) {
        // Nothing may complete late into the next request.
        reinitialise(port);
        s.status = STATUS_BUSY;
        return 1;
    }
    s.status = STATUS_DONE;
    return 0;
}

void ctlr_SA_SI_3124::reinitialise(int port) { pwr(port, PORT_CTRL_SET, PORT_CS_INIT); }

// --- serial-ATA registers

u32 ctlr_SA_SI_3124::read_sstatus(int port) {
    return valid_port(port) && port_window.has_selector ? prd(port, PORT_SSTATUS) : 0;
}
u32 ctlr_SA_SI_3124::read_serror(int port) {
    return valid_port(port) && port_window.has_selector ? prd(port, PORT_SERROR) : 0;
}
void ctlr_SA_SI_3124::write_serror(int port, u32 value) {
    if (valid_port(port) && port_window.has_selector) pwr(port, PORT_SERROR, value);
}
u32 ctlr_SA_SI_3124::read_scontrol(int port) {
    return valid_port(port) && port_window.has_selector ? prd(port, PORT_SCONTROL) : 0;
}
void ctlr_SA_SI_3124::write_scontrol(int port, u32 value) {
    if (valid_port(port) && port_window.has_selector) pwr(port, PORT_SCONTROL, value);
}
// A port without its buffers shows no device to discovery.
bool ctlr_SA_SI_3124::phy_ready(int port) { return port_usable(port) && ctlr_SA::phy_ready(port); }
int ctlr_SA_SI_3124::hotplug_supported() { return 0; }
int ctlr_SA_SI_3124::hotplug_state(int) { return 0; }
void ctlr_SA_SI_3124::ack_hotplug(int) {}
void ctlr_SA_SI_3124::init_phy() {}
