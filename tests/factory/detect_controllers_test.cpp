// Controller detection on simulated PCI buses: scan order and indexes, the
// generic rule standing in for classes this build lacks, the platform facts
// and side effects, and the clean-up when a constructor throws.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ctlr/controller_factory.h"
#include "ctlr/ctlr.h"
#include "ctlr/ctlr_ATA.h"
#include "hw/dma_buffer.h"
#include "platform/platform.h"
#include "sata/AHCI/ctlr_AHCI.h"
#include "sim/builder.h"

namespace {

using json = nlohmann::json;

json host_bridge() {
    return R"({"bus": 0, "device": 0, "function": 0, "vendor_id": "0x8086", "device_id": "0x1237",
               "class": "0x06", "subclass": "0x00"})"_json;
}

// A function without a device model: configuration space only.
json function_at(int device, int function, u16 vendor, u16 id, u8 base_class, u8 subclass, u8 prog_if = 0x8A,
                 int line = 0) {
    json f = R"({"bus": 0})"_json;
    f["device"] = device;
    f["function"] = function;
    f["vendor_id"] = vendor;
    f["device_id"] = id;
    f["class"] = base_class;
    f["subclass"] = subclass;
    f["prog_if"] = prog_if;
    f["interrupt_line"] = line;
    f["header_type"] = function == 0 ? 0x80 : 0x00;
    return f;
}

// Holds the simulated machine and the detected list for one test. A test that detects more than
// once must release the old list itself, since assigning to the member only overwrites the
// pointer.
struct Detect : ::testing::Test {
    std::unique_ptr<sim::machine> m;
    ctlr_list list = nullptr;

    void boot(const sim::machine_builder& b) {
        m = b.build();
        platform::install(&m->backend());
    }
    void TearDown() override {
        // The list goes first, while a platform is still installed, because destroying a
        // controller gives back interrupt vectors and masks through it. A null list reaches this
        // call too, when detection threw.
        release_controller_list(list);
        platform::install(nullptr);
    }
    std::vector<std::string> names() const {
        std::vector<std::string> out;
        // The list is an array of pointers ended by a null entry. A null list gives an empty
        // vector as well, so tests that care about the difference check the pointer separately.
        for (ctlr** c = list; c && *c; ++c) out.push_back((*c)->get_name());
        return out;
    }
};

TEST_F(Detect, ControllersComeInScanOrderWithRunningIndexes) {
    boot(sim::machine_builder()
             .pci(host_bridge())
             .pci(function_at(1, 0, 0x1234, 0x0001, 0x01, 0x01))             // unlisted IDE
             .pci(function_at(1, 1, 0x1234, 0x0002, 0x01, 0x04))             // unlisted RAID
             .pci(function_at(2, 0, 0x10DE, 0x0035, 0x01, 0x01, 0x8F, 11))   // named task-file chip
             .pci(function_at(3, 0, 0x10DE, 0x0036, 0x01, 0x80, 0x8F, 10)));  // named whatever its class
    // With a null record array the functions come from the simulated bus; other tests pass an
    // array of their own instead.
    list = detect_controllers(nullptr, 0);
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(names(), (std::vector<std::string>{"Generic PCI ATA", "nVidia MCP04", "nVidia MCP04 SATA"}));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list[i]->get_index(), i);
        EXPECT_NE(list[i]->as_ctlr_ATA(), nullptr);
        pci_record copy;
        list[i]->copy_pci_record(&copy);
        // Works only because the RAID function at 1:1 gets no controller and uses up no index:
        // devices 1, 2 and 3 then hold indexes 0, 1 and 2.
        EXPECT_EQ(copy.device, i + 1) << "each controller keeps its own function's record";
    }
    EXPECT_EQ(list[3], nullptr);
}

TEST_F(Detect, ClassesNotInThisBuildGiveWayToTheGenericRule) {
    // Each chip's own class comes with a later part of the driver library;
    // until then an IDE function is a generic controller and anything else
    // gets none.
    boot(sim::machine_builder()
             .pci(host_bridge())
             .pci(function_at(2, 0, 0x8086, 0x27C0, 0x01, 0x01))  // serial-ATA chip class, built
             .pci(function_at(3, 0, 0x105A, 0x4D69, 0x01, 0x01))  // parallel chip class, built
             .pci(function_at(4, 0, 0x1095, 0x3112, 0x01, 0x04))  // serial-ATA class, built
             .pci(function_at(5, 0, 0x105A, 0x4D68, 0x01, 0x80))); // plain task-file row
    list = detect_controllers(nullptr, 0);
    EXPECT_EQ(names(),
              (std::vector<std::string>{"Intel ICH7", "Promise PDC20269", "SiI 3112", "Promise PDC20268"}));
    EXPECT_EQ(list[0]->get_index(), 0);
    EXPECT_NE(list[0]->as_ctlr_SA_Intel_ICH6(), nullptr);
    EXPECT_NE(list[1]->as_ctlr_ATA_Promise_20269(), nullptr);
    EXPECT_STREQ(list[1]->class_name(), "Ctlr_ATA_Promise_20269");
    EXPECT_NE(list[2]->as_ctlr_SA_SI_3112(), nullptr);
    EXPECT_EQ(list[3]->get_index(), 3);
}

TEST_F(Detect, AhciFunctionsGetTheAhciDriver) {
    // Without a register window the driver refuses before touching the
    // chip, and the controllers made before it are taken down.
    boot(sim::machine_builder()
             .pci(host_bridge())
             .pci(function_at(1, 0, 0x1234, 0x0001, 0x01, 0x01))
             .pci(function_at(2, 0, 0x8086, 0x2922, 0x01, 0x06)));
    const u8 master_mask = platform::inb(0x21), slave_mask = platform::inb(0xA1);
    const char* thrown = nullptr;
    try {
        list = detect_controllers(nullptr, 0);
    } catch (const char* text) {
        thrown = text;
    }
    EXPECT_STREQ(thrown, ahci_text::map_failure) << "compared as text: each file may hold its own copy";
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(platform::inb(0x21), master_mask) << "the generic controller's hooks were given back";
    EXPECT_EQ(platform::inb(0xA1), slave_mask);
}

// Builds a recording controller for every class key, so the choice the
// factory makes on a machine can be seen whole.
struct made_record {
    // The slot of the maker table that was called, which is how the factory's choice of class
    // becomes visible.
    controller_class cls;
    std::string name;
    int index;
    u32 quirks;
};
// Filled by the probe makers in call order. It outlives a single detection, so it must be cleared
// before each one that is examined.
std::vector<made_record> made;

struct probe_ctlr : ctlr {
    probe_ctlr(int index, const char* name) : ctlr(index, name) {}
    const char* class_name() const override { return "Ctlr_Probe"; }
    // Must equal the length of the text above: "Ctlr_Probe" has 10 characters.
    int class_name_length() const override { return 10; }
};

// The key is a template argument because the call's own arguments do not tell which slot was used.
// Each slot thus gets a separate function that knows its number.
template <int key>
ctlr* make_probe(int index, const char* name, const pci_record*, u32 quirks) {
    made.push_back({static_cast<controller_class>(key), name, index, quirks});
    return new probe_ctlr(index, name);
}

template <int... keys>
controller_makers probes(std::integer_sequence<int, keys...>) {
    // The fold expression below assigns one maker to each key from 0 to the class count less one.
    // With no slot left empty, the generic rule never has to stand in for a class that is not
    // built.
    controller_makers m;
    ((m.by_class[keys] = make_probe<keys>), ...);
    return m;
}
const controller_makers every_class = probes(std::make_integer_sequence<int, controller_class_count>());

// The same two AHCI functions are scanned with and without EMM386. The first has a shadow class to
// fall back on and changes class and name; the second is dropped, so the number of makers called
// changes as well.
TEST_F(Detect, EMM386DecidesBetweenTheAHCIDriverAndTheShadowClass) {
    struct emm_case {
        const char* emm386;
        controller_class cls;
        const char* name;
    } cases[] = {
        {"absent", controller_class::ctlr_AHCI, "Intel ICH9"},
        {"loaded", controller_class::ctlr_SA_Intel_ICH8, "Intel ICH9 (shadow)"},
    };
    for (const emm_case& c : cases) {
        SCOPED_TRACE(c.emm386);
        made.clear();
        boot(sim::machine_builder()
                 .set("emm386", c.emm386)
                 .pci(host_bridge())
                 .pci(function_at(31, 0, 0x8086, 0x2922, 0x01, 0x06))
                 .pci(function_at(31, 2, 0x10DE, 0x0AD4, 0x01, 0x06)));
        release_controller_list(list);
        list = detect_controllers(nullptr, 0, every_class);
        // Stops the test before the first element is read, should the factory have called no
        // maker.
        ASSERT_GE(made.size(), 1u);
        EXPECT_EQ(made[0].cls, c.cls);
        EXPECT_EQ(made[0].name, c.name);
        EXPECT_EQ(made[0].index, 0);
        // The nVidia MCP78 has no task-file class: under EMM386 it gets nothing.
        EXPECT_EQ(made.size(), std::strcmp(c.emm386, "absent") == 0 ? 2u : 1u);
        if (made.size() == 2) {
            EXPECT_EQ(made[1].cls, controller_class::ctlr_AHCI);
            EXPECT_EQ(made[1].quirks, 3u);
            EXPECT_EQ(made[1].index, 1);
        }
    }
}

// The variable is set by the device found, not by a controller being made: 0x056C sets it although
// its subclass 0x80 yields no controller. The last case expects it unset after two cases that set
// it, so a setting must not survive into the next booted machine.
TEST_F(Detect, NvidiaDeviceResetFunctionsSetSoftrstAndStayGeneric) {
    struct softrst_case {
        u16 device;
        u8 subclass;
        const char* softrst;  // null: left unset
        std::vector<std::string> names;
    } cases[] = {
        {0x07F0, 0x01, "NONE", {"Generic PCI ATA"}},
        {0x056C, 0x80, "NONE", {}},
        {0x0035, 0x01, nullptr, {"nVidia MCP04"}},
    };
    for (const softrst_case& c : cases) {
        SCOPED_TRACE(c.device);
        boot(sim::machine_builder().pci(host_bridge()).pci(function_at(8, 0, 0x10DE, c.device, 0x01, c.subclass)));
        release_controller_list(list);
        list = detect_controllers(nullptr, 0);
        EXPECT_EQ(names(), c.names);
        const char* value = platform::get_env("SOFTRST");
        if (c.softrst) {
            ASSERT_NE(value, nullptr);
            EXPECT_STREQ(value, c.softrst);
        } else {
            EXPECT_EQ(value, nullptr);
        }
    }
}

pci_record record_of(u16 vendor, u16 device, u8 base_class, u8 subclass, u8 prog_if = 0x8A) {
    pci_record r;
    // Dword 0 has the device id in its upper half and the vendor id in its lower half. Dword 2 has
    // class, subclass and programming interface from the top byte down, with the revision left 0:
    // 0x01, 0x01 and 0x8A give 0x01018A00.
    r.header[0] = static_cast<u32>(device) << 16 | vendor;
    r.header[2] = static_cast<u32>(base_class) << 24 | static_cast<u32>(subclass) << 16 | static_cast<u32>(prog_if) << 8;
    return r;
}

// Ends a record array: the vendor id that stands for "no device" tells the factory to stop, so an
// array passed to it needs this record last.
pci_record end_record() { return record_of(pci::vendor_none, pci::vendor_none, 0xFF, 0xFF); }

TEST_F(Detect, HiddenPromiseFunctionsLoseTheirClassCodeInTheGivenArray) {
    boot(sim::machine_builder());
    struct promise_case {
        int skip;
        u32 class_dword;  // what the record's dword 2 reads afterwards
        std::vector<std::string> names;
    } cases[] = {
        {1, 0x00018A00, {"Generic PCI ATA"}},
        {0, 0x01018A00, {"Promise PDC20269", "Generic PCI ATA"}},
    };
    for (const promise_case& c : cases) {
        SCOPED_TRACE(c.skip);
        pci_record records[] = {record_of(0x105A, 0x4D69, 0x01, 0x01), record_of(0x1234, 0x0001, 0x01, 0x01),
                                end_record()};
        release_controller_list(list);
        list = detect_controllers(records, c.skip);
        EXPECT_EQ(names(), c.names);
        EXPECT_EQ(records[0].header[2], c.class_dword);
        EXPECT_EQ(records[0].vendor_id(), 0x105A);
        EXPECT_EQ(records[1].header[2], 0x01018A00u) << "only Promise records are touched";
    }
}

TEST_F(Detect, NoFunctionsGiveAnEmptyList) {
    boot(sim::machine_builder());
    pci_record records[] = {end_record()};
    list = detect_controllers(records, 0);
    // Finding nothing still returns an array, holding only the null end entry, so callers can walk
    // it without a special case.
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list[0], nullptr);
}

// A task-file controller whose construction fails on a chosen index, as one
// whose DMA buffer is refused would, and that reports its destruction.
std::vector<int> destroyed;
// The value -1 matches no controller index, so nothing fails unless a test chooses an index.
int fail_at = -1;

struct failing_ATA : ctlr_ATA {
    failing_ATA(int index, const char* name, const pci_record* record) : ctlr_ATA(index, name, record) {
        // Thrown after the ctlr_ATA base is complete. C++ then runs the base destructor but not
        // ~failing_ATA, so the failing index itself is never recorded as destroyed.
        if (index == fail_at) throw dma_error::emm386;
    }
    ~failing_ATA() override { destroyed.push_back(index); }
};

ctlr* make_failing(int index, const char* name, const pci_record* record, u32) {
    return new failing_ATA(index, name, record);
}

TEST_F(Detect, AThrowingConstructorTakesDownWhatWasBuiltNewestFirst) {
    boot(sim::machine_builder()
             .pci(host_bridge())
             .pci(function_at(1, 0, 0x1234, 0x0001, 0x01, 0x01))            // IRQ 14 and 15
             .pci(function_at(2, 0, 0x1234, 0x0002, 0x01, 0x01, 0x8F, 11))  // native, IRQ 11
             .pci(function_at(3, 0, 0x1234, 0x0003, 0x01, 0x01, 0x8F, 10)));
    const u8 vectors[] = {0x76, 0x77, 0x73, 0x72};
    std::vector<platform::pm_vector> before;
    for (u8 v : vectors) before.push_back(m->pm_vector_of(v));
    const u8 master_mask = platform::inb(0x21), slave_mask = platform::inb(0xA1);

    controller_makers makers;
    makers.by_class[static_cast<int>(controller_class::ctlr_ATA)] = make_failing;
    destroyed.clear();
    fail_at = 2;
    const char* thrown = nullptr;
    try {
        list = detect_controllers(nullptr, 0, makers);
    } catch (const char* text) {
        thrown = text;
    }
    fail_at = -1;
    EXPECT_STREQ(thrown, dma_error::emm386) << "the constructor's failure goes on unchanged";
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(destroyed, (std::vector<int>{1, 0})) << "the controllers made before it, newest first";
    for (std::size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(m->pm_vector_of(vectors[i]).selector, before[i].selector) << std::hex << int(vectors[i]);
        EXPECT_EQ(m->pm_vector_of(vectors[i]).offset, before[i].offset) << std::hex << int(vectors[i]);
    }
    EXPECT_EQ(platform::inb(0x21), master_mask);
    EXPECT_EQ(platform::inb(0xA1), slave_mask);
}

}  // namespace
