// The plug-in host's calls while no plug-in can be loaded yet: hooks find no plug-in, and
// loader lists yield only the player's own loaders, in the order the list names them. The
// issue that builds the plug-in host replaces this file.
#include <strings.h>

#include <cstring>

#include "plugins/plug.h"

namespace {

constexpr const char *kDefaultLoaderList = "plugin|inbuilt|native";
constexpr size_t kTokenMax = 255;
constexpr int kModuleNameWord = 6;

bool isDefaultList(const char *list)
{
    return !list || !list[0] || strcasecmp(list, "default") == 0;
}

// Whether one "|"-separated token of list equals word, ignoring case.
bool listHasToken(const char *list, const char *word)
{
    size_t wordLen = std::strlen(word);
    const char *p = list;
    for (;;) {
        const char *bar = std::strchr(p, '|');
        size_t len = bar ? static_cast<size_t>(bar - p) : std::strlen(p);
        if (len == wordLen && strncasecmp(p, word, len) == 0)
            return true;
        if (!bar)
            return false;
        p = bar + 1;
    }
}

}  // namespace

uint32_t plug_CallHooks(VMState *, uint32_t, uintptr_t, uintptr_t)
{
    return 0;
}

const char *plug_GetLoaderName(uintptr_t loader)
{
    if (loader == 0)
        return "inbuilt";
    if (loader == 1)
        return "native";
    // The plug-in binary interface keeps the module name in word 6 of the PluginBase.
    const char *name = nullptr;
    std::memcpy(&name, reinterpret_cast<const char *>(loader) + kModuleNameWord * sizeof(uintptr_t), sizeof name);
    return name;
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

int32_t plug_LoaderListAllows(const char *list, const char *loaderName, uint32_t flag)
{
    if (isDefaultList(list))
        return 1;
    if (!loaderName)
        return 0;
    if (strcasecmp(loaderName, "native") == 0 || strcasecmp(loaderName, "inbuilt") == 0 ||
        strcasecmp(loaderName, "plugin") == 0)
        return listHasToken(list, loaderName) ? 1 : 0;
    if (listHasToken(list, loaderName))
        return 1;
    return flag && listHasToken(list, "plugin") ? 1 : 0;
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
