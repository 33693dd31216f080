// Intervals and timeouts: script objects in creation order, each with a POSIX timer owned by
// the node's ObjectId.
#include "core/events/evt_interval.h"
#include "vm/vm.h"
#include "vm/aux/aux.h"

#include <cstring>

#include "core/events/evt_dispatch.h"
#include "core/events/evt_idmap.h"
#include "core/events/evt_queue.h"
#include "core/events/evt_timer.h"
#include "core/files/file.h"
#include "core/objects/obj.h"
#include "core/os/os.h"
#include "core/player/plr_startup.h"
#include "core/player/plugin_caps.h"
#include "vm/err/err.h"
#include "vm/err/err_codes.h"

namespace {

// Both lists keep creation order. Their tails and the maps from the scripts' ids to the nodes
// let a script make and clear hundreds of thousands of them without walking the lists.
IntervalNode *g_intervals = nullptr;  // main thread
IntervalNode *g_timeouts = nullptr;
IntervalNode *g_tails[2] = {nullptr, nullptr};
EvtIdMap g_byId[2];
// Nodes made directly (not through the commands, which replace an id) may share an id; the map
// names the first of them, as a walk of the list would.
uint32_t g_shared[2] = {0, 0};
uint32_t g_pollUsers[2] = {0, 0};
ObjectId g_pollId{0, nullptr};

// The timer adapter's entry points: words of its PluginBase.
constexpr int32_t kSlotRegisterTimer = 196;
constexpr int32_t kSlotFreeTimer = 197;
using RegisterTimerFn = uintptr_t (*)(VMState *vm, int32_t ms, uint32_t oneShot);
using FreeTimerFn = void (*)(uintptr_t handle);

PluginBase *g_timerAdapter = nullptr;  // main thread
uint32_t g_timerAdapterFlags = 0;

uintptr_t adapterRegister(VMState *vm, int32_t ms, uint32_t oneShot)
{
    auto fn = reinterpret_cast<RegisterTimerFn>(file_AdapterWord(g_timerAdapter, kSlotRegisterTimer));
    return fn ? fn(vm, ms, oneShot) : 0;
}

void adapterFree(uintptr_t handle)
{
    if (!g_timerAdapter)
        return;
    auto fn = reinterpret_cast<FreeTimerFn>(file_AdapterWord(g_timerAdapter, kSlotFreeTimer));
    if (fn && handle)
        fn(handle);
}

IntervalNode **listOf(uint32_t type)
{
    return type == OBJTYPE_TIMEOUT ? &g_timeouts : &g_intervals;
}

uint32_t slotOf(uint32_t type)
{
    return type == OBJTYPE_TIMEOUT ? 1 : 0;
}

ObjectId idOf(const IntervalNode *n)
{
    return ObjectId{n->id, n->handle};
}

int32_t findIn(uint32_t type, const ObjectId *id, IntervalNode **out, IntervalNode **prevOut)
{
    auto *n = static_cast<IntervalNode *>(evt_IdMapFind(&g_byId[slotOf(type)], evt_IdKey(id->id, id->handle)));
    if (n) {
        *out = n;
        if (prevOut)
            *prevOut = n->prev;
        return 0;
    }
    *out = nullptr;
    if (id->handle)
        return ERR_FINDARRAY;
    err_SetNumberArg(id->id);
    return type == OBJTYPE_TIMEOUT ? ERR_FINDTIMEOUT : ERR_FINDINTERVAL;
}

void release(VMState *vm, int32_t ref)
{
    const EvtScriptHost *h = evt_GetScriptHost();
    if (ref != -1 && h && h->unref)
        h->unref(vm, ref);
}

void unlink(uint32_t type, IntervalNode *node)
{
    if (node->prev)
        node->prev->next = node->next;
    else
        *listOf(type) = node->next;
    if (node->next)
        node->next->prev = node->prev;
    else
        g_tails[slotOf(type)] = node->prev;
    node->next = node->prev = nullptr;
    uint32_t slot = slotOf(type);
    uint64_t key = evt_IdKey(node->id, node->handle);
    if (evt_IdMapFind(&g_byId[slot], key) != node) {
        if (g_shared[slot])
            g_shared[slot]--;
        return;
    }
    evt_IdMapRemove(&g_byId[slot], key);
    if (g_shared[slot]) {
        // Another node of that id takes its place (the map has room: an entry just went).
        for (IntervalNode *n = *listOf(type); n; n = n->next) {
            if (evt_IdKey(n->id, n->handle) == key) {
                evt_IdMapPut(&g_byId[slot], key, n);
                g_shared[slot]--;
                break;
            }
        }
    }
}

// Appends at the tail; false when the id map has no memory left.
bool append(uint32_t type, IntervalNode *n)
{
    uint32_t slot = slotOf(type);
    uint64_t key = evt_IdKey(n->id, n->handle);
    if (evt_IdMapFind(&g_byId[slot], key))
        g_shared[slot]++;
    else if (!evt_IdMapPut(&g_byId[slot], key, n))
        return false;
    IntervalNode *&tail = g_tails[slotOf(type)];
    n->prev = tail;
    n->next = nullptr;
    if (tail)
        tail->next = n;
    else
        *listOf(type) = n;
    tail = n;
    return true;
}

int32_t freeNode(VMState *vm, uint32_t type, const ObjectId *id)
{
    IntervalNode *n;
    int32_t err = findIn(type, id, &n, nullptr);
    if (err)
        return err;
    unlink(type, n);
    release(vm, n->function);
    release(vm, n->userdata);
    obj_FreeDataList(vm, static_cast<ObjectDataEntry *>(n->dataList));
    n->dataList = nullptr;
    if (n->adapterTimer) {
        // The adapter runs its callbacks at once: nothing of this node waits in the pending list.
        adapterFree(n->adapterTimer);
    } else {
        evt_PurgePendingCallbacks(vm, type == OBJTYPE_TIMEOUT ? CBK_TIMEOUT : CBK_INTERVAL, n);
        ObjectId owner = idOf(n);
        tmr_ControlPlatformTimer(type == OBJTYPE_TIMEOUT ? PTIMER_STOP_ONESHOT : PTIMER_STOP_PERIODIC, &owner, 0);
    }
    os_Free(n);
    return 0;
}

}  // namespace

int32_t evt_AddIntervalNode(VMState *vm, uint32_t type, ObjectId *id, int32_t ms, int32_t function, int32_t userdata)
{
    auto *n = static_cast<IntervalNode *>(os_Alloc(sizeof(IntervalNode), 1));
    if (!n) {
        release(vm, function);
        release(vm, userdata);
        return ERR_MEM;
    }
    n->type = type;
    n->function = function;
    n->userdata = userdata;
    n->period = ms;
    if (id->handle) {
        n->handle = n;
        id->handle = n;
        id->id = 0;
    } else {
        n->id = id->id;
    }
    if (!append(type, n)) {
        release(vm, function);
        release(vm, userdata);
        os_Free(n);
        return ERR_MEM;
    }
    int32_t err = 0;
    if (g_timerAdapter) {
        n->adapterTimer = adapterRegister(vm, ms, type == OBJTYPE_TIMEOUT ? 1 : 0);
        if (!n->adapterTimer)
            err = ERR_TIMER;
    } else {
        ObjectId owner = idOf(n);
        err = tmr_ControlPlatformTimer(type == OBJTYPE_TIMEOUT ? PTIMER_START_ONESHOT : PTIMER_START_PERIODIC, &owner,
                                       ms);
    }
    if (err) {
        // A refused timer leaves no half-made object behind.
        unlink(type, n);
        release(vm, function);
        release(vm, userdata);
        os_Free(n);
        return err;
    }
    return 0;
}

int32_t evt_StartTimerObject(VMState *vm, uint32_t type, ObjectId *id, uint32_t automatic, int32_t ms,
                             int32_t function, int32_t userdata)
{
    // A numbered one replaces what had that number: the old one goes even when the new one
    // is refused.
    if (!automatic) {
        id->handle = nullptr;
        freeNode(vm, type, id);
    }
    if (ms < 1) {
        release(vm, function);
        release(vm, userdata);
        return ERR_WRONGUSAGE;
    }
    if (automatic) {
        id->id = 0;
        id->handle = reinterpret_cast<void *>(1);  // asks evt_AddIntervalNode for an automatic id
    }
    return evt_AddIntervalNode(vm, type, id, ms, function, userdata);
}

int32_t evt_FindInterval(const ObjectId *id, IntervalNode **out)
{
    return findIn(OBJTYPE_INTERVAL, id, out, nullptr);
}

int32_t evt_FindTimeout(const ObjectId *id, IntervalNode **out)
{
    return findIn(OBJTYPE_TIMEOUT, id, out, nullptr);
}

int32_t evt_FreeInterval(VMState *vm, const ObjectId *id)
{
    return freeNode(vm, OBJTYPE_INTERVAL, id);
}

int32_t evt_FreeTimeout(VMState *vm, const ObjectId *id)
{
    return freeNode(vm, OBJTYPE_TIMEOUT, id);
}

void evt_UnlinkTimeout(VMState *vm, IntervalNode *node, IntervalNode *)
{
    unlink(OBJTYPE_TIMEOUT, node);
    obj_FreeDataList(vm, static_cast<ObjectDataEntry *>(node->dataList));
    if (node->adapterTimer)
        adapterFree(node->adapterTimer);
    os_Free(node);
}

int32_t evt_ChangeInterval(VMState *vm, const ObjectId *id, int32_t ms)
{
    IntervalNode *n;
    int32_t err = evt_FindInterval(id, &n);
    if (err)
        return err;
    // A node keeps the clock it was made with: one that runs on a platform timer (made before
    // the adapter came) goes on with it.
    if (n->adapterTimer) {
        // The new timer first: when it cannot be had, the old one keeps running.
        uintptr_t fresh = adapterRegister(vm, ms, 0);
        if (!fresh)
            return ERR_TIMER;
        adapterFree(n->adapterTimer);
        n->adapterTimer = fresh;
    } else {
        ObjectId owner = idOf(n);
        if ((err = tmr_ControlPlatformTimer(PTIMER_CHANGE_PERIOD, &owner, ms)))
            return err;
    }
    n->period = ms;
    return 0;
}

int32_t evt_AddInterval(VMState *vm, ObjectId *id, int32_t ms, uint32_t internal)
{
    int32_t function = -1;
    int32_t userdata = -1;
    if (!internal) {
        vm_PushValue(vm, 2);
        function = aux_Ref(vm, VM_REGISTRYINDEX);
        if (vm_GetTop(vm) >= 4) {
            vm_PushValue(vm, 4);
            userdata = aux_Ref(vm, VM_REGISTRYINDEX);
        }
    }
    return evt_AddIntervalNode(vm, OBJTYPE_INTERVAL, id, ms, function, userdata);
}

int32_t evt_AcquirePollInterval(VMState *vm, uint32_t user)
{
    if (user > 1)
        return ERR_WRONGUSAGE;
    if (!g_pollUsers[0] && !g_pollUsers[1]) {
        ObjectId id{0, reinterpret_cast<void *>(1)};  // asks for an automatic id
        int32_t err = evt_AddInterval(vm, &id, 20, 1);
        if (err)
            return err;
        g_pollId = id;
    }
    g_pollUsers[user] = 1;
    return 0;
}

void evt_ReleasePollInterval(VMState *vm, uint32_t user)
{
    if (user > 1 || !g_pollUsers[user])
        return;
    g_pollUsers[user] = 0;
    if (!g_pollUsers[0] && !g_pollUsers[1] && g_pollId.handle) {
        evt_FreeInterval(vm, &g_pollId);
        g_pollId = ObjectId{0, nullptr};
    }
}

IntervalNode **evt_IntervalListHead(uint32_t type)
{
    return listOf(type);
}

IntervalNode *evt_FirstInterval()
{
    return g_intervals;
}

IntervalNode *evt_FirstTimeout()
{
    return g_timeouts;
}

void evt_FreeAllIntervals(VMState *vm)
{
    for (uint32_t type : {OBJTYPE_INTERVAL, OBJTYPE_TIMEOUT}) {
        while (IntervalNode *n = *listOf(type)) {
            ObjectId id = idOf(n);
            freeNode(vm, type, &id);
        }
    }
    evt_IdMapFree(&g_byId[0]);
    evt_IdMapFree(&g_byId[1]);
    g_shared[0] = g_shared[1] = 0;
    g_pollUsers[0] = g_pollUsers[1] = 0;
    g_pollId = ObjectId{0, nullptr};
    // The adapter's timers are gone with the nodes; the plug-in itself is unloaded next.
    g_timerAdapter = nullptr;
    g_timerAdapterFlags = 0;
}

// ---------------------------------------------------------------------------------------------
// Timer adapter

int32_t evt_SetTimerAdapter(PluginBase *plugin, uint32_t flags)
{
    if (int32_t err = plr_CheckAdapterInstall(plugin, PLUGINCAPS_TIMERADAPTER, g_timerAdapter, g_timerAdapterFlags))
        return err;
    g_timerAdapter = plugin;
    g_timerAdapterFlags = flags;
    return 0;
}

PluginBase *evt_GetTimerAdapter()
{
    return g_timerAdapter;
}

uint32_t evt_GetTimerAdapterFlags()
{
    return g_timerAdapterFlags;
}

void evt_RestoreTimerAdapter(PluginBase *plugin, uint32_t flags)
{
    g_timerAdapter = plugin;
    g_timerAdapterFlags = flags;
}

namespace {

int32_t runNow(VMState *vm, IntervalNode *n, uint32_t kind, const char *action)
{
    PendingCallback cb;
    evt_ClearTemplate(&cb);
    cb.kind = kind;
    cb.function = n->function;
    cb.userdata = n->userdata;
    cb.object = n;
    cb.id = idOf(n);
    std::strncpy(cb.action, action, sizeof cb.action - 1);
    return evt_InvokeCallback(vm, &cb, 1, 1);
}

}  // namespace

int32_t evt_FireAdapterTimer(VMState *vm, uintptr_t handle)
{
    if (evt_GetShuttingDown() || !handle)
        return 0;
    for (IntervalNode *n = g_intervals; n; n = n->next) {
        if (n->adapterTimer != handle)
            continue;
        return n->function != -1 ? runNow(vm, n, CBK_INTERVAL, "Interval") : 0;
    }
    for (IntervalNode *n = g_timeouts; n; n = n->next) {
        if (n->adapterTimer != handle)
            continue;
        // A timeout fires once: it leaves its list before its function runs, and the call
        // releases its references afterwards.
        IntervalNode copy = *n;
        evt_UnlinkTimeout(vm, n, n->prev);
        return runNow(vm, &copy, CBK_TIMEOUT, "Timeout");
    }
    return 0;
}
