// The script library "console": its command table, constants and initialiser.
#pragma once

#include <cstdint>

struct VMState;
struct CommandRow;
struct ConstantRow;

extern CommandRow con_Commands[];
// CONSOLEWINDOW, the CONSOLEKEY_, CONSOLESTYLE_ and CONSOLECHR_ constants.
const ConstantRow *con_GetConstants();
// Loads the ncurses binding, registers the object type "Console windows" and the commands into
// the table just below the top (the globals, during the library table walk). 0 or an error code.
int32_t con_Init(VMState *L);
