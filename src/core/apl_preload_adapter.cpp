// The adapter-install window of the player.
#include "core/apl_preload.h"

namespace {

uint32_t g_canInstallAdapter = 0;

}  // namespace

uint32_t plr_CanInstallAdapter()
{
    return g_canInstallAdapter;
}

void plr_SetCanInstallAdapter(uint32_t flag)
{
    g_canInstallAdapter = flag ? 1 : 0;
}
