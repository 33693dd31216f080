// Starting calls through the pointer form of vm_PreCall: what each command result makes of
// the returned slot, and what vm_PostCall then leaves in the caller's frame.
#include <string>
#include <vector>

#include "vm_exec_test.h"

namespace {

// The command pushes 10, 20, 30 and returns what the case asks for.
int g_answer;

// The pushed values are the same for each answer, so an answer of 2 must pick the upper two, 20
// and 30, and leave the 10 behind.
int vm_test_Answer(VMState *S)
{
    for (double v : {10.0, 20.0, 30.0})
        vm_PushNumber(S, v);
    return g_answer;
}

class PreCallForm : public ExecFixture {};

TEST_F(PreCallForm, EachCommandResultGivesItsSlot)
{
    // TOP and ABOVE_TOP are positions relative to the stack top after the call, while JUMP and
    // JUMPREPEAT are fixed marker values that vm_PreCall returns in place of a slot.
    enum Where { FIRST_RESULT, TOP, JUMP, JUMPREPEAT, ABOVE_TOP };
    struct {
        int answer;
        // With 1 the command's code becomes the first result: answer 2 gives "0 20 30", and
        // ERR_READFILE arrives as the value 1045 with errorOut left at 0. With 0 the same error
        // goes to errorOut and no value is left.
        int codeVariant;
        Where where;
        int errorOut;
        const char *results;  // what vm_PostCall leaves for all results
    } cases[] = {
        {2, 0, FIRST_RESULT, 0, "20 30"},
        {0, 0, FIRST_RESULT, 0, ""},
        {0, 1, FIRST_RESULT, 0, "0"},
        {2, 1, FIRST_RESULT, 0, "0 20 30"},
        {ERR_ABORT, 0, TOP, 0, ""},
        {ERR_ABORT, 1, TOP, 0, ""},
        {ERR_READFILE, 0, TOP, ERR_READFILE, ""},
        {ERR_READFILE, 1, FIRST_RESULT, 0, "1045"},
        {-4, 1, FIRST_RESULT, 0, "-4"},
        {CMDRESULT_JUMP, 0, JUMP, 0, ""},
        {CMDRESULT_JUMPREPEAT, 1, JUMPREPEAT, 0, ""},
        {CMDRESULT_YIELD, 0, ABOVE_TOP, 0, ""},
    };
    for (const auto &c : cases) {
        g_answer = c.answer;
        L->top = L->base;
        std::string results;
        // Stays -1 if something throws before vm_PreCall is reached, which no case expects.
        int errorOut = -1;
        int thrown = vm_test_Protect(L, [&](VMState *S) {
            VMClosure *cl = vm_NewNativeClosure(S, 0);
            cl->function = vm_test_Answer;
            vm_SetObject(S->top++, VT_FUNCTION, cl);
            vm_SetNumber(S->top++, 1);
            // Kept across both calls as the place where results must land, so it relies on the
            // stack array not moving meanwhile.
            VMValue *function = S->top - 2;
            errorOut = 0;
            VMValue *first = vm_PreCall(S, function, &errorOut, c.codeVariant);
            switch (c.where) {
            case FIRST_RESULT:
                // The exact slot depends on the number of results, so only the range is checked
                // here; the text in results proves the position. A slot equal to the top means no
                // results.
                EXPECT_TRUE(first >= S->base && first <= S->top) << c.answer;
                break;
            case TOP:
                EXPECT_EQ(first, S->top) << c.answer;
                break;
            case JUMP:
                EXPECT_EQ(first, VM_PRECALL_JUMP) << c.answer;
                break;
            case JUMPREPEAT:
                EXPECT_EQ(first, VM_PRECALL_JUMPREPEAT) << c.answer;
                break;
            case ABOVE_TOP:
                EXPECT_EQ(first, S->top + 1) << c.answer;
                break;
            }
            // The native call's record is still current at this point; vm_PostCall is what removes
            // it.
            EXPECT_EQ(S->ci->state & CI_NATIVE, uint32_t(CI_NATIVE)) << c.answer;
            // With -1 all results are kept: they overwrite the function's slot onwards and the top
            // ends right after the last one.
            vm_PostCall(S, -1, first);
            EXPECT_EQ(S->ci, S->baseCi) << c.answer;
            for (VMValue *v = function; v < S->top; v++)
                results += (results.empty() ? "" : " ") + vm_test_Show(v);
        });
        EXPECT_EQ(thrown, 0) << c.answer;
        EXPECT_EQ(errorOut, c.errorOut) << c.answer;
        EXPECT_EQ(results, c.results) << c.answer;
    }
    L->top = L->base;
}

TEST_F(PreCallForm, AScriptFunctionGetsAFrameAndNoSlot)
{
    Load("function main params=2\n  add r2, r0, r1\n  return r2, values=1\nend\n");
    // Taken before the arguments are pushed, so that 2 and 3 sit at function + 1 and function + 2
    // and become r0 and r1 of the new frame.
    VMValue *function = L->top - 1;
    vm_SetNumber(L->top++, 2);
    vm_SetNumber(L->top++, 3);
    int errorOut = 0;
    std::string results;
    int thrown = vm_test_Protect(L, [&](VMState *S) {
        // A null return means that only the frame was set up; vm_Execute has to run the body and
        // supplies the slot that vm_PostCall needs.
        EXPECT_EQ(vm_PreCall(S, function, &errorOut, 0), nullptr);
        EXPECT_EQ(S->ci->state, uint32_t(CI_SAVEDPC));
        EXPECT_EQ(S->base, function + 1);
        VMValue *first = vm_Execute(S);
        ASSERT_NE(first, nullptr);
        // Two results are wanted but main returns one, so the second is filled up with nil.
        vm_PostCall(S, 2, first);
        for (VMValue *v = function; v < S->top; v++)
            results += (results.empty() ? "" : " ") + vm_test_Show(v);
    });
    EXPECT_EQ(thrown, 0);
    EXPECT_EQ(errorOut, 0);
    EXPECT_EQ(results, "5 nil");
    L->top = L->base;
}

// With the return hook on, a label jump still copies nothing and the hook runs once.
int g_returns;

void vm_test_CountReturns(VMState *, DebugRecord *record, int *errorOut)
{
    if (record->event == HOOK_RETURN)
        g_returns++;
    *errorOut = 0;
}

TEST_F(PreCallForm, AJumpUnderTheReturnHookCopiesNothing)
{
    vm_SetHook(L, vm_test_CountReturns, HOOKMASK_RETURN, 0);
    g_returns = 0;
    g_answer = CMDRESULT_JUMP;
    L->top = L->base;
    int thrown = vm_test_Protect(L, [&](VMState *S) {
        VMClosure *cl = vm_NewNativeClosure(S, 0);
        cl->function = vm_test_Answer;
        vm_SetObject(S->top++, VT_FUNCTION, cl);
        VMValue *function = S->top - 1;
        int errorOut = 0;
        VMValue *first = vm_PreCall(S, function, &errorOut, 0);
        EXPECT_EQ(first, VM_PRECALL_JUMP);
        // One result is wanted and a jump supplies none, so the function's slot must become nil; a
        // number there would be one of the command's pushed values.
        vm_PostCall(S, 1, first);
        EXPECT_EQ(S->top, function + 1);
        EXPECT_EQ(function->tag, VT_NIL);
    });
    vm_SetHook(L, nullptr, 0, 0);
    EXPECT_EQ(thrown, 0);
    // Counted over vm_PreCall and vm_PostCall together, so a hook run by both would give 2.
    EXPECT_EQ(g_returns, 1);
    L->top = L->base;
}

} // namespace
