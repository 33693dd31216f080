// The display adapter: installing a plug-in's entry points as the one every window, event wait,
// blit and screen query goes to, and the window flag word it is told.
#pragma once

#include <cstdint>

#include "gfx/gfx_adapter.h"

struct DisplayRecord;
struct PluginBase;
struct VMState;

// DisplayWindowFlags: the window options handed to OpenDisplay and DetermineBorderSizes.
enum DisplayWindowFlags : uint32_t {
    DWF_BORDERLESS = 0x1,
    DWF_SIZEABLE = 0x2,
    DWF_FIXED = 0x4,
    DWF_NOHIDE = 0x8,
    DWF_NOCLOSE = 0x10,
    DWF_AUTOSCALE = 0x20,
    DWF_LAYERSCALE = 0x40,
    DWF_LAYERSON = 0x80,
    DWF_DOUBLEBUFFER = 0x100,
    DWF_ADAPTERDOUBLEBUFFER = 0x200,
    DWF_FULLSCREEN = 0x400,
    DWF_DISABLEBLANKER = 0x800,
    DWF_ALWAYSONTOP = 0x1000,
    DWF_SYSTEMSCALE = 0x2000,
    DWF_TRAPRMB = 0x4000,
    DWF_KEEPPROPORTIONS = 0x8000,
    DWF_BACKDROP = 0x10000,
};

// Installation tags.
enum : uintptr_t {
    DISPADAPTERTAG_PIXELFORMAT = 1,
    DISPADAPTERTAG_BLITFLAGS = 2,
    DISPADAPTERTAG_FEATUREFLAGS = 3,
};

// Makes the plug-in the display adapter with the entry points of its table (copied; the plug-in
// host fills it from the plug-in's words): ERR_WRONGUSAGE without PLUGINCAPS_DISPLAYADAPTER,
// ERR_SETADAPTER outside the adapter-install window of start-up or over an adapter with flag
// 0x1. The flags go to the plug-in's record; tag 1 sets the display pixel format (default 10).
int32_t disp_SetDisplayAdapter(PluginBase *plugin, const DisplayAdapter *entries, uint32_t flags,
                               const AdapterTag *tags);
// The same for a plug-in whose entry table was registered (disp_RegisterAdapterEntries); a
// plug-in without one gets an empty table, so every entry falls back to what the display library
// does without it.
int32_t disp_SetDisplayAdapter(PluginBase *plugin, uint32_t flags, const AdapterTag *tags);
// The plug-in host (and tests) hand over a plug-in's entry points before it installs itself; the
// table is copied. NULL forgets them.
void disp_RegisterAdapterEntries(PluginBase *plugin, const DisplayAdapter *entries);
// Code 4 to the display's satellites after its width or height changed.
void disp_NotifySatellitesSize(DisplayRecord *display);
// The installed plug-in, NULL while the X11 back end serves.
PluginBase *disp_GetDisplayAdapterPlugin();
// Tests and shutdown: back to the X11 back end.
void disp_RemoveDisplayAdapter();
// Puts back the adapter that served before, with the table it had (NULL table: the X11 back
// end; NULL plug-in: an adapter made in the player), without the checks of installing one, and forgets the entries the failing plug-in
// handed over: the plug-in host, when a plug-in that installed itself fails to load.
void disp_RestoreDisplayAdapter(PluginBase *failed, PluginBase *plugin, const DisplayAdapter *table);

// The display's DisplayWindowFlags.
uint32_t disp_GetAdapterFlags(const DisplayRecord *display);

// The adapter's handle of the display's window.
void *disp_AdapterHandle(const DisplayRecord *display);

// The adapter's OpenDisplay for the display: the tags in their fixed order, the flags it may
// rewrite (tag 19) and, for an adapter-made window, the handle. ERR_WINDOW when it gives none.
int32_t disp_AdapterOpenDisplay(VMState *vm, DisplayRecord *display, uint32_t *windowFlags);
