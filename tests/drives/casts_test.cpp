// Type tags of the two drive classes: the casts of the drive family, type
// names and the controller pointer, for a drive on an IDE controller and one
// on a serial-ATA test controller.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "ata/dev_SA.h"
#include "sata/ctlr_SA.h"
#include "sim/builder.h"

namespace {

// A serial-ATA controller with no ports of its own that counts the register
// accesses its drives make.
struct test_SA : ctlr_SA {
    int register_accesses = 0;
    test_SA() : ctlr_SA(0, "Test SA") {}
    const char* class_name() const override { return "Ctlr_SA_Test"; }
    int class_name_length() const override { return 12; }
    int read_register(int, unsigned) override {
        ++register_accesses;
        return 0x50;
    }
    int write_register(int, unsigned, int value) override {
        ++register_accesses;
        return value;
    }
    u32 read_sstatus(int) override { return 0; }
    u32 read_serror(int) override { return 0; }
    void write_serror(int, u32) override {}
    u32 read_scontrol(int) override { return 0; }
    void write_scontrol(int, u32) override {}
};

struct test_ATA : ctlr_ATA {
    test_ATA() : ctlr_ATA(0, "Test ATA") {}
};

struct cast_row {
    const char* name;
    // The casts return unrelated pointer types; void* lets them share one table. The loop only
    // compares the result with null, and exact addresses are checked separately.
    std::function<void*(dev&)> cast;
    bool ata, sa;  // whether dev_ATA and dev_SA answer it
};

// as_dev_SA is the one row where the two classes differ. A dev_SA also answers as_dev_ATA and
// as_cmd_ATA, so a successful as_dev_ATA does not prove that a drive is on an IDE controller.
const cast_row cast_rows[] = {
    {"as_cmd_ATA", [](dev& d) -> void* { return d.as_cmd_ATA(); }, true, true},
    {"as_cmd_ATA_VK", [](dev& d) -> void* { return d.as_cmd_ATA_VK(); }, false, false},
    {"as_cmd_TFSL", [](dev& d) -> void* { return d.as_cmd_TFSL(); }, false, false},
    {"reserved_cast_1", [](dev& d) -> void* { return d.reserved_cast_1(); }, false, false},
    {"reserved_cast_2", [](dev& d) -> void* { return d.reserved_cast_2(); }, false, false},
    {"as_dev_ATA", [](dev& d) -> void* { return d.as_dev_ATA(); }, true, true},
    {"as_dev_ATA_VK", [](dev& d) -> void* { return d.as_dev_ATA_VK(); }, false, false},
    {"as_dev_SA", [](dev& d) -> void* { return d.as_dev_SA(); }, false, true},
    {"as_dev_SA_VK", [](dev& d) -> void* { return d.as_dev_SA_VK(); }, false, false},
};

// The platform is installed before a test body builds its controllers and drives, and removed only
// after they have gone out of scope.
struct DriveClasses : ::testing::Test {
    std::unique_ptr<sim::machine> m = sim::machine_builder().build();
    void SetUp() override { platform::install(&m->backend()); }
    void TearDown() override { platform::install(nullptr); }
};

TEST_F(DriveClasses, CastsAnswerAsTheFamilyTableHasIt) {
    // Controllers are declared before the drives that point to them, so they are destroyed after
    // them.
    test_ATA ide;
    test_SA sata;
    dev_ATA a(0, "ATA Device 0", &ide, 0, false);
    dev_SA s(1, "SATA Device 1", &sata, 1, false);
    for (const cast_row& row : cast_rows) {
        EXPECT_EQ(row.cast(a) != nullptr, row.ata) << "dev_ATA " << row.name;
        EXPECT_EQ(row.cast(s) != nullptr, row.sa) << "dev_SA " << row.name;
    }
    // A cast answers the object itself, seen as that class.
    EXPECT_EQ(a.as_dev_ATA(), &a);
    EXPECT_EQ(s.as_dev_SA(), &s);
    // The static_cast gives the address of the base part, which is what the virtual cast has to
    // return.
    EXPECT_EQ(s.as_dev_ATA(), static_cast<dev_ATA*>(&s));
    EXPECT_EQ(s.as_cmd_ATA(), static_cast<cmd_ATA*>(&s));

    EXPECT_EQ(std::string(a.class_name()), "Dev_ATA");
    EXPECT_EQ(a.class_name_length(), 7);
    EXPECT_EQ(std::string(s.class_name()), "Dev_SA");
    EXPECT_EQ(s.class_name_length(), 6);
}

TEST_F(DriveClasses, ControllerAndCopiesKeepPositionAndIdentify) {
    test_SA sata;
    dev_SA s(1, "SATA Device 3", &sata, 3, true);
    // The same drive is asked through both base types, to show that the controller pointer does
    // not depend on the static type of the reference.
    dev& as_dev = s;
    dev_ATA& as_ata = s;
    EXPECT_EQ(as_dev.controller(), &sata);
    EXPECT_EQ(as_ata.controller(), &sata);
    // A recognisable value in one IDENTIFY word shows below whether the copy took over the data.
    s.identify_data()[27] = 0x4142;

    // This constructor takes a new index and name, while controller, port, slave flag and IDENTIFY
    // data come from the source drive. Index 5 against 1 tells the two apart.
    dev_SA copy(5, "SATA Device 3", &s);
    EXPECT_EQ(copy.get_index(), 5);
    EXPECT_EQ(copy.controller(), &sata);
    EXPECT_EQ(copy.port(), 3u);
    EXPECT_TRUE(copy.is_slave());
    EXPECT_EQ(copy.identify_data()[27], 0x4142);

    test_ATA ide;
    dev_ATA a(0, nullptr, &ide, 1, false);
    // A null name is kept as null, so code that prints names must allow for it.
    EXPECT_EQ(a.get_name(), nullptr);
    dev_ATA from(2, "ATA Device 2", &a);
    EXPECT_EQ(from.controller(), &ide);
    EXPECT_EQ(from.port(), 1u);
    EXPECT_FALSE(from.is_slave());
}

TEST_F(DriveClasses, SerialDriveOnlyMarksItsInterrupt) {
    test_SA sata;
    dev_SA s(0, "SATA Device 0", &sata, 0, false);
    EXPECT_EQ(s.interrupt_pending(), 0u);
    // The interrupt is accepted with 1 and only recorded as pending; the access count of 0 shows
    // that no register was read on the way.
    EXPECT_EQ(static_cast<dev&>(s).on_interrupt(), 1);
    EXPECT_EQ(s.interrupt_pending(), 1u);
    EXPECT_EQ(sata.register_accesses, 0) << "the status is left for the next service step";

    test_ATA ide;
    dev_ATA a(0, "ATA Device 0", &ide, 0, false);
    EXPECT_EQ(static_cast<dev&>(a).on_interrupt(), 1);
    EXPECT_EQ(a.interrupt_pending(), 1u);
}

TEST_F(DriveClasses, BlocksOfAnotherDriveAreLeftAlone) {
    test_SA sata;
    dev_SA s(0, "SATA Device 0", &sata, 0, false);
    dev_SA other(1, "SATA Device 1", &sata, 1, false);
    command_block b;
    // The qualified call runs the cmd_ATA builder, which fills the block and sets its owner
    // without sending it. The state is then set by hand, so the block looks like a command in
    // progress on the other drive.
    other.cmd_ATA::build_identify_device(b);
    b.state = command_state::issued;
    // Both calls must compare the block's owner with the drive first. Otherwise servicing or
    // aborting through the wrong drive would change a command that is running elsewhere.
    s.service(b);
    s.abort(b);
    EXPECT_EQ(b.state, command_state::issued);
    EXPECT_EQ(b.command, 0xEC);
    EXPECT_EQ(sata.register_accesses, 0);

    command_block refused;
    // issue must look at the state before it claims the block: with not_issued the owner stays
    // null and no register is touched.
    refused.state = command_state::not_issued;
    s.issue(refused);
    EXPECT_EQ(refused.owner, nullptr) << "a refused block is returned untouched";
    EXPECT_EQ(sata.register_accesses, 0);
}

}  // namespace
