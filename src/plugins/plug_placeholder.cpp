// The plug-in manager's shutdown while the manager is not built yet: no plug-in library is
// registered and the plug-in list stays empty, so unloading empties what the host itself keeps
// (the hooks and the default lists). The issue that builds the manager replaces this file.
#include "plugins/plug.h"

void plug_FreeLibraryPlugins(VMState *)
{
}

void plug_UnloadAll()
{
    plug_FreeHooks();
    plug_FreeDefaultLists();
}
