#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hw/pci.h"
#include "sim/builder.h"
#include "sim/run.h"

namespace {

using nlohmann::json;

json function(int bus, int dev, int fn, int cls, int sub, int header_type = 0, int device_id = 0x1000) {
    json f = R"({"vendor_id": "0x8086"})"_json;
    f["bus"] = bus;
    f["device"] = dev;
    f["function"] = fn;
    f["device_id"] = device_id;
    f["class"] = cls;
    f["subclass"] = sub;
    f["header_type"] = header_type;
    return f;
}

json bridge(int bus, int dev, int secondary, int subordinate) {
    json f = function(bus, dev, 0, 0x06, 0x04, 1);
    f["primary_bus"] = bus;
    f["secondary_bus"] = secondary;
    f["subordinate_bus"] = subordinate;
    return f;
}

std::vector<std::string> scan(const sim::machine_builder& b) {
    auto m = b.build();
    sim::installed_machine on(*m);
    pci_record* records = pci_scan();
    std::vector<std::string> seen;
    for (pci_record* r = records; r->vendor_id() != 0xFFFF; ++r) {
        char text[32];
        std::snprintf(text, sizeof text, "%d:%d.%d", r->bus, r->device, r->function);
        seen.push_back(text);
        EXPECT_EQ(r->config_address, pci_config_address(r->bus, r->device, r->function));
    }
    delete[] records;
    EXPECT_EQ(platform::inl(0xCF8), 0u) << "the address port is left at 0";
    return seen;
}

using names = std::vector<std::string>;

TEST(PciScan, BusCountFollowsBridgesAndHostBridges) {
    struct row {
        const char* what;
        sim::machine_builder machine;
        names expected;
    };
    std::vector<row> rows;
    {
        sim::machine_builder b;
        b.pci(function(0, 0, 0, 0x06, 0x00)).pci(function(1, 0, 0, 0x01, 0x01));
        rows.push_back({"one host bridge: bus 1 is not visited", b, {"0:0.0"}});
    }
    {
        sim::machine_builder b;
        b.pci(function(0, 0, 0, 0x06, 0x00)).pci(bridge(0, 1, 1, 1)).pci(function(1, 3, 0, 0x01, 0x01));
        rows.push_back({"bridge with subordinate bus 1", b, {"0:0.0", "0:1.0", "1:3.0"}});
    }
    {
        sim::machine_builder b;
        b.pci(function(0, 0, 0, 0x06, 0x00)).pci(bridge(0, 1, 1, 3)).pci(bridge(1, 0, 2, 2))
            .pci(function(3, 5, 0, 0x01, 0x01)).pci(function(4, 0, 0, 0x01, 0x01));
        rows.push_back({"subordinate 3, a nested bridge changes nothing", b, {"0:0.0", "0:1.0", "1:0.0", "3:5.0"}});
    }
    {
        sim::machine_builder b;
        b.pci(function(0, 0, 0, 0x06, 0x00)).pci(function(0, 24, 0, 0x06, 0x00)).pci(function(1, 2, 0, 0x01, 0x01))
            .pci(function(2, 0, 0, 0x01, 0x01));
        rows.push_back({"a second host bridge adds bus 1", b, {"0:0.0", "0:24.0", "1:2.0"}});
    }
    {
        sim::machine_builder b;
        b.pci(function(0, 0, 0, 0x06, 0x00)).pci(function(0, 24, 0, 0x06, 0x00)).pci(function(0, 25, 0, 0x06, 0x00))
            .pci(function(2, 0, 0, 0x01, 0x01));
        rows.push_back({"three host bridges: buses 0 to 2", b, {"0:0.0", "0:24.0", "0:25.0", "2:0.0"}});
    }
    {
        sim::machine_builder b;
        b.pci(function(0, 0, 0, 0x06, 0x00)).pci(function(0, 7, 0, 0x06, 0x04, 0x00)).pci(function(1, 0, 0, 0x01, 0x01));
        rows.push_back({"a transparent bridge of layout 0 counts as a host bridge", b, {"0:0.0", "0:7.0", "1:0.0"}});
    }
    {
        sim::machine_builder b;
        b.pci(function(0, 7, 0, 0x06, 0x04, 0x02)).pci(function(1, 0, 0, 0x01, 0x01));
        rows.push_back({"a bridge of another layout changes nothing", b, {"0:7.0"}});
    }
    {
        sim::machine_builder b;
        b.pci(function(0, 31, 0, 0x06, 0x01, 0x80)).pci(function(0, 31, 2, 0x01, 0x01)).pci(function(0, 31, 5, 0x04, 0x01));
        rows.push_back({"multi-function device: function 1 absent, 2 and 5 present", b, {"0:31.0", "0:31.2", "0:31.5"}});
    }
    {
        sim::machine_builder b;
        b.pci(function(0, 3, 0, 0x01, 0x01, 0x00)).pci(function(0, 3, 1, 0x01, 0x01));
        rows.push_back({"single-function device: function 1 is never read", b, {"0:3.0"}});
    }
    rows.push_back({"no functions at all", sim::machine_builder(), {}});
    for (auto& r : rows) EXPECT_EQ(scan(r.machine), r.expected) << r.what;
}

TEST(PciScan, RecordHoldsTheHeader) {
    sim::machine_builder b;
    json f = function(0, 1, 0, 0x01, 0x01, 0, 0x7111);
    f["prog_if"] = 0x8A;
    f["revision"] = 1;
    f["bars"] = json::array({0x1F1, 0x3F5, 0x171, 0x375, 0xF001});
    f["interrupt_line"] = 14;
    b.pci(f);
    auto m = b.build();
    sim::installed_machine on(*m);
    pci_record* records = pci_scan();
    ASSERT_EQ(records[0].vendor_id(), 0x8086);
    EXPECT_EQ(records[0].device_id(), 0x7111);
    EXPECT_EQ(records[0].prog_if(), 0x8A);
    EXPECT_EQ(records[0].subclass(), 0x01);
    EXPECT_EQ(records[0].base_class(), 0x01);
    EXPECT_EQ(records[0].revision(), 1);
    EXPECT_EQ(records[0].bar(4), 0xF001u);
    EXPECT_EQ(records[0].interrupt_line(), 14);
    EXPECT_EQ(records[1].vendor_id(), 0xFFFF);
    delete[] records;

    pci_record* one = pci_record_create(0, 1, 0);
    EXPECT_EQ(one->device_id(), 0x7111);
    EXPECT_EQ(one->header_type, 0);
    delete one;
    EXPECT_EQ(pci_read_header(nullptr), nullptr);
}

TEST(PciScan, ConfigurationAddress) {
    EXPECT_EQ(pci_config_address(0, 0, 0), 0x80000000u);
    EXPECT_EQ(pci_config_address(0, 31, 1), 0x8000F900u);
    EXPECT_EQ(pci_config_address(2, 33, 9), 0x80020900u);  // device and function are masked
    EXPECT_EQ(pci_config_address(255, 0, 7), 0x80FF0700u);
}

}  // namespace
