// The TFSL download procedure called directly on a drive object: test 3 and
// its limit, a drive without the link, nothing to send, and the wake and
// prompt limits, with the status texts read from the message stream.
#include <algorithm>
#include <memory>

#include "ata/dev_SA_VK.h"
#include "console_rig.h"
#include "tools/package_writer.h"
#include "upgrade/family_table.h"
#include "upgrade/firmware_module.h"
#include "upgrade/message_stream.h"
#include "upgrade/tfsl_download.h"

namespace {

using namespace tfsl_test;
using strings = std::vector<std::string>;

std::string console_with(const std::string& fields) { return R"("console": {)" + fields + "}"; }

// One module over its file bytes, kept alive with them.
struct module_file {
    std::vector<u8> bytes;
    std::unique_ptr<firmware_module> module;
    explicit module_file(package_tool::kind kind, u32 payload_bytes = 1024) {
        package_tool::module_plan plan;
        plan.type = kind;
        plan.payload = package_tool::generated_bytes(payload_bytes, 3);
        plan.config_name = "cfg";
        plan.config_code = 1;
        bytes = package_tool::build_module(plan);
        module.reset(firmware_module::from_memory(bytes.data(), static_cast<u32>(bytes.size())));
        EXPECT_EQ(module->error, module_error::none);
    }
};

// The message stream set for the test, and what it received.
struct procedure_rig : link_rig {
    explicit procedure_rig(const std::string& drive) : link_rig(drive) {
        message_stream = stream_target::standard_output;
    }
    ~procedure_rig() { message_stream = stream_target::none; }
    procedure_rig(const procedure_rig&) = delete;
    procedure_rig& operator=(const procedure_rig&) = delete;
    std::string output() { return m->console().captured(); }
    bool shown(const std::string& text) { return output().find(text) != std::string::npos; }

    int run(s32 family, const firmware_module* flash, firmware_module* const* configs = nullptr, bool full = false) {
        return tfsl_download(0, family, *link, nullptr, 0, true, flash, nullptr, nullptr, nullptr, nullptr, configs,
                             full);
    }
};

TEST(Procedure, Test3AfterTwoMinutes) {
    procedure_rig r(console_with(R"("test3_ms": 120000, "progress_ms": 10000, "fetch_us": 2000)"));
    const module_file flash(package_tool::kind::flash);
    EXPECT_EQ(r.run(family_windows3, flash.module.get(), nullptr, true), 0);
    const strings t = r.console().transcript();
    EXPECT_EQ(strings(t.end() - 11, t.end()), (strings{"enter", "byte 2E", "byte 0C", "byte 1A", "line /", "byte 12",
                                                       "line T3", "test 3 done", "leave", "byte 14", "reset"}));
    EXPECT_TRUE(r.shown("Test 3 may take up to 5 minutes to complete"));
    EXPECT_TRUE(r.shown("Test 3 executing...1:50"));
    EXPECT_TRUE(r.shown("Test 3 executing...2:00"));
    EXPECT_FALSE(r.shown("Test 3 executing...2:10"));
    EXPECT_TRUE(r.shown("Test 3 complete"));
}

TEST(Procedure, Test3ThatNeverEndsFailsAtItsLimit) {
    // A slow answer to 0xFF keeps the polls of the long wait few.
    procedure_rig r(console_with(R"("test3_ms": "never", "progress_ms": 30000, "fetch_us": 2000)"));
    const module_file flash(package_tool::kind::flash);
    EXPECT_NE(r.run(family_windows3, flash.module.get(), nullptr, true), 0);
    const sim::maker_console& c = r.console();
    double t3 = -1, leave = -1;
    for (const sim::console_event& e : c.events()) {
        if (e.text == "line T3") t3 = static_cast<double>(e.t_ns) / sim::ns_per_s;
        if (e.text == "leave") leave = static_cast<double>(e.t_ns) / sim::ns_per_s;
    }
    ASSERT_GE(t3, 0);
    EXPECT_GE(leave - t3, tfsl_test3_limit_s);
    EXPECT_LT(leave - t3, tfsl_test3_limit_s + 5);
    EXPECT_FALSE(r.shown("Test 3 complete"));
    EXPECT_EQ(c.transcript().back(), "reset") << "the link is closed";
}

TEST(Procedure, Test3OnlyForFamilyThreeWithTheFullUpgrade) {
    for (bool full : {false, true}) {
        procedure_rig r(console_with(R"("test3_ms": 1000)"));
        const module_file flash(package_tool::kind::flash);
        EXPECT_EQ(r.run(full ? family_windows5 : family_windows3, flash.module.get(), nullptr, full), 0);
        for (const std::string& line : r.console().transcript()) EXPECT_NE(line, "line T3");
    }
}

TEST(Procedure, DriveWithoutTheLinkTakesNothing) {
    // A serial-ATA drive of the maker's has no serial console; it is never
    // put on a bus here, so any command sent to it would fail the test.
    std::unique_ptr<sim::machine> m = console_machine("");
    platform::install(&m->backend());
    message_stream = stream_target::standard_output;
    {
        dev_SA_VK sa(0, "Corvane SATA Device 0", static_cast<ctlr_SA*>(nullptr), 0, false);
        ASSERT_EQ(sa.as_cmd_TFSL(), nullptr);
        const module_file flash(package_tool::kind::flash);
        EXPECT_NE(tfsl_download(0, family_revision_floor, sa, nullptr, 0, true, flash.module.get(), nullptr, nullptr,
                                nullptr, nullptr, nullptr, false),
                  0);
    }
    EXPECT_EQ(m->console().captured(), "Sending TFSL Download\n");
    message_stream = stream_target::none;
    platform::install(nullptr);
}

TEST(Procedure, NothingToSendIsAFailure) {
    procedure_rig r(console_with(""));
    EXPECT_NE(r.run(family_revision_floor, nullptr), 0);
    EXPECT_TRUE(r.console().transcript().empty()) << "the link was not opened";
}

// The waits the procedure gives a limit: a wake whose prompt never comes and
// a prompt that never comes are lost, and end in the retries' failure.
TEST(Procedure, LostWakeAndPromptsEndInFailure) {
    struct row {
        const char* name;
        const char* fault;
        unsigned enters;  // the passes of the module sequence
    };
    const row rows[] = {
        {"no prompt after the wake", R"({"kind": "no_reply", "byte": 26, "count": -1})", 4},
        {"no prompt after /2", R"({"kind": "no_reply", "line": "/2", "count": -1})", 4},
        {"Z answered too late", R"({"kind": "late_reply", "line": "Z", "ms": 6000, "count": -1})", 4},
    };
    for (const row& w : rows) {
        SCOPED_TRACE(w.name);
        procedure_rig r(console_with(std::string(R"("fetch_us": 2000, "faults": [)") + w.fault + "]"));
        const module_file flash(package_tool::kind::flash);
        EXPECT_NE(r.run(family_revision_floor, flash.module.get()), 0);
        const strings t = r.console().transcript();
        EXPECT_EQ(static_cast<unsigned>(std::count(t.begin(), t.end(), std::string("enter"))), w.enters);
        EXPECT_TRUE(r.console().uploads().empty());
        EXPECT_EQ(strings(t.end() - 2, t.end()), (strings{"byte 14", "reset"})) << "closed at the end";
        EXPECT_TRUE(r.shown("Lost communications, retrying..."));
    }
}

// A configuration whose prompt never comes is not sent, and the next one is
// tried.
TEST(Procedure, ConfigurationWithoutItsPromptIsNotSent) {
    procedure_rig r(console_with(R"("fetch_us": 2000, "faults": [{"kind": "no_reply", "line": "/", "count": 1}])"));
    const module_file one(package_tool::kind::drvcfg, 40), two(package_tool::kind::drvcfg, 40);
    firmware_module* list[] = {one.module.get(), two.module.get(), nullptr};
    const double t0 = r.now_s();
    EXPECT_EQ(r.run(family_revision_floor, nullptr, list), 0);
    EXPECT_GE(r.now_s() - t0, tfsl_prompt_limit_ms / 1000.0);
    EXPECT_EQ(r.console().uploads().size(), 1u);
    const std::string out = r.output();
    EXPECT_NE(out.find("Configuration data not sent"), std::string::npos) << out;
    EXPECT_NE(out.find("Configuration data sent and saved"), std::string::npos) << out;
    EXPECT_LT(out.find("Configuration data not sent"), out.find("Configuration data sent and saved"));
}

}  // namespace
