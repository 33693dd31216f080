// Plug-in hooks and plug-in event types: the hook list with its five kinds and their dispatch,
// and the registry of event types that plug-ins define, kept in the player core's own record so
// that the event system delivers them like its own events.
#include <strings.h>

#include <cstring>

#include "core/events/evt_hosts.h"
#include "core/events/evt_registry.h"
#include "core/os/os.h"
#include "plugins/plug.h"
#include "plugins/plug_internal.h"
#include "vm/vm.h"

namespace {

HookRecord *g_hooks = nullptr;  // main thread
// Whether the VM is told to run its line hook on every line: while a line hook is live.
bool g_tracing = false;

// The core's record, and what a plug-in gave that the core has no field for. The name lies
// behind it in the same allocation.
struct PluginEventType {
    EventTypeRecord record;
    uintptr_t extra;
};
EventTypeRecord *g_eventTypes = nullptr;  // main thread

constexpr EvtPluginHost kPluginHost = {plug_CallHooks};

bool live(const HookRecord *h)
{
    return !h->removed && !h->disabled;
}

// A line hook is called on every executed line, which the VM only does while asked to: the
// interpreter otherwise calls its line hook only when something is due.
void updateLineTrace()
{
    bool want = false;
    for (const HookRecord *h = g_hooks; h && !want; h = h->next)
        want = h->kind == MVP_HOOK_LINE && live(h);
    if (want != g_tracing) {
        g_tracing = want;
        vm_SetAttentionTrace(want ? 1 : 0);
    }
}

bool inList(const HookRecord *hook)
{
    for (const HookRecord *h = g_hooks; h; h = h->next)
        if (h == hook)
            return true;
    return false;
}

template <typename Fn>
Fn hookFunction(const HookRecord *h)
{
    return reinterpret_cast<Fn>(h->functions[h->kind]);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Hooks

HookRecord *plug_AddHook(uint32_t kind, PluginSlot function, void *userdata, uint32_t flags)
{
    if (kind >= MVP_HOOK_KINDS)
        return nullptr;
    auto *h = static_cast<HookRecord *>(os_Alloc(sizeof(HookRecord), 1));
    if (!h)
        return nullptr;
    h->kind = kind;
    h->flags = flags;
    h->userdata = userdata;
    h->functions[kind] = function;
    HookRecord **tail = &g_hooks;
    while (*tail)
        tail = &(*tail)->next;
    *tail = h;
    updateLineTrace();
    return h;
}

void plug_RemoveHook(HookRecord *hook, uint32_t value)
{
    if (!hook || !inList(hook))
        return;
    hook->removed = value;
    updateLineTrace();
}

void plug_RemoveHookRecord(HookRecord *hook)
{
    for (HookRecord **p = &g_hooks; *p; p = &(*p)->next) {
        if (*p == hook) {
            *p = hook->next;
            os_Free(hook);
            break;
        }
    }
    updateLineTrace();
}

void plug_DisableHooks(uint32_t value)
{
    for (HookRecord *h = g_hooks; h; h = h->next)
        h->disabled = value;
    updateLineTrace();
}

void plug_PurgeHooks(uint32_t value)
{
    for (HookRecord **p = &g_hooks; *p;) {
        HookRecord *h = *p;
        if (h->disabled == value) {
            *p = h->next;
            os_Free(h);
        } else {
            p = &h->next;
        }
    }
    updateLineTrace();
}

HookRecord *plug_FirstHook()
{
    return g_hooks;
}

void plug_FreeHooks()
{
    while (HookRecord *h = g_hooks) {
        g_hooks = h->next;
        os_Free(h);
    }
    updateLineTrace();
}

uint32_t plug_CallHooks(VMState *vm, uint32_t kind, uintptr_t arg1, uintptr_t arg2)
{
    for (HookRecord *h = g_hooks; h; h = h->next) {
        if (!live(h) || h->kind != kind || !h->functions[kind])
            continue;
        switch (kind) {
        case MVP_HOOK_LOOP: {
            // Only the first hook of this kind runs, for as long as it asks to.
            auto fn = hookFunction<PluginHookLoopFn>(h);
            for (;;) {
                int32_t r = fn(h->userdata);
                if (r == -1)
                    return 0;
                if (r != 0)
                    return static_cast<uint32_t>(r);
            }
        }
        case MVP_HOOK_LINE:
            if (uint32_t r = hookFunction<PluginHookLineFn>(h)(vm, h->userdata))
                return r;
            break;
        case MVP_HOOK_VALUE:
            hookFunction<PluginHookValueFn>(h)(arg2, h->userdata);
            break;
        case MVP_HOOK_ENCODING8BIT:
            hookFunction<PluginHookValueFn>(h)(arg2, h->userdata);
            h->removed = 1;
            break;
        case MVP_HOOK_ACCEPTDROP:
            hookFunction<PluginHookDropFn>(h)(arg1, arg2, h->userdata);
            break;
        default:
            break;
        }
    }
    return 0;
}

// ---------------------------------------------------------------------------------------------
// Event types

uint32_t plug_RegisterEventType(const char *name, uint32_t kind, const uintptr_t *values, uintptr_t extra)
{
    if (!name || kind > 1 || !values)
        return 0;
    EventTypeRecord **tail = &g_eventTypes;
    uint32_t id = MVP_FIRST_EVENT_TYPE;
    for (EventTypeRecord *t = g_eventTypes; t; t = t->next) {
        if (!t->removed && t->name && strcasecmp(t->name, name) == 0)
            return 0;
        id = t->id + 1;
        tail = &t->next;
    }
    const size_t length = std::strlen(name);
    auto *p = static_cast<PluginEventType *>(os_Alloc(static_cast<uint32_t>(sizeof(PluginEventType) + length + 1), 1));
    if (!p)
        return 0;
    char *copy = reinterpret_cast<char *>(p + 1);
    std::memcpy(copy, name, length + 1);
    EventTypeRecord &r = p->record;
    r.name = copy;
    r.id = id;
    r.mode = kind;
    r.handler = HandlerPair{-1, -1};
    if (kind == 0) {
        r.fill = reinterpret_cast<PluginEventFillFn>(values[0]);
    } else {
        r.push = reinterpret_cast<PluginEventPushFn>(values[0]);
        r.cleanup = reinterpret_cast<PluginEventDataFn>(values[1]);
        r.free = reinterpret_cast<PluginEventDataFn>(values[2]);
    }
    p->extra = extra;
    *tail = &r;
    return id;
}

void plug_UnregisterEventType(uint32_t id)
{
    for (EventTypeRecord *t = g_eventTypes; t; t = t->next) {
        if (t->id == id) {
            t->removed = 1;
            return;
        }
    }
}

void plug_FreeEventTypes()
{
    while (EventTypeRecord *t = g_eventTypes) {
        g_eventTypes = t->next;
        // The record is the first member of the allocation.
        os_Free(reinterpret_cast<PluginEventType *>(t));
    }
}

EventTypeRecord *plugdetail::lastEventType()
{
    EventTypeRecord *t = g_eventTypes;
    while (t && t->next)
        t = t->next;
    return t;
}

void plugdetail::dropEventTypesAfter(EventTypeRecord *mark)
{
    EventTypeRecord **from = mark ? &mark->next : &g_eventTypes;
    while (EventTypeRecord *t = *from) {
        *from = t->next;
        os_Free(reinterpret_cast<PluginEventType *>(t));
    }
}

void plug_InstallEventHost()
{
    evt_SetEventTypeList(&g_eventTypes);
    evt_RegisterHost(&kPluginHost);
}

void plug_RemoveEventHost()
{
    evt_UnregisterHost<EvtPluginHost>();
}
