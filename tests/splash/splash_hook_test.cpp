// video_hook under the CPU emulator, entered as an INT 10h from a caller
// after show_splash has installed it.  The previous handler is a stub that
// records what reaches it.
#include <gtest/gtest.h>

#include <optional>

#include "tests/splash/splash_run.h"
#include "tools/splash_picture/mz_header.h"

namespace splash_test {
namespace {

const std::vector<uint8_t> disarmed = {0xEB, far_jump_at - 2};   // jmp short to the far jump

struct hook_case {
    const char* name;
    uint16_t ax;
    std::optional<std::string> buffer;        // the six bytes at ES:DI
    std::vector<uint16_t> reaching_previous;  // AX of each call the previous handler gets
    std::string buffer_after;
    bool armed_after;
};

const hook_case hook_cases[] = {
    {"display_combination", 0x1A00, {}, {0x1A00}, "", true},
    {"vesa_mode_information", 0x4F01, {}, {0x4F01}, "", true},
    {"install_check", 0x4F00, std::string("SplasH"), {}, "ActivE", true},
    {"vesa_information_other_buffer", 0x4F00, std::string("VBE2\0\0", 6), {0x4F00}, std::string("VBE2\0\0", 6), true},
    {"install_check_case_differs", 0x4F00, std::string("Splash"), {0x4F00}, "Splash", true},
    {"teletype_character", 0x0E41, {}, {0x0003, 0x0E41}, "", false},
    {"write_string", 0x1301, {}, {0x0003, 0x1301}, "", false},
    {"read_cursor", 0x0300, {}, {0x0003, 0x0300}, "", false},
    {"set_mode", 0x0013, {}, {0x0013}, "", false},
    {"set_text_mode", 0x0003, {}, {0x0003}, "", false},
    {"vesa_set_mode", 0x4F02, {}, {0x4F02}, "", false},
};

void PrintTo(const hook_case& c, std::ostream* os) { *os << c.name; }

class VideoHook : public ::testing::TestWithParam<hook_case> {
protected:
    splash_run run;
};

TEST_P(VideoHook, PassesOnWhatItMustAndDisarmsOnlyOnOtherCalls) {
    const hook_case& c = GetParam();
    registers caller = run.caller_template();
    caller.ax = c.ax;
    const auto reached = run.call_video(caller, c.buffer);

    std::vector<uint16_t> ax;
    for (const auto& r : reached) ax.push_back(r.regs.ax);
    EXPECT_EQ(ax, c.reaching_previous);
    for (size_t i = 0; i < reached.size(); ++i) {
        const registers& r = reached[i].regs;
        SCOPED_TRACE("call " + std::to_string(i) + " to the previous handler");
        EXPECT_EQ(r.bx, caller.bx);
        EXPECT_EQ(r.cx, caller.cx);
        EXPECT_EQ(r.dx, caller.dx);
        EXPECT_EQ(r.si, caller.si);
        EXPECT_EQ(r.di, caller.di);
        EXPECT_EQ(r.bp, caller.bp);
        EXPECT_EQ(r.ds, caller.ds);
        EXPECT_EQ(r.es, caller.es);
        const bool last = i + 1 == reached.size();
        if (last) {
            // A far jump, not a call: the previous handler returns to the caller.
            EXPECT_EQ(reached[i].return_cs, splash_run::caller_segment);
            EXPECT_EQ(reached[i].return_ip, splash_run::caller_offset);
            EXPECT_EQ(r.sp, splash_run::stack_top - 6);   // nothing left above the caller's frame
        } else {
            EXPECT_EQ(reached[i].return_cs, splash_run::image);   // the text-mode call comes back
        }
    }

    // The caller gets its registers back, and its stack.
    const registers& back = run.returned;
    EXPECT_EQ(back.cs, splash_run::caller_segment);
    EXPECT_EQ(back.ip, splash_run::caller_offset);
    EXPECT_EQ(back.sp, splash_run::stack_top);
    EXPECT_EQ(back.ax, caller.ax);
    EXPECT_EQ(back.bx, caller.bx);
    EXPECT_EQ(back.cx, caller.cx);
    EXPECT_EQ(back.dx, caller.dx);
    EXPECT_EQ(back.si, caller.si);
    EXPECT_EQ(back.di, caller.di);
    EXPECT_EQ(back.bp, caller.bp);
    EXPECT_EQ(back.ds, caller.ds);
    EXPECT_EQ(back.es, caller.es);
    if (c.buffer) {
        EXPECT_EQ(run.buffer_after(), c.buffer_after);
    }

    const auto image = splash_picture::load_image(built_splash());
    const std::vector<uint8_t> original(image.begin() + hook_at, image.begin() + hook_at + 2);
    EXPECT_EQ(run.hook_start(), c.armed_after ? original : disarmed);
}

TEST_P(VideoHook, LaterCallsFollowTheState) {
    const hook_case& c = GetParam();
    registers caller = run.caller_template();
    caller.ax = c.ax;
    run.call_video(caller, c.buffer);

    // Armed, the install check is answered; disarmed, it reaches the BIOS
    // like every other call, with no second switch to text mode.
    caller.ax = 0x4F00;
    auto reached = run.call_video(caller, std::string("SplasH"));
    EXPECT_EQ(reached.size(), c.armed_after ? 0u : 1u);
    EXPECT_EQ(run.buffer_after(), c.armed_after ? "ActivE" : "SplasH");
    if (c.armed_after) return;
    caller.ax = 0x0E42;
    reached = run.call_video(caller);
    ASSERT_EQ(reached.size(), 1u);
    EXPECT_EQ(reached[0].regs.ax, 0x0E42);
    EXPECT_EQ(reached[0].return_cs, splash_run::caller_segment);
}

INSTANTIATE_TEST_SUITE_P(Calls, VideoHook, ::testing::ValuesIn(hook_cases),
                         [](const ::testing::TestParamInfo<hook_case>& i) { return std::string(i.param.name); });

}  // namespace
}  // namespace splash_test
