// The drive base class: index, name copy, the type tags, and the virtual
// inheritance that keeps one `dev` and one `cmd_ATA` in a drive object.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/ata/test_model.h"

namespace {

class bare_dev : public dev {
public:
    bare_dev(int index, const char* name) : dev(index, name) {}
    const char* class_name() const override { return "Bare_Dev"; }
    int class_name_length() const override { return 8; }
};

// Every cast of `dev`, in slot order, as a plain pointer.
std::vector<const void*> casts(dev& d) {
    return {d.as_cmd_ATA(), d.as_cmd_ATA_VK(), d.as_cmd_TFSL(), d.reserved_cast_1(), d.reserved_cast_2(),
            d.as_dev_ATA(), d.as_dev_ATA_VK(), d.as_dev_SA(),   d.as_dev_SA_VK()};
}

TEST(DevCasts, BaseAnswersNothing) {
    bare_dev d(0, nullptr);
    for (const void* p : casts(d)) EXPECT_EQ(p, nullptr);
    EXPECT_EQ(d.controller(), nullptr);
    EXPECT_EQ(d.on_interrupt(), 0);
}

TEST(DevCasts, CommandModelAnswersOnlyItself) {
    test_model m;
    dev& d = m;
    std::vector<const void*> answers = casts(d);
    EXPECT_EQ(answers[0], static_cast<cmd_ATA*>(&m));
    for (std::size_t i = 1; i < answers.size(); ++i) EXPECT_EQ(answers[i], nullptr) << "cast " << i;
    EXPECT_EQ(d.controller(), nullptr);
}

TEST(DevName, IsAPrivateCopy) {
    char text[] = "ATA Device 2";
    bare_dev d(4, text);
    std::strcpy(text, "changed");
    EXPECT_STREQ(d.get_name(), "ATA Device 2");
    EXPECT_NE(d.get_name(), text);
    EXPECT_EQ(d.get_index(), 4);

    EXPECT_STREQ(d.set_name(nullptr), "ATA Device 2");
    EXPECT_STREQ(d.set_name("ATA Device 3"), "ATA Device 3");
    EXPECT_STREQ(d.get_name(), "ATA Device 3");
}

TEST(DevName, NullStaysNull) {
    bare_dev d(0, nullptr);
    EXPECT_EQ(d.get_name(), nullptr);
    EXPECT_EQ(d.set_name(nullptr), nullptr);
}

// Two parts that each inherit the command model virtually, joined in one
// object, as the maker's drive classes join a bus drive and the vendor set.
class bus_part : public virtual cmd_ATA {
public:
    bus_part() : dev(1, "bus part"), cmd_ATA(1, "bus part", false) {}
};

class vendor_part : public virtual cmd_ATA {
public:
    vendor_part() : dev(2, "vendor part"), cmd_ATA(2, "vendor part", false) {}
};

class joined_drive : public bus_part, public vendor_part {
public:
    joined_drive() : dev(7, "Joined Device 7"), cmd_ATA(7, "Joined Device 7", true) {}
    const char* class_name() const override { return "Joined_Drive"; }
    int class_name_length() const override { return 12; }
    int enable_interrupts() override { return 1; }
    int disable_interrupts() override { return 0; }
    int interrupts_enabled() override { return 1; }
    command_block& issue(command_block& b) override { return b; }
    command_block& service(command_block& b) override { return b; }
    command_block& abort(command_block& b) override { return b; }
};

TEST(DevInheritance, OneDevAndOneCommandModelPerDrive) {
    joined_drive d;
    bus_part& bus = d;
    vendor_part& vendor = d;
    EXPECT_EQ(static_cast<cmd_ATA*>(&bus), static_cast<cmd_ATA*>(&vendor));
    EXPECT_EQ(static_cast<dev*>(&bus), static_cast<dev*>(&vendor));
    EXPECT_EQ(bus.as_cmd_ATA(), vendor.as_cmd_ATA());
    // The most derived class built the shared parts.
    EXPECT_EQ(d.get_index(), 7);
    EXPECT_STREQ(d.get_name(), "Joined Device 7");
    EXPECT_TRUE(vendor.is_slave());
    // State set through one part is seen through the other.
    bus.set_command_timeout(5000);
    EXPECT_EQ(vendor.command_timeout(), 5000u);
}

TEST(DevInheritance, DeletedThroughTheBase) {
    dev* d = new joined_drive;
    EXPECT_STREQ(d->class_name(), "Joined_Drive");
    delete d;  // the sanitizer build checks that the name goes with it
}

TEST(CommandModel, StartsWithItsDefaults) {
    test_model master(false);
    test_model slave(true);
    EXPECT_FALSE(master.is_slave());
    EXPECT_TRUE(slave.is_slave());
    EXPECT_EQ(master.command_timeout(), 15000u);
    EXPECT_EQ(master.words_per_sector(), 256);
    EXPECT_EQ(master.set_words_per_sector(0x10108), 0);
    EXPECT_EQ(master.words_per_sector(), 0x0108);
    EXPECT_EQ(master.set_command_timeout(0), 0);
    EXPECT_EQ(master.command_timeout(), 0u);
    task_file_shadow* shadow = master.task_file();
    ASSERT_NE(shadow, nullptr);
    EXPECT_EQ(shadow->status, 0);
    EXPECT_EQ(shadow->lba_high, 0);
    for (unsigned i = 0; i < 256; ++i) ASSERT_EQ(master.identify_data()[i], 0) << i;
}

}  // namespace
