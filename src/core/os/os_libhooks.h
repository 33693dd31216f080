// The libraries' platform hooks: each library calls its own at start and at its end so that a
// port can attach platform work there. Nothing to do on this platform except where noted. The
// icon library's pair frees the default window icon and lives with it (image/os_icon.h).
#pragma once

#include <cstdint>

int32_t gfx_PlatformInit();      // graphics library start: 0
void gfx_PlatformShutdown();     // graphics shutdown
int32_t math_PlatformInit();     // math library start: 0
void math_PlatformShutdown();    // math library exit
int32_t tmr_PlatformInit();      // time library start: 0
void tmr_PlatformFree();         // time library free-all
int32_t net_PlatformFree();      // network library free-all: 1
