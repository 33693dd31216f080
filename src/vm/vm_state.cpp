// Opening and closing a VM; threads and userdata.
#include "vm/vm_state.h"

#include "vm/err/err_codes.h"
#include "vm/vm_do.h"
#include "vm/vm_func.h"
#include "vm/vm_gc.h"
#include "vm/vm_meta.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

namespace {

const char vm_MemoryErrorText[] = "not enough memory";

// Allocates nothing and so cannot fail. The null pointers and zero counts let a state whose set-up
// stops halfway be released by the ordinary routines. The header and the global pointer are left
// to the caller.
void vm_PreinitState(VMState *L)
{
    L->top = nullptr;
    L->base = nullptr;
    L->ci = nullptr;
    L->stackLast = nullptr;
    L->stack = nullptr;
    L->stackSize = 0;
    L->endCi = nullptr;
    L->baseCi = nullptr;
    L->callRecordCount = 0;
    L->nestedNativeCalls = 0;
    L->hookMask = 0;
    L->hooksAllowed = 1;
    L->hooksInitialised = 0;
    L->hookOnAttention = 0;
    L->baseHookCount = 0;
    L->hookCount = 0;
    L->hook = nullptr;
    vm_SetNil(&L->globals);
    L->openUpvalues = nullptr;
    L->grayLink = nullptr;
    L->errorJmp = nullptr;
    L->errorFunction = 0;
}

void vm_FreeStack(VMState *L, VMState *thread)
{
    // The sizes must be those of the allocation, so the counts are cleared only after both blocks
    // are freed. The freeing is charged through L, which may be the thread itself.
    vm_Free(L, thread->baseCi, sizeof(CallRecord) * thread->callRecordCount);
    vm_Free(L, thread->stack, sizeof(VMValue) * size_t(thread->stackSize));
    thread->baseCi = thread->ci = thread->endCi = nullptr;
    thread->callRecordCount = 0;
    thread->stack = thread->top = thread->base = thread->stackLast = nullptr;
    thread->stackSize = 0;
}

void vm_OpenBody(VMState *L, void *)
{
    // Allocated without L because there is no byte count to charge yet. Failure therefore comes
    // back as NULL and has to be thrown by hand.
    auto *g = static_cast<VMGlobalState *>(vm_Realloc(nullptr, nullptr, 0, sizeof(VMGlobalState)));
    if (g == nullptr)
        vm_Throw(L, ERR_MEM);
    vm_PoolInit(&g->pool);
    // From here on a failure makes vm_FreeStateMemory tear down the global record too, so its
    // lists and buffers are set to empty before anything below can raise.
    L->global = g;
    g->strings.buckets = nullptr;
    g->strings.count = 0;
    g->strings.bucketCount = 0;
    g->strings.filters = nullptr;
    g->rootList = nullptr;
    g->userdataList = nullptr;
    g->pendingFinalisers = nullptr;
    g->scratch.data = nullptr;
    g->scratch.size = 0;
    g->threshold = 0;
    // The two records themselves were allocated before there was a count to charge.
    g->bytesInUse = sizeof(VMState) + sizeof(VMGlobalState);
    g->panic = vm_DefaultPanic;
    vm_SetNil(&g->registry);
    vm_SetNil(&g->defaultMetatable);
    g->mainThread = L;
    vm_SetNil(&g->emptyNode.key);
    vm_SetNil(&g->emptyNode.value);
    g->emptyNode.next = nullptr;
    for (VMString *&name : g->eventNames)
        name = nullptr;
    g->stringKeyedTable = nullptr;
    g->unpooledStrings = 0;

    vm_InitStack(L, L);
    VMTable *meta = vm_TableNew(L, 0, 0);
    // The default metatable is its own metatable.
    meta->metatable = meta;
    vm_SetObject(&g->defaultMetatable, VT_TABLE, meta);
    vm_SetObject(&L->globals, VT_TABLE, vm_TableNew(L, 0, 4));
    vm_SetObject(&g->registry, VT_TABLE, vm_TableNew(L, 4, 4));
    // The string table has had no buckets so far, so the strings made below have to come after
    // this.
    vm_StringTableResize(L, VM_MIN_STRINGTABLE);
    vm_InitEventNames(L);
    // Created and fixed while there is memory, so the text already exists when an allocation fails
    // later.
    vm_FixString(vm_NewString(L, vm_MemoryErrorText, sizeof vm_MemoryErrorText - 1));
    // Set last, when the count covers all that opening allocated: 20000 bytes in use would give
    // 80000.
    g->threshold = 4 * g->bytesInUse;
}

void vm_FinaliserPass(VMState *L, void *)
{
    vm_GcCallFinalisers(L);
}

} // namespace

int vm_DefaultPanic(VMState *L, int code)
{
    (void)L;
    (void)code;
    return 0;
}

void vm_InitStack(VMState *thread, VMState *L)
{
    int size = VM_BASIC_STACK_SIZE + VM_EXTRA_STACK;
    // Either allocation here may throw. The fields of a part that was not reached are still null
    // from vm_PreinitState, so the thread can be freed as it is.
    thread->stack = static_cast<VMValue *>(vm_Realloc(L, nullptr, 0, sizeof(VMValue) * size_t(size)));
    thread->stackSize = size;
    for (int i = 0; i < size; i++)
        vm_SetNil(&thread->stack[i]);
    thread->top = thread->stack;
    // Points at slot VM_BASIC_STACK_SIZE - 1, which keeps the VM_EXTRA_STACK slots beyond it out
    // of ordinary use.
    thread->stackLast = thread->stack + size - VM_EXTRA_STACK - 1;
    thread->baseCi = static_cast<CallRecord *>(vm_Realloc(L, nullptr, 0, sizeof(CallRecord) * VM_BASIC_CALLRECORDS));
    thread->callRecordCount = VM_BASIC_CALLRECORDS;
    thread->endCi = thread->baseCi + VM_BASIC_CALLRECORDS;
    thread->ci = thread->baseCi;
    CallRecord *ci = thread->ci;
    // The bottom frame runs no bytecode; marked native, it is not searched for variable names when
    // an error is raised.
    ci->state = CI_NATIVE;
    ci->savedPc = nullptr;
    ci->livePc = nullptr;
    ci->tailCalls = 0;
    vm_SetNil(thread->top++);  // the function slot of the bottom frame
    thread->base = ci->base = thread->top;
    ci->top = thread->top + VM_MINSTACK;
}

void vm_FreeStateMemory(VMState *L)
{
    // Open upvalues refer to stack slots, so they are closed while the stack still exists. The
    // stack is null if opening failed early.
    if (L->stack)
        vm_CloseUpvalues(L, L->stack);
    VMGlobalState *g = L->global;
    if (g) {
        vm_GcSweep(L, 1);
        vm_StringTableFree(L);
        vm_BufferFree(L, &g->scratch);
    }
    vm_FreeStack(L, L);
    if (g) {
        // The pool lives inside the global record and must go before it.
        vm_PoolRelease(&g->pool);
        // Freed without L, since the byte count that L would update is inside this very block.
        vm_Realloc(nullptr, g, sizeof(VMGlobalState), 0);
    }
    vm_Realloc(nullptr, L, sizeof(VMState), 0);
}

VMState *vm_OpenState(void)
{
    auto *L = static_cast<VMState *>(vm_Realloc(nullptr, nullptr, 0, sizeof(VMState)));
    if (L == nullptr)
        return nullptr;
    L->header.next = nullptr;
    L->header.kind = VT_THREAD;
    L->header.flags = 0;
    vm_PreinitState(L);
    // Must be null before the protected run: if the global record cannot be allocated, the
    // clean-up sees that there is none.
    L->global = nullptr;
    if (vm_RunProtected(L, vm_OpenBody, nullptr) != 0) {
        vm_FreeStateMemory(L);
        return nullptr;
    }
    return L;
}

void vm_CloseState(VMState *L)
{
    // Any thread of the VM may be passed in; closing goes on with the main one, the state that
    // owns the memory freed at the end.
    L = L->global->mainThread;
    vm_CloseUpvalues(L, L->stack);
    vm_GcSeparateUserdata(L);
    L->errorFunction = 0;
    // A failing finaliser is already off the pending list, so each new pass goes on with
    // the rest until one pass completes.
    do {
        // An error leaves the frame, the top and the nesting count where it struck, so each pass
        // starts again from the bottom frame.
        L->ci = L->baseCi;
        L->base = L->top = L->ci->base;
        L->nestedNativeCalls = 0;
    } while (vm_RunProtected(L, vm_FinaliserPass, nullptr) != 0);
    vm_FreeStateMemory(L);
}

VMState *vm_NewThreadState(VMState *L)
{
    auto *thread = static_cast<VMState *>(vm_Realloc(L, nullptr, 0, sizeof(VMState)));
    // Linked before its fields are set, with no allocation in between. If vm_InitStack then
    // raises, the thread is already on the collector's list with a null stack, which vm_FreeThread
    // allows for.
    vm_LinkObject(L, &thread->header, VT_THREAD);
    vm_PreinitState(thread);
    thread->global = L->global;
    vm_InitStack(thread, L);
    // The new thread starts with the same globals table as its creator, not a copy of its
    // contents.
    thread->globals = L->globals;
    return thread;
}

void vm_FreeThread(VMState *L, VMState *thread)
{
    if (thread->stack)
        vm_CloseUpvalues(thread, thread->stack);
    vm_FreeStack(L, thread);
    vm_Free(L, thread, sizeof(VMState));
}

VMUserdata *vm_NewUserdataObject(VMState *L, size_t size)
{
    // The length field has 32 bits, so a larger size is refused before it could be cut short.
    if (size > 0xFFFFFFFFu)
        vm_RaiseError(L, ERR_MEM);
    auto *u = static_cast<VMUserdata *>(vm_Realloc(L, nullptr, 0, sizeof(VMUserdata) + size));
    VMGlobalState *g = L->global;
    u->header.kind = VT_USERDATA;
    // Set from birth, so each userdata counts as not yet finalised, whatever metatable it gets
    // later.
    u->header.flags = GC_FINALISE;
    u->metatable = vm_AsTable(&g->defaultMetatable);
    u->length = uint32_t(size);
    // Userdata go on a list of their own rather than through vm_LinkObject. The payload is not
    // filled in here.
    u->header.next = g->userdataList;
    g->userdataList = &u->header;
    return u;
}
