// Protected runs and the one non-local exit of the VM; stack growth.
#include "vm/vm_do.h"

#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>

#include <charconv>
#include <string>

#include "vm/err/err.h"
#include "vm/err/err_codes.h"
#include "vm/err/err_lib.h"
#include "vm/vm_debug.h"
#include "vm/vm_func.h"
#include "vm/vm_gc.h"
#include "vm/vm_ops.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

namespace {

// The only exception type of the VM. Nothing outside vm_RunProtected can name it, so no
// other handler can swallow a VM error by accident.
struct VMThrownError {
    VMCatchRecord *target;
    int code;
};

} // namespace

int vm_RunProtected(VMState *L, VMProtectedBody body, void *data)
{
    VMProcessWords &w = vm_Words();
    VMCatchRecord record;
    record.previous = L->errorJmp;
    record.status = 0;
    VMState *savedCurrent = w.currentState;
    w.currentState = L;
    L->errorJmp = &record;
    try {
        body(L, data);
    } catch (const VMThrownError &e) {
        L->errorJmp = record.previous;
        w.currentState = savedCurrent;
        // A throw aimed at an outer run passes through this one unchanged.
        if (e.target != &record)
            throw;
        return record.status;
    }
    L->errorJmp = record.previous;
    w.currentState = savedCurrent;
    return record.status;
}

int vm_RunCaught(VMCatchRecord *record, VMProtectedBody body, void *data)
{
    record->status = 0;
    try {
        body(nullptr, data);
    } catch (const VMThrownError &e) {
        if (e.target != record)
            throw;
        return record->status;
    }
    return 0;
}

void vm_Throw(VMState *L, int code)
{
    vm_Words().errorThrown = 1;
    if (L->errorJmp) {
        L->errorJmp->status = code;
        throw VMThrownError{L->errorJmp, code};
    }
    if (L->global && L->global->panic)
        L->global->panic(L, code);
    exit(1);
}

void vm_RaiseError(VMState *L, int code)
{
    vm_Words().currentLine = L->ci ? vm_CurrentLine(L->ci) : -1;
    err_RecordLocation(L);
    vm_Throw(L, code);
}

void vm_ReallocStack(VMState *L, int newSize)
{
    // Copy into a new block and move every pointer while the old block still exists.
    VMValue *old = L->stack;
    size_t oldSize = size_t(L->stackSize);
    auto *fresh = static_cast<VMValue *>(vm_Realloc(L, nullptr, 0, sizeof(VMValue) * size_t(newSize)));
    size_t keep = oldSize < size_t(newSize) ? oldSize : size_t(newSize);
    for (size_t i = 0; i < keep; i++)
        fresh[i] = old[i];
    for (size_t i = keep; i < size_t(newSize); i++)
        vm_SetNil(&fresh[i]);
    auto move = [&](VMValue *p) { return fresh + (p - old); };
    L->top = move(L->top);
    L->base = move(L->base);
    for (VMObjectHeader *o = L->openUpvalues; o; o = o->next) {
        auto *u = reinterpret_cast<VMUpvalue *>(o);
        u->value = move(u->value);
    }
    for (CallRecord *ci = L->baseCi; ci <= L->ci; ci++) {
        ci->base = move(ci->base);
        ci->top = move(ci->top);
    }
    vm_Realloc(L, old, sizeof(VMValue) * oldSize, 0);
    L->stack = fresh;
    L->stackSize = newSize;
    L->stackLast = fresh + newSize - 1 - VM_EXTRA_STACK;
}

void vm_GrowStack(VMState *L, int n)
{
    if (n <= L->stackSize)
        vm_ReallocStack(L, 2 * L->stackSize);
    else
        vm_ReallocStack(L, L->stackSize + n + VM_EXTRA_STACK);
}

void vm_ReallocCallRecords(VMState *L, int newCount)
{
    ptrdiff_t current = L->ci - L->baseCi;
    L->baseCi = static_cast<CallRecord *>(vm_Realloc(L, L->baseCi, sizeof(CallRecord) * L->callRecordCount,
                                                     sizeof(CallRecord) * size_t(newCount)));
    L->callRecordCount = uint16_t(newCount);
    L->ci = L->baseCi + current;
    L->endCi = L->baseCi + newCount;
}

// ---- calls ----

namespace {

// A new record on top of the current one, growing the array; more than 4096 records is an
// overflow, and one more while handling that is thrown without a location.
CallRecord *vm_NextCallRecord(VMState *L)
{
    if (L->ci + 1 == L->endCi) {
        if (L->callRecordCount > VM_MAX_CALLRECORDS)
            vm_Throw(L, ERR_STACK);
        vm_ReallocCallRecords(L, 2 * L->callRecordCount);
        if (L->callRecordCount > VM_MAX_CALLRECORDS)
            vm_RaiseError(L, ERR_STACK);
    }
    return ++L->ci;
}

// A value that is not a function is called through its __call metamethod, which gets the
// value as its first argument.
VMValue *vm_CallThroughMeta(VMState *L, VMValue *function)
{
    const VMValue *meta = vm_MetaByObject(L, function, EV_CALL);
    if (meta->tag != VT_FUNCTION)
        vm_RaiseNamedError(L, function, ERR_FUNCDECLA, "()");
    ptrdiff_t offset = function - L->stack;
    VMValue m = *meta;
    vm_CheckStackRoom(L, 1);
    function = L->stack + offset;
    for (VMValue *p = L->top; p > function; p--)
        *p = p[-1];
    L->top++;
    *function = m;
    return function;
}

// The extra arguments of a vararg function go into a table {0, 1, 2, ..., n = count} placed
// after the fixed parameters.
void vm_AdjustVarargs(VMState *L, int fixed, VMValue *base)
{
    int actual = int(L->top - base);
    if (actual < fixed) {
        vm_CheckStackRoom(L, fixed - actual);
        base = L->top - actual;
        for (; actual < fixed; actual++)
            vm_SetNil(L->top++);
    }
    int extra = actual - fixed;
    VMTable *t = vm_TableNew(L, extra, 1);
    VMValue *from = L->top - extra;
    for (int i = 0; i < extra; i++)
        *vm_TableSetNumber(L, t, i) = from[i];
    VMValue key;
    vm_SetObject(&key, VT_STRING, vm_NewString(L, "n", 1));
    vm_SetNumber(vm_TableSet(L, t, &key), extra);
    L->top -= extra;
    VMValue v;
    vm_SetObject(&v, VT_TABLE, t);
    vm_PushSlot(L, &v);
}

} // namespace

namespace {

// The run tags the error handler's permission reads (kept by the player core).
constexpr uint32_t kRunTagErrorTrap = 3;
constexpr uint32_t kRunTagExitOnError = 4;

void vm_DefaultPrint(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    vfprintf(stdout, format, args);
    va_end(args);
}

VMPrintFunction vm_print = vm_DefaultPrint;
VMErrorHandlerCaller vm_errorHandlerCaller = err_CallErrorHandler;

// The key text of a metamethod lookup as the trace shows it: a string itself, a number in
// the script's number form, nil as the empty text. Works on a copy: tracing must not change
// what the called function receives.
bool vm_TraceKeyText(const VMValue *v, std::string *out)
{
    switch (v->tag) {
    case VT_STRING:
        out->assign(vm_StringData(vm_AsString(v)), vm_AsString(v)->length);
        return true;
    case VT_NUMBER: {
        char text[32];
        out->assign(text, size_t(vm_NumberToText(v->value.number, text)));
        return true;
    }
    case VT_NIL:
        out->clear();
        return true;
    default:
        return false;
    }
}

void vm_TraceArgument(std::string *line, int index, const VMValue *v)
{
    char text[96];
    switch (v->tag) {
    case VT_NIL:
        snprintf(text, sizeof text, "#%d=(NIL) ", index);
        *line += text;
        break;
    case VT_NUMBER: {
        // "%g" in the C locale, whatever the process locale is.
        snprintf(text, sizeof text, "#%d=(NUMBER)", index);
        *line += text;
        char number[64];
        std::to_chars_result r =
            std::to_chars(number, number + sizeof number, v->value.number, std::chars_format::general, 6);
        line->append(number, r.ptr);
        *line += ' ';
        break;
    }
    case VT_STRING:
        snprintf(text, sizeof text, "#%d=(STRING)", index);
        *line += text;
        *line += '"';
        line->append(vm_StringData(vm_AsString(v)), vm_AsString(v)->length);
        *line += "\" ";
        break;
    case VT_TABLE:
        snprintf(text, sizeof text, "#%d=(TABLE)%p ", index, static_cast<void *>(v->value.object));
        *line += text;
        break;
    case VT_FUNCTION:
        snprintf(text, sizeof text, "#%d=(FUNCPTR)%p ", index, static_cast<void *>(v->value.object));
        *line += text;
        break;
    default:
        snprintf(text, sizeof text, "#%d=(INTERNAL)%d ", index, int(v->tag));
        *line += text;
        break;
    }
}

// One line per native call, before the function runs: its name (or the metamethod key it
// was called for) and its arguments.
[[gnu::noinline]] void vm_TraceNativeCall(VMState *L)
{
    DebugRecord record{};
    const char *name = nullptr;
    if (vm_GetStack(L, 0, &record)) {
        vm_GetInfo(L, "n", &record);
        name = record.name;
    }
    int nargs = int(L->top - L->base);
    std::string line;
    if (name == nullptr && nargs == 2) {
        std::string key;
        if (vm_TraceKeyText(&L->base[1], &key))
            line = "Now trying to find metamethod " + key + "()";
        else
            line = "Now calling <unknown>()";
    } else {
        line = std::string("Now calling ") + (name ? name : "<unknown>") + "()";
    }
    if (nargs > 0) {
        line += " with arguments ";
        for (int i = 0; i < nargs; i++)
            vm_TraceArgument(&line, i + 1, &L->base[i]);
    }
    line += '\n';
    vm_print("%s", line.c_str());
}

// Inserts the code 0 below the n values on top.
void vm_InsertSuccessCode(VMState *L, int n)
{
    vm_CheckStackRoom(L, 1);
    VMValue *p = L->top;
    for (int i = 0; i < n; i++, p--)
        *p = p[-1];
    vm_SetNumber(p, 0);
    L->top++;
}

VMCallStatus vm_SpecialResult(int r)
{
    switch (r) {
    case CMDRESULT_JUMP:
        return VMCALL_JUMP;
    case CMDRESULT_JUMPREPEAT:
        return VMCALL_JUMPREPEAT;
    default:
        return VMCALL_YIELD;
    }
}

// What a native function's return value r makes of its call.
VMCallStatus vm_NativeResult(VMState *L, int r, int *errorOut, int codeVariant, VMValue **first)
{
    if (r >= 0 && r <= 999) [[likely]] {
        // A function cannot hand back more values than its frame holds.
        vm_ApiCheck(L, r <= L->top - L->base);
        if (codeVariant) {
            vm_InsertSuccessCode(L, r);
            r++;
        }
        *first = L->top - r;
        return VMCALL_RESULTS;
    }
    *first = L->top;
    if (r >= CMDRESULT_YIELD && r <= CMDRESULT_JUMP)
        return vm_SpecialResult(r);
    if (r == ERR_ABORT)
        return VMCALL_RESULTS;
    if (codeVariant) {
        VMValue code;
        vm_SetNumber(&code, r);
        vm_PushSlot(L, &code);
        *first = L->top - 1;
        return VMCALL_RESULTS;
    }
    // The yield code and the end of the run never go to the script's handler.
    if (r != ERR_YIELD && r != ERR_USERABORT && vm_ErrorHandlerAllowed()) {
        int h = vm_CallErrorHandler(L, r);
        if (h >= 0 && h <= 999) {
            vm_ApiCheck(L, h <= L->top - L->base);
            *first = L->top - h;
            return VMCALL_RESULTS;
        }
        *first = L->top;
        if (h >= CMDRESULT_YIELD && h <= CMDRESULT_JUMP)
            return vm_SpecialResult(h);
        r = h;
    }
    *errorOut = r;
    return VMCALL_RESULTS;
}

} // namespace

VMCallStatus vm_CommandResult(VMState *L, int r, int *errorOut, int codeVariant, VMValue **first)
{
    return vm_NativeResult(L, r, errorOut, codeVariant, first);
}

void vm_SetPrintFunction(VMPrintFunction print)
{
    vm_print = print ? print : vm_DefaultPrint;
}

int vm_ErrorHandlerAllowed(void)
{
    const VMProcessWords &w = vm_Words();
    if (err_ErrorHandlerRef() == AUX_REFNIL || w.errorHandlerRunning || w.errorHandlerBlocked)
        return 0;
    const ErrorServices &services = err_Services();
    return services.getRunTag(kRunTagExitOnError) != 0 && services.getRunTag(kRunTagErrorTrap) == 0;
}

int vm_CallErrorHandler(VMState *L, int code)
{
    // The word goes back also when an error unwinds through here, or the handler would never
    // be allowed again.
    struct Running {
        int saved = vm_Words().errorHandlerRunning;
        Running() { vm_Words().errorHandlerRunning = 1; }
        ~Running() { vm_Words().errorHandlerRunning = saved; }
    } running;
    return vm_errorHandlerCaller(L, code);
}

void vm_SetErrorHandlerCaller(VMErrorHandlerCaller caller)
{
    vm_errorHandlerCaller = caller ? caller : err_CallErrorHandler;
}

VMCallStatus vm_PreCall(VMState *L, VMValue *function, int *errorOut, int codeVariant, VMValue **first)
{
    if (function->tag != VT_FUNCTION)
        function = vm_CallThroughMeta(L, function);
    ptrdiff_t functionOffset = function - L->stack;
    if (L->ci + 1 == L->endCi) {
        vm_NextCallRecord(L);
        L->ci--;
        function = L->stack + functionOffset;
    }
    VMClosure *cl = vm_AsClosure(function);
    if (!cl->isNative) {
        VMProto *p = cl->proto;
        if (p->isVararg)
            vm_AdjustVarargs(L, p->parameterCount, L->stack + functionOffset + 1);
        vm_CheckStackRoom(L, p->maxStackSize);
        CallRecord *ci = ++L->ci;
        L->base = ci->base = L->stack + functionOffset + 1;
        ci->top = L->base + p->maxStackSize;
        ci->savedPc = p->code;
        ci->livePc = nullptr;
        ci->tailCalls = 0;
        ci->state = CI_SAVEDPC;
        while (L->top < ci->top)
            vm_SetNil(L->top++);
        L->top = ci->top;
        return VMCALL_SCRIPT;
    }

    CommandHandler handler = cl->function;
    vm_CheckStackRoom(L, VM_MINSTACK);
    CallRecord *ci = ++L->ci;
    L->base = ci->base = L->stack + functionOffset + 1;
    ci->top = L->top + VM_MINSTACK;
    ci->savedPc = nullptr;
    ci->livePc = nullptr;
    ci->tailCalls = 0;
    ci->state = CI_NATIVE;
    if (L->hookMask & HOOKMASK_CALL)
        vm_CallHook(L, HOOK_CALL, -1);
    VMProcessWords &w = vm_Words();
    if (w.callTraceOn && !w.callTraceSuppressed && !__atomic_load_n(&w.endRequested, __ATOMIC_RELAXED)) [[unlikely]]
        vm_TraceNativeCall(L);
    // GetLastError reads the code that the previous command left.
    if (handler != err_GetLastErrorCommand)
        w.lastErrorCode = 0;
    int r = handler(L);
    return vm_NativeResult(L, r, errorOut, codeVariant, first);
}

VMValue *vm_PreCall(VMState *L, VMValue *function, int *errorOut, int codeVariant)
{
    VMValue *first;
    switch (vm_PreCall(L, function, errorOut, codeVariant, &first)) {
    case VMCALL_SCRIPT:
        return nullptr;
    case VMCALL_JUMP:
        return VM_PRECALL_JUMP;
    case VMCALL_JUMPREPEAT:
        return VM_PRECALL_JUMPREPEAT;
    case VMCALL_YIELD:
        return L->top + 1;
    default:
        return first;
    }
}

VMValue *vm_PostCallHooks(VMState *L, VMValue *first)
{
    // A jump value is no slot: it stays as it is while the hooks may move the stack.
    bool slot = reinterpret_cast<uintptr_t>(first) <= reinterpret_cast<uintptr_t>(L->stack + L->stackSize);
    ptrdiff_t offset = slot ? first - L->stack : 0;
    vm_CallHook(L, HOOK_RETURN, -1);
    if (!(L->ci->state & CI_NATIVE)) {
        while (L->ci->tailCalls > 0) {
            L->ci->tailCalls--;
            vm_CallHook(L, HOOK_TAILRETURN, -1);
        }
    }
    return slot ? L->stack + offset : first;
}

int vm_DoCall(VMState *L, VMValue *function, int wanted)
{
    if (++L->nestedNativeCalls >= VM_MAX_NATIVE_CALLS) [[unlikely]] {
        if (L->nestedNativeCalls == VM_MAX_NATIVE_CALLS)
            vm_RaiseError(L, ERR_STACK);
        else if (L->nestedNativeCalls > VM_MAX_NATIVE_CALLS_HANDLING)
            vm_Throw(L, ERR_STACK);
    }
    int errorOut = 0;
    VMValue *first;
    VMCallStatus status = vm_PreCall(L, function, &errorOut, 0, &first);
    if (status == VMCALL_SCRIPT) {
        first = vm_Execute(L);
        // The loop stops early only when the end was requested (a yield cannot cross a
        // native call): the whole run unwinds instead of taking results from nowhere.
        if (first == nullptr)
            vm_Throw(L, ERR_USERABORT);
    }
    vm_PostCall(L, wanted, first);
    L->nestedNativeCalls--;
    vm_GcStepWhenDue(L);
    return errorOut;
}

// ---- protected calls ----

void vm_RestoreStackLimit(VMState *L)
{
    L->stackLast = L->stack + L->stackSize - 1 - VM_EXTRA_STACK;
    // An overflowed record array goes back to the limit once the records above it are gone.
    if (L->callRecordCount > VM_MAX_CALLRECORDS && L->ci - L->baseCi < VM_MAX_CALLRECORDS - 1)
        vm_ReallocCallRecords(L, VM_MAX_CALLRECORDS);
}

int vm_ProtectedCall(VMState *L, VMProtectedBody body, void *data, ptrdiff_t oldTop, ptrdiff_t errorFunction)
{
    int32_t oldErrorFunction = L->errorFunction;
    uint16_t oldNested = L->nestedNativeCalls;
    ptrdiff_t oldCi = L->ci - L->baseCi;
    uint8_t oldHooksAllowed = L->hooksAllowed;
    L->errorFunction = int32_t(errorFunction);
    int status = vm_RunProtected(L, body, data);
    if (status != 0) {
        vm_CloseUpvalues(L, L->stack + oldTop);
        L->nestedNativeCalls = oldNested;
        L->ci = L->baseCi + oldCi;
        L->base = L->ci->base;
        // A hook that threw left the hooks switched off.
        L->hooksAllowed = oldHooksAllowed;
        vm_RestoreStackLimit(L);
    }
    L->errorFunction = oldErrorFunction;
    return status;
}
