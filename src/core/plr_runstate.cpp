// The run's words and the adapter-install window on their own: the event and timer code asks
// for the window without taking in the whole start-up.
#include "core/plr_startup.h"

PlayerRunState plr_Run{};

uint32_t plr_CanInstallAdapter()
{
    return plr_Run.canInstallAdapter;
}

void plr_SetCanInstallAdapter(uint32_t flag)
{
    plr_Run.canInstallAdapter = flag ? 1 : 0;
}
