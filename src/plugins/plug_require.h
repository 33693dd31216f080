// Requiring a plug-in: the load flags of the plug-in manager's require entry, which LoadPlugin
// and the applet's declared plug-ins use. The plug-in host that is not built yet defines the
// entry and lends the applet container its part (core/apl_hooks.h).
#pragma once

#include <cstdint>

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
