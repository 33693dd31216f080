// The plug-in host's calls that the player core and the engines make: hooks, loader lists and
// the shutdown of plug-ins.
#pragma once

#include <cstdint>

struct VMState;
struct PluginBase;

// Capability bits of a plug-in.
enum PluginCaps : uint32_t {
    PLUGINCAPS_CONVERT = 0x1,
    PLUGINCAPS_LIBRARY = 0x2,
    PLUGINCAPS_IMAGE = 0x4,
    PLUGINCAPS_ANIM = 0x8,
    PLUGINCAPS_SOUND = 0x10,
    PLUGINCAPS_VECTOR = 0x20,
    PLUGINCAPS_VIDEO = 0x40,
    PLUGINCAPS_SAVEIMAGE = 0x80,
    PLUGINCAPS_SAVEANIM = 0x100,
    PLUGINCAPS_SAVESAMPLE = 0x200,
    PLUGINCAPS_REQUIRE = 0x400,
    PLUGINCAPS_DISPLAYADAPTER = 0x800,
    PLUGINCAPS_TIMERADAPTER = 0x1000,
    PLUGINCAPS_REQUESTERADAPTER = 0x2000,
    PLUGINCAPS_FILEADAPTER = 0x4000,
    PLUGINCAPS_DIRADAPTER = 0x8000,
    PLUGINCAPS_AUDIOADAPTER = 0x10000,
    PLUGINCAPS_EXTENSION = 0x20000,
    PLUGINCAPS_NETWORKADAPTER = 0x40000,
    PLUGINCAPS_SERIALIZE = 0x80000,
    PLUGINCAPS_ICON = 0x100000,
    PLUGINCAPS_SAVEICON = 0x200000,
    PLUGINCAPS_IPCADAPTER = 0x400000,
    PLUGINCAPS_FONT = 0x800000,
    PLUGINCAPS_FILESYSADAPTER = 0x1000000,
    PLUGINCAPS_CLIPBOARDADAPTER = 0x2000000,
};

// Hook kinds offered through plug_CallHooks.
enum PluginHookKind : uint32_t {
    PLUGHOOK_LINE = 1,         // each executed line; the first non-zero answer is returned
    PLUGHOOK_ENCODING8BIT = 3, // the script's strings became 8-bit
    PLUGHOOK_ACCEPTDROP = 4,   // (window handle, accept flag)
};

// One step of a loader-list walk.
enum LoaderKind : uint32_t {
    LOADER_EXHAUSTED = 0,
    LOADER_INBUILT = 1,
    LOADER_NATIVE = 2,
    LOADER_PLUGIN = 3,
};

// An entry of a capability's default plug-in list.
struct PluginListEntry {
    PluginListEntry *next;
    PluginBase *base;
};

// The iterator over a "|"-separated loader list; the caller keeps it on its stack.
struct LoaderSelection {
    uint32_t capability;
    uint32_t excludeMask;
    const char *cursor;        // the rest of the list still to read
    char defaultList[256];     // "plugin|inbuilt|native" for an empty, NULL or "default" list
    uint32_t atEnd;
    uint32_t includeNamedOnly; // set by the caller
    PluginListEntry *current;  // the plug-in returned last (LOADER_PLUGIN)
    PluginListEntry *resume;   // where "plugin" goes on at the next step
};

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

// Shutdown.
void plug_FreeEventTypes();
void plug_FreeLibraryPlugins(VMState *vm);
void plug_UnloadAll();
