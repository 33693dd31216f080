// The player's line hook, the applet-version test of the command prologue, and the wiring
// that hands the VM the services of the subsystems above it.
#pragma once

#include <cstdint>

struct VMState;
struct DebugRecord;
struct AppletSettings;

// The line hook's body: nothing while the hook is switched off, else the event step with the
// line-hook work. 1 when the script must stop, with its code (0 for a plain end) in *result.
int32_t plr_LineHook(VMState *L, DebugRecord *ar, uint32_t *result);
// Installs the line hook for line events only (mask 4, count 0): on the main state at start-up
// and on every new coroutine.
void plr_InstallLineHook(VMState *L);

// DisableLineHook and EnableLineHook, plug-ins, and the brush library around the script
// callbacks it runs (save, clear, restore) switch the hook off and on.
void plr_SetLineHookDisabled(uint32_t disabled);
uint32_t plr_GetLineHookDisabled();

// 1 when versionChecks is 0 (no applet parsed) or the applet's required version is at least
// major.minor; otherwise the error's string argument becomes "major.minor" and the result is 0.
int32_t apl_CheckVersion(int32_t major, int32_t minor);

// Start-up calls this once the settings block exists: the prologue's version test reads it;
// the event step gets the plug-in hooks, the event system's expiry sweep, pump and wait, and
// the display adapter's loop iteration; the event sources get the interpreter's end-requested
// word. NULL settings means no applet (every version is accepted).
void plr_InstallVMServices(const AppletSettings *settings);
