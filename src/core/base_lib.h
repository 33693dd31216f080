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

// The debug commands print and read through the console library (con_PrintArgs, con_ReadLine).
// Pushes the text of the value at index as ToString gives it.
void base_PushValueText(VMState *L, int32_t index);
