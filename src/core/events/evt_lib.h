// The script library "event": its command table, constants and initialiser, the attribute
// functions of intervals and timeouts, and the glue that runs the dispatcher's callbacks as
// real calls of script functions. The library's free-all is evt_FreeAll (evt_handlers.h).
#pragma once

#include <cstdint>

#include "core/events/evt_dispatch.h"
#include "core/events/evt_types.h"

struct VMState;
struct CommandRow;
struct ConstantRow;

// The 49 commands in table order, ended by a row with a NULL name. The rows of the button
// commands hand over to the button host (core/evt_buttons.h).
extern CommandRow evt_Commands[];
// The 32 named constants, ended by a row with a NULL name.
const ConstantRow *evt_GetConstants();

// The library's initialiser: registers the commands into the table just below the stack top
// (the globals during the library walk) and the library's name, object types 41 "Intervals"
// and 42 "Timeouts", installs the script glue and starts the engine (events on, global handlers
// cleared, the expiry sweep's clock, the platform timers). 0 or an error code.
int32_t evt_InitLibrary(VMState *L);

// GetAttribute of an interval or a timeout: ATTRFUNCTION pushes the function (nil when none),
// ATTRUSERDATA the userdata (0 when none), ATTRDURATION the period; 1080 for any other
// attribute; the not-found code (the number as the error's argument) when it is missing.
int32_t evt_GetIntervalAttr(VMState *L, int32_t attribute, ObjectId *object);
int32_t evt_GetTimeoutAttr(VMState *L, int32_t attribute, ObjectId *object);

// The glue between the dispatcher and the VM: pushes a handler with its message table (kind 21
// through the event type's fill or push function), makes the protected call, keeps a retained
// call's results above the table's copy and turns them into a check's result table.
const EvtScriptHost *evt_GetVMScriptHost();
// Pushes the value of one message field.
void evt_PushMessageField(VMState *L, const EvtField *field);
