// The plug-in host's calls while no plug-in can be loaded yet: hooks find no plug-in, and
// loader lists yield only the player's own loaders, in the order the list names them. The
// issue that builds the plug-in host replaces this file.
#include <strings.h>

#include <cstring>

#include "plugins/plug.h"

namespace {

constexpr const char *kDefaultLoaderList = "plugin|inbuilt|native";
constexpr size_t kTokenMax = 255;

bool isDefaultList(const char *list)
{
    return !list || !list[0] || strcasecmp(list, "default") == 0;
}

}  // namespace

uint32_t plug_CallHooks(VMState *, uint32_t, uintptr_t, uintptr_t)
{
    return 0;
}

void plug_InitLoaderSelection(LoaderSelection *sel, const char *list, uint32_t capability, uint32_t excludeMask)
{
    std::memset(sel, 0, sizeof *sel);
    sel->capability = capability;
    sel->excludeMask = excludeMask;
    if (isDefaultList(list)) {
        std::strcpy(sel->defaultList, kDefaultLoaderList);
        sel->cursor = sel->defaultList;
    } else {
        sel->cursor = list;
    }
}

uint32_t plug_NextLoader(LoaderSelection *sel)
{
    // No plug-in is loaded: "plugin", module names and "default" select nothing.
    sel->resume = nullptr;
    while (!sel->atEnd && sel->cursor) {
        const char *bar = std::strchr(sel->cursor, '|');
        size_t len = bar ? static_cast<size_t>(bar - sel->cursor) : std::strlen(sel->cursor);
        char token[kTokenMax + 1];
        size_t keep = len < kTokenMax ? len : kTokenMax;
        std::memcpy(token, sel->cursor, keep);
        token[keep] = 0;
        if (bar)
            sel->cursor = bar + 1;
        else
            sel->atEnd = 1;
        if (strcasecmp(token, "inbuilt") == 0)
            return LOADER_INBUILT;
        if (strcasecmp(token, "native") == 0)
            return LOADER_NATIVE;
    }
    return LOADER_EXHAUSTED;
}

void plug_FreeEventTypes()
{
}

void plug_FreeLibraryPlugins(VMState *)
{
}

void plug_UnloadAll()
{
}
