// The native-command result protocol: every kind of return value through each way of calling a
// command, label jumps, the script's error handler, the last error code, the call limits and the
// call trace.
#include <stdarg.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "core/plr_runtags.h"
#include "vm/aux.h"
#include "vm/err_lib.h"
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
    const char *way;     // "call", "callcode", "tailcall" or "docall"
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

} // namespace
