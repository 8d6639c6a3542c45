/*
 * Turns a register-level ATA device into one that talks in FISes. Host FISes arrive in receive,
 * which loads registers, issues commands or feeds data; the device reports changes through
 * device_changed, which schedules evaluate to pick the next FIS from the device's state. The flags
 * outstanding_, awaiting_data_, in_reset_ and sign_on_ record what that state alone cannot tell.
 */
#include "sim/devices/sata_front_end.h"

#include <algorithm>

#include "sim/devices/drive_registry.h"
#include "sim/devices/sata_devices.h"
#include "sim/machine.h"

namespace sim {

using nlohmann::json;
using namespace ata;
using namespace sata;

namespace {
constexpr u64 fis_ns = 2 * ns_per_us;  // the device's state changed -> its FIS leaves
}

sata_front_end::sata_front_end(machine& m, sata_link& link, std::unique_ptr<ata_device> device, const json& d)
    : m_(m), link_(link), device_(std::move(device)) {
    device_->attach(this, 0);
    const json o = d.contains("options") ? d.at("options") : json();
    if (o.is_object()) {
        d2h_after_pio_in_interrupts_ = o.value("d2h_after_pio_in_with_i", false);
        // The interrupting form implies the extra FIS, so setting only d2h_after_pio_in_with_i is
        // enough.
        d2h_after_pio_in_ = o.value("d2h_after_pio_in", false) || d2h_after_pio_in_interrupts_;
    }
}

sata_front_end::~sata_front_end() {
    // The scheduled callback captures this and must not fire after destruction.
    if (event_) m_.clock().cancel(event_);
    device_->attach(nullptr, 0);
}

// Forgets the command in progress and holds the device in reset until link_up releases it. Zeroing
// event_ matters: device_changed ignores calls while it is nonzero.
void sata_front_end::comreset() {
    if (event_) m_.clock().cancel(event_);
    event_ = 0;
    outstanding_ = awaiting_data_ = false;
    in_reset_ = false;
    sign_on_ = true;
    device_->reset_assert();
}

void sata_front_end::link_up() {
    sign_on_ = true;
    device_->reset_release(false);
    device_changed();
}

// Changes within one delay share a single event, and evaluate sees only the final state. The id is
// cleared before evaluate runs so that changes it causes can schedule another.
void sata_front_end::device_changed() {
    if (event_) return;
    event_ = m_.clock().schedule_in(fis_ns, [this] {
        event_ = 0;
        evaluate();
    });
}

// Reading the status register acknowledges the device's interrupt, so each one is reported in one
// FIS only.
bool sata_front_end::take_interrupt() {
    if (!device_->interrupt_pending()) return false;
    device_->read_status();  // the transport carries the interrupt: it is taken here
    return true;
}

void sata_front_end::send_d2h(bool interrupt) {
    reg_d2h d{};
    d.type = FIS_REG_D2H;
    d.flags = interrupt ? FIS_I : 0;
    d.status = device_->status();
    d.error = device_->read_register(REG_ERROR, false);
    d.count = device_->read_register(REG_COUNT, false);
    d.lba_low = device_->read_register(REG_LBA_LOW, false);
    d.lba_mid = device_->read_register(REG_LBA_MID, false);
    d.lba_high = device_->read_register(REG_LBA_HIGH, false);
    d.device = device_->read_register(REG_DEVICE, false);
    d.count_exp = device_->read_register(REG_COUNT, true);
    d.lba_low_exp = device_->read_register(REG_LBA_LOW, true);
    d.lba_mid_exp = device_->read_register(REG_LBA_MID, true);
    d.lba_high_exp = device_->read_register(REG_LBA_HIGH, true);
    link_.to_host(to_fis(d));
}

// Drains one block into a Data FIS, then sends the PIO Setup ahead of it. The block must be read
// first because the ending status is known only afterwards.
void sata_front_end::send_pio_in() {
    const bool interrupt = take_interrupt();
    const u8 status = device_->status();
    // The first four bytes are the FIS header, subtracted again for the count: a 512-byte block
    // gives 516 bytes and a transfer count of 512.
    fis data{FIS_DATA, 0, 0, 0};
    while ((device_->status() & SR_DRQ) && device_->phase_protocol() == ata_protocol::pio_in) {
        u16 w = device_->read_data();
        data.push_back(static_cast<u8>(w));
        data.push_back(static_cast<u8>(w >> 8));
        if (device_->status() != status) break;  // the block is done
    }
    pio_setup p{};
    p.type = FIS_PIO_SETUP;
    p.flags = static_cast<u8>(FIS_PIO_D | (interrupt ? FIS_I : 0));
    p.status = status;
    p.e_status = device_->status();
    p.count = device_->read_register(REG_COUNT, false);
    p.lba_low = device_->read_register(REG_LBA_LOW, false);
    p.lba_mid = device_->read_register(REG_LBA_MID, false);
    p.lba_high = device_->read_register(REG_LBA_HIGH, false);
    p.device = device_->read_register(REG_DEVICE, false);
    p.transfer_count = static_cast<u16>(data.size() - 4);
    // Neither busy nor requesting data after the block means the command is over. The ending
    // status already told the host, so outstanding_ is cleared and evaluate sends no closing
    // register FIS for it.
    const bool last = !(p.e_status & (SR_BSY | SR_DRQ));
    if (last) outstanding_ = false;
    link_.to_host(to_fis(p));
    link_.to_host(data);
    if (last && d2h_after_pio_in_) send_d2h(d2h_after_pio_in_interrupts_);
}

void sata_front_end::send_pio_out() {
    const bool interrupt = take_interrupt();
    pio_setup p{};
    p.type = FIS_PIO_SETUP;
    p.flags = interrupt ? FIS_I : 0;
    p.status = device_->status();
    p.e_status = SR_BSY;
    p.transfer_count = static_cast<u16>(device_->block_remaining());
    // Set before sending, so that a Data FIS delivered from within to_host would already be
    // accepted.
    awaiting_data_ = true;
    link_.to_host(to_fis(p));
}

// Takes everything the device has left and splits it: 20000 bytes go out as 8192, 8192 and 3616,
// each behind its own four-byte header.
void sata_front_end::send_dma_in() {
    std::vector<u8> all(device_->dma_remaining());
    device_->dma_read(all.data(), static_cast<u32>(all.size()));
    for (size_t at = 0; at < all.size(); at += DATA_FIS_MAX) {
        size_t n = std::min<size_t>(DATA_FIS_MAX, all.size() - at);
        fis data(4 + n);
        data[0] = FIS_DATA;
        std::copy_n(all.data() + at, n, data.data() + 4);
        link_.to_host(data);
    }
}

// Picks at most one step per call, in order: sign-on, waiting for host data, DMA, PIO, completion.
// A busy device sends nothing until a later change brings another call.
void sata_front_end::evaluate() {
    if (in_reset_ || device_->link_lost() || !link_.established()) return;
    const u8 status = device_->status();
    if (status & SR_BSY) return;
    if (sign_on_) {
        sign_on_ = false;
        // The sign-on FIS carries no interrupt, so a pending one is discarded here rather than
        // leaking into a later FIS.
        take_interrupt();
        send_d2h(false);
        return;
    }
    if (awaiting_data_) return;
    if (device_->dma_requested()) {
        if (device_->dma_to_memory()) {
            send_dma_in();
        } else {
            awaiting_data_ = true;
            link_.to_host(fis{FIS_DMA_ACTIVATE, 0, 0, 0});
        }
        return;
    }
    if (status & SR_DRQ) {
        if (device_->phase_protocol() == ata_protocol::pio_in) send_pio_in();
        else if (device_->phase_protocol() == ata_protocol::pio_out || device_->block_remaining()) send_pio_out();
        return;
    }
    if (outstanding_ || device_->interrupt_pending()) {
        outstanding_ = false;
        send_d2h(take_interrupt());
    }
}

void sata_front_end::receive(const fis& f) {
    if (f.empty()) return;
    if (f[0] == FIS_REG_H2D) {
        const reg_h2d h = from_fis<reg_h2d>(f);
        // Without the C flag only the control byte counts. Setting SRST asserts reset once,
        // repeats do nothing, and clearing it releases the device and arms the sign-on FIS.
        if (!(h.flags & FIS_H2D_C)) {
            if (h.control & CONTROL_SRST) {
                if (!in_reset_) device_->reset_assert();
                in_reset_ = true;
                outstanding_ = awaiting_data_ = false;
            } else if (in_reset_) {
                in_reset_ = false;
                sign_on_ = true;
                device_->reset_release(false);
                device_changed();
            }
            return;
        }
        // Expanded bytes go first because the second write to a register pushes the first into its
        // high-order half: count_exp 0x01 then count 0x00 means 256 sectors.
        device_->latch(REG_FEATURES, h.features_exp);
        device_->latch(REG_FEATURES, h.features);
        device_->latch(REG_COUNT, h.count_exp);
        device_->latch(REG_COUNT, h.count);
        device_->latch(REG_LBA_LOW, h.lba_low_exp);
        device_->latch(REG_LBA_LOW, h.lba_low);
        device_->latch(REG_LBA_MID, h.lba_mid_exp);
        device_->latch(REG_LBA_MID, h.lba_mid);
        device_->latch(REG_LBA_HIGH, h.lba_high_exp);
        device_->latch(REG_LBA_HIGH, h.lba_high);
        device_->latch(REG_DEVICE, h.device);
        // Set before the command is issued, so a device that finishes at once still gets its
        // completion FIS.
        outstanding_ = true;
        awaiting_data_ = false;
        device_->command(h.command);
        return;
    }
    if (f[0] == FIS_DATA && awaiting_data_) {
        awaiting_data_ = false;
        const u8* p = f.data() + 4;
        const size_t n = f.size() - 4;
        if (device_->dma_requested()) {
            device_->dma_write(p, static_cast<u32>(n));
            if (device_->dma_requested()) device_changed();  // more to come: another DMA Activate
            return;
        }
        // Words are little-endian: bytes 0x34, 0x12 are written as 0x1234. Data beyond the point
        // where DRQ drops is ignored, as is an odd last byte.
        for (size_t i = 0; i + 1 < n && (device_->status() & SR_DRQ); i += 2)
            device_->write_data(static_cast<u16>(p[i] | p[i + 1] << 8));
        device_changed();
    }
}

// Installs the fallback factory, which looks the name up among the drive models and wraps the
// drive; an unknown name throws here.
void register_sata_front_end_model() {
    register_sata_front_end([](machine& m, const std::string& name, const json& d, sata_link& link)
                                -> std::unique_ptr<sata_device_end> {
        const std::string model = d.value("model", std::string("ata_disk"));
        const drive_factory* f = find_drive_model(model);
        if (!f) throw stop("no drive model \"" + model + "\"");
        return std::make_unique<sata_front_end>(m, link, (*f)(m, name, d), d);
    });
}

}  // namespace sim
