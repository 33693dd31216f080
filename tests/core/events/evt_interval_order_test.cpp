// SetInterval and SetTimeout in the order their steps run: a numbered object of the same kind is
// removed first, then the period is checked, then the function. ChangeInterval hands its count
// to the timer unchecked: 0 disarms it, a negative count is refused by the system.
#include <sstream>

#include "evt_lib_fixture.h"

using namespace evtlibtest;

namespace {

// A chunk that calls the command with the code-returning call and returns the code and the
// results. Arguments are literal operands, "nil", or "fn" for a function that returns nothing.
std::string Listing(const std::string &command, const std::vector<std::string> &args)
{
    std::ostringstream s;
    s << "function main\n  getglobal r0, \"" << command << "\"\n";
    for (size_t i = 0; i < args.size(); i++) {
        int r = static_cast<int>(i) + 1;
        if (args[i] == "nil")
            s << "  loadnil r" << r << ", r" << r << "\n";
        else if (args[i] == "fn")
            s << "  closure r" << r << ", nothing\n";
        else
            s << "  loadconst r" << r << ", " << args[i] << "\n";
    }
    s << "  callcode r0, args=" << args.size() << ", results=all\n";
    s << "  return r0, values=top\n";
    s << "  function nothing\n    return\n  end\nend\n";
    return s.str();
}

class IntervalOrder : public EventLibrary {
protected:
    // The command's returned code, or the raised one when it raised.
    int Call(const std::string &command, const std::vector<std::string> &args)
    {
        int raised = Run(Listing(command, args));
        if (raised)
            return raised;
        return vm_GetTop(L) < 1 ? -1 : static_cast<int>(vm_ToNumber(L, 1));
    }
    std::string Duration(const char *type, const char *id)
    {
        if (Call("getattribute", {type, id, "14"}) != 0)
            return "missing";
        return Render(L, 2);
    }
};

struct ReplaceCase {
    const char *name;
    const char *set, *clear;
    std::vector<std::string> args;  // the second call, with the same number 5
    int code;                       // what that call gives
    int cleared;                    // what clearing number 5 gives afterwards
};

class ReplacedFirst : public IntervalOrder, public ::testing::WithParamInterface<ReplaceCase> {};

TEST_P(ReplacedFirst, TheOldObjectIsGoneWhateverTheNewOneGives)
{
    const ReplaceCase &c = GetParam();
    ASSERT_EQ(Call(c.set, {"5", "fn", "10000"}), 0);
    EXPECT_EQ(Call(c.set, c.args), c.code);
    EXPECT_EQ(Call(c.clear, {"5"}), c.cleared);
    EXPECT_EQ(tmr_CountPlatformTimers(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReplacedFirst,
    ::testing::Values(
        ReplaceCase{"IntervalZeroPeriod", "setinterval", "clearinterval", {"5", "fn", "0"}, ERR_WRONGUSAGE,
                    ERR_FINDINTERVAL},
        ReplaceCase{"TimeoutNegativePeriod", "settimeout", "cleartimeout", {"5", "fn", "-1"}, ERR_WRONGUSAGE,
                    ERR_FINDTIMEOUT},
        ReplaceCase{"IntervalNoFunction", "setinterval", "clearinterval", {"5", "\"text\"", "100"},
                    ERR_FUNCEXPECTED, ERR_FINDINTERVAL},
        ReplaceCase{"TimeoutNoFunction", "settimeout", "cleartimeout", {"5", "7", "100"}, ERR_FUNCEXPECTED,
                    ERR_FINDTIMEOUT},
        ReplaceCase{"IntervalReplaced", "setinterval", "clearinterval", {"5", "fn", "100"}, 0, 0}),
    [](const ::testing::TestParamInfo<ReplaceCase> &info) { return std::string(info.param.name); });

TEST_F(IntervalOrder, ThePeriodIsCheckedBeforeTheFunction)
{
    for (const char *command : {"setinterval", "settimeout"}) {
        EXPECT_EQ(Call(command, {"nil", "\"text\"", "0"}), ERR_WRONGUSAGE) << command;
        EXPECT_EQ(Call(command, {"4", "12", "-3"}), ERR_WRONGUSAGE) << command;
        EXPECT_EQ(Call(command, {"nil", "\"text\"", "1"}), ERR_FUNCEXPECTED) << command;
    }
    EXPECT_EQ(evt_FirstInterval(), nullptr);
    EXPECT_EQ(evt_FirstTimeout(), nullptr);
}

TEST_F(IntervalOrder, AnotherKindOfTheSameNumberStays)
{
    ASSERT_EQ(Call("settimeout", {"6", "fn", "10000"}), 0);
    EXPECT_EQ(Call("setinterval", {"6", "fn", "0"}), ERR_WRONGUSAGE);
    EXPECT_EQ(Duration("42", "6"), "10000");
}

TEST_F(IntervalOrder, ChangeIntervalHandsItsCountToTheTimer)
{
    ASSERT_EQ(Call("setinterval", {"2", "fn", "10000"}), 0);
    // Refused by the system: the old timer and period stay.
    EXPECT_EQ(Call("changeinterval", {"2", "-1"}), ERR_TIMER);
    EXPECT_EQ(Duration("41", "2"), "10000");
    EXPECT_EQ(Call("changeinterval", {"2", "-1500"}), ERR_TIMER);
    EXPECT_EQ(Duration("41", "2"), "10000");
    EXPECT_EQ(tmr_CountPlatformTimers(), 1u);
    // 0 is no error: the timer is left disarmed.
    EXPECT_EQ(Call("changeinterval", {"2", "0"}), 0);
    EXPECT_EQ(Duration("41", "2"), "0");
    EXPECT_EQ(tmr_CountPlatformTimers(), 1u);
}

TEST(PosixTimers, ANegativeCountIsRefusedNotDisarmed)
{
    for (int32_t ms : {-1, -999, -1000, -1500}) {
        timer_t t;
        EXPECT_EQ(tmr_StartPosixTimer(1, ms, nullptr, &t), 0) << ms;
        EXPECT_EQ(tmr_StartPosixTimer(0, ms, nullptr, &t), 0) << ms;
    }
    itimerspec s;
    tmr_MakeTimerSpec(1, -1500, &s);
    EXPECT_EQ(s.it_value.tv_sec, -1);
    EXPECT_EQ(s.it_value.tv_nsec, -500000000);
}

}  // namespace
