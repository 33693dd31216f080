// A coroutine whose function returned is dead, whatever values it returned and left on its
// stack: a further resume finds no function to run and pushes nothing.
#include <string>

#include "vm/err/err_codes.h"
#include "vm_exec_test.h"

namespace {

class DeadCoroutine : public ExecFixture {};

TEST_F(DeadCoroutine, AFinishedCoroutineStaysDeadWithItsResultsLeftOnIt)
{
    struct {
        const char *returns;  // the return instruction of the coroutine's function
        int nargs;            // values given to the second resume
        int values;           // values the coroutine holds after its run
    } cases[] = {
        {"  return\n", 0, 0},
        {"  loadconst r0, 7\n  return r0, values=1\n", 0, 1},
        {"  loadconst r0, 7\n  loadconst r1, \"x\"\n  return r0, values=2\n", 0, 2},
        {"  loadconst r0, 7\n  loadconst r1, \"x\"\n  return r0, values=2\n", 1, 2},
        {"  newtable r0, 0, 0\n  return r0, values=1\n", 0, 1},
    };
    for (const auto &c : cases) {
        L->top = L->base;
        Load(c.returns);
        VMState *co = vm_NewThread(L);
        *co->top++ = L->top[-2];
        ASSERT_EQ(vm_Resume(co, 0), 0) << c.returns;
        ASSERT_EQ(co->ci, co->baseCi);
        ASSERT_EQ(vm_GetTop(co), c.values) << c.returns;
        EXPECT_EQ(vm_Resume(co, c.nargs), ERR_DEADRESUME) << c.returns << c.nargs;
        EXPECT_EQ(vm_GetTop(co), c.values) << c.returns;
        EXPECT_EQ(co->ci, co->baseCi);
    }
    L->top = L->base;
}

} // namespace
