// The collector's entry points.
#pragma once

#include "vm/vm_state.h"

// One complete cycle: mark, clear weak entries, separate and sweep, shrink, new threshold,
// then the due finalisers.
void vm_CollectGarbage(VMState *L);
// Frees unflagged objects (all = 1: every object, when the VM closes).
void vm_GcSweep(VMState *L, int all);
size_t vm_GcSeparateUserdata(VMState *L);
void vm_GcCallFinalisers(VMState *L);
// Halves the string table and the scratch buffer when they are mostly empty.
void vm_GcCheckSizes(VMState *L);

// Torture mode: every collection step collects, and the threshold stays 0 after each cycle,
// so that a missed root shows up at once (under AddressSanitizer) instead of by chance.
// MV_GC_TORTURE=1 in the environment switches it on for the whole process (read once, at
// start-up); 2 also moves every traversed thread's stack and call records to fresh blocks at
// each cycle, which catches pointers into a stack held across a collection step.
extern int vm_gcTorture;
inline int vm_GcTorture() { return vm_gcTorture; }
void vm_GcSetTorture(int level);

inline void vm_GcStepWhenDue(VMState *L)
{
    if (L->global->bytesInUse >= L->global->threshold || vm_gcTorture) [[unlikely]]
        vm_CollectGarbage(L);
}
