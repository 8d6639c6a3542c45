// Fuzz target: a whole TFSL session (start, command lines and prompts,
// synchronisation, every upload, close) against a drive that plays its side
// of the link from the input.  Every call must end within the bound its
// limits give it in virtual time, answer a result in its range, and leave a
// terminated banner of at most 80 characters.
//
// The input is read in the order the drive needs it:
//   entry (0xFE with a count):  bit 0 set refuses it (ERR);
//   fetch (0xFF):               a byte whose low two bits are 0 ends it with
//                               ERR, else the byte delivered and the count;
//   a byte written to LBA high: five low bits all set leave it untaken.
// Once the input is used up every entry is taken, every fetch ends with ERR
// and every byte is taken.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "ata/dev_ATA_VK.h"
#include "ctlr/ctlr_ATA.h"
#include "hw/pci.h"
#include "platform/platform.h"
#include "sim/description.h"
#include "sim/devices/drive_registry.h"
#include "sim/devices/maker_disk.h"
#include "sim/machine.h"
#include "tests/tfsl/console_machine.h"

namespace {

using sim::u64;

constexpr u8 cmd_enter = 0xFE;
constexpr u8 byte_taken_toggle = 0x10;
constexpr u64 empty_fetch_ns = 5 * sim::ns_per_ms;

// The drive's side of the session, from the input.
struct script {
    const std::uint8_t* data = nullptr;
    std::size_t size = 0, at = 0;
    bool next(u8* b) {
        if (at >= size) return false;
        *b = data[at++];
        return true;
    }
};
script input;

class scripted_drive : public sim::maker_disk {
public:
    scripted_drive(sim::machine& m, const std::string& name, const nlohmann::json& d) : maker_disk(m, name, d) {
        own_status_bits(byte_taken_toggle, 0);
    }

protected:
    bool console_command(u8 code) override {
        u8 b = 0;
        if (code == cmd_enter) {
            if (count() != 0 && input.next(&b) && (b & 1)) abort();
            else complete();
            return true;
        }
        u8 value = 0, waiting = 0;
        if (!input.next(&b) || (b & 3) == 0 || !input.next(&value) || !input.next(&waiting)) {
            // Nothing to deliver, after a while: the polls of the long
            // waits stay few.
            stay_busy(empty_fetch_ns, [this] { abort(); });
            return true;
        }
        set_reg(sim::ata::REG_LBA_MID, value);
        set_reg(sim::ata::REG_COUNT, waiting);
        complete();
        return true;
    }
    void status_read(u8 status) override {
        maker_disk::status_read(status);
        if (!lone_lba_high()) return;
        take_lone_lba_high();
        u8 b = 0;
        if (input.next(&b) && (b & 0x1F) == 0x1F) return;
        own_status_bits(byte_taken_toggle, owned_status_bits() ^ byte_taken_toggle);
    }
    bool keeps_record(u8 code) const override { return code != 0xFF; }
};

// The default machine's layout with the scripted drive as primary master.
std::string scripted_machine() {
    std::string drive = tfsl_test::maker_drive("VK1010A", "");
    drive.replace(drive.find("maker_disk"), std::strlen("maker_disk"), "tfsl_script");
    return tfsl_test::machine_text(drive);
}

// Bounds in virtual seconds, from the limits of the link: a byte taken costs
// at most the session's 50 ms pause and a poll, and one byte not taken (5 s,
// the link's time-out) ends whatever operation sends it.
constexpr double byte_s = 0.06, untaken_s = 5.1, slack_s = 1.0;
constexpr double sync_s = 50 * (2 * byte_s + 2.0 + 0.1) + untaken_s + slack_s;
constexpr double start_s = 15 + 15 + 2 * untaken_s + 2 * dev_ATA_VK::wake_reply_limit_ms / 1000.0 + 5 + slack_s;
constexpr double close_s = 15 + 5 + untaken_s + 15 + dev_ATA_VK::close_reset_limit_s +
                           dev_ATA_VK::close_identify_limit_s + slack_s;
constexpr double read_s = dev_ATA_VK::read_limit_ms / 1000.0 + slack_s;
double blocks_s(u32 n) {
    return 1 + sync_s + 2 + n * 11 * (2 * sync_s + 515 * byte_s + 1 + 4) + 2 * byte_s + 1 + untaken_s + slack_s;
}

struct session {
    sim::machine& m;
    double seconds() const { return static_cast<double>(m.clock().now()) / sim::ns_per_s; }
    // Runs one call and checks its time and result.
    template <class Call>
    int check(double bound_s, int low, int high, Call call) {
        const double t0 = seconds();
        const int r = call();
        if (seconds() - t0 > bound_s) std::abort();
        if (r < low || r > high) std::abort();
        return r;
    }
};

void run_session(sim::machine& m, dev_ATA_VK& link) {
    session s{m};
    const std::vector<u8> image(2 * 512, 0x5A);
    const u8* data = image.data();
    const std::function<void()> steps[] = {
        [&] { s.check(start_s, 0, 3, [&] { return link.start_or_close(1, nullptr, 5000); }); },
        [&] { s.check(3 * untaken_s + slack_s, 0, 3, [&] { return link.send_string("/2\r"); }); },
        [&] { s.check(2 + slack_s, 0, 1, [&] { return link.wait_for_byte('>', 2000, nullptr, nullptr); }); },
        [&] { s.check(1.5 + slack_s, 0, 1, [&] { return link.wait_for_string("Z>", 1500, nullptr, nullptr); }); },
        [&] { s.check(1.2 + slack_s, 0, 1, [&] { return link.wait_for_count(4, 1200, nullptr, nullptr); }); },
        [&] { s.check(read_s, -128, 127, [&] { return link.peek_byte(); }); },
        [&] { s.check(read_s, -128, 127, [&] { return link.read_byte(); }); },
        [&] { link.accept_scanned(); },
        [&] { s.check(sync_s, 0, 1, [&] { return link.synchronize(); }); },
        [&] { s.check(blocks_s(2), 0, 5, [&] { return link.upload_blocks(data, 1024, nullptr); }); },
        [&] { s.check(blocks_s(1), 0, 5, [&] { return link.upload(data, 512, nullptr); }); },
        [&] {
            s.check(blocks_s(1) + 1 + slack_s, 0, 6, [&] { return link.upload_and_acknowledge(data, 512, nullptr); });
        },
        [&] {
            s.check(15 + 10 * (dev_ATA_VK::answer_byte_limit_ms / 1000.0) + 2 * untaken_s + blocks_s(1), 0, 6,
                    [&] { return link.upload_after_response(data, 512, nullptr); });
        },
        [&] {
            s.check(1 + 8 * (untaken_s + 1) + 1 + slack_s, -1, 255, [&] { return link.upload_echoed(data, 8, nullptr); });
        },
        [&] { s.check(blocks_s(2) + 30 + slack_s, 0, 5, [&] { return link.upload_and_flash(data, 1024, nullptr); }); },
    };
    // Once the drive's script is used up every later step would only time
    // out the same way: the session goes to its close.
    for (const std::function<void()>& step : steps) {
        step();
        if (input.at >= input.size) break;
    }
    s.check(close_s, 0, 3, [&] { return link.start_or_close(0, nullptr, 5000); });
    const char* banner = link.banner();
    if (!std::memchr(banner, 0, dev_ATA_VK::banner_capacity)) std::abort();
    if (std::strlen(banner) > dev_ATA_VK::banner_capacity - 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool registered = [] {
        sim::register_drive_model("tfsl_script", [](sim::machine& m, const std::string& name, const nlohmann::json& d) {
            return std::unique_ptr<sim::ata_device>(new scripted_drive(m, name, d));
        });
        return true;
    }();
    (void)registered;
    std::unique_ptr<sim::machine> m = sim::build_machine(nlohmann::json::parse(scripted_machine()));
    platform::install(&m->backend());
    {
        pci_record found;
        pci_record* all = pci_scan();
        for (pci_record* r = all; r && r->vendor_id() != pci::vendor_none; ++r)
            if (r->base_class() == 0x01 && r->subclass() == 0x01) found = *r;
        delete[] all;
        ctlr_ATA c(0, "Generic PCI ATA", &found);
        input = script{};  // discovery answers no console command
        c.probe_devices(false, 0, nullptr);
        dev_ATA_VK* link = c.get_device_count() == 1 ? c.get_devices()[0]->as_dev_ATA_VK() : nullptr;
        if (!link) std::abort();
        input = script{data, size, 0};
        run_session(*m, *link);
    }
    platform::install(nullptr);
    return 0;
}
