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

// The engine behind the debug commands.
// Prints the arguments from index 1 to the top, each through the global "tostring", one blank
// apart, with a newline when asked; nothing while debug output is off.
void base_PrintArgs(VMState *L, uint32_t newline);
// Prints the prompt and reads one line of standard input (without its line end).
std::string base_ReadLine(const char *prompt);
// Pushes the text of the value at index as ToString gives it.
void base_PushValueText(VMState *L, int32_t index);
