// The run's words, the adapter-install window and the default loader and adapter lists on their
// own: the event, timer and graphics code ask for them without taking in the whole start-up.
#include "core/player/plr_startup.h"

#include "core/files/file.h"
#include "core/util/util.h"
#include "vm/err/err_codes.h"

PlayerRunState plr_Run{};

void plr_SetEndExitCode(int32_t code)
{
    plr_Run.endExitCode = code;
    plr_Run.endCalled = 1;
}

void plr_GetDefaultLoader(char *buffer, uint32_t kind)
{
    util_StrCopy(buffer, 256, kind < 6 ? plr_Run.defaultLoaders[kind] : "");
}

void plr_GetDefaultAdapter(char *buffer, uint32_t kind)
{
    util_StrCopy(buffer, 256, kind < 3 ? plr_Run.defaultAdapters[kind] : "");
}

uint32_t plr_CanInstallAdapter()
{
    return plr_Run.canInstallAdapter;
}

void plr_SetCanInstallAdapter(uint32_t flag)
{
    plr_Run.canInstallAdapter = flag ? 1 : 0;
}

int32_t plr_CheckAdapterInstall(const PluginBase *plugin, uintptr_t capability, const PluginBase *installed,
                                uint32_t installedFlags)
{
    if (!plugin || !(file_AdapterWord(plugin, 0) & capability))
        return ERR_WRONGUSAGE;
    if (!plr_Run.canInstallAdapter || (installed && (installedFlags & 1)))
        return ERR_SETADAPTER;
    return 0;
}
