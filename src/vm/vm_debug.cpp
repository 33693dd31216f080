// Questions about running calls.
#include "vm/vm_debug.h"

#include "vm/vm_func.h"

int vm_CurrentPc(CallRecord *ci)
{
    if (ci->state & CI_NATIVE)
        return -1;
    if (ci->state & CI_ACTIVE)
        ci->savedPc = *ci->livePc;
    const VMValue *function = ci->base - 1;
    if (function->tag != VT_FUNCTION || ci->savedPc == nullptr)
        return -1;
    const VMProto *p = vm_AsClosure(function)->proto;
    return int(ci->savedPc - p->code) - 1;
}

int vm_CurrentLine(CallRecord *ci)
{
    int pc = vm_CurrentPc(ci);
    if (pc < 0)
        return -1;
    const VMProto *p = vm_AsClosure(ci->base - 1)->proto;
    if (p->lineInfo == nullptr || pc >= p->lineInfoCount)
        return -1;
    return p->lineInfo[pc];
}
