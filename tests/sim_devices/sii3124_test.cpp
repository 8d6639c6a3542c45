// The command-engine serial-ATA controller model, driven through its two
// register windows with request blocks built here and a disk behind a
// port: port reset and sign-on, request execution and its data phases,
// completion and interrupts, the refusals of the engine, and its faults.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/description.h"
#include "sim/devices/ata_disk.h"
#include "sim/devices/sata_front_end.h"
#include "sim/devices/sii3124.h"

namespace {

using nlohmann::json;
using sim::u16;
using sim::u32;
using sim::u64;
using sim::u8;
using namespace sim::sii;

// The same two addresses stand as text in chip_machine(), so they must be changed together.
constexpr u32 bar0 = 0xFEB00000, bar2 = 0xFEA00000;
// System memory for the data phases, and where request() points its default scatter list of one
// 512-byte run.
constexpr u32 data_area = 0x30000;

// The extra text follows the ports array and must begin with a comma. The device ID selects the
// chip: 0x3124 gives four ports, 0x3132 two.
std::string chip_machine(const std::string& ports, const std::string& device = "0x3124",
                         const std::string& extra = "") {
    return R"({"name": "sii", "pci": [
      {"bus": 0, "device": 0, "function": 0, "vendor_id": "0x8086", "device_id": "0x29C0",
       "class": "0x06", "subclass": "0x00"},
      {"bus": 0, "device": 4, "function": 0, "vendor_id": "0x1095", "device_id": ")" +
           device + R"(", "class": "0x01", "subclass": "0x04", "command": "0x0007",
       "bars": [{"value": "0xFEB00000", "size": 128}, 0, {"value": "0xFEA00000", "size": 32768}, 0],
       "interrupt_line": 10, "interrupt_pin": 1, "model": "sii3124", "ports": )" +
           ports + extra + "}]}";
}

// Port 0 has a disk, port 1 is described as empty, and ports 2 and 3 are not mentioned, yet the
// model still has them.
const std::string disk_ports = R"([{"drive": {"model": "ata_disk", "model_text": "SATA DISK", "sectors": 100000}},
                                    {"drive": null}])";

// Drives the chip as a driver would, through its global window (grd, gwr) and its port window
// (prd, pwr), and looks into the model only through chip and disk(). The chip pointer is not
// owned: it belongs to the machine in m.
struct chip_rig {
    std::unique_ptr<sim::machine> m;
    sim::sii3124* chip = nullptr;

    explicit chip_rig(const std::string& text) {
        m = sim::build_machine(json::parse(text));
        chip = sim::sii3124::of(m->pci().find(0, 4, 0));
    }
    u32 grd(u32 offset) { return m->memory().read_sized(bar0 + offset, 4); }
    void gwr(u32 offset, u32 v) { m->memory().write_sized(bar0 + offset, 4, v); }
    u32 prd(int port, u32 offset) { return m->memory().read_sized(bar2 + u32(port) * PORT_SIZE + offset, 4); }
    // The width matters for the slot and the execution FIFO, which request() writes byte by byte;
    // the registers take the default of four bytes.
    void pwr(int port, u32 offset, u32 v, int width = 4) {
        m->memory().write_sized(bar2 + u32(port) * PORT_SIZE + offset, width, v);
    }
    // Moves on from the present time, so waits add up: two calls of 50 ms make 100 ms.
    void run_for(u64 ns) { m->clock().advance_to(m->clock().now() + ns); }
    // Port reset released and the device signed on, interrupts enabled.
    void start(int port = 0) {
        gwr(GCTL, 0xF);
        // Releases this port alone; the others stay in the reset they power up in.
        pwr(port, PORT_CTRL_CLEAR, PORT_CS_RESET);
        pwr(port, PORT_IRQ_ENABLE_SET, IRQ_COMPLETE | IRQ_ERROR);
        run_for(50 * sim::ns_per_ms);
        // Signing on leaves raw bits such as port ready in the upper half of the status. Written
        // back, they clear, and a test starts with no interrupt pending.
        pwr(port, PORT_IRQ_STAT, prd(port, PORT_IRQ_STAT) & 0xFFFF0000);
    }
    struct sg {
        u32 address, length;
    };
    // Writes a request block into slot 0 of a port and starts it.
    void request(int port, std::vector<u8> h2d, u16 control = 0, u16 protocol = 0,
                 std::vector<sg> list = {{data_area, 512}}) {
        // All unset bytes of the block are zero. Control and protocol go in low byte first, in
        // bytes 0 to 1 and 2 to 3.
        std::vector<u8> rb(SLOT_SIZE, 0);
        rb[0] = u8(control);
        rb[1] = u8(control >> 8);
        rb[2] = u8(protocol);
        rb[3] = u8(protocol >> 8);
        // Pads a short FIS to its full 20 bytes: command() gives 13 and the other seven become
        // zero.
        h2d.resize(20, 0);
        std::copy(h2d.begin(), h2d.end(), rb.begin() + RB_FIS);
        // Even a request without data needs one entry to carry SG_LAST, so an empty list becomes a
        // single run of length 0.
        if (list.empty()) list.push_back({0, 0});
        for (size_t i = 0; i < list.size(); ++i) {
            // An entry has its address at byte 0, its length at 8 and its flags at 12; bytes 4 to
            // 7 stay zero. Only the final entry gets SG_LAST, so of two runs the first has flags
            // 0.
            u32 at = RB_SG + u32(i) * SG_ENTRY;
            put32(rb, at, list[i].address);
            put32(rb, at + 8, list[i].length);
            put32(rb, at + 12, i + 1 == list.size() ? SG_LAST : 0);
        }
        for (u32 i = 0; i < SLOT_SIZE; ++i) pwr(port, i, rb[i], 1);
        // Writing slot number 0 to the FIFO starts the request, so the whole block must be in the
        // slot by then.
        pwr(port, PORT_EXEC_FIFO, 0, 1);
        // The wait is part of the call: on return, 100 ms have passed and an ordinary command has
        // completed. Completions that take longer need a run_for() after it.
        run_for(100 * sim::ns_per_ms);
    }
    static void put32(std::vector<u8>& b, u32 at, u32 v) {
        // Lowest byte first: 0x30000 is stored as 00 00 03 00.
        for (int i = 0; i < 4; ++i) b[at + i] = u8(v >> (8 * i));
    }
    static std::vector<u8> command(u8 opcode, u8 features = 0, u8 count = 0, u8 lba_low = 0) {
        // A host-to-device Register FIS (0x27) with the C bit (0x80). Byte 4 is LBA low, byte 7
        // the device register with LBA mode set, and byte 12 the sector count, so only sectors up
        // to 255 can be named.
        return {0x27, 0x80, opcode, features, lba_low, 0, 0, 0x40, 0, 0, 0, 0, count};
    }
    sim::ata_disk* disk(int port) {
        // Null when the port has no device, or one that is not an ATA disk behind a front end;
        // dynamic_cast passes a null pointer on as null.
        auto* fe = dynamic_cast<sim::sata_front_end*>(chip->port(port).device());
        return fe ? dynamic_cast<sim::ata_disk*>(&fe->device()) : nullptr;
    }
    // Reads the dword that holds the byte and shifts it down: byte 5 comes from the dword at 4,
    // shifted by 8.
    u8 returned(int port, u32 byte) { return static_cast<u8>(prd(port, RB_FIS + (byte & ~3u)) >> (8 * (byte & 3))); }
    bool line_high() { return (m->pic().slave().lines >> (10 - 8)) & 1; }
    std::vector<json> events(const std::string& kind) { return m->log().of_kind(kind); }
};

TEST(Sii3124Model, PortsPowerUpInResetAndSignOnWhenReleased) {
    chip_rig r(chip_machine(disk_ports));
    EXPECT_EQ(r.chip->port_count(), 4);
    EXPECT_TRUE(r.prd(0, PORT_CTRL_SET) & PORT_CS_RESET);
    EXPECT_EQ(r.prd(0, PORT_ATA_STATUS) & 0xFF, 0x80u) << "held in reset, the device looks busy";
    EXPECT_EQ(r.prd(1, PORT_ATA_STATUS) & 0xFF, 0x7Fu) << "an empty port";
    EXPECT_EQ(r.prd(3, PORT_SSTATUS) & 0xF, 0u);
    r.pwr(0, PORT_CTRL_CLEAR, PORT_CS_RESET);
    r.run_for(50 * sim::ns_per_ms);
    EXPECT_EQ(r.prd(0, PORT_CTRL_SET) & PORT_CS_RESET, 0u);
    EXPECT_EQ(r.prd(0, PORT_ATA_STATUS) & 0xFF, 0x50u);
    EXPECT_EQ(r.prd(0, PORT_SSTATUS) & 0xF, 3u);
    // The raw half of the status shows the event although no interrupt was enabled; the global
    // status just below stays 0 for that reason.
    EXPECT_TRUE(r.prd(0, PORT_IRQ_STAT) & (IRQ_PORT_READY << IRQ_RAW_SHIFT));
    EXPECT_EQ(r.grd(GIS), 0u) << "nothing enabled yet";
    chip_rig slow(chip_machine(disk_ports, "0x3124", R"(, "empty_status": "0xFF")"));
    EXPECT_EQ(slow.prd(1, PORT_ATA_STATUS) & 0xFF, 0xFFu);
}

TEST(Sii3124Model, IdentifyRunsThroughTheEngineTableAndReturnsItsFis) {
    chip_rig r(chip_machine(disk_ports));
    r.start();
    EXPECT_FALSE(r.line_high());
    r.request(0, chip_rig::command(0xEC));
    // Kept in a variable because the same bits are written back further down to acknowledge them.
    const u32 stat = r.prd(0, PORT_IRQ_STAT);
    EXPECT_TRUE(stat & (IRQ_COMPLETE << IRQ_RAW_SHIFT)) << std::hex << stat;
    EXPECT_FALSE(stat & (IRQ_ERROR << IRQ_RAW_SHIFT));
    EXPECT_EQ(r.grd(GIS), 1u);
    EXPECT_TRUE(r.line_high());
    // The engine puts the device's answer where the command FIS was, so the slot no longer holds
    // the request.
    EXPECT_EQ(r.returned(0, 0), 0x34u) << "a Register D2H FIS in the slot";
    EXPECT_EQ(r.returned(0, 2), 0x50u);
    EXPECT_EQ(r.prd(0, PORT_ATA_STATUS) & 0xFF, 0x50u);
    std::vector<u8> data(512);
    r.m->memory().read(data_area, data.data(), 512);
    // ATA strings hold two characters per word in swapped order, so "SATA" begins with A, then S.
    // Word 27 is byte 54.
    EXPECT_EQ(data[54], 'A') << "the model text, word 27 on";
    EXPECT_EQ(data[55], 'S');
    r.pwr(0, PORT_IRQ_STAT, stat & 0xFFFF0000);
    EXPECT_EQ(r.prd(0, PORT_IRQ_STAT), 0u) << "written back in place, the bits clear";
    EXPECT_EQ(r.grd(GIS), 0u);
    EXPECT_FALSE(r.line_high());
    ASSERT_EQ(r.events("sii_request").size(), 1u);
    EXPECT_EQ(r.events("sii_request")[0]["command"], 0xEC);
}

TEST(Sii3124Model, DataMovesBothWaysThroughTheScatterList) {
    chip_rig r(chip_machine(disk_ports));
    r.start();
    std::vector<u8> out(1024);
    for (size_t i = 0; i < out.size(); ++i) out[i] = u8(i * 7 + 1);
    r.m->memory().write(data_area, out.data(), 1024);
    // Two sectors written from two runs, then read back into one.
    r.request(0, chip_rig::command(0x30, 0, 2, 5), 0, 0, {{data_area, 512}, {data_area + 512, 512}});
    EXPECT_TRUE(r.prd(0, PORT_IRQ_STAT) & (IRQ_COMPLETE << IRQ_RAW_SHIFT));
    EXPECT_EQ(r.disk(0)->sector(5), std::vector<u8>(out.begin(), out.begin() + 512));
    EXPECT_EQ(r.disk(0)->sector(6), std::vector<u8>(out.begin() + 512, out.end()));
    // Clears the completion of the write; otherwise the check after the read could pass on the old
    // bit.
    r.pwr(0, PORT_IRQ_STAT, 0xFFFF0000);
    std::vector<u8> zero(1024, 0);
    // The target is zeroed first, so the match with the written data can only come from the read.
    r.m->memory().write(data_area + 0x1000, zero.data(), 1024);
    r.request(0, chip_rig::command(0x20, 0, 2, 5), 0, 0, {{data_area + 0x1000, 1024}});
    EXPECT_TRUE(r.prd(0, PORT_IRQ_STAT) & (IRQ_COMPLETE << IRQ_RAW_SHIFT));
    std::vector<u8> back(1024);
    r.m->memory().read(data_area + 0x1000, back.data(), 1024);
    EXPECT_EQ(back, out);
    // With control 0x0001 the protocol word decides.
    r.pwr(0, PORT_IRQ_STAT, 0xFFFF0000);
    r.request(0, chip_rig::command(0x20, 0, 1, 5), CONTROL_PROTOCOL, PROTOCOL_READ);
    EXPECT_TRUE(r.prd(0, PORT_IRQ_STAT) & (IRQ_COMPLETE << IRQ_RAW_SHIFT));
}

TEST(Sii3124Model, ADataPhaseTheRequestDidNotProvideForEndsInError) {
    struct row {
        const char* name;
        std::vector<u8> h2d;
        u16 control, protocol;
        std::vector<chip_rig::sg> list;
    };
    // Each row breaks a promise of the request. IDENTIFY sends 512 bytes although protocol 0
    // announces none, two sectors are 1024 bytes against a list of 512, and a write wants data out
    // where PROTOCOL_READ was given.
    const row rows[] = {
        {"data for a request without data", chip_rig::command(0xEC), CONTROL_PROTOCOL, 0, {{data_area, 512}}},
        {"more data than the list holds", chip_rig::command(0x20, 0, 2), 0, 0, {{data_area, 512}}},
        {"data out for a read request", chip_rig::command(0x30, 0, 1), CONTROL_PROTOCOL, PROTOCOL_READ,
         {{data_area, 512}}},
        {"a command outside the table", chip_rig::command(0x34, 0, 1), CONTROL_PROTOCOL, 0, {{data_area, 512}}},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        chip_rig r(chip_machine(disk_ports));
        r.start();
        r.request(0, w.h2d, w.control, w.protocol, w.list);
        EXPECT_TRUE(r.prd(0, PORT_IRQ_STAT) & (IRQ_ERROR << IRQ_RAW_SHIFT));
        EXPECT_TRUE(r.chip->port(0).in_error());
        // A port in error runs nothing until it is initialised.
        r.pwr(0, PORT_IRQ_STAT, 0xFFFF0000);
        // This request is dropped without being counted: requests_run() stays at 1, the one that
        // failed.
        r.request(0, chip_rig::command(0xE0));
        EXPECT_EQ(r.chip->port(0).requests_run(), 1u);
        // Initialising the port takes it out of the error state. Clearing the interrupt status
        // above did not, as the refused request shows.
        r.pwr(0, PORT_CTRL_SET, PORT_CS_INIT);
        r.run_for(sim::ns_per_ms);
        EXPECT_FALSE(r.chip->port(0).in_error());
        r.pwr(0, PORT_IRQ_STAT, 0xFFFF0000);
        r.request(0, chip_rig::command(0xE0));
        EXPECT_EQ(r.chip->port(0).requests_run(), 2u);
        EXPECT_TRUE(r.prd(0, PORT_IRQ_STAT) & (IRQ_COMPLETE << IRQ_RAW_SHIFT));
    }
}

TEST(Sii3124Model, ASoftResetReturnsTheSignature) {
    chip_rig r(chip_machine(disk_ports));
    r.start();
    // Byte 1 is 0, so the C bit is clear and the FIS carries no command; the control word tells
    // the engine to do the soft reset. The empty list overrides the default one.
    r.request(0, {0x27, 0, 0, 0}, CONTROL_SOFT_RESET, 0, {});
    EXPECT_TRUE(r.prd(0, PORT_IRQ_STAT) & (IRQ_COMPLETE << IRQ_RAW_SHIFT));
    EXPECT_EQ(r.returned(0, 12), 1u) << "count";
    EXPECT_EQ(r.returned(0, 4), 1u) << "LBA low";
    EXPECT_EQ(r.returned(0, 5), 0u);
    EXPECT_EQ(r.returned(0, 6), 0u);
    EXPECT_EQ(r.prd(0, PORT_ATA_STATUS) & 0xFF, 0x50u);
    std::vector<json> fis = r.events("sata_fis");
    int srst = 0;
    // Counts the FISes that set SRST, value 4 in the device control register. Events without a
    // control field count as 0 there, so they are passed over.
    for (const json& f : fis)
        if (f["dir"] == "h2d" && f.value("control", 0) == 4) ++srst;
    EXPECT_EQ(srst, 1);
}

TEST(Sii3124Model, FaultsWithholdDelayOrFakeTheCompletion) {
    struct row {
        const char* fault;
        u64 wait_ns;
        u32 bits_after_wait;
        u32 bits_later;  // after 20 s more
    };
    // The first look comes at the end of request(), 100 ms after the start, and the second 20 s
    // later. A completion delayed by 16000 ms is missing at the first and present at the second.
    const row rows[] = {
        {R"({"kind": "no_completion"})", 0, 0, 0},
        {R"({"kind": "late_completion", "ms": 16000})", 0, 0, IRQ_COMPLETE << IRQ_RAW_SHIFT},
        {R"({"kind": "engine_error"})", 0, IRQ_ERROR << IRQ_RAW_SHIFT, IRQ_ERROR << IRQ_RAW_SHIFT},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.fault);
        chip_rig r(chip_machine(R"([{"drive": {"model": "ata_disk"}, "faults": [)" + std::string(w.fault) + "]}]"));
        r.start();
        r.request(0, chip_rig::command(0xEC));
        // The whole upper half is compared, so any other raw bit would fail the row too.
        EXPECT_EQ(r.prd(0, PORT_IRQ_STAT) & 0xFFFF0000, w.bits_after_wait);
        r.run_for(20 * sim::ns_per_s);
        EXPECT_EQ(r.prd(0, PORT_IRQ_STAT) & 0xFFFF0000, w.bits_later);
        // The next request runs as usual.
        r.pwr(0, PORT_IRQ_STAT, 0xFFFF0000);
        // The status is cleared before and after the initialisation, so nothing left from the
        // fault or raised by the port enters the exact comparison at the end.
        r.pwr(0, PORT_CTRL_SET, PORT_CS_INIT);
        r.pwr(0, PORT_IRQ_STAT, 0xFFFF0000);
        r.request(0, chip_rig::command(0xEC));
        EXPECT_EQ(r.prd(0, PORT_IRQ_STAT) & 0xFFFF0000, IRQ_COMPLETE << IRQ_RAW_SHIFT);
    }
}

TEST(Sii3124Model, GlobalResetPutsEveryPortBackInReset) {
    chip_rig r(chip_machine(disk_ports));
    r.start();
    r.request(0, chip_rig::command(0xEC));
    EXPECT_EQ(r.grd(GIS), 1u);
    r.gwr(GCTL, GCTL_RESET | 0xF);
    EXPECT_EQ(r.grd(GIS), 0u);
    EXPECT_FALSE(r.line_high());
    EXPECT_TRUE(r.prd(0, PORT_CTRL_SET) & PORT_CS_RESET);
    // Ending the global reset does not release the ports: each still has PORT_CS_RESET set until
    // its own clear register is written, as start() does.
    r.gwr(GCTL, 0xF);
    r.request(0, chip_rig::command(0xEC));
    // The count of 1 is from the request before the reset. The one just made was refused, and it
    // left a fault event in the log.
    EXPECT_EQ(r.chip->port(0).requests_run(), 1u) << "a port in reset runs nothing";
    EXPECT_FALSE(r.events("sii_fault").empty());
}

TEST(Sii3124Model, A3132HasTwoPortsInAWindowOf16K) {
    chip_rig r(chip_machine(R"([{"drive": {"model": "ata_disk"}}, {"drive": {"model": "ata_disk"}}])", "0x3132"));
    EXPECT_EQ(r.chip->port_count(), 2);
    r.start(1);
    r.request(1, chip_rig::command(0xEC));
    // Each port has its own bit in the global status: port 1 gives 2.
    EXPECT_EQ(r.grd(GIS), 2u);
    // The description still gives bar2 32768 bytes, so it is the model that stops answering after
    // two ports, and the read returns all ones.
    EXPECT_EQ(r.prd(2, PORT_ATA_STATUS), 0xFFFFFFFFu) << "nothing past the second port";
}

}  // namespace
