// The script library "base": ending the run, values as text, the conditional expression and the
// debug console.
#pragma once

#include <cstdint>
#include <string>

struct VMState;
struct CommandRow;
struct ConstantRow;

extern CommandRow base_Commands[];
const ConstantRow *base_GetConstants();
// Registers the commands into the table on the stack top and the library name "base".
int32_t base_Init(VMState *L);

// Pushes the text of the value at index as ToString gives it.
void base_PushValueText(VMState *L, int32_t index);

// The debug commands print and read through the console library, so that they reach the current
// console window while its advanced mode is on: DebugPrint, DebugStr, DebugVal and DebugPrintNR
// call printArgs (con_PrintArgs), DebugPrompt calls readLine (con_ReadLine). The console library
// installs them when it starts; until then the debug commands print nothing and a prompt reads an
// empty line, as with debug output switched off.
struct BaseConsoleHooks {
    int32_t (*printArgs)(VMState *L, uint32_t newline, uint32_t advanced);
    int32_t (*readLine)(VMState *L, const char *prompt, uint32_t advanced);
};
// Copies the hooks; NULL removes them.
void base_SetConsoleHooks(const BaseConsoleHooks *hooks);
