// Construction, register access, interrupt control, resets, the signature
// probe and the interrupt service of the task-file IDE controller.
#include "ctlr/ctlr_ATA.h"

#include "ata/ata_commands.h"
#include "ata/dev_ATA.h"
#include "ctlr/ide_registers.h"
#include "platform/platform.h"

namespace {

using namespace ata_register;

// Compatibility-mode channel resources.
struct compat_channel {
    u32 command_base;
    // Start of the control block, as a native-mode BAR would give it; the device control port
    // 0x3F6 lies two above 0x3F4.
    u32 control_base;
    int irq;
};
constexpr compat_channel compat_channels[2] = {{0x1F0, 0x3F4, 14}, {0x170, 0x374, 15}};

constexpr u8 PCI_CLASS_STORAGE = 0x01;
constexpr u8 PCI_SUBCLASS_IDE = 0x01;
// Programming-interface bit that puts a channel into native mode.
constexpr u8 prog_if_native_bit[2] = {0x01, 0x04};
constexpr u32 io_base_mask = 0xFFFE;
constexpr u32 PCI_BAR_IO = 0x01;  // the BAR maps I/O space (clear: memory)
constexpr u16 secondary_busmaster_offset = 8;

bool busy(int status) { return status & ATA_SR_BSY; }
// The no-device value is tested on its own, so an empty channel ends the wait whatever its busy
// bit reads.
bool absent_or_ready(int status) { return status == ATA_SR_NONE || !busy(status); }

}  // namespace

ctlr_ATA::ctlr_ATA(int index, const char* name)
    : ctlr(index, name), pci(), channel_count(0), storage(), channel_hooks{nullptr, nullptr}, absent_channels(0),
      data_by_string_io(false) {
    channel_irq = nullptr;
    irq_off = nullptr;
    dma_to_memory = nullptr;
    polled = nullptr;
    prd_segment = nullptr;
    prd_selector = nullptr;
    buffer_segment = nullptr;
    buffer_selector = nullptr;
    dma_bytes = nullptr;
    drives = nullptr;
    init_storage();
}

ctlr_ATA::ctlr_ATA(int index, const char* name, const pci_record* record)
    : ctlr(index, name), pci(*record), channel_count(2), storage(), channel_hooks{nullptr, nullptr},
      absent_channels(0), data_by_string_io(true) {
    point_at_storage();
    init_storage();
    for (int ch = 0; ch < 2; ++ch) {
        if (is_compat_channel(ch)) {
            pci.header[4 + 2 * ch] = compat_channels[ch].command_base;
            pci.header[5 + 2 * ch] = compat_channels[ch].control_base;
            channel_irq[ch] = compat_channels[ch].irq;
        } else {
            take_native_channel(ch, pci.bar(2 * ch), pci.bar(2 * ch + 1), pci.interrupt_line());
        }
    }
    pci.header[8] = io_base(pci.bar(4));
    if (channel_irq[0] != no_irq) channel_hooks[0] = hook_irq(channel_irq[0], 0);
    if (channel_irq[1] != no_irq && channel_irq[1] != channel_irq[0]) {
        hook = nullptr;
        channel_hooks[1] = hook_irq(channel_irq[1], 0);
    }
}

u32 ctlr_ATA::io_base(u32 bar) { return (bar & PCI_BAR_IO) ? bar & io_base_mask : 0; }

void ctlr_ATA::take_native_channel(int ch, u32 command_bar, u32 control_bar, u8 line) {
    u32 command = io_base(command_bar), control = io_base(control_bar);
    // A base of 0 or a memory BAR is a channel the BIOS left disabled; its
    // "ports" would be the ISA DMA controller's.
    if (!command || !control) {
        command = control = 0;
        absent_channels = static_cast<u8>(absent_channels | (1u << ch));
    } else {
        absent_channels = static_cast<u8>(absent_channels & ~(1u << ch));
    }
    pci.header[4 + 2 * ch] = command;
    pci.header[5 + 2 * ch] = control;
    // Lines 0 and 0xFF (and anything past 15) are no line at all.
    channel_irq[ch] = (command && line != 0 && line < irq::line_count) ? line : no_irq;
}

void ctlr_ATA::take_single_channel(const pci_record& record, u32 command_bar, u32 control_bar, u32 busmaster) {
    point_at_storage();
    pci = record;
    channel_count = 1;
    take_native_channel(0, command_bar, control_bar, pci.interrupt_line());
    pci.header[8] = busmaster;
    if (channel_irq[0] != no_irq) hook_irq(channel_irq[0], 0);
}

bool ctlr_ATA::channel_present(int ch) const {
    if (ch < 0 || ch >= channel_count) return false;
    return ch >= inline_channels || !(absent_channels & (1u << ch));
}

void ctlr_ATA::point_at_storage() {
    channel_irq = storage.irq;
    irq_off = storage.irq_off;
    dma_to_memory = storage.dma_to_memory;
    polled = storage.polled;
    prd_segment = storage.prd_segment;
    prd_selector = storage.prd_selector;
    buffer_segment = storage.buffer_segment;
    buffer_selector = storage.buffer_selector;
    dma_bytes = storage.dma_bytes;
    drives = storage.drives;
}

void ctlr_ATA::init_storage() {
    for (int ch = 0; ch < inline_channels; ++ch) {
        storage.irq[ch] = 0;
        storage.irq_off[ch] = 0;
        storage.dma_to_memory[ch] = 0;
        storage.polled[ch] = 1;
        storage.prd_segment[ch] = -1;
        storage.prd_selector[ch] = -1;
        storage.buffer_segment[ch] = -1;
        storage.buffer_selector[ch] = -1;
        storage.dma_bytes[ch] = 0;
        storage.drives[2 * ch] = nullptr;
        storage.drives[2 * ch + 1] = nullptr;
    }
}

ctlr_ATA::~ctlr_ATA() {
    delete_all_drives();
    drives = nullptr;
    restore_bus_mastering();
    release_dma_blocks();
    if (hook && hook != channel_hooks[0] && hook != channel_hooks[1]) unhook_irq();
    for (int ch = inline_channels - 1; ch >= 0; --ch) {
        hook = channel_hooks[ch];
        channel_hooks[ch] = nullptr;
        unhook_irq();
    }
    delete[] devices;
    devices = nullptr;
    device_count = 0;
}

void ctlr_ATA::release_dma_blocks() {
    for (int ch = 0; ch < channel_count && buffer_selector && prd_selector; ++ch) {
        if (buffer_selector[ch] != -1) platform::free_dos_memory(static_cast<u16>(buffer_selector[ch]));
        buffer_selector[ch] = buffer_segment[ch] = -1;
        if (prd_selector[ch] != -1) platform::free_dos_memory(static_cast<u16>(prd_selector[ch]));
        prd_selector[ch] = prd_segment[ch] = -1;
    }
}

const char* ctlr_ATA::class_name() const { return "Ctlr_ATA"; }
int ctlr_ATA::class_name_length() const { return 8; }
ctlr_ATA* ctlr_ATA::as_ctlr_ATA() { return this; }

pci_record* ctlr_ATA::copy_pci_record(pci_record* out) {
    // The caller gets the record with its base addresses already rewritten, not the raw
    // configuration header.
    if (out) *out = pci;
    return out;
}

// --- channel bases

int ctlr_ATA::is_compat_channel(int ch) {
    if (ch < 0 || ch > 1) return 0;
    if (pci.base_class() != PCI_CLASS_STORAGE || pci.subclass() != PCI_SUBCLASS_IDE) return 0;
    // A clear bit means compatibility mode: 0x8A has bits 0 and 2 clear, so both channels are;
    // 0x8F has both set, so neither is.
    return (pci.prog_if() & prog_if_native_bit[ch]) == 0;
}

int ctlr_ATA::get_channel_count() { return channel_count; }

int ctlr_ATA::command_base(int ch) {
    if (ch < 0 || ch > 1) return 0;
    return static_cast<u16>(pci.bar(2 * ch));
}

int ctlr_ATA::control_base(int ch) {
    if (ch < 0 || ch > 1) return 0;
    return static_cast<u16>(pci.bar(2 * ch + 1));
}

int ctlr_ATA::busmaster_base(int ch) {
    if (ch < 0 || ch > 1 || !channel_present(ch)) return 0;
    u16 base = static_cast<u16>(pci.bar(4));
    // A function without a bus-master BAR has no engine on either channel.
    if (base == 0) return 0;
    return static_cast<u16>(base + (ch ? secondary_busmaster_offset : 0));
}

// --- register access

int ctlr_ATA::read_register(int ch, unsigned reg) {
    if (ch < 0 || ch > 1) return 0;
    reg &= 0xFFFF;
    // An absent channel reads as a floating bus without a port access.
    if (!channel_present(ch)) return reg == data ? 0xFFFF : ATA_SR_NONE;
    if (reg == data) return platform::inw(static_cast<u16>(command_base(ch)));
    if (reg < control_block) return platform::inb(static_cast<u16>(command_base(ch) + reg));
    return platform::inb(static_cast<u16>(control_base(ch) + (reg - control_block)));
}

int ctlr_ATA::write_register(int ch, unsigned reg, int value) {
    if (ch < 0 || ch > 1) return 0;
    reg &= 0xFFFF;
    if (!channel_present(ch)) return reg == data ? static_cast<u16>(value) : static_cast<u8>(value);
    if (reg == data) {
        platform::outw(static_cast<u16>(command_base(ch)), static_cast<u16>(value));
        return static_cast<u16>(value);
    }
    u16 port = static_cast<u16>(reg < control_block ? command_base(ch) + reg : control_base(ch) + (reg - control_block));
    platform::outb(port, static_cast<u8>(value));
    return static_cast<u8>(value);
}

// The same answers as read_register and write_register give for register 0.
void ctlr_ATA::read_data_block(int ch, u16* words, u32 count) {
    if (!data_by_string_io) {
        for (u32 i = 0; i < count; ++i) words[i] = static_cast<u16>(read_register(ch, data));
        return;
    }
    if (ch < 0 || ch > 1 || !channel_present(ch)) {
        const u16 floating = (ch < 0 || ch > 1) ? 0 : 0xFFFF;
        for (u32 i = 0; i < count; ++i) words[i] = floating;
        return;
    }
    platform::insw(static_cast<u16>(command_base(ch)), words, count);
}

void ctlr_ATA::write_data_block(int ch, const u16* words, u32 count) {
    if (!data_by_string_io) {
        for (u32 i = 0; i < count; ++i) write_register(ch, data, words[i]);
        return;
    }
    if (ch < 0 || ch > 1 || !channel_present(ch)) return;
    platform::outsw(static_cast<u16>(command_base(ch)), words, count);
}

// --- interrupts

irq_hook* ctlr_ATA::hook_of_channel(int ch) {
    if (!channel_irq || ch < 0 || ch >= channel_count) return nullptr;
    int line = channel_irq[ch];
    // The match is by line, not by channel number, so two channels on one line get the same hook.
    irq_hook* candidates[3] = {channel_hooks[0], channel_hooks[1], hook};
    for (irq_hook* h : candidates)
        if (h && h->irq == line) return h;
    return nullptr;
}

void ctlr_ATA::refresh_channel_modes() {
    if (!polled) return;
    for (int ch = 0; ch < channel_count; ++ch)
        polled[ch] = (busmaster_base(ch) == 0 || hook_of_channel(ch) == nullptr) ? 1 : 0;
}

void ctlr_ATA::follow_channel_mode(int ch) {
    if (!irq_off || !channel_present(ch)) return;
    write_register(ch, device_control, irq_off[ch] ? ATA_DC_NIEN : device_control_idle(ch));
}

irq_hook* ctlr_ATA::hook_irq(int irq, int exclusive) {
    irq_hook* h = ctlr::hook_irq(irq, exclusive);
    refresh_channel_modes();
    return h;
}

int ctlr_ATA::unhook_irq() {
    int result = ctlr::unhook_irq();
    refresh_channel_modes();
    return result;
}

int ctlr_ATA::channel_table_index(int ch) { return ch; }

bool ctlr_ATA::channel_polled(int ch) {
    const int i = channel_table_index(ch);
    if (!polled || i < 0 || i >= channel_count) return true;
    return polled[i] != 0;
}

// nIEN set in device control stops the device from raising its interrupt line.
int ctlr_ATA::device_control_idle(int ch) { return channel_polled(ch) ? ATA_DC_NIEN : 0; }

int ctlr_ATA::enable_interrupts(int ch) {
    const int i = channel_table_index(ch);
    if (!irq_off || i < 0 || i >= channel_count) return 0;
    irq_off[i] = 0;
    // A polled channel keeps its devices quiet: nothing would take their interrupts.
    write_register(ch, device_control, device_control_idle(ch));
    return channel_polled(ch) ? 0 : 1;
}

int ctlr_ATA::disable_interrupts(int ch) {
    const int i = channel_table_index(ch);
    if (!irq_off || i < 0 || i >= channel_count) return 0;
    irq_off[i] = 1;
    write_register(ch, device_control, ATA_DC_NIEN);
    return 0;
}

int ctlr_ATA::interrupts_enabled(int ch) {
    const int i = channel_table_index(ch);
    if (!irq_off || i < 0 || i >= channel_count) return 0;
    return irq_off[i] == 0 && !channel_polled(ch);
}

int ctlr_ATA::service_interrupt(int irq) {
    int claimed = 0;
    for (int ch = 0; ch < channel_count; ++ch) {
        // The channels may share a line, so each is tested by its own bus-master interrupt bit.
        if (channel_irq[ch] != irq || !bm_interrupt_pending(ch)) continue;
        // Alternate status is read here because, unlike status, it does not clear the device's
        // pending interrupt.
        if (interrupts_enabled(ch) && read_register(ch, alternate_status) != ATA_SR_NONE) {
            // The selected device gives the table position: channel 1 with the slave selected is 1
            // * 2 + 1 = 3. Without a drive there, reading status quiets the device.
            int position = ch * 2 + ((read_register(ch, device) & ATA_DEV_DEV) ? 1 : 0);
            if (drives && drives[position])
                drives[position]->on_interrupt();
            else
                read_register(ch, status);
        }
        // Cleared after the device has been served, since a line still asserted could set the bit
        // again. This also happens with interrupts off, so the request is still claimed.
        clear_bm_interrupt(ch);
        claimed = 1;
    }
    return claimed;
}

// --- resets and the signature probe

int ctlr_ATA::soft_reset(int ch) {
    if (!irq_off || !channel_present(ch)) return 1;
    irq_off[ch] = 1;
    int idle = device_control_idle(ch);
    write_register(ch, device_control, ATA_DC_SRST | idle);
    clock.wait_us(6);
    write_register(ch, device_control, idle);
    clock.wait_ms(3);
    return await_channel_reset(ch);
}

int ctlr_ATA::await_channel_reset(int ch) {
    timer_mark mark;
    clock.start(mark);
    stop_dma(ch);
    clear_bm_interrupt(ch);
    int s = poll_register(ch, status, mark, reset_more_than_s, 0, -1, absent_or_ready);
    irq_off[ch] = 0;
    return (s == ATA_SR_NONE || (s & (ATA_SR_BSY | ATA_SR_DRQ))) ? 1 : 0;
}

// This class has no hard reset, so it answers 1, as a failed soft_reset() does.
int ctlr_ATA::hard_reset(int) { return 1; }

namespace {

void read_signature_registers(ctlr_ATA& c, int ch, task_file_shadow* out) {
    out->error = static_cast<u8>(c.read_register(ch, error));
    out->count = static_cast<u16>(c.read_register(ch, count));
    out->lba_low = static_cast<u16>(c.read_register(ch, lba_low));
    out->lba_mid = static_cast<u16>(c.read_register(ch, lba_mid));
    out->lba_high = static_cast<u16>(c.read_register(ch, lba_high));
}

bool packet_signature(const task_file_shadow* s) {
    return s->lba_mid == ATA_SIG_PACKET_MID && s->lba_high == ATA_SIG_PACKET_HIGH;
}

}  // namespace

int ctlr_ATA::read_signature(int ch, int drive, task_file_shadow* out) {
    if (!irq_off || !channel_present(ch) || !out) return 0;
    const int sel = drive ? ATA_PROBE_SLAVE : ATA_PROBE_MASTER;
    constexpr int busy_or_drq = ATA_SR_BSY | ATA_SR_DRQ;
    constexpr int busy_drq_err = ATA_SR_BSY | ATA_SR_DRQ | ATA_SR_ERR;
    timer_mark mark;
    clock.start(mark);
    write_register(ch, device, sel);
    int s;
    if (!drive) {
        s = poll_register(ch, status, mark, signature_more_than_s, 1, sel, absent_or_ready);
        out->status = static_cast<u8>(s);
        if (s & busy_or_drq) return 0;
    } else {
        s = poll_register(ch, status, mark, signature_more_than_s, 1, sel, [&](int v) {
            if (v & ATA_SR_ERR) out->error = static_cast<u8>(read_register(ch, error));
            return (v & busy_drq_err) == 0;
        });
        out->status = static_cast<u8>(s);
        if (s & busy_drq_err) return 0;
    }

    write_register(ch, device, sel);
    int echo = drive ? poll_register(ch, device, mark, signature_more_than_s, 1, sel, [&](int v) { return v == sel; })
                     : read_register(ch, device);
    out->device = static_cast<u8>(echo);
    if (echo != sel) return 0;
    read_signature_registers(*this, ch, out);

    if (packet_signature(out)) {
        // A packet device is reset once more so that it settles before IDENTIFY.
        irq_off[ch] = 1;
        write_register(ch, device, sel);
        write_register(ch, command, ATA_CMD_DEVICE_RESET);
        int fail_mask = drive ? busy_drq_err : busy_or_drq;
        s = poll_register(ch, status, mark, packet_reset_more_than_s, 1, sel,
                          [&](int v) { return (v & (drive ? busy_or_drq : ATA_SR_BSY)) == 0; });
        irq_off[ch] = 0;
        out->status = static_cast<u8>(s);
        if (s & fail_mask) return 0;
        read_signature_registers(*this, ch, out);
    }
    return 1;
}
