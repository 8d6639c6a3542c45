// Test helpers for the AHCI host bus adapter model: a machine with one
// adapter built from JSON text, register access through the memory bus at
// ABAR, and a scripted device behind a port's link that records the FISes
// it receives and answers as a test tells it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/description.h"
#include "sim/devices/ahci.h"
#include "sim/devices/sata_fis.h"

namespace ahcitest {

using nlohmann::json;
using sim::u16;
using sim::u32;
using sim::u64;
using sim::u8;
namespace fis = sim::sata;

constexpr u32 abar = 0xFEBF0000;

// The adapter at 0:31.2 with the given "hba", "ports" and "bios" texts.
inline std::string adapter_machine(const std::string& hba, const std::string& ports, const std::string& bios,
                                   const std::string& command = "0x0006") {
    return R"({"name": "ahci", "pci": [
      {"bus": 0, "device": 0, "function": 0, "vendor_id": "0x8086", "device_id": "0x29C0",
       "class": "0x06", "subclass": "0x00"},
      {"bus": 0, "device": 31, "function": 2, "vendor_id": "0x8086", "device_id": "0x2922",
       "class": "0x01", "subclass": "0x06", "prog_if": "0x01", "command": ")" +
           command + R"(",
       "bars": [0, 0, 0, 0, 0, {"value": "0xFEBF0000", "size": 8192}],
       "interrupt_line": 11, "interrupt_pin": 1, "model": "ahci",
       "hba": )" +
           hba + R"(, "ports": )" + ports + R"(, "bios": )" + bios + "}]}";
}

// A device behind a link that answers COMRESET with its signature and
// whatever the test scripts for the FISes it receives.
struct scripted_device : sim::sata_device_end {
    explicit scripted_device(sim::sata_link& l) : link(l) {}
    sim::sata_link& link;
    std::vector<fis::fis> got;
    unsigned comresets = 0;
    bool signs_on = true;
    u8 signature_status = 0x50;
    std::function<void(const fis::fis&)> on_fis;

    void comreset() override { ++comresets; }
    void link_up() override {
        if (signs_on) send_d2h(signature_status, 0x01, false, 0x01, 0x01, 0x00, 0x00);
    }
    void receive(const fis::fis& f) override {
        got.push_back(f);
        if (on_fis) on_fis(f);
    }

    void send_d2h(u8 status, u8 error, bool interrupt, u8 count = 0, u8 lba_low = 0, u8 lba_mid = 0,
                  u8 lba_high = 0) {
        fis::reg_d2h d{};
        d.type = fis::FIS_REG_D2H;
        d.flags = interrupt ? fis::FIS_I : 0;
        d.status = status;
        d.error = error;
        d.count = count;
        d.lba_low = lba_low;
        d.lba_mid = lba_mid;
        d.lba_high = lba_high;
        link.to_host(fis::to_fis(d));
    }
    void send_pio_setup(bool to_host, u8 status, u8 e_status, u16 bytes, bool interrupt = true) {
        fis::pio_setup p{};
        p.type = fis::FIS_PIO_SETUP;
        p.flags = static_cast<u8>((to_host ? fis::FIS_PIO_D : 0) | (interrupt ? fis::FIS_I : 0));
        p.status = status;
        p.e_status = e_status;
        p.transfer_count = bytes;
        link.to_host(fis::to_fis(p));
    }
    void send_data(const std::vector<u8>& payload) {
        fis::fis f(4 + payload.size());
        f[0] = fis::FIS_DATA;
        std::copy(payload.begin(), payload.end(), f.begin() + 4);
        link.to_host(f);
    }
};

struct adapter_rig {
    std::unique_ptr<sim::machine> m;
    sim::ahci_hba* hba = nullptr;
    std::vector<scripted_device*> devices;

    explicit adapter_rig(const std::string& text) {
        m = sim::build_machine(json::parse(text));
        hba = sim::ahci_hba::of(m->pci().find(0, 31, 2));
    }
    // Puts a scripted device behind a port; the link comes up as at power-on.
    scripted_device& attach(int port) {
        auto d = std::make_unique<scripted_device>(hba->port(port).link());
        scripted_device& ref = *d;
        hba->port(port).attach(std::move(d));
        hba->port(port).link().power_on();
        devices.push_back(&ref);
        return ref;
    }
    u32 rd(u32 offset) { return m->memory().read_sized(abar + offset, 4); }
    void wr(u32 offset, u32 value) { m->memory().write_sized(abar + offset, 4, value); }
    u32 prd(int port, u32 reg) { return rd(sim::ahci::PORT_BASE + sim::ahci::PORT_SIZE * u32(port) + reg); }
    void pwr(int port, u32 reg, u32 value) { wr(sim::ahci::PORT_BASE + sim::ahci::PORT_SIZE * u32(port) + reg, value); }
    void run_for(u64 ns) { m->clock().advance_to(m->clock().now() + ns); }
    void put32(u32 physical, u32 v) {
        u8 b[4] = {u8(v), u8(v >> 8), u8(v >> 16), u8(v >> 24)};
        m->memory().write(physical, b, 4);
    }
    u32 get32(u32 physical) {
        u8 b[4];
        m->memory().read(physical, b, 4);
        return u32(b[0]) | u32(b[1]) << 8 | u32(b[2]) << 16 | u32(b[3]) << 24;
    }
    std::vector<json> events(const std::string& kind) const { return m->log().of_kind(kind); }
    bool line_high(int irq) { return (m->pic().slave().lines >> (irq - 8)) & 1; }
};

}  // namespace ahcitest
