// The interface operations native code uses: the stack, conversions, pushes, tables,
// calls and the collector settings.
#include <stdarg.h>
#include <string.h>

#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_debug.h"
#include "vm/vm_do.h"
#include "vm/vm_func.h"
#include "vm/vm_gc.h"
#include "vm/vm_meta.h"
#include "vm/vm_ops.h"
#include "vm/err/err.h"
#include "vm/vm_do.h"
#include "vm/vm_state.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

namespace {

inline int vm_ValuesInUse(const VMState *L)
{
    return int(L->top - L->base);
}

// At least n values must lie in the frame.
inline void vm_CheckValues(VMState *L, int n)
{
    vm_ApiCheck(L, n >= 0 && n <= vm_ValuesInUse(L));
}

// A push must stay below the record's top.
inline void vm_CheckPush(VMState *L)
{
    vm_ApiCheck(L, L->top < L->ci->top);
}

inline void vm_PushChecked(VMState *L, const VMValue *v)
{
    vm_CheckPush(L);
    *L->top++ = *v;
}

inline VMValue *vm_TableSlot(VMState *L, int index)
{
    VMValue *t = vm_IndexSlot(L, index);
    vm_ApiCheck(L, t->tag == VT_TABLE);
    return t;
}

// The running function, when it is a native closure.
inline VMClosure *vm_RunningNative(VMState *L)
{
    if (L->ci == L->baseCi || !(L->ci->state & CI_NATIVE))
        return nullptr;
    VMValue *f = L->base - 1;
    if (f->tag != VT_FUNCTION || !vm_AsClosure(f)->isNative)
        return nullptr;
    return vm_AsClosure(f);
}

} // namespace

// ---- index resolution ----

VMValue *vm_PseudoIndexSlot(VMState *L, int index)
{
    if (index == VM_REGISTRYINDEX)
        return &L->global->registry;
    if (index == VM_GLOBALSINDEX)
        return &L->globals;
    if (index > VM_GLOBALSINDEX)
        return nullptr;
    // Upvalue k of the running native closure; a number past its count has no slot.
    VMClosure *c = vm_RunningNative(L);
    long k = long(VM_GLOBALSINDEX) - long(index);
    if (c == nullptr || k > c->upvalueCount)
        return nullptr;
    return &vm_NativeUpvalues(c)[k - 1];
}

VMValue *vm_IndexSlot(VMState *L, int index)
{
    if (index > 0) {
        vm_ApiCheck(L, index <= vm_ValuesInUse(L));
        return L->base + (index - 1);
    }
    if (index > VM_REGISTRYINDEX) {
        vm_ApiCheck(L, index != 0 && -index <= vm_ValuesInUse(L));
        return L->top + index;
    }
    VMValue *slot = vm_PseudoIndexSlot(L, index);
    vm_ApiCheck(L, slot != nullptr);
    return slot;
}

VMValue *vm_AcceptableIndexSlot(VMState *L, int index)
{
    if (index > 0) {
        vm_ApiCheck(L, index - 1 <= L->stackLast - L->base);
        VMValue *slot = L->base + (index - 1);
        return slot < L->top ? slot : nullptr;
    }
    if (index > VM_REGISTRYINDEX) {
        vm_ApiCheck(L, index != 0 && -index <= vm_ValuesInUse(L));
        return L->top + index;
    }
    return vm_PseudoIndexSlot(L, index);
}

// ---- the stack ----

int vm_GetTop(VMState *L)
{
    return vm_ValuesInUse(L);
}

void vm_SetTop(VMState *L, int index)
{
    if (index >= 0) {
        vm_ApiCheck(L, index <= L->stackLast - L->base);
        VMValue *target = L->base + index;
        while (L->top < target)
            vm_SetNil(L->top++);
        L->top = target;
    } else {
        // Counted from the top: -1 keeps every value, -2 pops one.
        vm_ApiCheck(L, -(long(index) + 1) <= vm_ValuesInUse(L));
        L->top += index + 1;
    }
}

void vm_Pop(VMState *L, int n)
{
    vm_CheckValues(L, n);
    L->top -= n;
}

void vm_PushValue(VMState *L, int index)
{
    VMValue *v = vm_IndexSlot(L, index);
    vm_PushChecked(L, v);
}

void vm_Remove(VMState *L, int index)
{
    VMValue *p = vm_IndexSlot(L, index);
    vm_ApiCheck(L, p >= L->base && p < L->top);
    for (; p + 1 < L->top; p++)
        p[0] = p[1];
    L->top--;
}

void vm_Insert(VMState *L, int index)
{
    VMValue *p = vm_IndexSlot(L, index);
    vm_ApiCheck(L, p >= L->base && p < L->top);
    VMValue moved = L->top[-1];
    for (VMValue *q = L->top - 1; q > p; q--)
        q[0] = q[-1];
    *p = moved;
}

void vm_Replace(VMState *L, int index)
{
    vm_CheckValues(L, 1);
    VMValue *p = vm_IndexSlot(L, index);
    // The registry and the globals hold tables for the whole run: everything that reads
    // them relies on it.
    if (index == VM_REGISTRYINDEX || index == VM_GLOBALSINDEX)
        vm_ApiCheck(L, L->top[-1].tag == VT_TABLE);
    *p = L->top[-1];
    L->top--;
}

int vm_CheckStack(VMState *L, int n)
{
    // 64-bit arithmetic: with a 32-bit long, a request near INT_MAX would wrap and pass.
    if (int64_t(vm_ValuesInUse(L)) + int64_t(n) > VM_MAX_NATIVE_STACK)
        return 0;
    if (n > 0) {
        vm_CheckStackRoom(L, n);
        if (L->ci->top < L->top + n)
            L->ci->top = L->top + n;
    }
    return 1;
}

void vm_MoveValues(VMState *from, VMState *to, int n)
{
    if (from == to)
        return;
    // A failed check unwinds through the innermost protected run of either thread.
    VMState *raiser = vm_Words().currentState == to ? to : (from->errorJmp || !to->errorJmp ? from : to);
    vm_ApiCheck(raiser, from->global == to->global);
    vm_ApiCheck(raiser, n >= 0 && n <= vm_ValuesInUse(from));
    vm_ApiCheck(raiser, n <= to->ci->top - to->top);
    from->top -= n;
    for (int i = 0; i < n; i++)
        *to->top++ = from->top[i];
}

// ---- type tests and conversions ----

int vm_Type(VMState *L, int index)
{
    const VMValue *v = vm_AcceptableIndexSlot(L, index);
    return v ? v->tag : VT_NONE;
}

int vm_IsNumber(VMState *L, int index)
{
    const VMValue *v = vm_AcceptableIndexSlot(L, index);
    VMValue scratch;
    return v != nullptr && vm_ValueToNumber(v, &scratch) != nullptr;
}

int vm_IsString(VMState *L, int index)
{
    const VMValue *v = vm_AcceptableIndexSlot(L, index);
    return v != nullptr && (v->tag == VT_STRING || v->tag == VT_NUMBER);
}

int vm_IsCFunction(VMState *L, int index)
{
    const VMValue *v = vm_AcceptableIndexSlot(L, index);
    return v != nullptr && v->tag == VT_FUNCTION && vm_AsClosure(v)->isNative;
}

int vm_IsUserdata(VMState *L, int index)
{
    const VMValue *v = vm_AcceptableIndexSlot(L, index);
    return v != nullptr && (v->tag == VT_USERDATA || v->tag == VT_LIGHTUSERDATA);
}

double vm_ToNumber(VMState *L, int index)
{
    const VMValue *v = vm_AcceptableIndexSlot(L, index);
    VMValue scratch;
    if (v == nullptr || (v = vm_ValueToNumber(v, &scratch)) == nullptr)
        return 0;
    return v->value.number;
}

int vm_ToBoolean(VMState *L, int index)
{
    // Unlike the interpreter's truth, the number 0 and the empty string count as true here.
    const VMValue *v = vm_AcceptableIndexSlot(L, index);
    if (v == nullptr || v->tag == VT_NIL)
        return 0;
    return v->tag != VT_BOOLEAN || v->value.boolean != 0;
}

const char *vm_ToString(VMState *L, int index)
{
    VMValue *v = vm_AcceptableIndexSlot(L, index);
    if (v == nullptr)
        return nullptr;
    if (v->tag == VT_STRING)
        return vm_StringData(vm_AsString(v));
    const char *s = vm_ValueToString(L, v) ? vm_StringData(vm_AsString(v)) : nullptr;
    // The converted text sits in the slot, so the step cannot take it away.
    vm_GcStepWhenDue(L);
    return s;
}

size_t vm_StringLength(VMState *L, int index)
{
    VMValue *v = vm_AcceptableIndexSlot(L, index);
    if (v == nullptr)
        return 0;
    if (v->tag == VT_STRING || vm_ValueToString(L, v))
        return vm_AsString(v)->length;
    return 0;
}

CommandHandler vm_ToCFunction(VMState *L, int index)
{
    const VMValue *v = vm_AcceptableIndexSlot(L, index);
    if (v == nullptr || v->tag != VT_FUNCTION || !vm_AsClosure(v)->isNative)
        return nullptr;
    return vm_AsClosure(v)->function;
}

void *vm_ToUserdata(VMState *L, int index)
{
    const VMValue *v = vm_AcceptableIndexSlot(L, index);
    if (v == nullptr)
        return nullptr;
    if (v->tag == VT_USERDATA)
        return vm_UserdataPayload(vm_AsUserdata(v));
    if (v->tag == VT_LIGHTUSERDATA)
        return v->value.pointer;
    return nullptr;
}

VMState *vm_ToThread(VMState *L, int index)
{
    const VMValue *v = vm_AcceptableIndexSlot(L, index);
    if (v == nullptr || v->tag != VT_THREAD)
        return nullptr;
    return vm_AsThread(v);
}

const void *vm_ToPointer(VMState *L, int index)
{
    const VMValue *v = vm_AcceptableIndexSlot(L, index);
    if (v == nullptr)
        return nullptr;
    switch (v->tag) {
    case VT_TABLE:
    case VT_FUNCTION:
    case VT_THREAD:
        return v->value.object;
    case VT_USERDATA:
    case VT_LIGHTUSERDATA:
        return vm_ToUserdata(L, index);
    default:
        return nullptr;
    }
}

int vm_RawEqual(VMState *L, int index1, int index2)
{
    const VMValue *a = vm_AcceptableIndexSlot(L, index1);
    const VMValue *b = vm_AcceptableIndexSlot(L, index2);
    return a != nullptr && b != nullptr && vm_RawEqualValues(a, b);
}

// Metamethods may move the stack, so the operators work on copies; the values stay reachable
// through their slots meanwhile.
int vm_Equal(VMState *L, int index1, int index2)
{
    const VMValue *a = vm_AcceptableIndexSlot(L, index1);
    const VMValue *b = vm_AcceptableIndexSlot(L, index2);
    // Unlike the interpreter, different kinds are simply unequal here: no error.
    if (a == nullptr || b == nullptr || a->tag != b->tag)
        return 0;
    VMValue x = *a, y = *b;
    return vm_EqualValues(L, &x, &y);
}

int vm_LessThan(VMState *L, int index1, int index2, int encoding)
{
    const VMValue *a = vm_AcceptableIndexSlot(L, index1);
    const VMValue *b = vm_AcceptableIndexSlot(L, index2);
    if (a == nullptr || b == nullptr)
        return 0;
    VMValue x = *a, y = *b;
    return vm_LessThanValues(L, &x, &y, encoding);
}

// ---- pushing ----

void vm_PushObject(VMState *L, const VMValue *slot)
{
    vm_PushSlot(L, slot);
}

void vm_PushNil(VMState *L)
{
    vm_PushChecked(L, &vm_NilValue);
}

void vm_PushNumber(VMState *L, double n)
{
    VMValue v;
    vm_SetNumber(&v, n);
    vm_PushChecked(L, &v);
}

void vm_PushBoolean(VMState *L, int b)
{
    VMValue v;
    vm_SetBoolean(&v, b);
    vm_PushChecked(L, &v);
}

void vm_PushLightUserdata(VMState *L, void *p)
{
    VMValue v;
    vm_SetLightUserdata(&v, p);
    vm_PushChecked(L, &v);
}

VMString *vm_PushStringLen(VMState *L, const char *bytes, size_t length)
{
    vm_CheckPush(L);
    vm_GcStepWhenDue(L);
    VMString *s = vm_NewString(L, length ? bytes : "", length);
    vm_SetObject(L->top++, VT_STRING, s);
    return s;
}

VMString *vm_PushStringBuilder(VMState *L, VMStringBuilder *b)
{
    vm_CheckPush(L);
    vm_GcStepWhenDue(L);
    VMString *s = vm_NewStringFromBuilder(L, b);
    vm_SetObject(L->top++, VT_STRING, s);
    return s;
}

void vm_PushCString(VMState *L, const char *text)
{
    if (text == nullptr)
        vm_PushNil(L);
    else
        vm_PushStringLen(L, text, strlen(text));
}

VMString *vm_PushStringNoStep(VMState *L, const char *text)
{
    vm_CheckPush(L);
    VMString *s = vm_NewCString(L, text);
    vm_SetObject(L->top++, VT_STRING, s);
    return s;
}

const char *vm_PushVFString(VMState *L, const char *format, va_list args)
{
    vm_CheckPush(L);
    vm_GcStepWhenDue(L);
    return vm_PushFormatted(L, format, args);
}

const char *vm_PushFString(VMState *L, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const char *s = vm_PushVFString(L, format, args);
    va_end(args);
    return s;
}

void vm_PushCClosure(VMState *L, CommandHandler function, int n)
{
    // The upvalue count is a byte in the closure.
    vm_ApiCheck(L, n <= 255);
    vm_CheckValues(L, n);
    // The closure takes the place of its upvalues; without any it is one more push.
    vm_ApiCheck(L, L->top - n < L->ci->top);
    vm_GcStepWhenDue(L);
    VMClosure *c = vm_NewNativeClosure(L, n);
    c->function = function;
    L->top -= n;
    VMValue *up = vm_NativeUpvalues(c);
    for (int i = 0; i < n; i++)
        up[i] = L->top[i];
    vm_SetObject(L->top++, VT_FUNCTION, c);
}

int vm_PushUpvalues(VMState *L)
{
    VMClosure *c = vm_RunningNative(L);
    vm_ApiCheck(L, c != nullptr);
    int n = c->upvalueCount;
    vm_CheckStackRoom(L, n + VM_MINSTACK);
    if (L->ci->top < L->top + n + VM_MINSTACK)
        L->ci->top = L->top + n + VM_MINSTACK;
    const VMValue *up = vm_NativeUpvalues(c);
    for (int i = 0; i < n; i++)
        *L->top++ = up[i];
    return n;
}

void *vm_NewUserdata(VMState *L, size_t size)
{
    vm_CheckPush(L);
    vm_GcStepWhenDue(L);
    VMUserdata *u = vm_NewUserdataObject(L, size);
    vm_SetObject(L->top++, VT_USERDATA, u);
    return vm_UserdataPayload(u);
}

VMState *vm_NewThread(VMState *L)
{
    vm_CheckPush(L);
    vm_GcStepWhenDue(L);
    VMState *thread = vm_NewThreadState(L);
    vm_SetObject(L->top++, VT_THREAD, thread);
    return thread;
}

// ---- tables ----

void vm_NewTable(VMState *L)
{
    vm_CheckPush(L);
    vm_GcStepWhenDue(L);
    vm_SetObject(L->top, VT_TABLE, vm_TableNew(L, 0, 0));
    L->top++;
}

void vm_NewTableNoStep(VMState *L)
{
    vm_CheckPush(L);
    vm_SetObject(L->top, VT_TABLE, vm_TableNew(L, 0, 0));
    L->top++;
}

void vm_NewTableSized(VMState *L, int arraySize, int nodeLog2)
{
    vm_CheckPush(L);
    vm_GcStepWhenDue(L);
    vm_SetObject(L->top, VT_TABLE, vm_TableNew(L, arraySize, nodeLog2));
    L->top++;
}

void vm_GetTable(VMState *L, int index)
{
    VMValue t = *vm_IndexSlot(L, index);
    vm_CheckValues(L, 1);
    VMValue key = L->top[-1];
    const VMValue *v = vm_GetTableValue(L, &t, &key, 0);
    L->top[-1] = *v;
}

void vm_SetTable(VMState *L, int index)
{
    vm_CheckValues(L, 2);
    VMValue t = *vm_IndexSlot(L, index);
    VMValue key = L->top[-2], value = L->top[-1];
    vm_SetTableValue(L, &t, &key, &value);
    L->top -= 2;
}

void vm_RawGet(VMState *L, int index)
{
    VMValue *t = vm_TableSlot(L, index);
    vm_CheckValues(L, 1);
    L->top[-1] = *vm_TableGet(vm_AsTable(t), L->top - 1);
}

void vm_RawGetIndex(VMState *L, int index, int n)
{
    VMValue *t = vm_TableSlot(L, index);
    vm_PushChecked(L, vm_TableGetNumber(vm_AsTable(t), n));
}

void vm_RawSet(VMState *L, int index)
{
    vm_CheckValues(L, 2);
    VMValue *t = vm_TableSlot(L, index);
    *vm_TableSet(L, vm_AsTable(t), L->top - 2) = L->top[-1];
    L->top -= 2;
}

void vm_RawSetIndex(VMState *L, int index, int n)
{
    vm_CheckValues(L, 1);
    VMValue *t = vm_TableSlot(L, index);
    *vm_TableSetNumber(L, vm_AsTable(t), n) = L->top[-1];
    L->top--;
}

int vm_Next(VMState *L, int index)
{
    VMValue *t = vm_TableSlot(L, index);
    vm_CheckValues(L, 1);
    // The value goes into the slot above the key; that slot exists even in a full frame
    // (records end below the stack's last slot), so the push is checked afterwards.
    if (vm_TableNext(L, vm_AsTable(t), L->top - 1)) {
        vm_CheckPush(L);
        L->top++;
        return 1;
    }
    L->top--;
    return 0;
}

void vm_Concat(VMState *L, int n)
{
    vm_CheckValues(L, n);
    if (n == 0)
        vm_CheckPush(L);
    vm_GcStepWhenDue(L);
    if (n >= 2) {
        vm_ConcatValues(L, n, vm_ValuesInUse(L) - 1);
        L->top -= n - 1;
    } else if (n == 0) {
        vm_SetObject(L->top, VT_STRING, vm_NewString(L, "", 0));
        L->top++;
    }
}

int vm_GetMetatable(VMState *L, int index)
{
    const VMValue *v = vm_AcceptableIndexSlot(L, index);
    if (v == nullptr)
        return 0;
    VMTable *mt = nullptr;
    if (v->tag == VT_TABLE)
        mt = vm_AsTable(v)->metatable;
    else if (v->tag == VT_USERDATA)
        mt = vm_AsUserdata(v)->metatable;
    // Every table and userdata has the default metatable unless given another: that one
    // is no metatable at all for native code.
    const VMValue *defaultMeta = &L->global->defaultMetatable;
    if (mt == nullptr || (defaultMeta->tag == VT_TABLE && mt == vm_AsTable(defaultMeta)))
        return 0;
    VMValue m;
    vm_SetObject(&m, VT_TABLE, mt);
    vm_PushChecked(L, &m);
    return 1;
}

int vm_SetMetatable(VMState *L, int index)
{
    vm_CheckValues(L, 1);
    VMValue *v = vm_IndexSlot(L, index);
    const VMValue *top = L->top - 1;
    vm_ApiCheck(L, top->tag == VT_TABLE || top->tag == VT_NIL);
    VMTable *mt = top->tag == VT_TABLE ? vm_AsTable(top) : vm_AsTable(&L->global->defaultMetatable);
    int done = 1;
    if (v->tag == VT_TABLE)
        vm_AsTable(v)->metatable = mt;
    else if (v->tag == VT_USERDATA)
        vm_AsUserdata(v)->metatable = mt;
    else
        done = 0;
    L->top--;
    return done;
}

void vm_GetGlobals(VMState *L, int index)
{
    const VMValue *v = vm_IndexSlot(L, index);
    if (v->tag == VT_FUNCTION && !vm_AsClosure(v)->isNative)
        vm_PushChecked(L, &vm_AsClosure(v)->globals);
    else
        vm_PushChecked(L, &L->globals);
}

int vm_SetGlobals(VMState *L, int index)
{
    vm_CheckValues(L, 1);
    VMValue *v = vm_IndexSlot(L, index);
    vm_ApiCheck(L, L->top[-1].tag == VT_TABLE);
    L->top--;
    if (v->tag == VT_FUNCTION && !vm_AsClosure(v)->isNative) {
        vm_AsClosure(v)->globals = *L->top;
        return 1;
    }
    return 0;
}

namespace {

// The slot and name of upvalue n of the closure at index, NULL when there is none.
const char *vm_UpvalueSlot(VMState *L, int index, int n, VMValue **slot)
{
    VMValue *f = vm_IndexSlot(L, index);
    if (f->tag != VT_FUNCTION || n < 1)
        return nullptr;
    VMClosure *c = vm_AsClosure(f);
    if (c->isNative) {
        if (n > c->upvalueCount)
            return nullptr;
        *slot = &vm_NativeUpvalues(c)[n - 1];
        return "";
    }
    // Only upvalues that carry a name count for a script closure.
    const VMProto *p = c->proto;
    if (p == nullptr || n > p->upvalueNameCount || n > c->upvalueCount)
        return nullptr;
    VMUpvalue *u = vm_ScriptUpvalues(c)[n - 1];
    if (u == nullptr)
        return nullptr;
    *slot = u->value;
    return vm_StringData(p->upvalueNames[n - 1]);
}

} // namespace

const char *vm_GetUpvalue(VMState *L, int index, int n)
{
    VMValue *slot = nullptr;
    const char *name = vm_UpvalueSlot(L, index, n, &slot);
    if (name)
        vm_PushChecked(L, slot);
    return name;
}

const char *vm_SetUpvalue(VMState *L, int index, int n)
{
    vm_CheckValues(L, 1);
    VMValue *slot = nullptr;
    const char *name = vm_UpvalueSlot(L, index, n, &slot);
    if (name) {
        L->top--;
        *slot = *L->top;
    }
    return name;
}

// ---- calls ----

namespace {

// The results replace the function and its arguments; a fixed count must fit below the
// record's top like any other push, or the nil padding would run past the stack.
inline void vm_CheckResults(VMState *L, int nargs, int nresults)
{
    vm_ApiCheck(L, nresults >= -1);
    vm_ApiCheck(L, nresults == -1 || int64_t(nresults) <= int64_t(L->ci->top - L->top) + nargs + 1);
}

} // namespace

int vm_Call(VMState *L, int nargs, int nresults)
{
    vm_ApiCheck(L, nargs >= 0);
    vm_CheckValues(L, nargs + 1);
    vm_CheckResults(L, nargs, nresults);
    return vm_DoCall(L, L->top - (nargs + 1), nresults);
}

namespace {

struct ProtectedCallData {
    ptrdiff_t function;  // slot offset of the called function
    int nresults;
    int code;            // the error code the command left without raising it
};

void vm_PCallBody(VMState *L, void *data)
{
    auto *c = static_cast<ProtectedCallData *>(data);
    c->code = vm_DoCall(L, L->stack + c->function, c->nresults);
}

struct NativeCallData {
    CommandHandler function;
    void *pointer;
    int code;
};

void vm_CPCallBody(VMState *L, void *data)
{
    auto *c = static_cast<NativeCallData *>(data);
    vm_CheckStackRoom(L, 2);
    VMClosure *closure = vm_NewNativeClosure(L, 0);
    closure->function = c->function;
    vm_SetObject(L->top++, VT_FUNCTION, closure);
    vm_SetLightUserdata(L->top++, c->pointer);
    c->code = vm_DoCall(L, L->top - 2, 0);
}

} // namespace

int vm_PCall(VMState *L, int nargs, int nresults, int errorFunction)
{
    VMProcessWords &w = vm_Words();
    // Deeper nesting is refused, not raised: the caller is already deep in protected calls.
    if (w.protectedCallNesting > 50)
        return ERR_STACK;
    vm_ApiCheck(L, nargs >= 0);
    vm_CheckValues(L, nargs + 1);
    vm_CheckResults(L, nargs, nresults);
    ptrdiff_t errorOffset = 0;
    if (errorFunction != 0) {
        // The error function is only recorded; it must lie in the frame.
        vm_ApiCheck(L, errorFunction > VM_REGISTRYINDEX);
        errorOffset = vm_IndexSlot(L, errorFunction) - L->stack;
    }
    ProtectedCallData call{(L->top - (nargs + 1)) - L->stack, nresults, 0};
    w.protectedCallNesting++;
    int status = vm_ProtectedCall(L, vm_PCallBody, &call, call.function, errorOffset);
    // A command that returned an error code failed as much as one that raised it.
    if (status == 0)
        status = call.code;
    // After an error the function, its arguments and whatever lies above are gone; nothing
    // takes their place.
    if (status != 0 && L->top - L->stack > call.function)
        L->top = L->stack + call.function;
    w.protectedCallNesting--;
    return status;
}

int vm_CPCall(VMState *L, CommandHandler function, void *pointer)
{
    NativeCallData call{function, pointer, 0};
    ptrdiff_t top = L->top - L->stack;
    int status = vm_ProtectedCall(L, vm_CPCallBody, &call, top, 0);
    if (status == 0)
        status = call.code;
    if (status != 0)
        L->top = L->stack + top;
    return status;
}

// ---- collector ----

int vm_GetGCThreshold(VMState *L)
{
    return int(L->global->threshold >> 10);
}

int vm_GetGCCount(VMState *L)
{
    return int(L->global->bytesInUse >> 10);
}

void vm_SetGCThreshold(VMState *L, int kilobytes)
{
    VMGlobalState *g = L->global;
    // A negative request is as large as an unsigned number can be: collection stops.
    uint32_t kb = uint32_t(kilobytes);
    g->threshold = kb < 0x400000u ? size_t(kb) * 1024u : size_t(0xFFFFFFFFu);
    vm_GcStepWhenDue(L);
}
