// The player's whole run: start-up, the run of the applet's main chunk and shutdown, with the
// process-wide words of the run that the libraries read.
#pragma once

#include <cstdint>

#include "core/player/plr_context.h"

struct VMState;
struct Mutex;
struct PluginBase;

// The run's own words (the applet container's and the options' live in plr_Globals).
struct PlayerRunState {
    int argc;
    char **argv;                  // kept for the application library
    VMState *mainState;           // 0 again once closed
    int32_t endExitCode;          // the exit status that End left
    uint32_t endCalled;           // 1 once End ran
    uint32_t shuttingDown;
    uint32_t scriptRunning;
    uint32_t canInstallAdapter;   // 1 only while the applet's required plug-ins load
    Mutex *listMutexes[2];        // the second guards the input-event queue
    double startSeconds;
    char defaultLoaders[6][256];  // LOADER_IMAGE 0 ... LOADER_FONT 5
    char defaultAdapters[3][256]; // ADAPTER_FILE 0, ADAPTER_NETWORK 1, ADAPTER_SERIALIZE 2
};

extern PlayerRunState plr_Run;

// The whole run; returns the exit status.
int plr_Main(int argc, char **argv);
// Everything from publishing the two blocks to the library table walk: 0 or an error code
// (1003 when the user cancelled the applet choice).
int32_t plr_Init(VMState *L, PlayerContext *ctx, AppletSettings *settings, int argc, char **argv);
// The protected call of the main chunk (through a display adapter's main loop when one is
// installed): 0 or the code that ended it.
int32_t plr_RunScript(VMState *L);
// Frees everything in its fixed order, shows or prints the error of code, and returns the exit
// status: 0 for code 0 or 1003, else the ERRORCODE value.
int plr_Shutdown(int32_t code, VMState *L, PlayerContext *ctx, AppletSettings *settings);

// registry "beginline" := line, registry "script" := file.
void plr_SetScriptGlobals(VMState *L, const char *file, int32_t line);

// Switches the script's strings to 8-bit and converts every stored path from UTF-8 to
// ISO-8859-1, once per run.
void plr_RecodeStoredPaths(VMState *L, PlayerContext *ctx, AppletSettings *settings);
// Converts path in place; only a non-empty path, and only when the conversion succeeds.
void plr_RecodePathInPlace(char *path);

// End's exit status, set before End returns 1003.
void plr_SetEndExitCode(int32_t code);

// 1 when a joined applet lies at a non-zero offset.
uint32_t plr_IsAppletJoined();
uint32_t plr_CanInstallAdapter();
void plr_SetCanInstallAdapter(uint32_t flag);
// Whether a plug-in may become the adapter of one kind now: 0, 1055 without that capability,
// 1518 when adapters can no longer be installed or the installed one (with its flags) holds the
// place exclusively (flags bit 0).
int32_t plr_CheckAdapterInstall(const PluginBase *plugin, uintptr_t capability, const PluginBase *installed,
                                uint32_t installedFlags);
// Kinds of the default lists, as the scripts' LOADER_ and ADAPTER_ constants number them.
constexpr uint32_t PLR_LOADER_IMAGE = 0;
constexpr uint32_t PLR_ADAPTER_FILE = 0;
// Copies the 256-byte list of that kind (an empty text for an unknown kind).
void plr_GetDefaultLoader(char *buffer, uint32_t kind);
void plr_GetDefaultAdapter(char *buffer, uint32_t kind);
// The desktop scale factor (1.0 until the display layer reads one) and the display resolution.
void os_GetSystemScale(double *scale);
void os_SetSystemScale(double scale);
void os_GetDisplayDPI(int32_t *x, int32_t *y);
