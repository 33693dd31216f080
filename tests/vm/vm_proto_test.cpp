// The native-command result protocol: every kind of return value through each way of calling a
// command, label jumps, the script's error handler, the last error code, the call limits and the
// call trace.
#include <stdarg.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "core/player/plr_runtags.h"
#include "vm/aux/aux.h"
#include "vm/err/err_lib.h"
#include "vm_exec_test.h"

namespace {

// ---- the protocol table ----

// "ret"(r) returns r: 2 after pushing 10, 20, 30; 999 after pushing 1..999; the label jumps
// set the distance to the label "target"; -3 yields the value 'y'. Everything else is returned
// as it is. Each call is logged with its argument.
int g_target;         // instruction index of "target" in the running listing
std::vector<std::string> *g_log;

int vm_test_Ret(VMState *S)
{
    int r = int(vm_ToNumber(S, 1));
    g_log->push_back("ret " + std::to_string(r));
    switch (r) {
    case 2:
        for (int v : {10, 20, 30})
            vm_PushNumber(S, v);
        return 2;
    case 999:
        if (!vm_CheckStack(S, 999))
            return ERR_MEM;
        for (int v = 1; v <= 999; v++)
            vm_PushNumber(S, v);
        return 999;
    case CMDRESULT_JUMP:
    case CMDRESULT_JUMPREPEAT:
        vm_Words().labelJumpOffset = g_target - vm_Words().currentInstruction;
        return r;
    case CMDRESULT_YIELD:
        vm_PushCString(S, "y");
        return vm_Yield(S, 1);
    default:
        return r;
    }
}

// The values from first up to the top as text; long runs are summed up by count and ends.
std::string vm_test_Values(const VMValue *first, const VMValue *top)
{
    if (top - first > 6)
        return std::to_string(top - first) + " values " + vm_test_Show(first) + ".." + vm_test_Show(top - 1);
    std::string s;
    for (const VMValue *v = first; v < top; v++)
        s += (s.empty() ? "" : " ") + vm_test_Show(v);
    return s;
}

struct ProtoCase {
    const char *way;     // "call", "callcode", "tailcall", "tailcallcode" or "docall"
    int r;
    int status;          // what ends the run (0: it returned)
    const char *results; // what the call gave
    const char *log;     // the calls of ret and the yields
    bool label;          // the label's code ran
};

std::ostream &operator<<(std::ostream &os, const ProtoCase &c) { return os << c.way << " " << c.r; }

const ProtoCase kProtoCases[] = {
    {"call", 0, 0, "", "ret 0", false},
    {"call", 2, 0, "20 30", "ret 2", false},
    {"call", 999, 0, "999 values 1..999", "ret 999", false},
    {"call", ERR_ABORT, 0, "", "ret 1683", false},
    {"call", ERR_READFILE, ERR_READFILE, "", "ret 1045", false},
    {"call", CMDRESULT_JUMP, 0, "", "ret -1", true},
    {"call", CMDRESULT_JUMPREPEAT, 0, "", "ret -2, ret 0", true},
    {"call", CMDRESULT_YIELD, 0, "'resumed'", "ret -3, yield 'y'", false},
    {"call", -4, -4, "", "ret -4", false},

    {"callcode", 0, 0, "0", "ret 0", false},
    {"callcode", 2, 0, "0 20 30", "ret 2", false},
    {"callcode", 999, 0, "1000 values 0..999", "ret 999", false},
    {"callcode", ERR_ABORT, 0, "", "ret 1683", false},
    {"callcode", ERR_READFILE, 0, "1045", "ret 1045", false},
    {"callcode", CMDRESULT_JUMP, 0, "", "ret -1", true},
    {"callcode", CMDRESULT_JUMPREPEAT, 0, "0", "ret -2, ret 0", true},
    {"callcode", CMDRESULT_YIELD, 0, "0 'resumed'", "ret -3, yield 'y'", false},
    {"callcode", -4, 0, "-4", "ret -4", false},

    {"tailcall", 0, 0, "", "ret 0", false},
    {"tailcall", 2, 0, "20 30", "ret 2", false},
    {"tailcall", 999, 0, "999 values 1..999", "ret 999", false},
    {"tailcall", ERR_ABORT, 0, "", "ret 1683", false},
    {"tailcall", ERR_READFILE, ERR_READFILE, "", "ret 1045", false},
    {"tailcall", CMDRESULT_JUMP, 0, "", "ret -1", true},
    {"tailcall", CMDRESULT_JUMPREPEAT, 0, "", "ret -2, ret 0", true},
    {"tailcall", CMDRESULT_YIELD, 0, "'resumed'", "ret -3, yield 'y'", false},
    {"tailcall", -4, -4, "", "ret -4", false},

    {"tailcallcode", 0, 0, "0", "ret 0", false},
    {"tailcallcode", 2, 0, "0 20 30", "ret 2", false},
    {"tailcallcode", 999, 0, "1000 values 0..999", "ret 999", false},
    {"tailcallcode", ERR_ABORT, 0, "", "ret 1683", false},
    {"tailcallcode", ERR_READFILE, 0, "1045", "ret 1045", false},
    {"tailcallcode", CMDRESULT_JUMP, 0, "", "ret -1", true},
    {"tailcallcode", CMDRESULT_JUMPREPEAT, 0, "0", "ret -2, ret 0", true},
    {"tailcallcode", CMDRESULT_YIELD, 0, "0 'resumed'", "ret -3, yield 'y'", false},
    {"tailcallcode", -4, 0, "-4", "ret -4", false},
    {"tailcallcode", ERR_YIELD, 0, "1635", "ret 1635", false},

    // From native code the code comes back to the caller; jumps and yields have no meaning
    // there (a yield across the native call is refused).
    {"docall", 0, 0, "", "ret 0", false},
    {"docall", 2, 0, "20 30", "ret 2", false},
    {"docall", 999, 0, "999 values 1..999", "ret 999", false},
    {"docall", ERR_ABORT, 0, "", "ret 1683", false},
    {"docall", ERR_READFILE, 0, "code 1045", "ret 1045", false},
    {"docall", CMDRESULT_JUMP, 0, "", "ret -1", false},
    {"docall", CMDRESULT_JUMPREPEAT, 0, "", "ret -2", false},
    {"docall", CMDRESULT_YIELD, ERR_BADYIELD, "", "ret -3", false},
    {"docall", -4, 0, "code -4", "ret -4", false},

    // The yield code is thrown after the results were placed, without being raised.
    {"call", ERR_YIELD, ERR_YIELD, "", "ret 1635", false},
    {"callcode", ERR_YIELD, 0, "1635", "ret 1635", false},
    {"docall", ERR_YIELD, 0, "code 1635", "ret 1635", false},
};

class Protocol : public ExecFixture, public ::testing::WithParamInterface<ProtoCase> {
protected:
    void SetUp() override
    {
        ExecFixture::SetUp();
        SetNative("ret", vm_test_Ret);
        g_log = &output;
        vm_Words().lastErrorCode = 0;
    }
    void TearDown() override
    {
        vm_Words().lastErrorCode = 0;
        err_ResetLocation();
        ExecFixture::TearDown();
    }
};

TEST_P(Protocol, EachReturnValueTakesItsWay)
{
    const ProtoCase &c = GetParam();
    std::string way = c.way;
    std::string results, log;
    int status;
    if (way == "docall") {
        status = vm_test_Protect(L, [&](VMState *S) {
            vm_SetObject(S->top++, VT_FUNCTION, vm_AsClosure(Global("ret")));
            vm_PushNumber(S, c.r);
            VMValue *fn = S->top - 2;
            ptrdiff_t at = fn - S->stack;
            int code = vm_DoCall(S, fn, -1);
            results = vm_test_Values(S->stack + at, S->top);
            if (code != 0)
                results = "code " + std::to_string(code);
        });
        EXPECT_EQ(vm_Words().gosub.count, 0);
        // Only the interpreter hands a code to err_Raise; a native caller decides itself.
        EXPECT_EQ(vm_Words().lastErrorCode, 0);
    } else {
        std::string listing = R"(
function main
  getglobal r0, "ret"
  getglobal r1, "arg"
  OP r0, args=1, results=all
  return r0, values=top
target:
  loadconst r5, 0
  setglobal r5, "arg"
  return gosub
end
)";
        listing.replace(listing.find("OP"), 2, way);
        Load(listing);
        VMValue arg;
        vm_SetNumber(&arg, c.r);
        SetGlobal("arg", arg);
        g_target = chunk.Find("main")->Label("target");
        ASSERT_GT(g_target, 0);
        // The program runs as a coroutine, so that a yield has somewhere to go; the thread
        // stays on the main stack meanwhile.
        VMState *co = vm_NewThread(L);
        *co->top++ = L->top[-2];
        status = vm_Resume(co, 0);
        if (status == 0 && co->ci != co->baseCi) {
            output.push_back("yield " + vm_test_Values(co->base, co->top));
            co->top = co->base;
            vm_PushCString(co, "resumed");
            status = vm_Resume(co, 1);
        }
        if (status == 0) {
            EXPECT_EQ(co->ci, co->baseCi);
            results = vm_test_Values(co->base, co->top);
        } else {
            // A failed resume leaves nothing on the coroutine.
            EXPECT_EQ(co->top, co->base);
        }
        EXPECT_EQ(vm_Words().gosub.count, 0);
        // A raised command code is recorded as the last error code first.
        if (status == ERR_READFILE || status == -4) {
            EXPECT_EQ(vm_Words().lastErrorCode, status);
            EXPECT_EQ(vm_Words().endRequested, 1);
        }
        if (c.r == ERR_YIELD) {
            EXPECT_EQ(vm_Words().lastErrorCode, 0);
            EXPECT_EQ(vm_Words().endRequested, 0);
        }
        vm_Words().endRequested = 0;
        L->top = L->base;
        EXPECT_EQ(Global("arg")->value.number == 0 && c.r != 0, c.label);
    }
    for (size_t i = 0; i < output.size(); i++)
        log += (i ? ", " : "") + output[i];
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(results, c.results);
    EXPECT_EQ(log, c.log);
}

INSTANTIATE_TEST_SUITE_P(Ways, Protocol, ::testing::ValuesIn(kProtoCases));

// ---- the script's error handler and the last error code ----

// "fail"(..., code) returns its last argument; "noop" returns nothing.
int vm_test_Fail(VMState *S)
{
    return int(vm_ToNumber(S, vm_GetTop(S)));
}

int vm_test_Noop(VMState *)
{
    return 0;
}

// The error library is registered and the run tags are the player core's.
class Handler : public ExecFixture {
protected:
    void SetUp() override
    {
        ExecFixture::SetUp();
        ErrorServices services{};
        services.getRunTag = plr_GetRunTag;
        err_SetServices(&services);
        ErrorLibServices lib{};
        lib.setRunTags = plr_SetRunTags;
        err_SetLibServices(&lib);
        vm_PushValue(L, VM_GLOBALSINDEX);
        ASSERT_EQ(err_InitLibrary(L), 0);
        vm_Pop(L, 1);
        SetNative("fail", vm_test_Fail);
        SetNative("noop", vm_test_Noop);
        vm_Words().lastErrorCode = 0;
    }
    void TearDown() override
    {
        vm_SetErrorHandlerCaller(nullptr);
        err_FreeErrorHandler(L);
        err_SetLibServices(nullptr);
        err_SetServices(nullptr);
        plr_ResetRunTags();
        err_ResetLocation();
        vm_Words().lastErrorCode = 0;
        vm_Words().errorHandlerBlocked = 0;
        ExecFixture::TearDown();
    }
};

// Installs a handler that records the code it receives and goes on, then calls fail(CODE)
// for two results.
const char *const kHandlerListing = R"(
function main
  closure r0, handler
  getglobal r1, "raiseonerror"
  move r2, r0
  call r1, args=1, results=0
  getglobal r0, "fail"
  loadconst r1, CODE
  call r0, args=1, results=2
  rec "went on", r0, r1
  return
  function handler params=4
    rec "handler", r0
    return
  end
end
)";

std::string vm_test_WithCode(const char *listing, int code)
{
    std::string s = listing;
    s.replace(s.find("CODE"), 4, std::to_string(code));
    return s;
}

TEST_F(Handler, TakesAFailingCommandsCodeAndTheScriptGoesOn)
{
    EXPECT_EQ(Run(vm_test_WithCode(kHandlerListing, ERR_READFILE)), 0);
    EXPECT_EQ(Output(), "'handler' 1045\n'went on' nil nil");
    EXPECT_EQ(vm_Words().errorHandlerRunning, 0);
    EXPECT_EQ(vm_Words().endRequested, 0);
}

TEST_F(Handler, NeverTakesTheYieldCodeOrTheEnd)
{
    for (int code : {ERR_YIELD, ERR_USERABORT}) {
        EXPECT_EQ(Run(vm_test_WithCode(kHandlerListing, code)), code);
        EXPECT_EQ(Output(), "") << code;
        vm_Words().endRequested = 0;
    }
}

TEST_F(Handler, IsNotCalledWhenItIsNotAllowed)
{
    // ExitOnError off: the code is only recorded.
    plr_SetRunTags(L, RUNTAG_EXITONERROR, 0u, 0u);
    EXPECT_EQ(Run(vm_test_WithCode(kHandlerListing, ERR_READFILE)), 0);
    EXPECT_EQ(Output(), "'went on' nil nil");
    plr_SetRunTags(L, RUNTAG_EXITONERROR, 1u, 0u);
    // A trapped call under way: raised, without ending the run.
    plr_SetRunTags(L, RUNTAG_ERRORTRAP, 1u, 0u);
    EXPECT_EQ(Run(vm_test_WithCode(kHandlerListing, ERR_READFILE)), ERR_READFILE);
    EXPECT_EQ(Output(), "");
    EXPECT_EQ(vm_Words().endRequested, 0);
    plr_SetRunTags(L, RUNTAG_ERRORTRAP, 0u, 0u);
    // Blocked through the plug-in interface.
    vm_Words().errorHandlerBlocked = 1;
    EXPECT_EQ(Run(vm_test_WithCode(kHandlerListing, ERR_READFILE)), ERR_READFILE);
    EXPECT_EQ(Output(), "");
    EXPECT_EQ(vm_Words().endRequested, 1);
    vm_Words().endRequested = 0;
}

TEST_F(Handler, AFailureInsideTheHandlerBecomesTheCommandsError)
{
    // The handler fails itself; it is not called again for that, and its failure ends the run.
    std::string listing = vm_test_WithCode(kHandlerListing, ERR_READFILE);
    listing.replace(listing.find("    return\n  end"), 0,
                    "    getglobal r1, \"fail\"\n    loadconst r2, 1046\n    call r1, args=1, results=0\n");
    EXPECT_EQ(Run(listing), 1046);
    EXPECT_EQ(Output(), "'handler' 1045");
    EXPECT_EQ(vm_Words().errorHandlerRunning, 0);
    vm_Words().endRequested = 0;
}

// A handler caller whose answer the test chooses: 2 pushes two values first, -1 sets the
// distance to the label "target", -3 yields.
int g_handlerAnswer;
int g_handlerCode;

int vm_test_ChosenAnswer(VMState *S, int code)
{
    g_handlerCode = code;
    EXPECT_EQ(vm_Words().errorHandlerRunning, 1);
    if (g_handlerAnswer == 2) {
        vm_PushCString(S, "a");
        vm_PushCString(S, "b");
    } else if (g_handlerAnswer == CMDRESULT_JUMP) {
        vm_Words().labelJumpOffset = g_target - vm_Words().currentInstruction;
    } else if (g_handlerAnswer == CMDRESULT_YIELD) {
        return vm_Yield(S, 0);
    }
    return g_handlerAnswer;
}

TEST_F(Handler, ItsAnswerTakesTheCommandsPlace)
{
    vm_SetErrorHandlerCaller(vm_test_ChosenAnswer);
    struct {
        int answer;
        int status;
        const char *output;
    } cases[] = {
        {0, 0, "'went on' nil nil"},
        {2, 0, "'went on' 'a' 'b'"},
        {CMDRESULT_JUMP, 0, "'label'\n'went on' nil nil"},
        {CMDRESULT_YIELD, 0, "'yielded'\n'went on' 'r' nil"},
        {ERR_ABORT, ERR_ABORT, ""},
        {1046, 1046, ""},
    };
    for (const auto &c : cases) {
        output.clear();
        g_handlerAnswer = c.answer;
        g_handlerCode = 0;
        std::string listing = vm_test_WithCode(kHandlerListing, ERR_READFILE);
        listing.replace(listing.find("  function handler"), 0, "target:\n  rec \"label\"\n  return gosub\n");
        Load(listing);
        g_target = chunk.Find("main")->Label("target");
        VMState *co = vm_NewThread(L);
        *co->top++ = L->top[-2];
        int status = vm_Resume(co, 0);
        if (status == 0 && co->ci != co->baseCi) {
            output.push_back("'yielded'");
            vm_PushCString(co, "r");
            status = vm_Resume(co, 1);
        }
        EXPECT_EQ(status, c.status) << c.answer;
        EXPECT_EQ(Output(), c.output) << c.answer;
        EXPECT_EQ(g_handlerCode, ERR_READFILE);
        EXPECT_EQ(vm_Words().errorHandlerRunning, 0);
        vm_Words().endRequested = 0;
        L->top = L->base;
    }
}

TEST_F(Handler, GetLastErrorKeepsTheCodeEveryOtherCommandClearsIt)
{
    plr_SetRunTags(L, RUNTAG_EXITONERROR, 0u, 0u);
    EXPECT_EQ(Run(R"(
  getglobal r0, "fail"
  loadconst r1, 1045
  call r0, args=1, results=0
  getglobal r0, "getlasterror"
  call r0, args=0, results=1
  getglobal r1, "getlasterror"
  call r1, args=0, results=1
  getglobal r2, "noop"
  call r2, args=0, results=0
  getglobal r2, "getlasterror"
  call r2, args=0, results=1
  rec r0, r1, r2
  return
)"),
              0);
    EXPECT_EQ(Output(), "1045 1045 0");
}

TEST_F(Handler, AMetamethodsCodeIsIgnored)
{
    // A native __index that fails: the read gives nil, nothing is raised and the script goes
    // on.
    Load(R"(
function main
  newtable r0, 0, 0
  newtable r1, 0, 0
  getglobal r2, "fail"
  setindex r1, "__index", r2
  getglobal r2, "setmeta"
  move r3, r0
  move r4, r1
  call r2, args=2, results=0
  getindex r5, r0, 1045
  rec "went on", r5
  return
end
)");
    EXPECT_EQ(CallTop(), 0);
    EXPECT_EQ(Output(), "'went on' nil");
    EXPECT_EQ(vm_Words().endRequested, 0);
}

// ---- the yield code ----

TEST_F(Handler, TheYieldCodeIsThrownAfterTheCallFinished)
{
    std::vector<std::string> events;
    static std::vector<std::string> *seen;
    seen = &events;
    vm_SetHook(
        L, [](VMState *, DebugRecord *r, int *errorOut) {
            seen->push_back(r->event == HOOK_RETURN ? "return" : "call");
            *errorOut = 0;
        },
        HOOKMASK_CALL | HOOKMASK_RETURN, 0);
    EXPECT_EQ(Run(vm_test_WithCode("  getglobal r0, \"fail\"\n  loadconst r1, CODE\n  call r0, args=1, results=2\n"
                                   "  rec r0\n  return\n",
                                   ERR_YIELD)),
              ERR_YIELD);
    vm_SetHook(L, nullptr, 0, 0);
    // main called, fail called and returned; then the throw.
    EXPECT_EQ(events, (std::vector<std::string>{"call", "call", "return"}));
    EXPECT_EQ(Output(), "");
    EXPECT_EQ(vm_Words().lastErrorCode, 0);
    EXPECT_EQ(vm_Words().endRequested, 0);
}

// ---- limits ----

int g_deepest;

int vm_test_Deep(VMState *S)
{
    if (S->nestedNativeCalls > g_deepest)
        g_deepest = S->nestedNativeCalls;
    vm_PushValue(S, VM_GLOBALSINDEX);
    vm_PushCString(S, "deep");
    vm_GetTable(S, -2);
    return vm_Call(S, 0, 0);
}

// "at"(n) makes one native call with the nested count at n.
int vm_test_At(VMState *S)
{
    uint16_t saved = S->nestedNativeCalls;
    S->nestedNativeCalls = uint16_t(vm_ToNumber(S, 1));
    vm_PushValue(S, VM_GLOBALSINDEX);
    vm_PushCString(S, "noop");
    vm_GetTable(S, -2);
    vm_Call(S, 0, 0);
    S->nestedNativeCalls = saved;
    return 0;
}

TEST_F(Handler, NativeRecursionOverflowsAtTwoHundredLevels)
{
    SetNative("deep", vm_test_Deep);
    g_deepest = 0;
    err_ResetLocation();
    EXPECT_EQ(Run("  getglobal r0, \"deep\"\n  call r0, args=0, results=0\n  return\n"), ERR_STACK);
    EXPECT_EQ(g_deepest, VM_MAX_NATIVE_CALLS - 1);
    // Raised where it happened.
    EXPECT_STREQ(err_Words().currentFunction, "deep");
    EXPECT_EQ(L->nestedNativeCalls, 0);
}

TEST_F(Handler, WhileAnOverflowIsHandledCallsGoOnUpTo224)
{
    SetNative("at", vm_test_At);
    const char *listing = "  getglobal r0, \"at\"\n  loadconst r1, N\n  call r0, args=1, results=0\n"
                          "  rec \"done\"\n  return\n";
    struct {
        int n;
        int status;
        const char *function;  // the location: set by a raise, untouched by a throw
    } cases[] = {{150, 0, "----"}, {199, ERR_STACK, "at"}, {200, 0, "----"}, {223, 0, "----"},
                 {224, ERR_STACK, "----"}, {400, ERR_STACK, "----"}};
    for (const auto &c : cases) {
        err_ResetLocation();
        std::string s = listing;
        s.replace(s.find(" N\n"), 3, " " + std::to_string(c.n) + "\n");
        EXPECT_EQ(Run(s), c.status) << c.n;
        EXPECT_EQ(Output(), c.status ? "" : "'done'") << c.n;
        EXPECT_STREQ(err_Words().currentFunction, c.function) << c.n;
    }
}

std::string vm_test_Descent(int depth)
{
    return "function main\n  closure r0, down\n  setglobal r0, \"down\"\n  loadconst r1, " + std::to_string(depth) +
           "\n  call r0, args=1, results=0\n  return\n  function down params=1\n"
           "    testeq 0, r0, 0\n    jump more\n    return\nmore:\n    getglobal r1, \"down\"\n"
           "    sub r2, r0, 1\n    call r1, args=1, results=0\n    return\n  end\nend\n";
}

TEST_F(Handler, CallRecordsEndAt4096AndTheArrayShrinksBackAfterTheError)
{
    // main is record 1 and down(n) takes n + 1 more: 4093 fills the records 0 to 4095.
    Load(vm_test_Descent(VM_MAX_CALLRECORDS - 3));
    EXPECT_EQ(vm_PCall(L, 0, 0, 0), 0);
    Load(vm_test_Descent(VM_MAX_CALLRECORDS - 2));
    EXPECT_EQ(vm_PCall(L, 0, 0, 0), ERR_STACK);
    EXPECT_EQ(L->ci, L->baseCi);
    // The overflow doubled the array to 8192 records; the protected call takes it back.
    EXPECT_EQ(L->callRecordCount, VM_MAX_CALLRECORDS);
    EXPECT_EQ(L->stackLast, L->stack + L->stackSize - 6);
}

// ---- the call trace ----

std::string *g_trace;

void vm_test_Print(const char *format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof text, format, args);
    va_end(args);
    *g_trace += text;
}

class Trace : public ExecFixture {
protected:
    std::string trace;
    void SetUp() override
    {
        ExecFixture::SetUp();
        g_trace = &trace;
        vm_SetPrintFunction(vm_test_Print);
        SetNative("show", vm_test_Noop);
        vm_Words().callTraceOn = 1;
    }
    void TearDown() override
    {
        vm_Words().callTraceOn = 0;
        vm_Words().callTraceSuppressed = 0;
        vm_SetPrintFunction(nullptr);
        ExecFixture::TearDown();
    }
    static std::string Pointer(const void *p)
    {
        char text[32];
        snprintf(text, sizeof text, "%p", p);
        return text;
    }
};

TEST_F(Trace, EveryNativeCallPrintsItsNameAndArguments)
{
    const char *listing = R"(
function main
  getglobal r0, "show"
  call r0, args=0, results=0
  getglobal r0, "show"
  loadnil r1, r1
  loadconst r2, 1.5
  loadconst r3, "two words"
  newtable r4, 0, 0
  closure r5, f
  loadflag r6, 1
  setglobal r4, "t"
  setglobal r5, "f"
  call r0, args=0, results=0
  getglobal r0, "show"
  loadnil r1, r1
  loadconst r2, 1.5
  loadconst r3, "two words"
  getglobal r4, "t"
  getglobal r5, "f"
  getglobal r6, "flag"
  call r0, args=6, results=0
  return
  function f
    return
  end
end
)";
    Load(listing);
    SetGlobal("flag", [] {
        VMValue v;
        vm_SetBoolean(&v, 1);
        return v;
    }());
    ASSERT_EQ(CallTop(), 0);
    std::string table = Pointer(Global("t")->value.object), function = Pointer(Global("f")->value.object);
    EXPECT_EQ(trace, "Now calling show()\nNow calling show()\n"
                     "Now calling show() with arguments #1=(NIL) #2=(NUMBER)1.5 #3=(STRING)\"two words\" #4=(TABLE)" +
                         table + " #5=(FUNCPTR)" + function + " #6=(INTERNAL)1 \n");
}

TEST_F(Trace, AnUnnamedCallWithTwoArgumentsIsAMetamethodLookup)
{
    // A native __index has no name: its key names the lookup. The arguments are printed as
    // the function receives them.
    static std::string received;
    SetNative("index", [](VMState *S) {
        received = vm_test_Show(&S->base[1]);
        vm_PushNil(S);
        return 1;
    });
    Load(R"(
  newtable r0, 0, 0
  newtable r1, 0, 0
  getglobal r2, "index"
  setindex r1, "__index", r2
  loadnil r2, r2
  setglobal r2, "index"
  getglobal r2, "setmeta"
  move r3, r0
  move r4, r1
  call r2, args=2, results=0
  setglobal r0, "t"
  getindex r5, r0, "missing"
  getindex r5, r0, 5
  getindex r5, r0, r0
  return
)");
    ASSERT_EQ(CallTop(), 0);
    std::string t = Pointer(Global("t")->value.object);
    EXPECT_EQ(trace, "Now calling setmeta() with arguments #1=(TABLE)" + t + " #2=(TABLE)" +
                         Pointer(vm_AsTable(Global("t"))->metatable) + " \n"
                         "Now trying to find metamethod missing() with arguments #1=(TABLE)" + t +
                         " #2=(STRING)\"missing\" \n"
                         "Now trying to find metamethod 5() with arguments #1=(TABLE)" + t + " #2=(NUMBER)5 \n"
                         "Now calling <unknown>() with arguments #1=(TABLE)" + t + " #2=(TABLE)" + t + " \n");
    EXPECT_EQ(received, "table");
}

TEST_F(Trace, NothingIsPrintedWhenSuppressedOrEnding)
{
    vm_Words().callTraceSuppressed = 1;
    EXPECT_EQ(Run("  getglobal r0, \"show\"\n  call r0, args=0, results=0\n  return\n"), 0);
    EXPECT_EQ(trace, "");
    vm_Words().callTraceSuppressed = 0;
    vm_Words().callTraceOn = 0;
    EXPECT_EQ(Run("  getglobal r0, \"show\"\n  call r0, args=0, results=0\n  return\n"), 0);
    EXPECT_EQ(trace, "");
}

} // namespace
