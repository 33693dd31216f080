// The plug-in host's side of the file layer's loader lists: the walk over the plug-ins a list
// selects, installed at start-up, and the names the rest of the player asks the host for, whose
// rule is the lists' own text.
#include "plugins/plug.h"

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
