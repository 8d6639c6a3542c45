// IDE drive discovery, drive creation by key, the position table and the
// flat device list.
#include <cstdio>
#include <cstring>
#include <new>

#include "ata/ata_commands.h"
#include "ata/dev_ATA.h"
#include "ata/dev_ATA_VK.h"
#include "ctlr/ctlr_ATA.h"
#include "ctlr/ide_registers.h"
#include "platform/platform.h"

namespace {

using namespace ata_register;

enum class drive_kind { none, ata, packet };

// Word 0 of the IDENTIFY data of a packet device, set before its IDENTIFY
// PACKET DEVICE data arrive so that it reads as one at once.
constexpr u16 packet_device_word0 = 0x8000;

bool equal_ignoring_case(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b) {
        char x = *a, y = *b;
        if (x >= 'a' && x <= 'z') x = static_cast<char>(x - 'a' + 'A');
        if (y >= 'a' && y <= 'z') y = static_cast<char>(y - 'a' + 'A');
        if (x != y) return false;
    }
    return *a == *b;
}

bool device_reset_fallback() {
    const char* value = platform::get_env("SOFTRST");
    return value && equal_ignoring_case(value, "NONE");
}

drive_kind kind_of_signature(const task_file_shadow& s) {
    if (s.count != 1 || s.lba_low != 1) return drive_kind::none;
    if (s.lba_mid == ATA_SIG_ATA_MID && s.lba_high == ATA_SIG_ATA_HIGH) return drive_kind::ata;
    if (s.lba_mid == ATA_SIG_PACKET_MID && s.lba_high == ATA_SIG_PACKET_HIGH) return drive_kind::packet;
    return drive_kind::none;
}

// Creation keys and the display names of the drives they make.
struct drive_key {
    const char* key;
    const char* display;
    bool packet;
    bool vendor;  // one of the maker's drives
};
constexpr drive_key ata_keys[] = {
    {"Dev_ATA", "ATA Device %d", false, false},
    {"Dev_ATA_ATAPI", "ATAPI Device %d", true, false},
    {"Dev_ATA_VK", "Corvane ATA Device %d", false, true},
};

const drive_key* find_key(const char* key) {
    if (!key) return nullptr;
    for (const drive_key& k : ata_keys)
        if (std::strcmp(k.key, key) == 0) return &k;
    return nullptr;
}

dev* finish_new_drive(dev_ATA* d, const drive_key& k) {
    if (d && k.packet) d->identify_data()[0] = packet_device_word0;
    return d;
}

}  // namespace

dev_ATA* ctlr_ATA::take_drive(int position) {
    if (!drives) return nullptr;
    // The interrupt service reaches drives through this table; once the
    // entry is clear it cannot reach the drive any more.
    bool was_on = platform::interrupts_enabled();
    platform::disable_interrupts();
    dev_ATA* d = drives[position];
    drives[position] = nullptr;
    if (was_on) platform::enable_interrupts();
    return d;
}

void ctlr_ATA::delete_drive(int position) { delete static_cast<dev*>(take_drive(position)); }

void ctlr_ATA::delete_all_drives() {
    if (!drives) return;
    for (int p = 0; p < channel_count * 2; ++p) delete_drive(p);
}

dev* ctlr_ATA::create_device(const char* key, int number, int index, int ch, int drive) {
    const drive_key* k = find_key(key);
    if (!k) return nullptr;
    char display[32];
    std::snprintf(display, sizeof display, k->display, number);
    if (k->vendor) return new (std::nothrow) dev_ATA_VK(index, display, this, ch, drive != 0);
    return finish_new_drive(new (std::nothrow) dev_ATA(index, display, this, ch, drive != 0), *k);
}

dev* ctlr_ATA::convert_device(const char* key, int number, dev* existing) {
    dev_ATA* old = existing ? existing->as_dev_ATA() : nullptr;
    const drive_key* k = find_key(key);
    if (!old || !k) return nullptr;
    char display[32];
    std::snprintf(display, sizeof display, k->display, number);
    if (k->vendor) return new (std::nothrow) dev_ATA_VK(existing->get_index(), display, old);
    return finish_new_drive(new (std::nothrow) dev_ATA(existing->get_index(), display, old), *k);
}

dev* ctlr_ATA::attach_device(const char* key, int ch, int drive) {
    if (!key || !drives || !channel_present(ch)) return nullptr;
    int p = ch * 2 + (drive ? 1 : 0);
    bool occupied = drives[p] != nullptr;
    dev* d = create_device(key, p, device_count - (occupied ? 1 : 0), ch, drive != 0);
    dev_ATA* da = d ? d->as_dev_ATA() : nullptr;
    if (!da) {
        delete d;
        return nullptr;
    }
    delete_drive(p);
    drives[p] = da;
    if (!occupied) ++device_count;
    rebuild_device_list();
    return d;
}

int ctlr_ATA::rebuild_device_list() {
    if (!renew_device_list()) return 0;
    int n = 0;
    for (int p = 0; p < channel_count * 2 && n < device_count; ++p)
        if (drives[p]) devices[n++] = drives[p];
    for (int ch = 0; ch < inline_channels && ch < channel_count; ++ch)
        if (is_compat_channel(ch) && (drives[2 * ch] || drives[2 * ch + 1])) rehook_exclusive(ch);
    return device_count;
}

void ctlr_ATA::rehook_exclusive(int ch) {
    // Nobody else has a use for a compatibility line with our drives on it,
    // so the chained entry gives way to an exclusive one.
    const bool was_polled = channel_polled(ch);
    hook = channel_hooks[ch];
    channel_hooks[ch] = nullptr;
    unhook_irq();
    channel_hooks[ch] = hook_irq(channel_irq[ch], 1);
    if (!channel_hooks[ch]) channel_hooks[ch] = hook_irq(channel_irq[ch], 0);
    // A channel whose chained hook was refused ran polled until now, with
    // nIEN set; one whose new hook was refused runs polled from now on.
    if (channel_polled(ch) != was_polled) follow_channel_mode(ch);
}

dev** ctlr_ATA::probe_devices(bool spin_up, u8 check_mode, const char* model) {
    command_block block;
    bool fallback = device_reset_fallback();
    delete_all_drives();
    device_count = 0;
    rebuild_device_list();
    if (!drives) return get_devices();

    for (int ch = 0; ch < channel_count; ++ch) {
        if (!channel_present(ch)) continue;
        soft_reset(ch);
        if (spin_up) {
            write_register(ch, features, SETFEATURES_SPIN_UP);
            write_register(ch, command, ATA_CMD_SET_FEATURES);
            int s = read_register(ch, status);
            for (u32 polls = 0; (s & ATA_SR_BSY) && polls < spin_up_polls; ++polls) {
                clock.wait_ms(1);
                write_register(ch, device, 0x00);
                s = read_register(ch, status);
            }
        }
        // Both signatures are read before any IDENTIFY: its register writes
        // reach both devices and would overwrite the slave's signature.
        task_file_shadow signatures[2] = {};
        int answered[2];
        for (int drive = 0; drive < 2; ++drive) answered[drive] = read_signature(ch, drive, &signatures[drive]);
        for (int drive = 0; drive < 2; ++drive)
            if (answered[drive]) discover_position(block, ch, drive, signatures[drive], fallback, check_mode, model);

        timer_mark mark;
        clock.start(mark);
        poll_register(ch, alternate_status, mark, settle_more_than_s, 0, -1,
                      [](int s) { return s == ATA_SR_NONE || !(s & ATA_SR_BSY); });
        bool slave_only = !drives[2 * ch] && drives[2 * ch + 1];
        write_register(ch, device, slave_only ? ATA_SEL_SLAVE : ATA_SEL_MASTER);
    }
    rebuild_device_list();
    return get_devices();
}

int ctlr_ATA::discover_position(command_block& block, int ch, int drive, const task_file_shadow& signature,
                                bool fallback, u8 check_mode, const char* model) {
    const int p = ch * 2 + drive;
    // The other position's probe may have been the last to select a device;
    // an absent one floats the bus and would hold up the selection wait.
    write_register(ch, device, drive ? ATA_SEL_SLAVE : ATA_SEL_MASTER);
    drive_kind kind = kind_of_signature(signature);
    if (kind == drive_kind::none) {
        if (!fallback) return 0;
        // Neither signature: DEVICE RESET tells them apart, as only packet
        // devices accept it.
        const int sel = drive ? ATA_SEL_SLAVE : ATA_SEL_MASTER;
        write_register(ch, device, sel);
        int s = read_register(ch, status);
        if (s & (ATA_SR_BSY | ATA_SR_DRQ)) return 0;
        write_register(ch, command, ATA_CMD_DEVICE_RESET);
        timer_mark mark;
        clock.start(mark);
        poll_register(ch, status, mark, fallback_reset_more_than_s, 1, sel, [&](int v) {
            if (!(v & (ATA_SR_BSY | ATA_SR_ERR))) kind = drive_kind::packet;
            if (v & ATA_SR_ERR) {
                read_register(ch, error);
                kind = drive_kind::ata;
            }
            return (v & (ATA_SR_BSY | ATA_SR_DRQ | ATA_SR_ERR)) == 0;
        });
        if (kind == drive_kind::none) return 0;
    }

    dev* d = create_device(kind == drive_kind::packet ? "Dev_ATA_ATAPI" : "Dev_ATA", p, device_count, ch, drive);
    dev_ATA* da = d ? d->as_dev_ATA() : nullptr;
    if (!da) {
        delete d;
        return 0;
    }
    drives[p] = da;
    if (kind == drive_kind::packet)
        da->build_identify_packet_device(block);
    else
        da->build_identify_device(block);

    timer_mark mark;
    clock.start(mark);
    while (block.is_pending()) {
        da->service(block);
        if (clock.elapsed_s(mark) > identify_more_than_s) break;
    }
    // A drive that answered with fewer words than IDENTIFY holds is not
    // there: device 0 completes commands for an absent device 1 at once.
    bool failed = block.state == command_state::prepared || block.state == command_state::not_issued ||
                  block.is_pending() || (block.status & ATA_SR_ERR) || block.words_done < block.length_words ||
                  clock.elapsed_s(mark) > identify_more_than_s;
    if (failed) {
        delete_drive(p);
        return 0;
    }
    ++device_count;

    if (da->is_maker_drive(check_mode, model) == 1) {
        dev* n = convert_device("Dev_ATA_VK", p, da);
        dev_ATA* na = n ? n->as_dev_ATA() : nullptr;
        if (na) {
            delete_drive(p);
            drives[p] = na;
        } else {
            delete n;
        }
    }
    return 1;
}
