// One port of the chip: the shadow task file and the FISes it sends and
// takes, the PIO data register, the basic DMA engine over its PRD table,
// the serial-ATA registers and the port registers that keep what is
// written.
#include <algorithm>

#include "sim/devices/mv7042.h"
#include "sim/devices/sata_devices.h"
#include "sim/devices/sata_fis.h"

namespace sim {

using nlohmann::json;
using namespace mv;
using namespace sata;

namespace {

constexpr u8 STATUS_BSY = 0x80, STATUS_NO_DEVICE = 0x7F;
constexpr u8 CONTROL_HOB_SELECT = 0x80;
constexpr u32 PIECE_64K = 0x10000;
constexpr int REG_COUNT = 2, REG_STATUS = 7;

// PRD fields are little-endian in memory, whatever the byte order of the machine this runs on.
u32 get32(const u8* p) { return u32(p[0]) | u32(p[1]) << 8 | u32(p[2]) << 16 | u32(p[3]) << 24; }

// The description of a port's device: a drive, or the shorthand
// "port_multiplier" for a multiplier with its ports.
json device_of(const json& d) {
    // The shorthand is copied and given its model name, so both forms go through
    // make_sata_device(). A null result means that nothing is attached to the port.
    if (d.contains("port_multiplier") && !d.at("port_multiplier").is_null()) {
        json pm = d.at("port_multiplier");
        pm["model"] = "port_multiplier";
        return pm;
    }
    return d.contains("drive") ? d.at("drive") : json();
}

}  // namespace

mv7042_port::mv7042_port(mv7042& chip, int index, const json& d)
    : chip_(chip), index_(index),
      link_(chip.host(), "chip port " + std::to_string(index), d.contains("link") ? d.at("link") : json()) {
    // The host end is set before the device is made, since the device receives the link in its
    // constructor. link_ is declared before device_ and so outlives it.
    link_.set_host(this);
    const json dev = device_of(d);
    if (!dev.is_null()) {
        device_ = make_sata_device(chip.host(), link_.name(), dev, link_);
        link_.set_device(device_.get());
    }
}

// Both ends are detached before the members go, so the link keeps no pointer to a destroyed device
// or port.
mv7042_port::~mv7042_port() {
    link_.set_device(nullptr);
    link_.set_host(nullptr);
}

void mv7042_port::global_reset() {
    // The port comes out of the reset held: send() and receive() drop FISes until the host writes
    // this register with bit 2 clear. The PRD position needs no clearing here, as a start of the
    // engine sets it to 0.
    edma_cmd_ = EDMA_CMD_ATA_RESET;
    edma_err_cause_ = edma_err_mask_ = 0;
    phy2_ = PHY_MODE2_DEFAULT;
    phy3_ = phy4_ = ifctl_ = fis_cause_ = 0;
    std::fill(std::begin(shadow_), std::end(shadow_), 0);
    std::fill(std::begin(previous_), std::end(previous_), 0);
    status_ = STATUS_NO_DEVICE;
    control_ = 0;
    pio_in_.clear();
    pio_in_expected_ = false;
    pio_out_.clear();
    pio_out_wanted_ = 0;
    bdma_cmd_ = prd_low_ = prd_high_ = 0;
    dma_active_ = activate_pending_ = false;
    pending_in_.clear();
    // The reset takes the PHY down with it: the link needs a COMRESET.
    link_.hold_off();
}

// --- registers

u32 mv7042_port::read(u32 offset, int) {
    if (offset == SHADOW) {
        // Covers both no data yet and data used up. Clearing pio_in_ alone is enough to end a
        // transfer, because any position is then past the end.
        if (pio_at_ >= pio_in_.size()) return 0xFFFF;
        // Two bytes per read, low byte first: 34h 12h reads as 1234h. An odd last byte gets a zero
        // high byte.
        u32 w = pio_in_[pio_at_] | u32(pio_at_ + 1 < pio_in_.size() ? pio_in_[pio_at_ + 1] : 0) << 8;
        pio_at_ += 2;
        if (pio_at_ >= pio_in_.size()) {
            pio_in_.clear();
            pio_at_ = 0;
            // The last word switches the status to the ending status from the PIO Setup FIS. For a
            // 512-byte block this happens on the 256th read.
            status_ = pio_end_status_;
        }
        return w;
    }
    // Registers 1 to 6 lie at 104h to 118h, four bytes apart; the status at 11Ch is left to the
    // switch. Bit 7 of device control selects the previous bytes, the upper halves of the 48-bit
    // registers.
    if (offset > SHADOW && offset < SHADOW + REG_STATUS * SHADOW_STRIDE && (offset - SHADOW) % SHADOW_STRIDE == 0) {
        const u32 r = (offset - SHADOW) / SHADOW_STRIDE;
        return (control_ & CONTROL_HOB_SELECT) ? previous_[r] : shadow_[r];
    }
    switch (offset) {
    case SHADOW + REG_STATUS * SHADOW_STRIDE:
    // Reading either address has no side effect on the status.
    case DEVICE_CONTROL: return status_;
    case EDMA_ERR_CAUSE: return edma_err_cause_;
    case EDMA_ERR_MASK: return edma_err_mask_;
    case EDMA_CMD: return edma_cmd_;
    case BDMA_CMD: return bdma_cmd_;
    case BDMA_STATUS: return dma_active_ ? BDMA_ACTIVE : 0;
    case BDMA_PRD_LOW: return prd_low_;
    case BDMA_PRD_HIGH: return prd_high_;
    case SSTATUS: return link_.sstatus();
    case SERROR: return link_.serror();
    case SCONTROL: return link_.scontrol();
    case PHY_MODE2: return phy2_;
    case PHY_MODE3: return phy3_;
    case PHY_MODE4: return phy4_;
    case INTERFACE_CONTROL: return ifctl_;
    case FIS_CAUSE: return fis_cause_;
    default: return 0;
    }
}

void mv7042_port::write(u32 offset, int, u32 value) {
    // The offset within the chip's whole window, as the log gives it; register 100h of port 1 is
    // 24100h.
    const u32 at = PORT_BASE + PORT_STRIDE * static_cast<u32>(index_) + offset;
    if (offset == SHADOW) {
        if (!pio_out_wanted_) {
            chip_.log_fault("data register written without a PIO Setup", at, value);
            return;
        }
        pio_out_.push_back(static_cast<u8>(value));
        pio_out_.push_back(static_cast<u8>(value >> 8));
        // The words are collected until the count from the PIO Setup FIS is reached and leave as
        // one Data FIS. For 512 bytes that is 256 writes and a FIS of 516 bytes with its 4-byte
        // header.
        if (pio_out_.size() < pio_out_wanted_) return;
        fis data{FIS_DATA, 0, 0, 0};
        data.insert(data.end(), pio_out_.begin(), pio_out_.end());
        pio_out_.clear();
        pio_out_wanted_ = 0;
        // The transfer state and status are settled before the send, so that an answer arriving
        // during the send is not overwritten.
        status_ = pio_end_status_;
        send(std::move(data));
        return;
    }
    if (offset > SHADOW && offset < SHADOW + REG_STATUS * SHADOW_STRIDE && (offset - SHADOW) % SHADOW_STRIDE == 0) {
        const u32 r = (offset - SHADOW) / SHADOW_STRIDE;
        // Each register is two bytes deep. Writing 12h and then 34h to the count leaves 12h as
        // previous and 34h as current, which a 48-bit command takes as 1234h.
        previous_[r] = shadow_[r];
        shadow_[r] = static_cast<u8>(value);
        return;
    }
    switch (offset) {
    case SHADOW + REG_STATUS * SHADOW_STRIDE: send_command(static_cast<u8>(value)); return;
    case DEVICE_CONTROL: {
        control_ = static_cast<u8>(value);
        // A soft reset abandons the PIO transfer and shows busy until a FIS from the device brings
        // a new status.
        if (control_ & CONTROL_SRST) {
            status_ = STATUS_BSY;
            pio_in_.clear();
            pio_in_expected_ = false;
            pio_out_wanted_ = 0;
        }
        // The flags stay 0, without the C bit, so the device takes this as a control update and
        // not as a command. One goes out on every write here, even when only the bit that selects
        // the previous bytes changes.
        reg_h2d h{};
        h.type = FIS_REG_H2D;
        h.control = control_;
        send(to_fis(h));
        return;
    }
    case EDMA_ERR_CAUSE: edma_err_cause_ = value; return;
    case EDMA_ERR_MASK: edma_err_mask_ = value; return;
    case EDMA_CMD:
        if (value & 1) chip_.log_fault("EDMA enabled (the command engine is not modelled)", at, value);
        // Bit 0 is reported but not kept, so it reads back as 0. Writing bit 2 clear is what
        // releases the port after a global reset.
        edma_cmd_ = value & ~1u;
        return;
    case BDMA_CMD: write_dma_command(value); return;
    case BDMA_PRD_LOW: prd_low_ = value; return;
    case BDMA_PRD_HIGH: prd_high_ = value; return;
    case SERROR: link_.clear_serror(value); return;
    case SCONTROL: link_.write_scontrol(value); return;
    case PHY_MODE2: phy2_ = value; return;
    case PHY_MODE3: phy3_ = value; return;
    case PHY_MODE4: phy4_ = value; return;
    case INTERFACE_CONTROL: ifctl_ = value; return;
    case FIS_CAUSE: fis_cause_ = value; return;
    default: return;
    }
}

// --- FISes to the device

void mv7042_port::send(fis f) {
    const u32 at = PORT_BASE + PORT_STRIDE * static_cast<u32>(index_) + EDMA_CMD;
    // The FIS is lost, not queued. send_command() has already set BSY by then, so a command
    // written while the port is held leaves it busy.
    if (held()) {
        chip_.log_fault("FIS sent while the port is held in ATA reset", at, f.empty() ? 0 : f[0]);
        return;
    }
    // Only the PM Port bits of byte 1 are replaced; the C bit stays. A command for PM Port 3 has
    // 83h here.
    f[1] = static_cast<u8>((f[1] & ~FIS_PMP_MASK) | pm_port());
    link_.to_device(f);
}

void mv7042_port::send_command(u8 command) {
    reg_h2d h{};
    h.type = FIS_REG_H2D;
    h.flags = FIS_H2D_C;
    h.command = command;
    h.features = shadow_[1];
    h.features_exp = previous_[1];
    h.count = shadow_[REG_COUNT];
    h.count_exp = previous_[REG_COUNT];
    h.lba_low = shadow_[3];
    h.lba_low_exp = previous_[3];
    h.lba_mid = shadow_[4];
    h.lba_mid_exp = previous_[4];
    h.lba_high = shadow_[5];
    h.lba_high_exp = previous_[5];
    h.device = shadow_[6];
    h.control = control_;
    // Leftovers of the previous command are dropped before the send, so that an answer arriving
    // during the send finds clean state. The DMA engine is left alone: the host may start it
    // before or after the command.
    status_ = STATUS_BSY;
    pio_in_.clear();
    pio_in_expected_ = false;
    pio_out_wanted_ = 0;
    activate_pending_ = false;
    pending_in_.clear();
    send(to_fis(h));
}

// --- FISes from the device

void mv7042_port::take_registers(const u8* f) {
    // Byte 3 is the error register, which shares its slot with features. The returned values
    // replace the staged ones, so the next command sends them again unless the host rewrites those
    // registers.
    shadow_[1] = f[3];
    shadow_[3] = f[4];
    shadow_[4] = f[5];
    shadow_[5] = f[6];
    shadow_[6] = f[7];
    previous_[3] = f[8];
    previous_[4] = f[9];
    previous_[5] = f[10];
    shadow_[REG_COUNT] = f[12];
    previous_[REG_COUNT] = f[13];
}

void mv7042_port::receive(const fis& f) {
    if (f.empty()) return;
    if (held()) {
        chip_.host().log_event({{"event", "mv7042_fis_dropped"}, {"port", index_}, {"type", f[0]}, {"held", true}});
        return;
    }
    switch (f[0]) {
    case FIS_REG_D2H:
        if (f.size() < 20) return;
        take_registers(f.data());
        status_ = f[2];
        // A register FIS instead of data ends the PIO read, as when the device aborts the command.
        pio_in_expected_ = false;
        return;
    case FIS_PIO_SETUP: {
        if (f.size() < 20) return;
        take_registers(f.data());
        pio_status_ = f[2];
        // Byte 15 holds the status for after the data, bytes 16 and 17 the transfer count. The
        // first status, in byte 2, holds while the data moves.
        pio_end_status_ = f[15];
        const u32 count = u32(f[16]) | u32(f[17]) << 8;
        if (f[1] & FIS_PIO_D) {
            pio_in_expected_ = true;  // BSY until the data is here
        } else {
            // The device is waiting for data, so the status shows at once and the data register
            // starts to accept words.
            status_ = pio_status_;
            pio_out_.clear();
            pio_out_wanted_ = count;
        }
        return;
    }
    case FIS_DATA:
        if (pio_in_expected_) {
            // The payload starts after the 4-byte header, and its own size sets the length of the
            // read, not the count in the setup FIS. With no payload there is no last word to read,
            // so the ending status applies immediately.
            pio_in_.assign(f.begin() + 4, f.end());
            pio_at_ = 0;
            pio_in_expected_ = false;
            status_ = pio_in_.empty() ? pio_end_status_ : pio_status_;
            return;
        }
        // Data can come before the host starts the engine. It is kept in order of arrival for
        // write_dma_command() to deliver, or dropped by the next command.
        if (!(bdma_cmd_ & BDMA_TO_MEMORY) || !dma_active_) {
            // The device waits for the engine (flow control holds the FIS).
            pending_in_.emplace_back(f.begin() + 4, f.end());
            return;
        }
        dma_to_memory(f.data() + 4, static_cast<u32>(f.size() - 4));
        return;
    case FIS_DMA_ACTIVATE:
        // The device asks for data. If the engine is not yet running towards the device, the
        // request is remembered and answered at the start.
        if (dma_active_ && !(bdma_cmd_ & BDMA_TO_MEMORY)) dma_from_memory();
        else activate_pending_ = true;
        return;
    default: return;
    }
}

// --- basic DMA

void mv7042_port::write_dma_command(u32 value) {
    const u32 old = bdma_cmd_;
    // Stored before any data moves, because a FIS that arrives during the transfer is judged by
    // this direction bit.
    bdma_cmd_ = value;
    const u32 at = PORT_BASE + PORT_STRIDE * static_cast<u32>(index_) + BDMA_CMD;
    if ((value & BDMA_START) && !(old & BDMA_START)) {
        if (prd_high_) chip_.log_fault("PRD table above 4 GB", at, prd_high_);
        dma_active_ = true;
        // Every start walks the table from its first entry; a stopped transfer is not resumed
        // where it was.
        prd_entry_ = prd_offset_ = 0;
        if (value & BDMA_TO_MEMORY) {
            std::vector<std::vector<u8>> held_back;
            // The list is emptied before the pieces are delivered, so none is left to be delivered
            // again at a later start.
            held_back.swap(pending_in_);
            for (const auto& piece : held_back) dma_to_memory(piece.data(), static_cast<u32>(piece.size()));
        } else if (activate_pending_) {
            // Cleared first: the device may answer the data with another Activate during the call,
            // and clearing afterwards could lose it.
            activate_pending_ = false;
            dma_from_memory();
        }
    } else if (!(value & BDMA_START) && (old & BDMA_START)) {
        dma_active_ = false;
        chip_.master_cycle_ended();
    }
}

bool mv7042_port::next_piece(u32* address, u32* length) {
    u8 e[PRD_SIZE];
    // The entry is read from memory on each call and the position does not move; step() does that.
    // Entry 2 lies 32 bytes into the table.
    chip_.host().memory().read(prd_low_ + prd_entry_ * PRD_SIZE, e, PRD_SIZE);
    const u32 count = u32(e[4]) | u32(e[5]) << 8;
    const u32 size = count ? count : PIECE_64K;
    // With a count of 200h and an offset of 80h the piece starts 80h into the buffer and is 180h
    // long. After the last entry step() leaves the offset at the full size, so this reports the
    // end.
    if (prd_offset_ >= size) return false;
    *address = get32(e) + prd_offset_;
    *length = size - prd_offset_;
    return true;
}

void mv7042_port::dma_to_memory(const u8* data, u32 length) {
    const u32 at = PORT_BASE + PORT_STRIDE * static_cast<u32>(index_) + BDMA_CMD;
    // The data is dropped and the walk stays where it is.
    if (!chip_.bus_master_enabled()) {
        chip_.log_fault("basic DMA with bus mastering off", at, bdma_cmd_);
        return;
    }
    // A payload may span several entries. 2048 bytes over entries of 512 and 4096 bytes are
    // written as 512 and 1536, and the next FIS goes on at offset 1536 of the second.
    while (length) {
        u32 address = 0, room = 0;
        // step() clears dma_active_ after the last entry, so whatever is left of the payload is
        // reported and dropped.
        if (!dma_active_ || !next_piece(&address, &room)) {
            chip_.log_fault("data past the end of the PRD table", at, length);
            return;
        }
        const u32 n = std::min(room, length);
        chip_.host().memory().write(address, data, n);
        data += n;
        length -= n;
        step(n);
    }
}

void mv7042_port::dma_from_memory() {
    const u32 at = PORT_BASE + PORT_STRIDE * static_cast<u32>(index_) + BDMA_CMD;
    if (!chip_.bus_master_enabled()) {
        chip_.log_fault("basic DMA with bus mastering off", at, bdma_cmd_);
        return;
    }
    fis data{FIS_DATA, 0, 0, 0};
    // One Activate is answered by one Data FIS, gathered from as many entries as fit. The 4 header
    // bytes do not count towards the limit.
    while (dma_active_ && data.size() - 4 < DATA_FIS_MAX) {
        u32 address = 0, room = 0;
        if (!next_piece(&address, &room)) break;
        // An entry larger than the space left is cut; the offset keeps the place, and the rest
        // goes out on the next Activate.
        const u32 n = std::min<u32>(room, DATA_FIS_MAX - static_cast<u32>(data.size() - 4));
        const size_t from = data.size();
        data.resize(from + n);
        chip_.host().memory().read(address, data.data() + from, n);
        step(n);
    }
    // Only the header is there, so the table had nothing left to give.
    if (data.size() == 4) {
        chip_.log_fault("DMA Activate past the end of the PRD table", at, 0);
        return;
    }
    // When this FIS used up the table, the engine already shows inactive before the FIS leaves.
    send(std::move(data));
}

// Moves the walk on by n bytes; the engine ends after the last entry.
void mv7042_port::step(u32 n) {
    prd_offset_ += n;
    u8 e[PRD_SIZE];
    chip_.host().memory().read(prd_low_ + prd_entry_ * PRD_SIZE, e, PRD_SIZE);
    const u32 count = u32(e[4]) | u32(e[5]) << 8;
    // A count of 0 stands for 64 KB here as in next_piece(); the two must agree, or the walk would
    // leave an entry early or late.
    if (prd_offset_ < (count ? count : PIECE_64K)) return;
    if (e[7] & PRD_END) {
        // The table is done: the engine is no longer active.
        dma_active_ = false;
        // The start bit stays set in bdma_cmd_, so the host has to write it clear and then set it
        // again to run another transfer.
        chip_.master_cycle_ended();
        return;
    }
    ++prd_entry_;
    prd_offset_ = 0;
}

}  // namespace sim
