// The trapped callback call the engines share: a number (nil converts to 0, as everywhere in the
// VM), a result that is none, an error and an End each come back apart, with the error trap
// raised only during the call and the stack kept.
#include <gtest/gtest.h>

#include "core/events/evt_hosts.h"
#include "core/events/evt_protected.h"
#include "core/player/plr_runtags.h"
#include "vm/aux/aux.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

namespace {

uint32_t g_trapDuringCall = 0;

int returnsNumber(VMState *L)
{
    g_trapDuringCall = plr_GetRunTag(RUNTAG_ERRORTRAP);
    vm_PushNumber(L, 7.5);
    return 1;
}
int returnsNumberText(VMState *L)
{
    vm_PushCString(L, "12");
    return 1;
}
int returnsTable(VMState *L)
{
    vm_NewTable(L);
    return 1;
}
int returnsNil(VMState *L)
{
    vm_PushNil(L);
    return 1;
}
int raises(VMState *)
{
    return ERR_WRONGUSAGE;
}
int ends(VMState *)
{
    vm_SetEndRequested(1);
    return ERR_USERABORT;
}

TEST(EvtProtected, EachOutcomeComesBackApart)
{
    VMState *L = vm_OpenState();
    ASSERT_NE(L, nullptr);
    evt_SetEndRequestedWord(&vm_Words().endRequested);
    struct Case {
        CommandHandler fn;
        int32_t code;
        uint32_t isNumber;
        double number;
        uint32_t ended;
    };
    const Case cases[] = {
        {returnsNumber, 0, 1, 7.5, 0},     {returnsNumberText, 0, 1, 12, 0},
        {returnsTable, 0, 0, 0, 0},        {returnsNil, 0, 1, 0, 0},
        {raises, ERR_WRONGUSAGE, 0, 0, 0}, {ends, 0, 0, 0, 1},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(index++);
        vm_PushCString(L, "below");
        vm_PushCClosure(L, c.fn, 0);
        vm_PushNumber(L, 1);
        EvtCallResult r;
        EXPECT_EQ(evt_CallProtected(L, 1, &r), c.code);
        EXPECT_EQ(r.isNumber, c.isNumber);
        EXPECT_EQ(r.number, c.number);
        EXPECT_EQ(r.ended, c.ended);
        // Only what lay below the function stays.
        EXPECT_EQ(vm_GetTop(L), 1);
        EXPECT_EQ(plr_GetRunTag(RUNTAG_ERRORTRAP), 0u);
        vm_SetTop(L, 0);
        vm_SetEndRequested(0);
    }
    EXPECT_EQ(g_trapDuringCall, 1u);
    evt_SetEndRequestedWord(nullptr);
    vm_CloseState(L);
}

}  // namespace
