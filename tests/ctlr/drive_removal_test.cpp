// Drives leave the controller's position table before they are deleted, so
// the interrupt service can never reach a drive that is being destroyed.
#include <gtest/gtest.h>

#include <cstdio>
#include <new>

#include "ata/dev_ATA.h"
#include "tests/ctlr/ide_rig.h"

namespace {

using namespace ide_test;

class watching_ctlr;

int deleted = 0;
int deleted_while_reachable = 0;

// A drive that, as it is destroyed, looks into its controller's position
// table to see whether the interrupt service could still find it.  It keeps
// the table itself: the controller may be half destroyed by then.
struct watched_drive : dev_ATA {
    dev_ATA* const* table;
    int positions;
    watched_drive(int index, const char* name, watching_ctlr* c, int ch, bool slave);
    ~watched_drive() override;
};

class watching_ctlr : public ctlr_ATA {
public:
    using ctlr_ATA::ctlr_ATA;
    dev_ATA* const* table() const { return drives; }
    int positions() const { return channel_count * 2; }
    dev* create_device(const char*, int number, int index, int ch, int drive) override {
        char name[32];
        std::snprintf(name, sizeof name, "ATA Device %d", number);
        return new (std::nothrow) watched_drive(index, name, this, ch, drive != 0);
    }
};

watched_drive::watched_drive(int index, const char* name, watching_ctlr* c, int ch, bool slave)
    : dev(index, name),
      cmd_ATA(index, name, slave),
      dev_ATA(index, name, c, ch, slave),
      table(c->table()),
      positions(c->positions()) {}

watched_drive::~watched_drive() {
    ++deleted;
    for (int p = 0; p < positions; ++p)
        if (table[p] == this) ++deleted_while_reachable;
}

TEST(DriveRemoval, NoDriveIsDeletedWhileItsPositionStillHoldsIt) {
    deleted = deleted_while_reachable = 0;
    json refuse_identify = R"([{"command": "0xEC", "kind": "abort", "count": -1}])"_json;
    json secondary = channel(disk());
    secondary["absent_slave"] = "floating";
    rig r(ide_function({channel(disk(), disk("B", json::object(), refuse_identify)), secondary}));
    pci_record rec = ide_record();
    auto c = std::make_unique<watching_ctlr>(1, "Generic PCI ATA", &rec);
    r.c.reset();

    c->probe_devices(false, 0, nullptr);  // the slave is dropped
    EXPECT_EQ(c->get_device_count(), 2);
    EXPECT_EQ(deleted, 1);
    c->probe_devices(false, 0, nullptr);  // a new discovery deletes the old drives first
    EXPECT_EQ(deleted, 4);
    ASSERT_NE(c->attach_device("Dev_ATA", 1, 0), nullptr);  // replaces a drive
    EXPECT_EQ(deleted, 5);
    c.reset();
    EXPECT_EQ(deleted, 7);
    EXPECT_EQ(deleted_while_reachable, 0);
}

}  // namespace
