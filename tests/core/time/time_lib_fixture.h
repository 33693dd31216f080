// The time library opened in a test's VM as the library walk opens it, with the sleeps of Wait
// and friends recorded instead of slept.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/objects/obj.h"
#include "core/player/plr_libregistry.h"
#include "core/time/time_lib.h"
#include "core/time/time_timer.h"
#include "vm/vm.h"
#include "vm/vm_const.h"

namespace timetest {

// The milliseconds each sleep of the library asked for, in order.
inline std::vector<int32_t> sleeps;

inline int32_t RecordSleep(VMState *, int32_t ms)
{
    sleeps.push_back(ms);
    return 0;
}

// Constants under the library's name, then the initialiser with the globals table pushed; sleeps
// are recorded from now on. The initialiser's code, the stack emptied.
inline int32_t OpenTimeLibrary(VMState *L)
{
    vm_RegisterConstants(L, "time", tmr_GetConstants(), 0);
    vm_PushValue(L, VM_GLOBALSINDEX);
    int32_t code = tmr_Init(L);
    vm_SetTop(L, 0);
    sleeps.clear();
    tmr_SetSleepFunction(RecordSleep);
    return code;
}

// Frees the timers and the registries that the libraries filled; sleeps are real again.
inline void CloseTimeLibrary(VMState *L)
{
    tmr_FreeAll(L);
    tmr_SetSleepFunction(nullptr);
    plr_FreeLibraryRegistry();
    obj_FreeTypeRegistry();
}

}  // namespace timetest
