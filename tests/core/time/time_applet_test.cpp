// A whole applet that uses the time library: written by the applet writer, opened by the applet
// container, its script loaded and run with the library registered as start-up registers it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/applet/apl_fixture.h"
#include "core/objects/obj.h"
#include "core/player/plr_libregistry.h"
#include "core/time/time_lib.h"
#include "core/time/time_timer.h"
#include "support/host_env.h"
#include "support/vm_script.h"
#include "time_lib_fixture.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

using namespace apltest;
using namespace timetest;

namespace {

// Runs a small script through the whole applet path: the listing is assembled, written as an
// applet file, loaded back and executed with the time library open. Each call leaves its results
// from the register that held the function onwards, and the later steps use higher registers. Thus
// r1 to r7 end up holding the seven returned values, in the order in which the test reads them.
const char *const kListing = R"(
  .line 1
  getglobal r0, "starttimer"
  loadconst r1, 1
  loadconst r2, 10000
  call r0, args=2, results=0
  .line 2
  newtable r0, 0, 0
  setindex r0, "mday", 29
  setindex r0, "mon", 2
  setindex r0, "year", 2000
  setindex r0, "hour", 0
  setindex r0, "min", 0
  setindex r0, "sec", 0
  getglobal r1, "makedate"
  move r2, r0
  call r1, args=1, results=1
  .line 3
  getglobal r2, "parsedate"
  move r3, r1
  call r2, args=1, results=1
  getindex r2, r2, "wday"
  .line 4
  getglobal r3, "comparedates"
  move r4, r1
  loadconst r5, "28-Feb-2000 23:59:59"
  call r3, args=2, results=1
  .line 5
  getglobal r4, "gettimezone"
  call r4, args=0, results=2
  .line 6
  getglobal r6, "wait"
  loadconst r7, 3
  call r6, args=1, results=0
  getglobal r6, "timerelapsed"
  loadconst r7, 1
  call r6, args=1, results=1
  .line 7
  getglobal r7, "validatedate"
  loadconst r8, "29-Feb-1900 00:00:00"
  call r7, args=1, results=1
  return r1, values=7
)";

class TimeApplet : public AppletTest {
protected:
    // Optional so that the time zone can be set in SetUp and put back in TearDown at a chosen
    // moment, not when the object is destroyed.
    std::optional<mvtest::EnvScope> zone;

    void SetUp() override
    {
        AppletTest::SetUp();
        zone.emplace(std::initializer_list<std::pair<const char *, std::optional<std::string>>>{
            {"TZ", std::string("Asia/Kolkata")}});
        ASSERT_EQ(OpenTimeLibrary(L), 0);
    }
    void TearDown() override
    {
        // Undoes SetUp in reverse: the library closes while the script state still exists and the
        // zone is still set.
        CloseTimeLibrary(L);
        zone.reset();
        AppletTest::TearDown();
    }
};

TEST_F(TimeApplet, AScriptUsesTimersDatesZonesAndWaits)
{
    packtest::WriteAll(Path("time.mva"), mvasm::WriteApplet(mvasm::AssembleOrThrow(kListing).bytes));
    util_StrCopy(ctx->appletPath, sizeof ctx->appletPath, Path("time.mva").c_str());
    ASSERT_EQ(apl_LoadApplet(L, ctx, settings), 0);
    ASSERT_NE(settings->script, nullptr);
    // Clears the stack so that the script's results sit at positions 1 to 7.
    vm_SetTop(L, 0);
    ASSERT_EQ(mvtest::LoadBytes(L, settings->script, settings->scriptSize, "=time.mva"), 0);
    // A result count of -1 keeps all the values the script returns, and the check of the stack top
    // then confirms that there are seven.
    ASSERT_EQ(vm_PCall(L, 0, -1, 0), 0);
    ASSERT_EQ(vm_GetTop(L), 7);
    EXPECT_EQ(std::string(vm_ToString(L, 1), vm_StringLength(L, 1)), "29-Feb-2000 00:00:00");
    EXPECT_EQ(vm_ToNumber(L, 2), 2);     // a Tuesday
    EXPECT_EQ(vm_ToNumber(L, 3), 1);     // later than the day before
    EXPECT_EQ(vm_ToNumber(L, 4), -330);  // UTC minus Kolkata
    EXPECT_EQ(vm_ToNumber(L, 5), 0);
    EXPECT_EQ(vm_ToNumber(L, 6), 0);  // the recorded wait took no time
    // 1900 divides by 100 but not by 400, so it has no 29 February.
    EXPECT_EQ(vm_ToNumber(L, 7), 0);
    // wait(3) must arrive as a single sleep of 60, which makes 20 for each unit waited.
    EXPECT_EQ(sleeps, std::vector<int32_t>{60});
    // The timer started on the script's first line outlives the script, with the id and the
    // interval it was given.
    ASSERT_NE(tmr_FirstTimer(), nullptr);
    EXPECT_EQ(tmr_FirstTimer()->node.id, 1);
    EXPECT_EQ(tmr_FirstTimer()->elapse, 10000);
}

}  // namespace
