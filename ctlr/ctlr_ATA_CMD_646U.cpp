#include "ctlr/ctlr_ATA_CMD_646U.h"

#include "ctlr/chip_config.h"
#include "platform/platform.h"

namespace {
// Interrupt masks written as 0 at start; the flags written as 0 are left alone.
constexpr u8 mrdmode_start_keep = static_cast<u8>(
    ~(ctlr_ATA_CMD_646U::MRDMODE_INTR_CH0 | ctlr_ATA_CMD_646U::MRDMODE_INTR_CH1 |
      ctlr_ATA_CMD_646U::MRDMODE_BLOCK_CH0 | ctlr_ATA_CMD_646U::MRDMODE_BLOCK_CH1));
}  // namespace

ctlr_ATA_CMD_646U::ctlr_ATA_CMD_646U(int index, const char* name, const pci_record* record)
    : ctlr_ATA(index, name, record) {
    if (u16 port = mrdmode_port()) platform::outb(port, static_cast<u8>(platform::inb(port) & mrdmode_start_keep));
}

ctlr_ATA_CMD_646U::~ctlr_ATA_CMD_646U() {
    delete_all_drives();
    drives = nullptr;
}

const char* ctlr_ATA_CMD_646U::class_name() const { return "Ctlr_ATA_CMD_646U"; }
int ctlr_ATA_CMD_646U::class_name_length() const { return 17; }
ctlr_ATA_CMD_646U* ctlr_ATA_CMD_646U::as_ctlr_ATA_CMD_646U() { return this; }

u16 ctlr_ATA_CMD_646U::mrdmode_port() const {
    u16 base = static_cast<u16>(pci.bar(4));
    return base ? static_cast<u16>(base + MRDMODE) : 0;
}

int ctlr_ATA_CMD_646U::bm_interrupt_pending(int ch) {
    if (!busmaster_base(ch)) return 0;
    return ctlr_ATA::bm_interrupt_pending(ch) | (platform::inb(mrdmode_port()) & (MRDMODE_INTR_CH0 << ch));
}

void ctlr_ATA_CMD_646U::clear_bm_interrupt(int ch) {
    if (!busmaster_base(ch)) return;
    // Written back as read: a set flag is cleared by its own 1.
    chip_config::and_byte(pci, ch ? ARTTIM23 : CFR, 0xFF);
    // The channel's own flag goes back as read; the other channel's as 0,
    // which leaves it alone.
    u16 port = mrdmode_port();
    platform::outb(port, static_cast<u8>(platform::inb(port) & ~(MRDMODE_INTR_CH1 >> ch)));
    ctlr_ATA::clear_bm_interrupt(ch);
}
