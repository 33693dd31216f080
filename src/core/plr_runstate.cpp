// The run's words and the adapter-install window on their own: the event and timer code asks
// for the window without taking in the whole start-up.
#include "core/plr_startup.h"

#include "core/file.h"
#include "vm/err_codes.h"

PlayerRunState plr_Run{};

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
