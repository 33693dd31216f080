// Requiring a plug-in: the load flags the plug-in manager's operations take, and the require
// entry that LoadPlugin and the applet's declared plug-ins use. The entry has an object file of
// its own, so that a test program can stand in for it.
#pragma once

#include <cstdint>

struct VMState;
struct PlayerContext;
struct UserTag;

// PluginLoadFlags.
enum PluginLoadFlag : uint32_t {
    PLUGLOAD_NOREQUIRECALL = 0x1,   // do not call the plug-in's RequirePlugin entry point
    PLUGLOAD_LIBRARY = 0x2,         // register a library plug-in's commands and initialise it
    PLUGLOAD_CONSTANTS = 0x4,       // register a library plug-in's constants
    PLUGLOAD_TOLERATE = 0x8,        // a missing or too old plug-in is no error
    PLUGLOAD_NOLOAD = 0x10,         // do not load a missing plug-in; RequirePlugin only for file
                                    // and directory adapters
    PLUGLOAD_JUSTLOADED = 0x20,     // loaded by this very request (its library is registered)
    PLUGLOAD_SKIPREQUIRE = 0x40,    // do not call RequirePlugin (LoadPlugin's "skiprequire")
    PLUGLOAD_IFLOADED = 0x100,      // a failed load is no error; with 0x200: act only on a
                                    // plug-in that is already loaded
    PLUGLOAD_APPLET = 0x200,
};

// Makes sure a plug-in of at least version.revision is loaded (loading it unless the flags say
// otherwise), registers its library, and calls its RequirePlugin entry point once. *result (when
// given) receives the request word that entry point fills. 0, the loader's error, or
// ERR_REQUIREPLUGIN with "name version.revision" (the name alone for 0.0).
int32_t plug_RequirePlugin(VMState *L, PlayerContext *ctx, const char *name, int32_t version, int32_t revision,
                           uint32_t flags, UserTag *userTags, uint32_t *result);
