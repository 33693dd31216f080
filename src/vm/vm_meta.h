// Metamethod events.
#pragma once

#include "vm/vm_table.h"

// In this order: the index is the event number.
enum VMEvent {
    EV_INDEX, EV_NEWINDEX, EV_GC, EV_MODE, EV_EQ, EV_ADD, EV_SUB, EV_MUL, EV_DIV, EV_DIVINT,
    EV_MOD, EV_LSH, EV_RSH, EV_OR, EV_AND, EV_XOR, EV_POW, EV_UNM, EV_NOT, EV_LT, EV_LE,
    EV_CONCAT, EV_CALL,
    EV_COUNT
};
static_assert(int(EV_COUNT) == int(VM_EVENT_COUNT), "the global state keeps one name per event");

extern const char *const vm_EventNames[EV_COUNT];

// Interns and fixes the event names when a VM opens.
void vm_InitEventNames(VMState *L);

// Raw lookup of an event in a metatable; remembers an absent one in the absent-event flags.
const VMValue *vm_MetaGet(VMTable *metatable, int event, VMString *name);

// The metamethod of events 0..7 with the absent flags honoured; NULL when there is none.
inline const VMValue *vm_FastMeta(VMState *L, VMTable *metatable, int event)
{
    if (metatable == nullptr || (metatable->absentEvents & (1u << event)))
        return nullptr;
    return vm_MetaGet(metatable, event, L->global->eventNames[event]);
}

// The raw metamethod of a value's metatable; the constant nil slot for values without one
// (only tables and full userdata have metatables).
const VMValue *vm_MetaByObject(VMState *L, const VMValue *value, int event);
// The metamethod two metatables share for a comparison event: the first one's, when the second
// has the same one (raw equality); NULL otherwise.
const VMValue *vm_GetComparisonMeta(VMState *L, VMTable *mt1, VMTable *mt2, int event);
