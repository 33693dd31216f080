// The plug-in manager: which plug-in files are loaded at start-up and on request, the plug-in
// list they join, the script libraries and saver formats they bring, and their shutdown.
#pragma once

#include <cstdint>

#include "plugins/mvp_plugin.h"
#include "plugins/plug_require.h"

struct VMState;
struct PlayerContext;
struct PluginNode;
struct StringNode;
struct SaverFormat;

// Start-up: the plug-ins joined to the program, then every plug-in of the plug-in folders (an
// applet that asks for all of them) or the applet header's required list and the REQUIREPLUGINS
// option's names. 0, or the error of a required plug-in that could not be loaded.
int32_t plug_LoadStartupPlugins(VMState *L, PlayerContext *ctx);

// Loads one plug-in by file name (searched in the plug-in folders) or path. A plug-in whose file
// name is in the list already is handed back without a word. *node (when given) receives the
// plug-in's node. 0, ERR_LOADPLUGIN when no folder holds it, the loader's error, or the error of
// its library or saver registration.
int32_t plug_LoadPlugin(VMState *L, const char *name, uint32_t flags, PluginNode **node);

// A new list of the plug-in folders, one per system-root path ("Plugins" inside it, or the path
// itself for a joined applet). 0 or ERR_MEM.
int32_t plug_GetPluginFolders(StringNode **list);

// Loads the plug-ins of one folder, except "_" names, names the skip list (NUL-separated, an
// empty name ends it; NULL: none) holds, and files without the ".mvp" extension. A plug-in that
// fails is reported and passed by. 0.
int32_t plug_ScanPluginFolder(VMState *L, const char *folder, const char *skipList);

// Registers a library plug-in's commands and calls its InitLibrary (flag 0x2), and registers its
// constants (0x4); each step happens once. 0, ERR_INTERNAL for a method table name of 64
// characters or more, or InitLibrary's result.
int32_t plug_RegisterLibrary(VMState *L, PluginNode *node, uint32_t flags);

// Builds the saver format list of one saver capability from its register entry point and makes
// each format a script constant (prefix + name). *list receives the list (os_Free). 0 or ERR_MEM.
int32_t plug_RegisterSaverFormats(VMState *L, const char *prefix, PluginRegisterSaverFn registerFn,
                                  SaverFormat **list, uint32_t moreBit);

// The applet container's plug-in service (the applet's declared plug-ins): installed by the
// plugin library's start, removed at shutdown.
void plug_InstallPreloadService();
void plug_RemovePreloadService();
