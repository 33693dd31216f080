// The script library "time": its command table, constants, the timer type's attribute function,
// the initialiser and the free-all.
#pragma once

#include <cstdint>

#include "core/events/evt_types.h"

struct VMState;
struct CommandRow;
struct ConstantRow;

// The 25 commands in table order, ended by a row with a NULL name.
extern CommandRow tmr_Commands[];
// The 15 named constants, ended by a row with a NULL name.
const ConstantRow *tmr_GetConstants();

// GetAttribute of a timer: ATTRELAPSE pushes the elapse and gives 1; ERR_UNKNOWNATTR for any
// other attribute; the timer's not-found code (its id as the error argument) when it is missing.
int32_t tmr_GetTimerAttr(VMState *L, int32_t attribute, ObjectId *object);

// Registers the commands into the table just below the stack top (the globals during the
// library walk), the library's name and object type 53 "Timers": 0 or ERR_MEM.
int32_t tmr_Init(VMState *L);
// Frees every timer with its object data.
void tmr_FreeAll(VMState *L);
