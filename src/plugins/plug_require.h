// Requiring a plug-in: the plug-in manager's entry that LoadPlugin and the applet's declared
// plug-ins use.
#pragma once

#include <cstdint>

#include "core/apl.h"

struct VMState;
struct PlayerContext;

// PluginLoadFlags that the requiring callers combine.
enum PluginLoadFlag : uint32_t {
    PLUGLOAD_NOREQUIRECALL = 0x1,   // do not call the plug-in's RequirePlugin entry point
    PLUGLOAD_LIBRARY = 0x2,         // register a library plug-in's commands and initialise it
    PLUGLOAD_TOLERATE = 0x8,        // a missing or too old plug-in is no error
    PLUGLOAD_NOLOAD = 0x10,         // do not load a missing plug-in
    PLUGLOAD_IFLOADED = 0x100,      // a failed load is no error; with 0x200: act only on a
                                    // plug-in that is already loaded
    PLUGLOAD_APPLET = 0x200,
};

// Makes sure the plug-in is loaded with at least version.revision, loading it when needed, and
// calls its RequirePlugin entry point; *out (when given) receives the word that entry point
// returned. 0, or an ErrorCode (ERR_REQUIREPLUGIN for a missing or too old plug-in).
int32_t plug_RequirePlugin(VMState *L, PlayerContext *ctx, const char *name, int32_t version, int32_t revision,
                           uint32_t flags, UserTag *tags, uint32_t *out);
