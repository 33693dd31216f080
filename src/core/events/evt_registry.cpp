// The event registry's table of slots.
#include "core/events/evt_registry.h"

// Slots start out NULL; program queries get defaults that a registered host may overwrite.
std::atomic<const void *> evt_HostSlots[EVT_HOST_COUNT] = {};

void evt_GetProgramInfo(void *program, EvtProgramInfo *out)
{
    *out = EvtProgramInfo{nullptr, nullptr, 1, 0, 0, 0, -1};
    // Loaded once, so a slot emptied meanwhile cannot make h NULL after the test.
    const EvtProgramHost *h = evt_Host<EvtProgramHost>();
    if (h && h->info && program)
        h->info(program, out);
}
