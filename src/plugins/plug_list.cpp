// The plug-in list's head: a player global that the plug-in manager appends loaded plug-ins to
// and that capability lookups (serializers, adapters) walk; and the loader host through which the
// file layer walks and reads loader lists.
#include "plugins/plug.h"
#include "plugins/plug_api.h"

PluginNode *plug_PluginList = nullptr;

namespace {

constexpr FileLoaderHost kFileLoaderHost = {
    plug_InitLoaderSelection,
    plug_NextLoader,
};

}  // namespace

int32_t plug_LoaderListAllows(const char *list, const char *loaderName, uint32_t flag)
{
    return file_LoaderListAllows(list, loaderName, flag);
}

const char *plug_GetLoaderName(uintptr_t loader)
{
    return file_LoaderName(loader);
}

void plug_InstallFileLoaderHost()
{
    file_SetLoaderHost(&kFileLoaderHost);
}

void plug_RemoveFileLoaderHost()
{
    file_SetLoaderHost(nullptr);
}
