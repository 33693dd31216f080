// Loader lists: the "|"-separated lists that name who may load a file ("inbuilt" the player's own
// code, "native" the system's, "plugin" any plug-in, or a plug-in's module name), the iterator
// over one, and the capability bits that tell which plug-ins a walk offers. Which loaders a list
// admits is plain text and answered here; walking the plug-ins a list selects is the plug-in
// host's, through the loader host it installs at start-up. Until then no plug-in serves a file.
#pragma once

#include <cstdint>

#include "core/player/plugin_caps.h"

struct PluginBase;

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
