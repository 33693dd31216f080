// The plug-in host's calls that the player core and the engines make: hooks, loader lists and
// the shutdown of plug-ins.
#pragma once

#include <cstdint>

#include "core/files/file_loaders.h"

struct VMState;

// Offers a hook event to the plug-ins' hooks of that kind; 0 when none answers.
uint32_t plug_CallHooks(VMState *vm, uint32_t kind, uintptr_t arg1, uintptr_t arg2);

// "inbuilt" for 0, "native" for 1, otherwise the reference is a PluginBase and its module name
// is returned.
const char *plug_GetLoaderName(uintptr_t loader);
void plug_InitLoaderSelection(LoaderSelection *sel, const char *list, uint32_t capability, uint32_t excludeMask);
uint32_t plug_NextLoader(LoaderSelection *sel);
// Non-zero when the list admits the loader name ("inbuilt", "native", "plugin" or a module
// name); NULL, empty or "default" admit all.
int32_t plug_LoaderListAllows(const char *list, const char *loaderName, uint32_t flag);

// The first enabled plug-in, in plug-in list order, with the saver capability (SAVEIMAGE,
// SAVEANIM, SAVESAMPLE or SAVEICON) whose format list for it holds the id, with the entry's
// position in that list (index may be NULL); NULL when none does and for other capabilities.
PluginBase *plug_FindSaverPlugin(uint32_t format, uint32_t capability, int32_t *index);
// The entry of a plug-in's saver format list at an index plug_FindSaverPlugin gave.
const struct SaverFormat *plug_GetSaverFormat(const PluginBase *base, uint32_t capability, int32_t index);

// Pushes a new table with one subtable per loaded plug-in, in load order, indexed from 0 (what the
// plugin library's GetPlugins returns); 0, or an error code with nothing pushed.
int32_t plug_GetPluginsTable(VMState *vm);

// The plug-in host's part of the file layer's loader lists (core/file_loaders.h): installed at
// start-up, removed at shutdown before the plug-ins go.
void plug_InstallFileLoaderHost();
void plug_RemoveFileLoaderHost();

// Shutdown.
void plug_FreeEventTypes();
void plug_FreeLibraryPlugins(VMState *vm);
void plug_UnloadAll();
