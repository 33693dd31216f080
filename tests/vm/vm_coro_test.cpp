// Coroutines: resuming and yielding from commands and from hooks, and the codes of resumes and
// yields that cannot be.
#include <string>
#include <vector>

#include "vm/err/err_codes.h"
#include "vm_exec_test.h"

namespace {

// "yield"(values...) yields its arguments; the resume's values become its results.
int vm_test_YieldCmd(VMState *S)
{
    return vm_Yield(S, vm_GetTop(S));
}

class Coroutine : public ExecFixture {
protected:
    VMState *co = nullptr;

    void SetUp() override
    {
        ExecFixture::SetUp();
        SetNative("yield", vm_test_YieldCmd);
    }
    void TearDown() override
    {
        vm_Words().endRequested = 0;
        vm_SetHook(L, nullptr, 0, 0);
        ExecFixture::TearDown();
    }
    // Loads the listing and makes a coroutine of its main function; both stay on the main
    // stack, so the collector keeps them.
    void Start(const std::string &listing)
    {
        L->top = L->base;
        Load(listing);
        co = vm_NewThread(L);
        *co->top++ = L->top[-2];
    }
    bool Suspended() const { return co->ci != co->baseCi; }
    // Resumes with no values until the coroutine ends or fails: the last resume's code, and in
    // *resumes how many resumes it took after the first.
    int ResumeToEnd(int *resumes)
    {
        int status = vm_Resume(co, 0);
        while (status == 0 && Suspended()) {
            ++*resumes;
            status = vm_Resume(co, 0);
        }
        return status;
    }
    std::string Values() const
    {
        std::string s;
        for (VMValue *v = co->base; v < co->top; v++)
            s += (s.empty() ? "" : " ") + vm_test_Show(v);
        return s;
    }
    // Takes every value off the coroutine, then pushes the numbers given.
    void Give(std::initializer_list<double> values)
    {
        co->top = co->base;
        for (double v : values)
            vm_SetNumber(co->top++, v);
    }
};

TEST_F(Coroutine, ACommandYieldsAndTheResumeGivesItsResults)
{
    Start(R"(
  loadconst r0, 0
  loadconst r5, 1
loop:
  getglobal r1, "yield"
  move r2, r5
  call r1, args=1, results=2
  add r0, r0, r1
  add r0, r0, r2
  add r5, r5, 1
  testlt 0, r5, 4
  jump done
  jump loop
done:
  return r0, values=1
)");
    std::vector<std::string> seen;
    int status = vm_Resume(co, 0);
    while (status == 0 && Suspended()) {
        seen.push_back(Values());
        // Each yield gets back 10 times what it gave, and one value more than the call uses.
        double given = co->base->value.number;
        Give({given * 10, 1, 99});
        status = vm_Resume(co, 3);
    }
    EXPECT_EQ(status, 0);
    EXPECT_EQ(seen, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(Values(), "63");
    // Finished: a further resume finds it dead and pushes nothing.
    co->top = co->base;
    EXPECT_EQ(vm_Resume(co, 0), ERR_DEADRESUME);
    EXPECT_EQ(co->top, co->base);
}

TEST_F(Coroutine, ACountHookYieldsAndTheCoroutineGoesOnWhereItStopped)
{
    Start(R"(
  loadconst r0, 0
  loadconst r1, 0
  loadconst r2, 100
  loadconst r3, 1
  sub r1, r1, r3
  jump next
body:
  add r0, r0, r1
next:
  forstep r1, body
  return r0, values=1
)");
    vm_SetHook(
        co, [](VMState *S, DebugRecord *r, int *errorOut) {
            EXPECT_EQ(r->event, HOOK_COUNT);
            EXPECT_EQ(vm_Yield(S, 0), CMDRESULT_YIELD);
            *errorOut = 0;
        },
        HOOKMASK_COUNT, 7);
    int resumes = 0;
    int status = ResumeToEnd(&resumes);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Values(), "5050");
    // About 2 instructions per round for 101 rounds plus the set-up, one yield every 7.
    EXPECT_GE(resumes, 25);
    EXPECT_LE(resumes, 35);
    EXPECT_EQ(co->hooksAllowed, 1);
}

TEST_F(Coroutine, ALineHookYieldsOncePerLine)
{
    // Yielding on a line stops before the line's instruction; the resume runs it, and the same
    // line is reported again, which this hook lets pass.
    Start(R"(
  .line 1
  loadconst r0, 1
  .line 2
  add r0, r0, 1
  .line 3
  add r0, r0, 1
  return r0, values=1
)");
    static std::vector<int> lines;
    lines.clear();
    vm_SetHook(
        co, [](VMState *S, DebugRecord *r, int *errorOut) {
            *errorOut = 0;
            if (!lines.empty() && lines.back() == r->currentLine)
                return;
            lines.push_back(r->currentLine);
            vm_Yield(S, 0);
        },
        HOOKMASK_LINE, 0);
    int resumes = 0;
    int status = ResumeToEnd(&resumes);
    EXPECT_EQ(status, 0);
    EXPECT_EQ(Values(), "3");
    EXPECT_EQ(lines, (std::vector<int>{2, 3}));
    EXPECT_EQ(resumes, 2);
}

TEST_F(Coroutine, AYieldAcrossANativeCallRaises1632)
{
    // An __index native that yields: the metamethod runs inside a native-level call.
    Start(R"(
  newtable r0, 0, 0
  newtable r1, 0, 0
  getglobal r2, "yield"
  setindex r1, "__index", r2
  getglobal r2, "setmeta"
  move r3, r0
  move r4, r1
  call r2, args=2, results=0
  getindex r5, r0, "key"
  rec "not reached"
  return
)");
    EXPECT_EQ(vm_Resume(co, 0), ERR_BADYIELD);
    EXPECT_EQ(Output(), "");
    // Dead afterwards, and the failed resume left nothing on the coroutine.
    EXPECT_EQ(co->ci, co->baseCi);
    EXPECT_EQ(co->top, co->base);
    EXPECT_EQ(co->nestedNativeCalls, 0);
    EXPECT_EQ(vm_Resume(co, 0), ERR_DEADRESUME);
}

TEST_F(Coroutine, ANativeBodyCannotYield)
{
    L->top = L->base;
    co = vm_NewThread(L);
    vm_SetObject(co->top++, VT_FUNCTION, vm_AsClosure(Global("yield")));
    vm_PushNumber(co, 1);
    EXPECT_EQ(vm_Resume(co, 1), ERR_CYIELD);
    EXPECT_EQ(co->top, co->base);
    // A native body that returns gives its results (a failed coroutine stays dead, so a new
    // one runs it).
    co = vm_NewThread(L);
    SetNative("two", [](VMState *S) {
        vm_PushNumber(S, 1);
        vm_PushNumber(S, 2);
        return 2;
    });
    vm_SetObject(co->top++, VT_FUNCTION, vm_AsClosure(Global("two")));
    EXPECT_EQ(vm_Resume(co, 0), 0);
    EXPECT_EQ(Values(), "1 2");
}

TEST_F(Coroutine, OnlyASuspendedCoroutineResumes)
{
    // A fresh thread without a function is dead.
    L->top = L->base;
    co = vm_NewThread(L);
    EXPECT_EQ(vm_Resume(co, 0), ERR_DEADRESUME);
    EXPECT_EQ(co->top, co->base);
    // Arguments without a function below them are no coroutine either.
    vm_PushNumber(co, 1);
    EXPECT_EQ(vm_Resume(co, 1), ERR_DEADRESUME);
    EXPECT_EQ(vm_GetTop(co), 1);
    EXPECT_EQ(vm_Resume(co, 2), ERR_DEADRESUME);
    co->top = co->base;
    // A running coroutine that resumes itself is not suspended.
    static VMState *self;
    static int inner;
    SetNative("resumeself", [](VMState *S) {
        EXPECT_EQ(S, self);
        int top = vm_GetTop(S);
        inner = vm_Resume(self, 0);
        EXPECT_EQ(vm_GetTop(S), top);
        return 0;
    });
    Start("  getglobal r0, \"resumeself\"\n  call r0, args=0, results=0\n  rec \"went on\"\n  return\n");
    self = co;
    inner = 0;
    EXPECT_EQ(vm_Resume(co, 0), 0);
    EXPECT_EQ(inner, ERR_NONSUSPENDEDRESUME);
    EXPECT_EQ(Output(), "'went on'");
}

TEST_F(Coroutine, AnErrorKillsTheCoroutineAndPushesNothing)
{
    SetNative("fail", [](VMState *) { return int(ERR_READFILE); });
    // An upvalue of the failed frame is closed on the way out.
    Start(R"(
function main
  loadconst r0, "kept"
  closure r1, get, r0
  setglobal r1, "get"
  getglobal r2, "yield"
  call r2, args=0, results=0
  getglobal r2, "fail"
  call r2, args=0, results=0
  return
  function get upvalues=1
    getupvalue r0, u0
    return r0, values=1
  end
end
)");
    EXPECT_EQ(vm_Resume(co, 0), 0);
    ASSERT_TRUE(Suspended());
    int mainTop = vm_GetTop(L);
    EXPECT_EQ(vm_Resume(co, 0), ERR_READFILE);
    EXPECT_EQ(co->top, co->base);
    EXPECT_EQ(co->openUpvalues, nullptr);
    EXPECT_EQ(vm_GetTop(L), mainTop);
    EXPECT_EQ(vm_Resume(co, 0), ERR_DEADRESUME);
    // The failing command ended the run as a whole; the closure still reads its value.
    EXPECT_EQ(vm_Words().endRequested, 1);
    vm_Words().endRequested = 0;
    SetNative("check", [](VMState *S) {
        EXPECT_EQ(vm_test_Show(S->base), "'kept'");
        return 0;
    });
    Load("  getglobal r0, \"check\"\n  getglobal r1, \"get\"\n  call r1, args=0, results=1\n"
         "  call r0, args=1, results=0\n  return\n");
    EXPECT_EQ(CallTop(), 0);
}

TEST_F(Coroutine, AResumeAfterAThrowingHookSwitchesTheHooksBackOn)
{
    Start("  loadconst r0, 1\n  loadconst r1, 2\n  return\n");
    vm_SetHook(
        co, [](VMState *, DebugRecord *, int *errorOut) { *errorOut = ERR_USERABORT; }, HOOKMASK_COUNT, 1);
    EXPECT_EQ(vm_Resume(co, 0), ERR_USERABORT);
    EXPECT_EQ(co->hooksAllowed, 1);
}

TEST_F(Coroutine, ACodeReturningCallThatYieldedResumesWithTheCodeZero)
{
    Start(R"(
  getglobal r0, "yield"
  callcode r0, args=0, results=3
  return r0, values=3
)");
    EXPECT_EQ(vm_Resume(co, 0), 0);
    ASSERT_TRUE(Suspended());
    Give({7, 8});
    EXPECT_EQ(vm_Resume(co, 2), 0);
    EXPECT_EQ(Values(), "0 7 8");
}

} // namespace
