// The display library's part in preloading: the command-line display options carried into the
// declared displays, and a declared display turned into CreateDisplay.
#pragma once

#include <cstdint>

struct VMState;
struct PlayerContext;
struct AppletSettings;
struct DeclaredObject;

// Copies the display options of the settings (mode, screen size and depth, scaling, window
// size, monitor, backfill, hide-title-bar, the two flag words, the X server) into the
// description of declared display 1, or of every declared display when allDisplays is set.
void disp_ApplyOptionsToDeclared(AppletSettings *settings, PlayerContext *ctx);

// pluginFlags: what the applet's required plug-ins asked for while they loaded (1 hide the
// displays, 2 system scaling, 4 smooth scaling).
constexpr uint32_t DISP_PLUGINREQ_HIDE = 1;
constexpr uint32_t DISP_PLUGINREQ_SYSTEMSCALE = 2;
constexpr uint32_t DISP_PLUGINREQ_SMOOTHSCALE = 4;
// Builds the CreateDisplay option table from the record's DisplayDesc and runs CreateDisplay with
// "CreateDisplay" as the error context.
int32_t disp_CreateDeclaredDisplay(VMState *L, PlayerContext *ctx, DeclaredObject *obj, uint32_t bgpic1Declared,
                                   uint32_t pluginFlags);

// Lends the applet container the row of declared displays and the display service
// (core/apl_hooks.h): at the library's start, until its shutdown (disp_FreeAll). Declarations
// made without the applet file (disp_AddDefaultDisplayDesc) get their description only while
// the row is there.
void disp_RegisterAppletHooks();
void disp_UnregisterAppletHooks();
