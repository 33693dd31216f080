// The collector's entry points.
#pragma once

#include "vm/vm_state.h"

void vm_CollectGarbage(VMState *L);
// Frees unflagged objects (all = 1: every object, when the VM closes).
void vm_GcSweep(VMState *L, int all);
size_t vm_GcSeparateUserdata(VMState *L);
void vm_GcCallFinalisers(VMState *L);
// Halves the string table and the scratch buffer when they are mostly empty.
void vm_GcCheckSizes(VMState *L);

inline void vm_GcStepWhenDue(VMState *L)
{
    if (L->global->bytesInUse >= L->global->threshold)
        vm_CollectGarbage(L);
}
