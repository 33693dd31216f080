// The libraries of other platforms: "amiga", "windows" and "mobile" carry their command names so
// that scripts written for those systems load and link, but the features behind them do not
// exist here. Nearly every command answers ERR_UNSUPPORTEDFEAT without looking at its
// arguments; the exceptions are documented in each library's file. They keep no state.
// Their free-all routines (amiga_Shutdown, windows_Shutdown) are declared in io/dos.h.
#pragma once

#include <cstdint>

struct VMState;
struct CommandRow;
struct ConstantRow;

extern CommandRow amiga_Commands[];
int32_t amiga_Init(VMState *L);

extern CommandRow windows_Commands[];
const ConstantRow *windows_GetConstants();
int32_t windows_Init(VMState *L);

extern CommandRow mobile_Commands[];
int32_t mobile_Init(VMState *L);

// The answer of every command that has no meaning on this platform.
int stub_Unsupported(VMState *L);
