// The ATA side of the maker's drive's security application: TRUSTED SEND
// (5Eh) and TRUSTED RECEIVE (5Ch) as ACS defines them, PIO, one sector each,
// and the application's fault switches that act on the bus.
#include <cstdio>

#include <nlohmann/json.hpp>

#include "sim/devices/maker_disk.h"
#include "sim/machine.h"

namespace sim {

using namespace ata;

namespace {

// ACS: the security protocol in Features, the transfer length in 512-byte
// blocks in Count (bits 7:0) and LBA low (bits 15:8), the protocol's own
// field in LBA mid and LBA high.
constexpr u8 SECURITY_PROTOCOL_VENDOR = 0xFF;
constexpr unsigned TRANSFER_BLOCKS = 1;

std::string hex(const std::vector<u8>& bytes, std::size_t from, std::size_t n) {
    std::string out;
    char two[3];
    for (std::size_t i = from; i < from + n && i < bytes.size(); ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        out += two;
    }
    return out;
}

}  // namespace

bool maker_disk::security_command(u8 code) {
    if (!security_) return false;
    const bool send = code == CMD_TRUSTED_SEND;
    // Every SEND starts an exchange, so no answer outlives the SEND after it.
    const int exchange = send ? security_->begin_exchange() : security_->exchange();
    const unsigned blocks = count() | unsigned(reg(REG_LBA_LOW)) << 8;
    if (features() != SECURITY_PROTOCOL_VENDOR || blocks != TRANSFER_BLOCKS || reg(REG_LBA_MID) ||
        reg(REG_LBA_HIGH))
        return false;
    if (send)
        trusted_send(exchange);
    else
        trusted_receive(exchange);
    return true;
}

void maker_disk::trusted_send(int exchange) {
    if (security_->fault(security_fault_kind::abort_send, exchange)) return abort();
    start_pio_out(SECTOR_BYTES, SECTOR_BYTES, [this, exchange](std::vector<u8>& data) {
        const std::vector<u8> kept = security_application::masked(data);
        save_written("trusted-send", kept);
        if (security_->fault(security_fault_kind::hang_send, exchange)) return stay_busy_forever();
        const bool taken = security_->take_sector(data, constants());
        const apdu_record& r = security_->records().back();
        m_.log_event({{"event", "apdu_command"},
                      {"drive", name()},
                      {"exchange", exchange},
                      {"framed", taken},
                      {"apdu", hex(kept, security_application::APDU_AT, r.command.size())}});
        if (taken) return complete();
        abort();
    });
}

void maker_disk::trusted_receive(int exchange) {
    if (security_->fault(security_fault_kind::hang_receive, exchange)) return stay_busy_forever();
    if (security_->fault(security_fault_kind::abort_receive, exchange)) return abort();
    std::vector<u8> reply;
    if (!security_->answer_sector(reply)) return abort();
    m_.log_event({{"event", "apdu_response"},
                  {"drive", name()},
                  {"exchange", exchange},
                  {"apdu", hex(security_->records().back().response, 0, SECTOR_BYTES)}});
    if (const security_fault* f = security_->fault(security_fault_kind::busy_after, exchange))
        busy_after_ns_ = f->busy_ns;
    start_pio_in(std::move(reply), SECTOR_BYTES);
}

void maker_disk::status_read(u8 status) {
    if (console_) console_->status_read();
    // The busy time begins once the host has seen the exchange end.
    if (!busy_after_ns_ || (status & (SR_BSY | SR_DRQ))) return;
    const u64 ns = busy_after_ns_;
    busy_after_ns_ = 0;
    stay_busy(ns, [this] { end_quietly(0); });
}

}  // namespace sim
