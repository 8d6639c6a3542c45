// The cursor: one disk position held in CHS and LBA form at once.  Each step
// or setter changes one form and recomputes the other from the drive's
// geometry.
#include "ata/cmd_ATA.h"

u32 cmd_ATA::cylinder() { return cursor_cylinder; }
u8 cmd_ATA::head() { return cursor_head; }
u8 cmd_ATA::sector() { return cursor_sector; }
u64 cmd_ATA::lba() { return cursor_lba; }

u32 cmd_ATA::set_cylinder(u32 value) {
    cursor_cylinder = value;
    chs_to_lba();
    return cursor_cylinder;
}

u8 cmd_ATA::set_head(u8 value) {
    cursor_head = value & 0x0F;
    chs_to_lba();
    return cursor_head;
}

u8 cmd_ATA::set_sector(u8 value) {
    cursor_sector = value;
    chs_to_lba();
    return cursor_sector;
}

u32 cmd_ATA::set_lba28(u32 value) {
    cursor_lba = value & 0x0FFFFFFFu;
    lba_to_chs();
    return static_cast<u32>(cursor_lba);
}

u64 cmd_ATA::set_lba48(u64 value) {
    cursor_lba = value & 0xFFFFFFFFFFFFull;
    lba_to_chs();
    return cursor_lba;
}

// The wrapping steps treat a drive without geometry (all zero) as having
// a single position, so nothing ever counts past a limit of zero.

u32 cmd_ATA::next_cylinder() {
    u32 last = cylinders() ? cylinders() - 1u : 0;
    cursor_cylinder = cursor_cylinder >= last ? 0 : cursor_cylinder + 1;
    chs_to_lba();
    return cursor_cylinder;
}

u8 cmd_ATA::next_head() {
    unsigned last = heads() ? heads() - 1u : 0;
    if (cursor_head >= last) {
        cursor_head = 0;
        next_cylinder();
    } else {
        ++cursor_head;
    }
    chs_to_lba();
    return cursor_head;
}

u8 cmd_ATA::next_sector() {
    if (cursor_sector >= sectors_per_track()) {
        cursor_sector = 1;
        next_head();
    } else {
        ++cursor_sector;
    }
    chs_to_lba();
    return cursor_sector;
}

u64 cmd_ATA::next_lba() {
    u64 size = capacity(false);
    cursor_lba = (size == 0 || cursor_lba >= size - 1) ? 0 : cursor_lba + 1;
    lba_to_chs();
    return cursor_lba;
}

u32 cmd_ATA::previous_cylinder() {
    if (cursor_cylinder == 0)
        cursor_cylinder = cylinders() ? cylinders() - 1u : 0;
    else
        --cursor_cylinder;
    chs_to_lba();
    return cursor_cylinder;
}

u8 cmd_ATA::previous_head() {
    if (cursor_head == 0) {
        cursor_head = heads() ? static_cast<u8>(heads() - 1) : 0;
        previous_cylinder();
    } else {
        --cursor_head;
    }
    chs_to_lba();
    return cursor_head;
}

u8 cmd_ATA::previous_sector() {
    if (cursor_sector <= 1) {
        cursor_sector = sectors_per_track();
        previous_head();
    } else {
        --cursor_sector;
    }
    chs_to_lba();
    return cursor_sector;
}

u64 cmd_ATA::previous_lba() {
    if (cursor_lba == 0) {
        u64 size = capacity(false);
        cursor_lba = size ? size - 1 : 0;
    } else {
        --cursor_lba;
    }
    lba_to_chs();
    return cursor_lba;
}

void cmd_ATA::lba_to_chs() {
    u8 track_sectors = sectors_per_track();
    u8 head_count = heads();
    if (track_sectors == 0 || head_count == 0) {
        // No geometry (no IDENTIFY data yet, or a packet device): there is
        // no CHS position to derive, so the CHS form rests at its origin.
        cursor_cylinder = 0;
        cursor_head = 0;
        cursor_sector = 1;
        return;
    }
    cursor_sector = static_cast<u8>(cursor_lba % track_sectors + 1);
    u32 track = static_cast<u32>(cursor_lba / track_sectors);
    cursor_head = static_cast<u8>(track % head_count);
    cursor_cylinder = track / head_count;
}

void cmd_ATA::chs_to_lba() {
    cursor_lba = (u64(cursor_cylinder) * heads() + cursor_head) * sectors_per_track() + cursor_sector - 1;
}
