// The display library's script binding: its initialiser, constants and commands.
#pragma once

#include <cstdint>

#include "vm/aux/aux.h"
#include "vm/vm_const.h"

struct VMState;

int32_t display_Init(VMState *L);
const ConstantRow *display_GetConstants();
extern CommandRow display_Commands[];
