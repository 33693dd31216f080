// What a resume at a coroutine's first record does: a fresh coroutine calls the value below
// the arguments as any call does; a finished one never runs again, whatever it returned.
#include <string>

#include "vm/err/err_codes.h"
#include "vm_exec_test.h"

namespace {

int g_boomCalls;

class CoroutineStart : public ExecFixture {
protected:
    void SetUp() override
    {
        ExecFixture::SetUp();
        g_boomCalls = 0;
        SetNative("boom", [](VMState *) {
            g_boomCalls++;
            return 0;
        });
        SetNative("args", [](VMState *S) {
            vm_PushNumber(S, vm_GetTop(S));
            return 1;
        });
    }
    // Runs the listing's main function and leaves its first result on the main stack.
    VMValue Make(const std::string &listing)
    {
        L->top = L->base;
        Load(listing);
        EXPECT_EQ(vm_test_Protect(L, [](VMState *S) { vm_DoCall(S, S->top - 1, 1); }), 0);
        return L->top[-1];
    }
};

TEST_F(CoroutineStart, AFinishedCoroutineDoesNotCallAFunctionItReturned)
{
    const char *const returns[] = {
        // a native function, a native function with another value, a script function
        "  getglobal r0, \"boom\"\n  return r0, values=1\n",
        "  getglobal r0, \"boom\"\n  loadconst r1, 1\n  return r0, values=2\n",
        "function main\n  closure r0, f\n  return r0, values=1\n  function f\n"
        "    getglobal r0, \"boom\"\n    call r0, args=0, results=0\n    return\n  end\nend\n",
    };
    for (const char *body : returns) {
        L->top = L->base;
        Load(body);
        VMState *co = vm_NewThread(L);
        *co->top++ = L->top[-2];
        ASSERT_EQ(vm_Resume(co, 0), 0) << body;
        ASSERT_EQ(co->ci, co->baseCi);
        int held = vm_GetTop(co);
        ASSERT_GE(held, 1);
        ASSERT_EQ(co->base->tag, VT_FUNCTION);
        for (int nargs : {0, held - 1}) {
            EXPECT_EQ(vm_Resume(co, nargs), ERR_DEADRESUME) << body << nargs;
            EXPECT_EQ(vm_GetTop(co), held) << body;
        }
        EXPECT_EQ(g_boomCalls, 0) << body;
    }
    L->top = L->base;
}

TEST_F(CoroutineStart, AFinishedNativeBodyStaysDead)
{
    // The body returns the function it was given.
    SetNative("same", [](VMState *S) { return vm_GetTop(S); });
    L->top = L->base;
    VMState *co = vm_NewThread(L);
    vm_SetObject(co->top++, VT_FUNCTION, vm_AsClosure(Global("same")));
    vm_SetObject(co->top++, VT_FUNCTION, vm_AsClosure(Global("boom")));
    ASSERT_EQ(vm_Resume(co, 1), 0);
    ASSERT_EQ(vm_GetTop(co), 1);
    EXPECT_EQ(vm_Resume(co, 0), ERR_DEADRESUME);
    EXPECT_EQ(g_boomCalls, 0);
    L->top = L->base;
}

TEST_F(CoroutineStart, AFreshCoroutineCallsATableThroughItsCallMetamethod)
{
    VMValue callable = Make(R"(
  newtable r0, 0, 0
  newtable r1, 0, 0
  getglobal r2, "args"
  setindex r1, "__call", r2
  getglobal r2, "setmeta"
  move r3, r0
  move r4, r1
  call r2, args=2, results=0
  return r0, values=1
)");
    VMState *co = vm_NewThread(L);
    *co->top++ = callable;
    vm_PushNumber(co, 7);
    vm_PushNumber(co, 8);
    ASSERT_EQ(vm_Resume(co, 2), 0);
    // The table itself came first, then the two values.
    ASSERT_EQ(vm_GetTop(co), 1);
    EXPECT_EQ(vm_test_Show(co->base), "3");
    L->top = L->base;
}

TEST_F(CoroutineStart, AFreshCoroutineOverAValueThatCannotBeCalledFails)
{
    const char *const values[] = {"  loadconst r0, 5\n  return r0, values=1\n",
                                  "  newtable r0, 0, 0\n  return r0, values=1\n",
                                  "  loadconst r0, \"text\"\n  return r0, values=1\n"};
    for (const char *listing : values) {
        VMValue v = Make(listing);
        VMState *co = vm_NewThread(L);
        *co->top++ = v;
        EXPECT_EQ(vm_Resume(co, 0), ERR_FUNCDECLA) << listing;
        EXPECT_EQ(co->ci, co->baseCi);
        EXPECT_EQ(vm_Resume(co, 0), ERR_DEADRESUME) << listing;
        vm_Words().endRequested = 0;
        L->top = L->base;
    }
}

} // namespace
