// The AHCI driver's construction and discovery against the adapter model:
// which ports get buffers and run, where their lists and FIS areas lie, the
// port interrupts, and the devices found, hooked and polled.
#include <set>

#include "ata/dev_SA.h"
#include "ata/dev_SA_VK.h"
#include "tests/sata/ahci_rig.h"

namespace {

using namespace ahcirig;
namespace reg = sim::ahci;

// Builds the driver on differently described adapters, then runs discovery and compares the names
// in the driver's device list with those expected. Ports are started during construction, so the
// first test inspects their registers before it calls probe_devices. The remaining tests look at
// what discovery leaves behind: the class and index of each device, the commands the drives
// received, the console text and the virtual time spent.
constexpr u32 running = reg::PxCMD_ST | reg::PxCMD_FRE | reg::PxCMD_CR | reg::PxCMD_FR;
// The exact value PxIE must hold on every port that was given buffers.
constexpr u32 port_interrupts = 0x08000029;

// One adapter and what the driver should make of it. A port can have buffers and still yield no
// device, so the two expectations are kept apart.
struct layout_case {
    const char* what;
    options o;
    u32 quirks;
    // Ports that must have their own list and FIS area and be running after construction; on the
    // others the start bit must be clear.
    std::set<int> buffered;
    std::vector<std::string> devices;  // display names in list order
};

std::vector<std::string> names_of(ctlr_AHCI& c) {
    std::vector<std::string> out;
    dev** list = c.get_devices();
    // The list pointer is tested as well as the count, so a driver without a list gives an empty
    // result.
    for (int i = 0; list && i < c.get_device_count(); ++i) out.push_back(list[i]->get_name());
    return out;
}

TEST(AhciSetup, PortsRunWhereADeviceShowedAndDiscoveryFindsItsDevices) {
    options ich9;
    ich9.hba = R"({"ports": 4})";
    ich9.ports = "[{\"drive\": " + disk() + "}, {\"drive\": " + packet + "}, {\"drive\": null}, {\"drive\": " +
                 disk("OTHER DISK") + "}]";
    options polled = ich9;
    polled.line = "255";
    options wide;
    // The mask 0x40000001 implements ports 0 and 30 only.
    wide.hba = R"({"ports": 32, "implemented": "0x40000001"})";
    wide.ports = "[{\"drive\": " + disk() + "}";
    // Fills ports 1 to 29 with null, so that the drive added next lands on port 30.
    for (int p = 1; p < 30; ++p) wide.ports += ", null";
    wide.ports += ", {\"drive\": " + disk() + "}]";
    options links;
    links.hba = R"({"ports": 4})";
    // Port 0 has a drive but no link, and port 1's link needs 120 ms to come up; both get buffers,
    // but only port 1 yields a device.
    links.ports = "[{\"drive\": " + disk() + ", \"link\": {\"no_link\": true}}, {\"drive\": " + disk() +
                  ", \"link\": {\"up_ms\": 120}}, {\"drive\": null}, {\"drive\": " + disk() + "}]";
    options stale = ich9;
    stale.hba = R"({"ports": 4, "stale_signature": true})";
    options near_pointer = ich9;
    near_pointer.page_tables = R"({"frames": "contiguous", "reach": "tss_high"})";
    options nvidia_like = ich9;
    nvidia_like.hba = R"({"ports": 4, "fr_never_sets": true, "stale_signature": true})";
    options staggered = ich9;
    staggered.hba = R"({"ports": 4, "staggered_spin_up": true})";

    const layout_case cases[] = {
        {"devices on 0, 1 and 3, hooked", ich9, 0, {0, 1, 3},
         {"SATA Device 0", "Serial ATAPI Device 1", "SATA Device 3"}},
        {"the same polled", polled, 0, {0, 1, 3}, {"SATA Device 0", "Serial ATAPI Device 1", "SATA Device 3"}},
        {"staggered spin-up: each port spun up first", staggered, 0, {0, 1, 3},
         {"SATA Device 0", "Serial ATAPI Device 1", "SATA Device 3"}},
        {"ports above 29 are never started", wide, 0, {0}, {"SATA Device 0"}},
        {"DET 1 and a slow link get buffers; only a link that came up is probed", links, 0, {0, 1, 3},
         {"SATA Device 1", "SATA Device 3"}},
        {"a stale PxSIG hides every device", stale, 0, {0, 1, 3}, {}},
        {"unless the signature is read from the FIS", stale, ctlr_AHCI::quirk_signature_from_fis, {0, 1, 3},
         {"SATA Device 0", "Serial ATAPI Device 1", "SATA Device 3"}},
        {"a fixed FR wait finds the same", ich9, ctlr_AHCI::quirk_fixed_fr_wait, {0, 1, 3},
         {"SATA Device 0", "Serial ATAPI Device 1", "SATA Device 3"}},
        {"quirks 3 on an adapter whose FR never sets and whose PxSIG is stale", nvidia_like, 3, {0, 1, 3},
         {"SATA Device 0", "Serial ATAPI Device 1", "SATA Device 3"}},
        {"near-pointer mode", near_pointer, 0, {0, 1, 3},
         {"SATA Device 0", "Serial ATAPI Device 1", "SATA Device 3"}},
    };
    for (const layout_case& k : cases) {
        SCOPED_TRACE(k.what);
        rig r(k.o, k.quirks);
        // Addresses the simulated BIOS used for its own lists and FIS areas; the driver's must not
        // be among them.
        const std::map<u32, u32>& bios = r.hba->bios_areas();
        for (int p = 0; p < r.hba->port_count(); ++p) {
            SCOPED_TRACE("port " + std::to_string(p));
            const bool buffered = k.buffered.count(p) != 0;
            EXPECT_EQ(r.c->port_has_buffers(p), buffered);
            const u32 cmd = r.prd(p, reg::PxCMD);
            if (!buffered) {
                EXPECT_EQ(cmd & reg::PxCMD_ST, 0u);
                continue;
            }
            // On an adapter whose FR bit never sets, the other three running bits are still
            // required.
            const bool fr_never_sets = k.o.hba.find("fr_never_sets") != std::string::npos;
            const u32 want = fr_never_sets ? running & ~reg::PxCMD_FR : running;
            EXPECT_EQ(cmd & running, want);
            EXPECT_EQ(r.prd(p, reg::PxIE), port_interrupts);
            const u32 clb = r.prd(p, reg::PxCLB), fb = r.prd(p, reg::PxFB);
            // AHCI requires the command list to be aligned to 1024 bytes and the received FIS area
            // to 256.
            EXPECT_EQ(clb % 1024, 0u);
            EXPECT_EQ(fb % 256, 0u);
            EXPECT_EQ(bios.count(clb), 0u) << "the list is the driver's own";
            EXPECT_EQ(bios.count(fb), 0u);
            // Both upper address halves must be zero, which puts the areas below 4 GiB.
            EXPECT_EQ(r.prd(p, reg::PxCLBU) | r.prd(p, reg::PxFBU), 0u);
            u8 header[16];
            r.m->memory().read(clb, header, sizeof header);
            const u32 ctba = u32(header[8]) | u32(header[9]) << 8 | u32(header[10]) << 16 | u32(header[11]) << 24;
            EXPECT_NE(ctba, 0u);
            // Ten PRD entries after the 0x80-byte start make 128 + 160 = 288 bytes, so a table
            // starting on a multiple of 512 stays within its page.
            EXPECT_EQ(ctba % 512, 0u) << "the command table never crosses a page";
        }
        EXPECT_EQ(r.c->channel_polled(0), k.o.line == "255");
        // Checked once before and once after discovery, so a failure shows which of the two steps
        // upset the adapter.
        EXPECT_EQ(r.hba->faults_seen(), 0u);
        r.c->probe_devices(false, 0, nullptr);
        EXPECT_EQ(names_of(*r.c), k.devices);
        EXPECT_EQ(r.hba->faults_seen(), 0u);
    }
}

TEST(AhciSetup, TheMakersDriveBecomesAVendorDriveAndDiscoveryPrintsNothing) {
    options o;
    o.hba = R"({"ports": 2})";
    o.ports = "[{\"drive\": " + maker() + "}, {\"drive\": " + disk() + "}]";
    rig r(o);
    // Taken after construction, so that only text printed by discovery can make a difference.
    const std::string before = r.m->console().screen_text();
    r.c->probe_devices(true, 0, nullptr);
    ASSERT_EQ(names_of(*r.c), (std::vector<std::string>{"Corvane SATA Device 0", "SATA Device 1"}));
    dev** list = r.c->get_devices();
    // The name alone would not prove the class, so the object's dynamic type is checked too.
    EXPECT_NE(dynamic_cast<dev_SA_VK*>(list[0]), nullptr);
    EXPECT_EQ(list[0]->get_index(), 0);
    EXPECT_EQ(list[1]->get_index(), 1);
    EXPECT_EQ(r.m->console().screen_text(), before) << "no \" i\" per port on this controller";
    // The spin-up reached both drives before their IDENTIFY.
    for (int p = 0; p < 2; ++p) {
        const auto& got = r.drive(p)->commands();
        // At least two entries are needed, or front and back would be the same command.
        ASSERT_GE(got.size(), 2u);
        EXPECT_EQ(got.front().command, 0xEF);
        EXPECT_EQ(got.front().features, 0x07);
        EXPECT_EQ(got.back().command, 0xEC);
    }
}

// Port 0's drive aborts IDENTIFY and must be left out without disturbing the drive on port 1.
TEST(AhciSetup, AnIdentifyErrorDropsTheDriveAfterItsBusyWait) {
    options o;
    o.hba = R"({"ports": 2})";
    o.ports = "[{\"drive\": " + disk("ERRING", R"(, "faults": [{"command": "0xEC", "kind": "abort"}])") +
              "}, {\"drive\": " + disk() + "}]";
    rig r(o);
    r.c->probe_devices(false, 0, nullptr);
    EXPECT_EQ(names_of(*r.c), (std::vector<std::string>{"SATA Device 1"}));
    // The name carries the port number and the index counts the devices kept, so the drive on port
    // 1 is SATA Device 1 with index 0.
    EXPECT_EQ(r.c->get_devices()[0]->get_index(), 0) << "the dropped drive was not counted";
}

TEST(AhciSetup, AStuckPortCostsItsIdentifyAndBusyWaitLimitsOnly) {
    // More than 5 whole seconds for IDENTIFY, more than 10 for the busy wait
    // at the end of the port, then the next port's own probe.
    options o;
    o.hba = R"({"ports": 2})";
    o.ports = "[{\"drive\": " + disk("STUCK", R"(, "faults": [{"command": "0xEC", "kind": "busy"}])") +
              "}, {\"drive\": " + disk() + "}]";
    rig r(o);
    // Taken after the rig is built, so construction time is left out.
    const u64 start = r.now();
    r.c->probe_devices(false, 0, nullptr);
    const double s = double(r.now() - start) / 1e9;
    // More than 5 whole seconds is first true at 6 and more than 10 at 11, so the stuck port costs
    // about 17 seconds. The bounds leave one second on either side for the rest of discovery.
    EXPECT_GT(s, 16.0);
    EXPECT_LT(s, 18.0);
    EXPECT_EQ(names_of(*r.c), (std::vector<std::string>{"SATA Device 1"}));
}

}  // namespace
