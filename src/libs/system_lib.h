// The script library "system": coroutines, compatibility switches, default loaders, adapters and
// encodings, facts about the player and the host, the collector, pointer arithmetic and the
// desktop services (bell, notifications, opening folders and URLs).
#pragma once

#include <cstdint>

struct VMState;
struct CommandRow;
struct ConstantRow;

extern CommandRow sys_Commands[];
const ConstantRow *sys_GetConstants();
// Lets the interpreter switch coroutines itself for ResumeCoroutine and YieldCoroutine (sys_Init
// does it; a VM given the commands another way calls it).
void sys_InstallCoroutineSwitch();
// Opens the notification library, sets "singlemusic", registers the commands into the table on
// the stack top and the library name "system".
int32_t sys_Init(VMState *L);
