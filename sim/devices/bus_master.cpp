/*
 * Moves data between a drive and memory along a PRD table, in bursts of at most 512 bytes spaced
 * at the drive's rate. Setting the start bit through write() resets the walk and calls service(),
 * which copies one burst, works out when the next may go and has the clock call it again; the
 * channel also calls it when a drive's state changes. The active bit gates every burst, and
 * clearing the start bit, an error or a used-up table takes it away.
 */
#include "sim/devices/bus_master.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <vector>

#include "sim/devices/ide_channel.h"
#include "sim/machine.h"

namespace sim {

using namespace bm;

u8 bus_master_channel::read(int offset) const {
    switch (offset) {
    case REG_COMMAND: return command_;
    case REG_STATUS: return status_;
    case REG_PRD:
    case REG_PRD + 1:
    case REG_PRD + 2:
    case REG_PRD + 3: return static_cast<u8>(prd_ >> (8 * (offset - REG_PRD)));
    default: return 0;
    }
}

void bus_master_channel::write(int offset, u8 value) {
    switch (offset) {
    case REG_COMMAND: {
        // Only a change of the start bit from 0 to 1 begins a walk. An error leaves the bit set in
        // command_, so the next start needs it cleared first.
        bool was = command_ & CMD_START;
        command_ = static_cast<u8>(value & (CMD_START | CMD_TO_MEMORY));
        if (!was && (command_ & CMD_START)) {
            status_ |= ST_ACTIVE;
            started_since_interrupt_ = true;
            // The walk advances its own pointer: prd_ reads back as written, and a new table
            // address counts from the next start.
            entry_at_ = prd_;
            entry_offset_ = 0;
            table_done_ = false;
            mismatch_logged_ = false;
            cancel_burst();
            next_burst_ns_ = m_.clock().now();
            service();
        } else if (was && !(command_ & CMD_START)) {
            status_ &= static_cast<u8>(~ST_ACTIVE);  // stopping abandons the rest of the table
            cancel_burst();
        }
        m_.touch();
        break;
    }
    case REG_STATUS: {
        // Active cannot be written, error and interrupt clear where a 1 is written, and the drive
        // bits are taken as given: status 0x07 written with 0x24 becomes 0x23.
        u8 keep = static_cast<u8>(status_ & ST_ACTIVE);
        u8 rw1c = static_cast<u8>(status_ & (ST_ERROR | ST_INTERRUPT) & ~value);
        status_ = static_cast<u8>(keep | rw1c | (value & (ST_DRIVE0_DMA | ST_DRIVE1_DMA)));
        break;
    }
    case REG_PRD:
    case REG_PRD + 1:
    case REG_PRD + 2:
    case REG_PRD + 3: {
        int shift = 8 * (offset - REG_PRD);
        prd_ = (prd_ & ~(0xFFu << shift)) | u32(value) << shift;
        prd_ &= ~3u;  // the table is dword aligned
        break;
    }
    default: break;
    }
}

void bus_master_channel::stop_with_error(const char* why) {
    status_ = static_cast<u8>((status_ | ST_ERROR) & ~ST_ACTIVE);
    cancel_burst();
    m_.log_event({{"event", "bm_error"}, {"channel", name_}, {"reason", why}, {"prd", prd_}});
    m_.touch();
}

// A scheduled burst holds a pointer to this object, so it must not outlive it.
bus_master_channel::~bus_master_channel() { cancel_burst(); }

void bus_master_channel::cancel_burst() {
    if (burst_event_) m_.clock().cancel(burst_event_);
    burst_event_ = 0;
}

const char* bus_master_channel::region_fault(const prd_entry& e) {
    u32 size = e.count ? e.count : 0x10000u;
    if (size & 1) return "odd byte count";
    // A region may end exactly on the boundary: address 0xFF00 with 0x100 bytes sums to 0x10000
    // and passes, with 0x102 it fails.
    if ((e.address & 0xFFFFu) + size > 0x10000u) return "region crosses a 64 KiB boundary";
    return nullptr;
}

void bus_master_channel::service() {
    // in_service_ blocks re-entry: the channel's device_changed() calls this method, and a call
    // from within a copy would walk the same entry twice.
    if (in_service_ || !(status_ & ST_ACTIVE) || table_done_ || !channel_) return;
    if (enabled && !enabled()) return;
    ata_device* d = channel_->dma_device();
    if (!d) return;
    bool to_memory = command_ & CMD_TO_MEMORY;
    if (d->dma_to_memory() != to_memory) {
        // The engine and the drive disagree on the direction: nothing moves.
        if (!mismatch_logged_)
            m_.log_event({{"event", "bm_direction_mismatch"}, {"channel", name_}, {"engine_to_memory", to_memory}});
        mismatch_logged_ = true;
        return;
    }
    // The data goes in bursts at the drive's rate: one sector, then the next
    // when its time has come.
    u64 now = m_.clock().now();
    if (now < next_burst_ns_) {
        // However often this is called early, one wake-up is queued. The handle is cleared before
        // service() runs so that the following burst can be scheduled.
        if (!burst_event_) burst_event_ = m_.clock().schedule_at(next_burst_ns_, [this] {
            burst_event_ = 0;
            service();
        });
        return;
    }
    if (error_fault_.trip()) {
        stop_with_error("injected");
        return;
    }
    in_service_ = true;
    u32 stray_before = m_.memory().stray_accesses();
    std::vector<u8> buffer;
    u64 moved = 0;
    unsigned entries = 0;
    const char* bad_region = nullptr;
    while (d->dma_requested() && d->dma_remaining() > 0 && !table_done_ && moved < burst_bytes) {
        u8 raw[8];
        m_.memory().read(entry_at_, raw, 8);
        prd_entry e{u32(raw[0] | raw[1] << 8 | raw[2] << 16 | u32(raw[3]) << 24), u16(raw[4] | raw[5] << 8),
                    u16(raw[6] | raw[7] << 8)};
        if ((bad_region = region_fault(e))) break;
        u32 size = e.count ? e.count : 0x10000u;
        // The chunk ends at the first of three limits: region, drive request or burst. With
        // regions of 200 and 1000 bytes, a 512-byte burst takes 200 from the first and 312 from
        // the second, and the next burst resumes at offset 312.
        u32 chunk = std::min({size - entry_offset_, d->dma_remaining(), static_cast<u32>(burst_bytes - moved)});
        buffer.resize(chunk);
        u32 at = (e.address & ~1u) + entry_offset_;
        if (to_memory) {
            d->dma_read(buffer.data(), chunk);
            m_.memory().write(at, buffer.data(), chunk);
        } else {
            m_.memory().read(at, buffer.data(), chunk);
            d->dma_write(buffer.data(), chunk);
        }
        moved += chunk;
        entry_offset_ += chunk;
        if (entry_offset_ == size) {
            ++entries;
            if (e.flags & PRD_END) table_done_ = true;
            entry_at_ += 8;
            entry_offset_ = 0;
        }
    }
    in_service_ = false;
    bytes_moved_ += moved;
    entries_walked_ += entries;
    if (moved)
        m_.log_event({{"event", "bm_transfer"},
                      {"channel", name_},
                      {"to_memory", to_memory},
                      {"bytes", moved},
                      {"entries", entries},
                      {"prd", prd_}});
    if (m_.memory().stray_accesses() != stray_before) {
        stop_with_error("memory");
        return;
    }
    if (bad_region) {
        stop_with_error(bad_region);
        return;
    }
    // The table ran out before the device had all it wanted.
    if (table_done_ && d->dma_requested()) status_ &= static_cast<u8>(~ST_ACTIVE);
    // The time is in proportion to the bytes moved, rounded up: 100 bytes at 1000 ns per full
    // burst wait 196 ns.
    next_burst_ns_ = now + (moved * d->dma_burst_ns() + burst_bytes - 1) / burst_bytes;
    // With a nonzero wait this call moves nothing; it only queues the wake-up for the next burst.
    if ((status_ & ST_ACTIVE) && !table_done_ && d->dma_requested() && d->dma_remaining() > 0) service();
    m_.touch();
}

void bus_master_channel::device_done() {
    // A table used up to its end finishes with the device; a longer one stays active.
    if (table_done_) status_ &= static_cast<u8>(~ST_ACTIVE);
    m_.touch();
}

}  // namespace sim
