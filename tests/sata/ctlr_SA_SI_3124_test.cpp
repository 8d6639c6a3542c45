// The command-engine controller against the chip model: the emulated task
// file's data phases block by block, the commands it refuses before
// anything reaches the chip, the registers the drive returns, discovery,
// and the chip's faults.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ata/ata_commands.h"
#include "ata/cmd_ATA_VK.h"
#include "ata/dev_SA.h"
#include "ctlr/ide_registers.h"
#include "tests/sata/sii_rig.h"

namespace {

using namespace siirig;
using namespace ata_register;

std::string ports_with(const std::string& port0) { return "[{\"drive\": " + port0 + "}]"; }

unsigned requests(const rig& r) { return static_cast<unsigned>(r.events("sii_request").size()); }

// --- the emulated data phase, register by register

struct phase_row {
    const char* name;
    std::string drive;
    std::vector<std::pair<unsigned, u8>> writes;  // before the command, in order
    u8 command;
    bool data_in;
    u32 blocks;  // DRQ blocks of 256 words
};

TEST(Sii3124Emulation, DataPhasesGoBlockByBlockWithANoticePerBlock) {
    const phase_row rows[] = {
        {"IDENTIFY", disk(), {{count, 0x33}}, 0xEC, true, 1},
        {"READ SECTORS count 2", disk(), {{count, 2}, {lba_low, 7}, {device, 0xE0}}, 0x20, true, 2},
        {"READ SECTORS count 0", disk(), {{count, 0}, {device, 0xE0}}, 0x20, true, 256},
        {"WRITE SECTORS count 1", disk(), {{count, 1}, {lba_low, 9}, {device, 0xE0}}, 0x30, false, 1},
        {"DOWNLOAD MICROCODE 0x10/0x02", disk(), {{features, 0x07}, {count, 0x10}, {lba_low, 0x02}}, 0x92, false, 528},
        {"SMART WRITE LOG", disk(),
         {{features, 0xD6}, {count, 1}, {lba_low, 0x80}, {lba_mid, 0x4F}, {lba_high, 0xC2}}, 0xB0, false, 1},
        {"SMART READ DATA after a stale count", disk(),
         {{count, 5}, {features, 0xD0}, {lba_mid, 0x4F}, {lba_high, 0xC2}}, 0xB0, true, 1},
        {"WRITE SECTORS EXT: data out", big_disk(),
         {{count, 0}, {count, 1}, {lba_low, 0}, {lba_low, 3}, {lba_mid, 0}, {lba_mid, 0}, {lba_high, 0}, {lba_high, 0},
          {device, 0xE0}},
         0x34, false, 1},
    };
    for (const phase_row& w : rows) {
        SCOPED_TRACE(w.name);
        options o;
        o.ports = ports_with(w.drive);
        rig r(o);
        counting_dev* d = r.attach(0);
        ASSERT_NE(d, nullptr);
        for (const auto& [reg, value] : w.writes) r.c->write_register(0, reg, value);
        r.c->write_register(0, command, w.command);
        EXPECT_EQ(r.c->read_register(0, status), 0x58);
        EXPECT_EQ(d->notices, w.data_in ? 1 : 0);
        const unsigned sent_before_data = requests(r);
        EXPECT_EQ(sent_before_data, w.data_in ? 1u : 0u) << "a read is sent at once, a write after its data";
        for (u32 b = 0; b < w.blocks; ++b) {
            for (int i = 0; i < 256; ++i) {
                if (w.data_in) r.c->read_register(0, data);
                else r.c->write_register(0, data, i);
            }
            const bool last = b + 1 == w.blocks;
            ASSERT_EQ(r.c->read_register(0, status), last ? 0x50 : 0x58) << "block " << b;
            ASSERT_EQ(d->notices, int(w.data_in ? 2 + b : b + 1)) << "block " << b;
        }
        EXPECT_EQ(requests(r), 1u);
        sim::ata_disk* drive = r.disk_on(0);
        ASSERT_FALSE(drive->commands().empty());
        const sim::command_record& got = drive->commands().back();
        EXPECT_EQ(got.command, w.command);
        EXPECT_EQ(got.bytes, u64(w.blocks) * 512);
        if (w.command == 0xEC) {
            EXPECT_EQ(r.c->read_register(0, count), 0x33) << "the count the drive returned";
        }
        // Reads past the command's end move nothing.
        EXPECT_EQ(r.c->read_register(0, data), 0);
        EXPECT_EQ(r.c->read_register(0, status), 0x50);
    }
}

TEST(Sii3124Emulation, CommandsTooLargeForTheBufferAreRefusedBeforeAnythingIsSent) {
    struct row {
        const char* name;
        std::vector<std::pair<unsigned, u8>> writes;
        u8 command;
    };
    const row rows[] = {
        {"DOWNLOAD MICROCODE of 4097 blocks", {{features, 0x07}, {count, 0x01}, {lba_low, 0x10}}, 0x92},
        {"READ SECTORS EXT with a count of 0", {{count, 0}, {count, 0}, {device, 0xE0}}, 0x24},
        {"WRITE SECTORS EXT of 4097 sectors", {{count, 0x10}, {count, 0x01}, {device, 0xE0}}, 0x34},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        options o;
        o.ports = ports_with(big_disk());
        rig r(o);
        counting_dev* d = r.attach(0);
        const unsigned slot_writes = r.chip->port(0).slot_writes();
        for (const auto& [reg, value] : w.writes) r.c->write_register(0, reg, value);
        r.c->write_register(0, command, w.command);
        EXPECT_EQ(r.c->read_register(0, status), 0x51);
        EXPECT_EQ(r.c->read_register(0, error), 0x04);
        EXPECT_EQ(d->notices, 1);
        EXPECT_EQ(r.chip->port(0).slot_writes(), slot_writes) << "the slot is untouched";
        EXPECT_EQ(requests(r), 0u);
        for (int i = 0; i < 300; ++i) r.c->write_register(0, data, i);
        EXPECT_EQ(r.c->state_of(0).write_index, 0u) << "no word goes past the command's blocks";
    }
}

TEST(Sii3124Emulation, DeviceRegisterAndDeviceControl) {
    options o;
    o.ports = ports_with(disk());
    rig r(o);
    r.c->write_register(0, device, 0x0A);
    EXPECT_EQ(r.c->read_register(0, device), 0);
    r.c->write_register(0, device, 0xA0);
    EXPECT_EQ(r.c->read_register(0, device), 0xA0);
    const std::size_t writes = r.events("sii_write").size();
    const int before = r.c->read_register(0, status);
    r.c->write_register(0, device_control, 0x04 | 0x80 | 0x02);
    EXPECT_EQ(r.events("sii_write").size(), writes) << "device control reaches nothing";
    EXPECT_EQ(r.c->read_register(0, status), before);
    EXPECT_EQ(r.c->read_register(0, alternate_status), r.c->read_register(0, status));
}

TEST(Sii3124Emulation, ABufferOfFiveRunsIsRefusedWithNothingInTheSlot) {
    options o;
    o.ports = ports_with(disk());
    o.page_tables = R"({"frames": "scattered", "run_pages": 1, "reach": "reachable"})";
    rig r(o);
    counting_dev* d = r.attach(0);
    const unsigned slot_writes = r.chip->port(0).slot_writes();
    r.c->write_register(0, count, 40);  // 20 KiB over single pages
    r.c->write_register(0, device, 0xE0);
    r.c->write_register(0, command, 0x20);
    EXPECT_EQ(r.c->read_register(0, status), 0x51) << "no DRQ: nothing of the buffer is shown";
    EXPECT_EQ(r.c->read_register(0, error), 0x04);
    EXPECT_EQ(d->notices, 1);
    EXPECT_EQ(r.chip->port(0).slot_writes(), slot_writes);
    EXPECT_EQ(requests(r), 0u);
    // One sector fits in at most two runs and goes.
    r.c->write_register(0, count, 1);
    r.c->write_register(0, command, 0x20);
    EXPECT_EQ(r.c->read_register(0, status), 0x58);
}

TEST(Sii3124Emulation, MultipleBlocksFollowTheMultipleCountTheDriveAccepted) {
    options o;
    o.ports = ports_with(disk());
    rig r(o);
    counting_dev* d = r.attach(0);
    command_block b;
    d->build_set_multiple_mode(b, 3);  // not a power of two: the drive refuses it
    run_block(*d, b);
    EXPECT_TRUE(b.status & 0x01);
    EXPECT_EQ(r.c->state_of(0).multiple_bytes, 512u) << "only a SET MULTIPLE MODE that succeeds counts";
    d->build_set_multiple_mode(b, 2);
    run_block(*d, b);
    EXPECT_EQ(r.c->state_of(0).multiple_bytes, 1024u);

    std::vector<u16> out(5 * 256), in(5 * 256, 0);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<u16>(i * 3 + 1);
    d->build_write_multiple_lba(b, out.data(), 5, 2, 100);
    run_block(*d, b);
    EXPECT_EQ(b.state, command_state::complete);
    EXPECT_EQ(b.status, 0x50);
    d->build_read_multiple_lba(b, in.data(), 5, 2, 100);
    run_block(*d, b);
    EXPECT_EQ(b.state, command_state::complete);
    EXPECT_EQ(b.status, 0x50);
    EXPECT_EQ(in, out) << "three blocks, the last one a single sector";
    EXPECT_EQ(r.c->state_of(0).blocks_total, 3u);

    d->build_set_multiple_mode(b, 0);  // multiple mode off
    run_block(*d, b);
    ASSERT_EQ(r.c->state_of(0).multiple_bytes, 0u);
    const unsigned sent = requests(r);
    d->build_read_multiple_lba(b, in.data(), 5, 0, 100);
    run_block(*d, b);
    EXPECT_TRUE(b.status & 0x01);
    EXPECT_EQ(b.error, 0x04);
    EXPECT_EQ(requests(r), sent) << "READ MULTIPLE without a multiple count is refused";
}

// --- the drives, after discovery

struct found {
    std::unique_ptr<rig> r;
    dev_SA* on(int port) { return r->c->port_device(port); }
};

found discovered(const std::string& ports, const std::string& line = "10") {
    options o;
    o.ports = ports;
    o.line = line;
    found f{std::make_unique<rig>(o)};
    f.r->c->probe_devices(false, 0, nullptr);
    return f;
}

TEST(Sii3124Drives, DiscoveryFindsAndNamesTheDrivesBehindThePorts) {
    found f = discovered("[null, {\"drive\": " + maker() + "}, null, {\"drive\": " + disk() + "}]");
    ASSERT_EQ(f.r->c->get_device_count(), 2);
    ASSERT_NE(f.on(1), nullptr);
    ASSERT_NE(f.on(3), nullptr);
    EXPECT_STREQ(f.on(1)->get_name(), "Corvane SATA Device 1");
    EXPECT_STREQ(f.on(1)->class_name(), "Dev_SA_VK");
    EXPECT_STREQ(f.on(3)->get_name(), "SATA Device 3");
    EXPECT_EQ(f.r->c->get_channel_count(), 4);
    EXPECT_STREQ(f.r->c->class_name(), "Ctlr_SA_SI_3124");
    EXPECT_EQ(f.r->c->class_name_length(), 15);
    EXPECT_EQ(f.r->c->as_ctlr_SA_SI_3124(), f.r->c.get());
    EXPECT_FALSE(f.r->c->channel_polled(1));
}

TEST(Sii3124Drives, ReturnedRegistersAreTheDrives) {
    found f = discovered("[{\"drive\": " +
                         disk(R"(, "sectors": 78165360, "options": {"smart_threshold_exceeded": true},
                                 "faults": [{"command": 64, "kind": "error", "error": "0x10"}])") +
                         "}]");
    dev_SA* d = f.on(0);
    ASSERT_NE(d, nullptr);
    command_block b;
    d->build_read_verify_lba(b, 1, 5, false);
    run_block(*d, b);
    EXPECT_TRUE(b.status & 0x01);
    EXPECT_EQ(b.error, 0x10) << "the drive's error, not the features byte";
    d->build_smart_return_status(b);
    run_block(*d, b);
    EXPECT_EQ(b.lba_mid, 0xF4);
    EXPECT_EQ(b.lba_high, 0x2C);
    d->build_read_native_max_address(b);
    run_block(*d, b);
    EXPECT_EQ(b.state, command_state::complete);
    const u32 last = 78165360 - 1;
    EXPECT_EQ(b.lba_low, last & 0xFF);
    EXPECT_EQ(b.lba_mid, (last >> 8) & 0xFF);
    EXPECT_EQ(b.lba_high, (last >> 16) & 0xFF);
    EXPECT_EQ(b.device & 0x0F, (last >> 24) & 0x0F);
}

TEST(Sii3124Drives, CommandsTheEngineCannotCarryEndWithAbortAndReachNothing) {
    found f = discovered("[{\"drive\": " + maker() + "}]");
    dev_SA* d = f.on(0);
    ASSERT_NE(d, nullptr);
    cmd_ATA_VK* vk = d->as_cmd_ATA_VK();
    ASSERT_NE(vk, nullptr);
    std::vector<u16> buffer(1024, 0x1234);
    struct row {
        const char* name;
        std::function<command_block&(command_block&)> build;
    };
    const row rows[] = {
        {"TRUSTED SEND", [&](command_block& b) -> command_block& { return vk->build_trusted_send(b, buffer.data(), 0, 0, 0, 0, 0); }},
        {"vendor write 0xAA", [&](command_block& b) -> command_block& { return vk->build_vendor_write_aa(b, buffer.data()); }},
        {"vendor 0xF7", [&](command_block& b) -> command_block& { return vk->build_vendor_mode_f7(b, true); }},
        {"READ LONG", [&](command_block& b) -> command_block& { return d->build_read_long_lba(b, buffer.data(), 4, 0, false); }},
        {"an opcode in no row", [&](command_block& b) -> command_block& { return d->build_pio_out_command(b, 0x3B, buffer.data()); }},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        const unsigned sent = requests(*f.r);
        const unsigned slot_writes = f.r->chip->port(0).slot_writes();
        command_block b;
        w.build(b);
        run_block(*d, b);
        EXPECT_FALSE(b.is_pending());
        EXPECT_TRUE(b.status & 0x01);
        EXPECT_EQ(b.error, 0x04);
        EXPECT_EQ(requests(*f.r), sent);
        EXPECT_EQ(f.r->chip->port(0).slot_writes(), slot_writes);
    }
    // A DMA read is not issued at all.
    command_block b;
    const std::size_t writes = f.r->events("sii_write").size();
    d->build_read_dma_lba(b, buffer.data(), 1, 0, false);
    EXPECT_EQ(b.state, command_state::not_issued);
    EXPECT_EQ(f.r->events("sii_write").size(), writes);
    EXPECT_EQ(f.r->c->dma_allowed(0), 0);
    EXPECT_EQ(f.r->c->busmaster_base(0), 0);
    // A vendor read outside the engine's table goes by the protocol word.
    vk->build_vendor_read_cf(b, buffer.data());
    run_block(*d, b);
    EXPECT_EQ(b.state, command_state::complete);
    EXPECT_EQ(b.status & 0x01, 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data()), 15), "VERSION PAGE CF");
    EXPECT_EQ(f.r->events("sii_request").back()["control"], 1);
    EXPECT_EQ(f.r->events("sii_request").back()["protocol"], 8);
}

// --- faults

TEST(Sii3124Faults, ARequestWithoutCompletionEndsWithAbortAfterItsWait) {
    found f = discovered("[{\"drive\": " + disk() + R"(, "faults": [{"kind": "no_completion", "command": "0xEC", "skip": 1}]}])");
    dev_SA* d = f.on(0);
    ASSERT_NE(d, nullptr);
    std::vector<u16> buffer(256, 0xBEEF);
    command_block b;
    const u64 t0 = f.r->now();
    d->build_identify_device(b);
    b.buffer = buffer.data();
    run_block(*d, b);
    EXPECT_GE(f.r->now() - t0, 15 * sim::ns_per_s);
    EXPECT_TRUE(b.status & 0x01);
    EXPECT_EQ(b.error, 0x04);
    EXPECT_EQ(b.words_done, 0u) << "the buffer's old contents are not shown as data";
    EXPECT_EQ(buffer[0], 0xBEEF);
    EXPECT_FALSE(f.r->events("sii_port_initialised").empty());
    d->build_identify_device(b);
    run_block(*d, b);
    EXPECT_EQ(b.status, 0x50);
    EXPECT_EQ(b.words_done, 256u);
}

TEST(Sii3124Faults, ALateCompletionChangesNothingForTheNextCommand) {
    found f = discovered("[{\"drive\": " + disk() +
                         R"(, "faults": [{"kind": "late_completion", "command": "0xE0", "ms": 16000}]}])");
    dev_SA* d = f.on(0);
    ASSERT_NE(d, nullptr);
    command_block b;
    d->build_standby_immediate(b);
    run_block(*d, b);
    EXPECT_TRUE(b.status & 0x01);
    std::vector<u16> id(256, 0);
    d->build_identify_device(b);
    b.buffer = id.data();
    run_block(*d, b);
    EXPECT_EQ(b.status, 0x50);
    EXPECT_EQ(b.words_done, 256u);
    EXPECT_NE(id[0], 0);
    f.r->c->get_timer()->wait_ms(3000);  // past the late completion's time
    d->build_identify_device(b);
    run_block(*d, b);
    EXPECT_EQ(b.status, 0x50);
}

TEST(Sii3124Faults, WithoutItsInterruptEveryRequestEndsInErrorAndNothingIsFound) {
    options o;
    o.ports = "[{\"drive\": " + disk() + "}, {\"drive\": " + disk() + "}]";
    o.line = "255";
    rig r(o);
    EXPECT_TRUE(r.c->channel_polled(0));
    counting_dev* d = r.attach(1);
    command_block b;
    const u64 t0 = r.now();
    d->build_identify_device(b);
    run_block(*d, b);
    EXPECT_GE(r.now() - t0, 15 * sim::ns_per_s);
    EXPECT_LT(r.now() - t0, 16 * sim::ns_per_s);
    EXPECT_EQ(b.status, 0x51);
    EXPECT_EQ(b.error, 0x04);
    r.c->probe_devices(false, 0, nullptr);
    EXPECT_EQ(r.c->get_device_count(), 0);
}

TEST(Sii3124Faults, AnEngineErrorAndADriveErrorEndTheCommandAndThePortIsInitialisedAgain) {
    found f = discovered("[{\"drive\": " + disk(R"(, "faults": [{"command": 224, "kind": "abort"}])") +
                         R"(, "faults": [{"kind": "engine_error", "command": "0xE3"}]}])");
    dev_SA* d = f.on(0);
    ASSERT_NE(d, nullptr);
    command_block b;
    d->build_standby_immediate(b);
    run_block(*d, b);
    EXPECT_EQ(b.status, 0x51);
    EXPECT_EQ(b.error, 0x04) << "the drive's abort";
    d->build_idle(b, 0);
    run_block(*d, b);
    EXPECT_EQ(b.status, 0x51) << "an engine error is no success";
    EXPECT_EQ(f.r->events("sii_port_initialised").size(), 2u);
    d->build_idle(b, 0);
    run_block(*d, b);
    EXPECT_EQ(b.status, 0x50);
}

TEST(Sii3124Faults, APortWithoutItsBuffersIsLeftOutAndTheOthersWork) {
    options o;
    o.ports = "[{\"drive\": " + disk() + "}, {\"drive\": " + disk() + "}, {\"drive\": " + disk() + "}, {\"drive\": " +
              disk() + "}]";
    rig r(o, false);
    // Two locked buffers per port: the fifth lock is port 2's first buffer.
    r.m->faults().lock.skip = 4;
    r.m->faults().lock.count = 1;
    r.make();
    EXPECT_TRUE(r.c->port_usable(0));
    EXPECT_FALSE(r.c->port_usable(2));
    r.c->probe_devices(false, 0, nullptr);
    EXPECT_EQ(r.c->get_device_count(), 3);
    EXPECT_NE(r.c->port_device(3), nullptr);
    EXPECT_EQ(r.c->port_device(2), nullptr);
    EXPECT_EQ(r.chip->port(2).requests_run(), 0u) << "nothing is sent to it";
    r.c->write_register(2, command, 0xEC);
    EXPECT_EQ(r.c->read_register(2, status), 0x51);
}

TEST(Sii3124Faults, InNearPointerModeNoPortIsUsable) {
    options near;
    near.ports = "[{\"drive\": " + disk() + "}, {\"drive\": " + maker() + "}]";
    near.page_tables = R"({"frames": "contiguous", "reach": "directory_high"})";
    rig n(near);
    n.c->probe_devices(false, 0, nullptr);
    EXPECT_EQ(n.c->get_device_count(), 0);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(n.chip->port(p).requests_run(), 0u);
}

TEST(Sii3124Drives, SpinUpBeforeThePortHasADeviceWaitsOutItsPolls) {
    options o;
    o.ports = "[{\"drive\": " + disk() + "}]";
    rig r(o);
    const u64 t0 = r.now();
    r.c->probe_devices(true, 0, nullptr);
    // The SET FEATURES completes with no device to finish for (the drive
    // refuses it, the empty ports fail it): status stays busy and each
    // port's spin-up wait runs its 15000 polls.
    EXPECT_GE(r.now() - t0, 4 * 15 * sim::ns_per_s);
    EXPECT_EQ(r.c->get_device_count(), 1);
    EXPECT_TRUE(r.events("sii_fault").empty()) << "a port the drive's refusal left in error is initialised";
    ASSERT_FALSE(r.disk_on(0)->commands().empty());
    EXPECT_EQ(r.disk_on(0)->commands().front().command, 0xEF);
}

TEST(Sii3124Drives, A3132HasTwoPorts) {
    options o;
    o.device_id = "0x3132";
    o.ports = "[{\"drive\": " + disk() + "}, {\"drive\": " + disk() + "}]";
    rig r(o);
    EXPECT_EQ(r.c->get_channel_count(), 2);
    r.c->probe_devices(false, 0, nullptr);
    EXPECT_EQ(r.c->get_device_count(), 2);
    bool window_of_16k = false;
    for (const json& e : r.events("dpmi_map")) window_of_16k |= e["size"] == 0x4000;
    EXPECT_TRUE(window_of_16k);
}

}  // namespace
