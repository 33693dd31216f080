// The dispatcher's side of the VM: handlers are registry references, their message tables are
// built from the engine's field lists, and a check keeps the handler's results on the stack of
// the command that ran it until they become its result table.
#include <cstring>

#include "core/events/evt_hosts.h"
#include "core/events/evt_lib.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/vm.h"

namespace {

// Room for the function, the table, its copy, a key and a value, and a list being filled.
constexpr int kCallSlots = 8;

void setField(VMState *L, int table, const char *key)
{
    // The value is on top; the table lies below it at the absolute index given.
    vm_PushCString(L, key);
    vm_Insert(L, -2);
    vm_RawSet(L, table);
}

void setNumber(VMState *L, int table, const char *key, double value)
{
    vm_PushNumber(L, value);
    setField(L, table, key);
}

void pushObjectId(VMState *L, const ObjectId &id)
{
    aux_PushObjectId(L, &id);
}

// A plug-in type that pushes its own values: it pushes the function and the arguments itself;
// nothing of the call is retained, since such a callback counts as nothing for a check.
int32_t callPushedByType(VMState *L, PendingCallback *cb)
{
    EventTypeRecord *t = cb->eventType;
    int base = cb->stackTop;
    int32_t n = t->push ? t->push(L, cb->inputKind, cb->pluginData, cb->timeNow) : -1;
    if (n < 0) {
        // -1 skips the call without an error, -n fails with n.
        vm_SetTop(L, base);
        return n == -1 ? 0 : -n;
    }
    if (vm_GetTop(L) < base + n + 1) {
        // Fewer values than it claimed: nothing sensible to call.
        vm_SetTop(L, base);
        return 0;
    }
    int32_t err = vm_PCall(L, n, 0, 0);
    vm_SetTop(L, base);
    return err;
}

int32_t call(VMState *L, PendingCallback *cb, const EvtMessage *msg, uint32_t dropResults)
{
    if (cb->kind == CBK_PLUGIN && cb->eventType && cb->eventType->mode == 1)
        return callPushedByType(L, cb);
    int base = cb->stackTop;
    if (!vm_CheckStack(L, kCallSlots))
        return ERR_STACK;
    if (cb->function == -1)
        vm_PushNil(L);
    else
        vm_RawGetIndex(L, VM_REGISTRYINDEX, cb->function);
    vm_NewTable(L);
    int table = vm_GetTop(L);
    if (cb->kind == CBK_PLUGIN && cb->eventType && cb->eventType->fill) {
        // The type's own fields come first, with the table on top.
        cb->eventType->fill(L, cb->inputKind, cb->pluginData);
        vm_SetTop(L, table);
    }
    for (uint32_t i = 0; i < msg->count; ++i) {
        evt_PushMessageField(L, &msg->fields[i]);
        setField(L, table, msg->fields[i].key);
    }
    if (!dropResults) {
        // The table's copy goes under the function: after the call the handler's results lie
        // right above it.
        vm_PushValue(L, table);
        vm_Insert(L, base + 1);
    }
    if (cb->function == -1) {
        // Nothing to call (a pair cleared meanwhile): the check sees a call without results.
        vm_SetTop(L, dropResults ? base : base + 1);
        return 0;
    }
    int32_t err = vm_PCall(L, 1, dropResults ? 0 : -1, 0);
    if (err || dropResults)
        vm_SetTop(L, base);
    return err;
}

int32_t pushCheckResult(VMState *L, PendingCallback *cb)
{
    if (!cb) {
        if (!vm_CheckStack(L, 3))
            return ERR_STACK;
        vm_NewTable(L);
        int t = vm_GetTop(L);
        vm_PushCString(L, "");
        setField(L, t, "action");
        setNumber(L, t, "id", 0);
        setNumber(L, t, "nresults", 0);
        setNumber(L, t, "triggered", 0);
        return 0;
    }
    int copy = cb->stackTop + 1;
    int n = vm_GetTop(L) - copy;
    if (n < 0)
        return pushCheckResult(L, nullptr);
    if (!vm_CheckStack(L, 3))
        return ERR_STACK;
    vm_NewTable(L);
    int results = vm_GetTop(L);
    for (int i = 0; i < n; ++i) {
        vm_PushValue(L, copy + 1 + i);
        vm_RawSetIndex(L, results, i);
    }
    vm_PushValue(L, results);
    setField(L, copy, "results");
    vm_SetTop(L, copy);
    vm_PushCString(L, cb->action);
    setField(L, copy, "action");
    pushObjectId(L, cb->hasId ? cb->reportedId : ObjectId{0, nullptr});
    setField(L, copy, "id");
    setNumber(L, copy, "nresults", n);
    setNumber(L, copy, "triggered", 1);
    return 0;
}

void unref(VMState *L, int32_t ref)
{
    aux_ReleaseRef(L, VM_REGISTRYINDEX, ref);
}

int32_t getTop(VMState *L)
{
    return vm_GetTop(L);
}

const EvtScriptHost kHost = {call, pushCheckResult, unref, getTop};

}  // namespace

void evt_PushMessageField(VMState *L, const EvtField *f)
{
    switch (f->type) {
    case EVTF_NUMBER:
        vm_PushNumber(L, f->number);
        break;
    case EVTF_STRING:
        vm_PushStringLen(L, f->text ? f->text : "", f->text ? f->length : 0);
        break;
    case EVTF_OBJECTID:
        pushObjectId(L, f->id);
        break;
    case EVTF_STRINGLIST: {
        vm_NewTable(L);
        int32_t i = 0;
        for (const char *p = f->text; p && *p; p += std::strlen(p) + 1) {
            vm_PushCString(L, p);
            vm_RawSetIndex(L, -2, i++);
        }
        break;
    }
    case EVTF_REFERENCE:
        if (f->ref == -1)
            vm_PushNil(L);
        else
            vm_RawGetIndex(L, VM_REGISTRYINDEX, f->ref);
        break;
    default:
        vm_PushNil(L);
        break;
    }
}

const EvtScriptHost *evt_GetVMScriptHost()
{
    return &kHost;
}
