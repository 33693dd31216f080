// Questions about running calls, for error messages, the call trace, hooks and native code.
#include "vm/vm_debug.h"

#include <string.h>

#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/vm_do.h"
#include "vm/vm_func.h"
#include "vm/vm_ops.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"
#include "vm/vm_stream.h"

namespace {

inline void vm_PushChecked(VMState *L, const VMValue *v)
{
    vm_ApiCheck(L, L->top < L->ci->top);
    *L->top++ = *v;
}

inline bool vm_IsScriptRecord(const CallRecord *ci)
{
    const VMValue *f = ci->base - 1;
    return !(ci->state & CI_NATIVE) && f->tag == VT_FUNCTION && !vm_AsClosure(f)->isNative;
}

inline const VMProto *vm_RecordProto(const CallRecord *ci)
{
    return vm_AsClosure(ci->base - 1)->proto;
}

// The record a debug record describes, NULL for a lost tail call or a record that is no
// longer active.
CallRecord *vm_DescribedRecord(VMState *L, const DebugRecord *record)
{
    int i = record->recordIndex;
    if (i <= 0 || i > L->ci - L->baseCi)
        return nullptr;
    return L->baseCi + i;
}

// The first string key in the node part of the globals, searched from the last node to
// the first, whose value is raw-equal to the function.
const char *vm_GlobalName(VMState *L, const VMValue *function)
{
    if (L->globals.tag != VT_TABLE)
        return nullptr;
    const VMTable *g = vm_AsTable(&L->globals);
    for (int32_t i = vm_TableNodeCount(g) - 1; i >= 0; i--) {
        const VMTableNode *n = &g->node[i];
        if (n->key.tag == VT_STRING && vm_RawEqualValues(&n->value, function))
            return vm_StringData(vm_AsString(&n->key));
    }
    return nullptr;
}

// The name of the function a record runs, as its caller saw it; NULL when the caller is
// not a script frame stopped at a call.
const char *vm_CallerName(VMState *L, CallRecord *ci, const char **name)
{
    if ((vm_IsScriptRecord(ci) && ci->tailCalls > 0) || ci == L->baseCi)
        return nullptr;
    CallRecord *caller = ci - 1;
    if (!vm_IsScriptRecord(caller))
        return nullptr;
    int pc = vm_CurrentPc(caller);
    const VMProto *p = vm_RecordProto(caller);
    if (pc < 0 || pc >= p->codeCount)
        return nullptr;
    VMInstruction i = p->code[pc];
    switch (vm_OpOf(i)) {
    case OP_CALL:
    case OP_TAILCALL:
    case OP_CALLCODE:
    case OP_TAILCALLCODE:
        return vm_GetObjectName(caller, int(vm_ArgA(i)), name);
    default:
        return nullptr;
    }
}

void vm_DescribeFunction(DebugRecord *record, const VMValue *f)
{
    const VMClosure *c = vm_AsClosure(f);
    if (c->isNative) {
        record->source = "=[C]";
        record->lineDefined = -1;
        record->what = "C";
    } else {
        const VMProto *p = c->proto;
        // A main function whose chunk carried no source has no name to show.
        record->source = p->source ? vm_StringData(p->source) : "=?";
        record->lineDefined = p->lineDefined;
        record->what = p->lineDefined != 0 ? "Marivelle" : "main";
    }
    vm_ChunkId(record->shortSource, record->source, VM_SHORTSOURCE_SIZE);
}

bool vm_ValidOptions(const char *options)
{
    for (; *options; options++)
        if (strchr("Slnuf", *options) == nullptr)
            return false;
    return true;
}

} // namespace

int vm_CurrentPc(CallRecord *ci)
{
    if (!vm_IsScriptRecord(ci))
        return -1;
    if ((ci->state & CI_ACTIVE) && ci->livePc)
        ci->savedPc = *ci->livePc;
    if (ci->savedPc == nullptr)
        return -1;
    return int(ci->savedPc - vm_RecordProto(ci)->code) - 1;
}

int vm_CurrentLine(CallRecord *ci)
{
    int pc = vm_CurrentPc(ci);
    if (pc < 0)
        return -1;
    const VMProto *p = vm_RecordProto(ci);
    if (p->lineInfo == nullptr || pc >= p->lineInfoCount)
        return -1;
    return p->lineInfo[pc];
}

void vm_InitHooks(VMState *L)
{
    for (CallRecord *ci = L->ci; ci >= L->baseCi; ci--)
        vm_CurrentPc(ci);
    L->hooksInitialised = 1;
}

namespace {

// The name of a key operand: a string constant, else "?".
const char *vm_KeyName(const VMProto *p, uint32_t rk)
{
    if (rk < VM_RK_CONSTANT)
        return "?";
    uint32_t k = rk - VM_RK_CONSTANT;
    if (k < uint32_t(p->constantCount) && p->constants[k].tag == VT_STRING)
        return vm_StringData(vm_AsString(&p->constants[k]));
    return "?";
}

} // namespace

const char *vm_GetObjectName(CallRecord *ci, int reg, const char **name)
{
    if (!vm_IsScriptRecord(ci))
        return nullptr;
    const VMProto *p = vm_RecordProto(ci);
    int pc = vm_CurrentPc(ci);
    for (;;) {
        *name = vm_LocalName(p, reg + 1, pc);
        if (*name)
            return "local";
        int at = vm_FindLastWriter(p, pc, reg);
        if (at < 0 || at >= p->codeCount)
            return nullptr;
        VMInstruction i = p->code[at];
        switch (vm_OpOf(i)) {
        case OP_GETGLOBAL: {
            uint32_t bx = vm_ArgBx(i);
            if (bx >= uint32_t(p->constantCount) || p->constants[bx].tag != VT_STRING)
                return nullptr;
            *name = vm_StringData(vm_AsString(&p->constants[bx]));
            return "global";
        }
        case OP_MOVE:
            // Only a move from a lower register is followed: the walk then always ends.
            if (vm_ArgB(i) >= vm_ArgA(i))
                return nullptr;
            reg = int(vm_ArgB(i));
            continue;
        case OP_GETINDEX:
            *name = vm_KeyName(p, vm_ArgC(i));
            return "field";
        case OP_METHOD:
            *name = vm_KeyName(p, vm_ArgC(i));
            return "method";
        default:
            return nullptr;
        }
    }
}

int vm_GetStack(VMState *L, int level, DebugRecord *record)
{
    // Levels count down from the running call: a negative one names no call at all.
    if (level < 0)
        return 0;
    CallRecord *ci = L->ci;
    // Each step down passes one record; a script frame also passes the calls that its
    // tail calls replaced.
    for (; level > 0 && ci > L->baseCi; ci--) {
        level--;
        if (vm_IsScriptRecord(ci))
            level -= ci->tailCalls;
    }
    if (level > 0 || ci == L->baseCi)
        return 0;
    record->recordIndex = level < 0 ? 0 : int32_t(ci - L->baseCi);
    return 1;
}

int vm_GetInfo(VMState *L, const char *options, DebugRecord *record)
{
    CallRecord *ci = nullptr;
    VMValue function;
    bool fromTop = options[0] == '>';
    if (fromTop) {
        options++;
        vm_ApiCheck(L, L->top > L->base);
        if (L->top[-1].tag != VT_FUNCTION) {
            // The message names the value's place: the top of the frame.
            err_SetNumberArg(int32_t(L->top - L->base));
            vm_RaiseError(L, ERR_FUNCEXPECTED);
        }
        function = *--L->top;
    } else {
        ci = vm_DescribedRecord(L, record);
    }
    int status = vm_ValidOptions(options) ? 1 : 0;

    if (!fromTop && ci == nullptr) {
        // A call that a tail call replaced: nothing of it is left to describe.
        record->name = "";
        record->namewhat = "";
        record->what = "tail";
        record->currentLine = -1;
        record->source = "=(tail call)";
        record->lineDefined = -1;
        vm_ChunkId(record->shortSource, record->source, VM_SHORTSOURCE_SIZE);
        record->upvalueCount = 0;
        if (strchr(options, 'f'))
            vm_PushChecked(L, &vm_NilValue);
        return status;
    }
    if (ci)
        function = ci->base[-1];

    for (const char *o = options; *o; o++) {
        switch (*o) {
        case 'S':
            vm_DescribeFunction(record, &function);
            break;
        case 'l':
            record->currentLine = ci ? vm_CurrentLine(ci) : -1;
            break;
        case 'u':
            record->upvalueCount = vm_AsClosure(&function)->upvalueCount;
            break;
        case 'n': {
            const char *name = nullptr;
            const char *namewhat = ci ? vm_CallerName(L, ci, &name) : nullptr;
            if (namewhat == nullptr) {
                name = vm_GlobalName(L, &function);
                namewhat = name ? "global" : "";
            }
            record->name = name;
            record->namewhat = namewhat;
            break;
        }
        case 'f':
            vm_PushChecked(L, &function);
            break;
        default:
            break;
        }
    }
    return status;
}

const char *vm_GetLocal(VMState *L, const DebugRecord *record, int n)
{
    CallRecord *ci = vm_DescribedRecord(L, record);
    if (ci == nullptr || !vm_IsScriptRecord(ci))
        return nullptr;
    const char *name = vm_LocalName(vm_RecordProto(ci), n, vm_CurrentPc(ci));
    if (name)
        vm_PushObject(L, ci->base + (n - 1));
    return name;
}

const char *vm_SetLocal(VMState *L, const DebugRecord *record, int n)
{
    vm_ApiCheck(L, L->top > L->base);
    L->top--;
    CallRecord *ci = vm_DescribedRecord(L, record);
    if (ci == nullptr || !vm_IsScriptRecord(ci))
        return nullptr;
    const char *name = vm_LocalName(vm_RecordProto(ci), n, vm_CurrentPc(ci));
    // Names starting with "(" are the compiler's own locals.
    if (name == nullptr || name[0] == '(')
        return nullptr;
    ci->base[n - 1] = *L->top;
    return name;
}
