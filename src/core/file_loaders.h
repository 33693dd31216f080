// Loader lists: the "|"-separated lists that name who may load a file ("inbuilt" the player's own
// code, "native" the system's, "plugin" any plug-in, or a plug-in's module name), the iterator
// over one, and the capability bits that tell which plug-ins a walk offers. Which loaders a list
// admits is plain text and answered here; walking the plug-ins a list selects is the plug-in
// host's, through the loader host it installs at start-up. Until then no plug-in serves a file.
#pragma once

#include <cstdint>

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

// What the file layer asks of the plug-in host. Every entry may be NULL.
struct FileLoaderHost {
    // The adapter walk while no other is installed (file_SetAdapterWalk).
    void (*walkInit)(LoaderSelection *sel, const char *list, uint32_t capability, uint32_t excludeMask);
    uint32_t (*walkNext)(LoaderSelection *sel);
};
// Copies the host's entries; NULL empties them.
void file_SetLoaderHost(const FileLoaderHost *host);

// Non-zero when the list admits the loader name ("inbuilt", "native", "plugin" or a plug-in's
// module name, any case); NULL, empty or "default" admit every loader. With flag set, "plugin"
// admits any module name. The rule is the lists' own text, whoever asks: the plug-in host's
// plug_LoaderListAllows is this.
int32_t file_LoaderListAllows(const char *list, const char *loaderName, uint32_t flag);
// The name of a loader reference: "inbuilt" for 0, "native" for 1, else the module name that the
// plug-in's base holds (plug_GetLoaderName).
const char *file_LoaderName(uintptr_t loader);
