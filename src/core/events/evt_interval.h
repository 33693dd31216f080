// Script intervals (object type 41) and timeouts (type 42) over POSIX timers, and the internal
// poll interval that keeps the event loop turning.
#pragma once

#include <cstdint>

#include "core/events/evt_types.h"

struct VMState;
struct PluginBase;

enum : uint32_t {
    OBJTYPE_INTERVAL = 41,
    OBJTYPE_TIMEOUT = 42,
};

struct IntervalNode {
    // The object registry's node header.
    uint32_t type;
    int32_t id;
    void *handle;         // the node itself for an automatic id
    void *dataList;
    IntervalNode *next;
    int32_t function;     // -1 for the internal poll interval
    int32_t period;       // milliseconds
    int32_t userdata;     // -1 none
    uintptr_t adapterTimer;
    IntervalNode *prev;   // the list is linked both ways, so a node leaves it at once
};

// Appends a node of type 41 or 42 and starts its timer. A non-NULL handle in id asks for an
// automatic id: the node becomes the handle and is written back. The references are the
// node's from then on; on failure they are released and the node is gone. 0, ERR_MEM or
// ERR_TIMER.
int32_t evt_AddIntervalNode(VMState *vm, uint32_t type, ObjectId *id, int32_t ms, int32_t function,
                            int32_t userdata);
// An interval (type 41) in the form the command handlers and the poll interval use: internal set,
// no function and no userdata; otherwise the function is argument 2 and, when the command got 4
// arguments, the userdata argument 4. Then as evt_AddIntervalNode.
int32_t evt_AddInterval(VMState *vm, ObjectId *id, int32_t ms, uint32_t internal);
// SetInterval / SetTimeout after their arguments were read: ms below 1 fails with 1055; with
// automatic set a new automatic id is made and written to *id, otherwise an existing object of
// that number is removed first (its error ignored). The references become the node's, or are
// released on failure.
int32_t evt_StartTimerObject(VMState *vm, uint32_t type, ObjectId *id, uint32_t automatic, int32_t ms,
                             int32_t function, int32_t userdata);
// 0 and the node, or 1041 (automatic id) / 1194 (1195 for timeouts, the number as the error's
// argument).
int32_t evt_FindInterval(const ObjectId *id, IntervalNode **out);
int32_t evt_FindTimeout(const ObjectId *id, IntervalNode **out);
int32_t evt_FreeInterval(VMState *vm, const ObjectId *id);
int32_t evt_FreeTimeout(VMState *vm, const ObjectId *id);
// A fired timeout leaves its list; its references are released after its callback ran.
void evt_UnlinkTimeout(VMState *vm, IntervalNode *node, IntervalNode *prev);
// Changes an interval's period: 0, 1041/1194, or ERR_TIMER (the old timer kept).
int32_t evt_ChangeInterval(VMState *vm, const ObjectId *id, int32_t ms);
// user 0 the sound library, 1 the network handlers.
int32_t evt_AcquirePollInterval(VMState *vm, uint32_t user);
void evt_ReleasePollInterval(VMState *vm, uint32_t user);
// The head of the Intervals (41) or Timeouts (42) list, for the object registry.
IntervalNode **evt_IntervalListHead(uint32_t type);
IntervalNode *evt_FirstInterval();
IntervalNode *evt_FirstTimeout();
// Shutdown: every interval and timeout with its references.
void evt_FreeAllIntervals(VMState *vm);

// A timer adapter: a plug-in that times intervals and timeouts itself, through its entry points
// RegisterTimer (vm, ms, oneShot) -> handle (0 failed) and FreeTimer (handle), and reports
// expiries through evt_FireAdapterTimer. 0, 1055 without the timer-adapter capability, 1518 when
// adapters can no longer be installed or the installed one holds the place exclusively (flags
// bit 0). It serves every interval and timeout made afterwards.
int32_t evt_SetTimerAdapter(PluginBase *plugin, uint32_t flags);
PluginBase *evt_GetTimerAdapter();
uint32_t evt_GetTimerAdapterFlags();
// Puts back the adapter that served before (NULL: none) without the checks of installing one:
// the plug-in host, when a plug-in that installed itself fails to load.
void evt_RestoreTimerAdapter(PluginBase *plugin, uint32_t flags);
// Runs the callback of the interval, else the timeout, whose adapter handle matches, at once; the
// timeout is removed first. The callback's result; 0 while the player shuts down or for no match.
int32_t evt_FireAdapterTimer(VMState *vm, uintptr_t handle);
