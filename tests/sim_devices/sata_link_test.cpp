// The serial-ATA link model on its own, between two recording ends: the
// link reset and what SStatus shows on the way, SError and its
// write-one-to-clear bits, the offline state, and the faults.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sim/devices/sata_link.h"
#include "sim/machine.h"

namespace {

using nlohmann::json;
using sim::u32;
using sim::u64;
namespace sata = sim::sata;

// Stands in for the drive: it answers nothing, it only counts and stores. Resets and link-ups have
// separate counters, so a test can tell a COMRESET that arrived from a link that was then
// established.
struct device_end : sim::sata_device_end {
    unsigned comresets = 0, ups = 0;
    std::vector<sata::fis> got;
    void comreset() override { ++comresets; }
    void link_up() override { ++ups; }
    void receive(const sata::fis& f) override { got.push_back(f); }
};

// A FIS that arrives whole lands in got, a damaged one only as an SError value in errors, so a
// test can tell the two outcomes apart by the sizes of the two vectors.
struct host_end : sim::sata_host_end {
    std::vector<sata::fis> got;
    std::vector<u32> errors;
    unsigned changes = 0;
    void receive(const sata::fis& f) override { got.push_back(f); }
    void receive_error(u32 serror) override { errors.push_back(serror); }
    void link_changed() override { ++changes; }
};

// The link is given plain pointers to dev and host. They are declared before it and so destroyed
// after it; keep that order.
struct link_rig {
    sim::machine m;
    device_end dev;
    host_end host;
    std::unique_ptr<sim::sata_link> link;
    explicit link_rig(const std::string& description, bool with_device = true) {
        link = std::make_unique<sim::sata_link>(m, "port 0", json::parse(description));
        // Both ends are attached before power_on(), so the link-up at power-on is already counted
        // in dev.ups. Without a device, dev stays unattached and its counters stay at 0.
        if (with_device) link->set_device(&dev);
        link->set_host(&host);
        link->power_on();
    }
    // DET is the low four bits of SStatus: 0x123 gives 3, device present and communication
    // established.
    u32 det() const { return link->sstatus() & 0xF; }
    // The time is a point on the machine's clock, not a span: at_ms(10) followed by at_ms(11)
    // moves on by 1 ms.
    void at_ms(double ms) { m.clock().advance_to(static_cast<u64>(ms * sim::ns_per_ms)); }
    // Presses and releases COMRESET with no time in between. The link needs simulated time to come
    // up again, so callers move the clock before they look at DET.
    void comreset() {
        link->write_scontrol(0x301);
        link->write_scontrol(0x300);
    }
};

// The C bit marks the FIS as a command and not a device control update. The other bytes stay zero,
// as the faults tested here select by opcode.
sata::fis command_fis(sim::u8 opcode) {
    sata::fis f(20, 0);
    f[0] = sata::FIS_REG_H2D;
    f[1] = sata::FIS_H2D_C;
    f[2] = opcode;
    return f;
}
sata::fis d2h() {
    sata::fis f(20, 0);
    f[0] = sata::FIS_REG_D2H;
    f[2] = 0x50;
    return f;
}

// COMRESET is held from 0 to 10 ms, so the looks at 11 and 70 ms are 1 and 60 ms after the
// release. With up_ms at 200 the slow link still shows DET 1 at the second look.
TEST(SataLink, LinkResetAsSStatusShowsIt) {
    struct reset_row {
        const char* name;
        std::string link;
        bool device;
        u32 power_on;   // SStatus at power-on
        u32 at_1_ms;    // DET 1 ms after the release
        u32 at_60_ms;   // SStatus 60 ms after the release
    } rows[] = {
        {"drive", "{}", true, 0x123, 0x1, 0x123},
        {"gen_1_drive", R"({"gen": 1})", true, 0x113, 0x1, 0x113},
        {"no_drive", "{}", false, 0x0, 0x0, 0x0},
        {"no_link", R"({"no_link": true})", true, 0x1, 0x1, 0x1},
        {"slow_link", R"({"up_ms": 200})", true, 0x123, 0x1, 0x1},
    };
    for (const reset_row& r : rows) {
        SCOPED_TRACE(r.name);
        link_rig rig(r.link, r.device);
        EXPECT_EQ(rig.link->sstatus(), r.power_on);
        rig.link->write_scontrol(0x301);
        EXPECT_EQ(rig.det(), 0u) << "nothing is established while COMRESET is held";
        EXPECT_EQ(rig.link->scontrol(), 0x301u);
        rig.at_ms(10);
        EXPECT_EQ(rig.det(), 0u) << "COMRESET lasts as long as DET 1";
        // The device hears of the reset when it begins: this runs before the release, and 10 ms of
        // holding have not raised the count past 1.
        EXPECT_EQ(rig.dev.comresets, r.device ? 1u : 0u);
        rig.link->write_scontrol(0x300);
        rig.at_ms(11);
        EXPECT_EQ(rig.det(), r.at_1_ms);
        rig.at_ms(70);
        EXPECT_EQ(rig.link->sstatus(), r.at_60_ms);
        // Of the rows, only "drive" ends at 0x123, so the link-up count and the SError bits are
        // checked for that one.
        if (r.at_60_ms == 0x123) {
            EXPECT_EQ(rig.dev.ups, 2u) << "at power-on and after the reset";
            EXPECT_EQ(rig.link->serror() & (sata::SERR_DIAG_N | sata::SERR_DIAG_X),
                      sata::SERR_DIAG_N | sata::SERR_DIAG_X);
        }
    }
}

TEST(SataLink, SErrorBitsClearOnlyWhereOnesAreWritten) {
    link_rig rig("{}");
    rig.comreset();
    rig.at_ms(20);
    u32 bits = rig.link->serror();
    // The bit must be set first, or the clearing below would prove nothing.
    ASSERT_NE(bits & sata::SERR_DIAG_X, 0u);
    rig.link->clear_serror(sata::SERR_DIAG_X);
    EXPECT_EQ(rig.link->serror(), bits & ~sata::SERR_DIAG_X);
    // Writing the register's own value back clears whatever is set, the usual way to acknowledge
    // SError.
    rig.link->clear_serror(rig.link->serror());
    EXPECT_EQ(rig.link->serror(), 0u);
}

TEST(SataLink, OfflineUntilTheNextReset) {
    link_rig rig("{}");
    // DET 4 in SControl takes the interface offline. SStatus then reads 4 as a whole, with no
    // speed or power state left in it.
    rig.link->write_scontrol(0x304);
    EXPECT_EQ(rig.link->sstatus(), 0x4u);
    rig.link->to_device(command_fis(0xEC));
    EXPECT_TRUE(rig.dev.got.empty()) << "no FIS crosses a link that is offline";
    rig.link->write_scontrol(0x300);
    rig.at_ms(100);
    EXPECT_EQ(rig.det(), 0u) << "leaving offline does not reset the link";
    rig.comreset();
    rig.at_ms(120);
    EXPECT_EQ(rig.det(), 3u);
}

TEST(SataLink, LostLinkDropsTheCommandAndComesBack) {
    // The fault counts only commands with opcode 0xEC. Skip 1 lets the first pass, the 0x25 in
    // between neither uses up the skip nor sets off the fault, and the second 0xEC takes the link
    // down.
    link_rig rig(R"({"faults": [{"kind": "lost", "command": "0xEC", "skip": 1, "lost_ms": 30}]})");
    rig.link->to_device(command_fis(0xEC));
    EXPECT_EQ(rig.dev.got.size(), 1u) << "the first IDENTIFY passes";
    rig.link->to_device(command_fis(0x25));
    rig.link->to_device(command_fis(0xEC));
    EXPECT_EQ(rig.dev.got.size(), 2u) << "the second IDENTIFY is lost with the link";
    EXPECT_EQ(rig.det(), 0u);
    EXPECT_NE(rig.link->serror() & sata::SERR_DIAG_N, 0u);
    rig.link->to_host(d2h());
    EXPECT_TRUE(rig.host.got.empty());
    // The clock has not moved before this, so the link was lost at the start and its 30 ms are
    // over. It returns without a COMRESET, and the third 0xEC passes because the fault has been
    // used up.
    rig.at_ms(31);
    EXPECT_EQ(rig.det(), 3u);
    rig.link->to_device(command_fis(0xEC));
    EXPECT_EQ(rig.dev.got.size(), 3u);
}

TEST(SataLink, InterfaceErrorDamagesTheDevicesNextFis) {
    link_rig rig(R"({"faults": [{"kind": "interface_error", "command": "0x92"}]})");
    // A command with another opcode and its answer pass first, which shows that the fault waits
    // for its own command.
    rig.link->to_device(command_fis(0xEC));
    rig.link->to_host(d2h());
    EXPECT_EQ(rig.host.got.size(), 1u);
    rig.link->to_device(command_fis(0x92));
    EXPECT_EQ(rig.dev.got.size(), 2u) << "the command itself arrives";
    rig.link->to_host(d2h());
    EXPECT_EQ(rig.host.got.size(), 1u) << "its answer does not";
    ASSERT_EQ(rig.host.errors.size(), 1u);
    EXPECT_EQ(rig.host.errors[0], sata::SERR_ERR_T | sata::SERR_DIAG_C);
    // Masked, because the link coming up may have left other bits in SError; the value handed to
    // the host end is compared exactly.
    EXPECT_EQ(rig.link->serror() & rig.host.errors[0], rig.host.errors[0]);
    rig.link->to_host(d2h());
    EXPECT_EQ(rig.host.got.size(), 2u) << "only one FIS is damaged";
}

TEST(SataLink, DescriptionMistakesAreNamed) {
    sim::machine m;
    // The JSON itself is well formed, so the throw comes from the link's constructor reading the
    // values.
    EXPECT_THROW(sim::sata_link(m, "p", json::parse(R"({"gen": 4})")), sim::stop);
    EXPECT_THROW(sim::sata_link(m, "p", json::parse(R"({"faults": [{"kind": "melt"}]})")), sim::stop);
}

}  // namespace
