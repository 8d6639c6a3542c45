// Test helpers for the IDE models: machines with a PCI IDE function built
// from readable fields, and the host side of the task-file protocols written
// from the ATA standard (select, wait for BSY clear, registers, data).
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "sim/builder.h"
#include "sim/devices/ata_disk.h"
#include "sim/devices/atapi_device.h"
#include "sim/devices/pci_ide.h"
#include "sim/run.h"

namespace idetest {

using nlohmann::json;
using sim::u16;
using sim::u32;
using sim::u64;
using sim::u8;

constexpr u16 bm_base = 0xF000;

inline json disk(const std::string& model = "TEST DISK", u64 sectors = 100000, json options = json::object()) {
    json d = R"({"model": "ata_disk", "firmware": "FW01"})"_json;
    d["model_text"] = model;
    d["serial"] = "SN" + model.substr(0, 4);
    d["sectors"] = sectors;
    d["options"] = options;
    return d;
}
inline json packet_device() { return R"({"model": "atapi", "model_text": "TEST CDROM"})"_json; }
inline json channel(json master, json slave = nullptr) {
    json c;
    c["master"] = master;
    c["slave"] = slave;
    return c;
}

// A PIIX-like function at 0:1.1; prog_if 0x8A puts both channels in compatibility mode.
inline json ide_function(json channels, u8 prog_if = 0x8A, int line = 14) {
    json f = R"({"bus": 0, "device": 1, "function": 1, "vendor_id": "0x8086", "device_id": "0x7111",
                 "class": "0x01", "subclass": "0x01", "interrupt_pin": 1, "model": "pci_ide",
                 "bars": [{"value": "0xE001", "size": 8}, {"value": "0xE011", "size": 4},
                          {"value": "0xE021", "size": 8}, {"value": "0xE031", "size": 4},
                          {"value": "0xF001", "size": 16}]})"_json;
    f["prog_if"] = prog_if;
    f["interrupt_line"] = line;
    f["channels"] = channels;
    return f;
}

inline std::unique_ptr<sim::machine> build(json channels, u8 prog_if = 0x8A, int line = 14) {
    return sim::machine_builder().pci(ide_function(channels, prog_if, line)).build();
}
inline sim::pci_ide& ide(sim::machine& m) { return *sim::pci_ide::of(m.pci().find(0, 1, 1)); }
inline sim::ata_disk& disk_at(sim::machine& m, int ch, int pos) {
    return dynamic_cast<sim::ata_disk&>(*ide(m).channel(ch).drive(pos));
}

// The host side of one channel, through platform:: port accesses.
struct host {
    sim::machine& m;
    u16 cmd, ctl;
    host(sim::machine& machine, u16 command_base = 0x1F0, u16 control_base = 0x3F4)
        : m(machine), cmd(command_base), ctl(control_base) {}

    u8 status() { return platform::inb(cmd + 7); }
    u8 alt() { return platform::inb(static_cast<u16>(ctl + 2)); }
    u8 reg(int r) { return platform::inb(static_cast<u16>(cmd + r)); }
    void set(int r, u8 v) { platform::outb(static_cast<u16>(cmd + r), v); }
    void control(u8 v) { platform::outb(static_cast<u16>(ctl + 2), v); }
    void select(int dev) { set(6, static_cast<u8>(0xA0 | (dev << 4))); }
    void select_lba(int dev, u32 lba) { set(6, static_cast<u8>(0xE0 | (dev << 4) | ((lba >> 24) & 0x0F))); }
    // Polls the alternate status until BSY is clear; false after limit_ns of virtual time.
    bool wait_ready(u64 limit_ns = 40 * sim::ns_per_s) {
        u64 end = m.clock().now() + limit_ns;
        while (alt() & 0x80)
            if (m.clock().now() > end) return false;
        return true;
    }
    bool wait_drq(u64 limit_ns = 40 * sim::ns_per_s) {
        if (!wait_ready(limit_ns)) return false;
        return alt() & 0x08;
    }
    void task(u8 features, u8 count, u32 lba, int dev = 0) {
        set(1, features);
        set(2, count);
        set(3, static_cast<u8>(lba));
        set(4, static_cast<u8>(lba >> 8));
        set(5, static_cast<u8>(lba >> 16));
        select_lba(dev, lba);
    }
    void command(u8 c) { set(7, c); }
    // Runs a command until BSY clears, leaving its interrupt unacknowledged.
    void run(u8 c) {
        command(c);
        wait_ready();
    }
    // Runs a non-data command to its end; answers the final status.
    u8 non_data(u8 c) {
        command(c);
        wait_ready();
        return status();
    }
    std::vector<u8> read_block(size_t bytes) {
        std::vector<u8> out;
        for (size_t i = 0; i < bytes; i += 2) {
            u16 w = platform::inw(cmd);
            out.push_back(static_cast<u8>(w));
            out.push_back(static_cast<u8>(w >> 8));
        }
        return out;
    }
    void write_block(const std::vector<u8>& data) {
        for (size_t i = 0; i < data.size(); i += 2)
            platform::outw(cmd, static_cast<u16>(data[i] | (i + 1 < data.size() ? data[i + 1] << 8 : 0)));
    }
    // PIO data-in of `bytes` in DRQ blocks of at most block_bytes.
    std::vector<u8> pio_in(u8 c, size_t bytes, size_t block_bytes) {
        command(c);
        std::vector<u8> all;
        while (all.size() < bytes) {
            if (!wait_drq()) break;
            status();
            auto part = read_block(std::min(block_bytes, bytes - all.size()));
            all.insert(all.end(), part.begin(), part.end());
        }
        wait_ready();
        return all;
    }
    // PIO data-out in blocks; answers the final status.
    u8 pio_out(u8 c, const std::vector<u8>& data, size_t block_bytes) {
        command(c);
        for (size_t off = 0; off < data.size(); off += block_bytes) {
            if (!wait_drq()) break;
            status();
            write_block(std::vector<u8>(data.begin() + static_cast<long>(off),
                                        data.begin() + static_cast<long>(std::min(data.size(), off + block_bytes))));
        }
        wait_ready();
        return status();
    }
    void soft_reset() {
        control(0x06);
        control(0x02);
    }
};

inline std::vector<u8> pattern(size_t bytes, u8 seed) {
    std::vector<u8> v(bytes);
    for (size_t i = 0; i < bytes; ++i) v[i] = static_cast<u8>(seed + i * 7 + (i >> 8));
    return v;
}

inline bool irq_line(sim::machine& m, int irq) {
    return irq < 8 ? (m.pic().master().lines >> irq) & 1 : (m.pic().slave().lines >> (irq - 8)) & 1;
}

}  // namespace idetest
