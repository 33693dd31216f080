// The player's line hook and the services the VM reaches through function pointers. The VM
// calls the hook on every executed line; it is what gives plug-ins, the expiry of old input
// events and the window system's event pump their turns, since the player has no event loop
// beside the script. Queued events reach the script's handlers only when the script waits or
// checks for them: the dispatcher never runs here.
#include "core/player/plr_linehook.h"

#include <cstdio>

#include "core/events/evt_handlers.h"
#include "core/events/evt_hosts.h"
#include "core/events/evt_queue.h"
#include "core/events/evt_registry.h"
#include "core/player/plr_context.h"
#include "vm/aux/aux.h"
#include "vm/err/err.h"

namespace {

uint32_t g_lineHookDisabled = 0;
const AppletSettings *g_settings = nullptr;

// The VM's hook shape: the code that stops the script goes to *errorOut, which the VM throws.
void lineHookEntry(VMState *L, DebugRecord *ar, int *errorOut)
{
    uint32_t result = 0;
    plr_LineHook(L, ar, &result);
    *errorOut = static_cast<int>(result);
}

// The plug-in host registers after the VM services are installed (and may go before they are
// taken down), so its slot is read on every call: one load while no plug-in host is there.
uint32_t callPluginHooks(VMState *L, uint32_t kind, uintptr_t arg1, uintptr_t arg2)
{
    const EvtPluginHost *h = evt_Host<EvtPluginHost>();
    return h && h->callHooks ? h->callHooks(L, kind, arg1, arg2) : 0;
}

// The display adapter's loop runs one iteration on request; without an adapter the caller
// uses the wake-up pipe.
int32_t forceEventLoopIteration()
{
    const EvtDisplayLayer *l = evt_GetDisplayLayer();
    if (!l->adapterInstalled || !l->adapterInstalled() || !l->forceEventLoopIteration)
        return 0;
    l->forceEventLoopIteration();
    return 1;
}

}  // namespace

int32_t plr_LineHook(VMState *L, DebugRecord *ar, uint32_t *result)
{
    // The script runs lines again: the event tick goes on if it stopped while nobody served it.
    evt_TickServed();
    if (g_lineHookDisabled) {
        *result = 0;
        return 0;
    }
    return aux_HandleEvents(L, AUX_EVENTS_LINEHOOK, ar, result);
}

void plr_InstallLineHook(VMState *L)
{
    // Attention mode: the VM calls the hook only when something raised the attention word
    // (a wake-up message, a queued input event, the event tick, an end request, the hook being
    // switched back on), and on every line while plug-ins watch the lines. A line with nothing
    // due then costs the interpreter one test of that word.
    vm_SetAttentionHook(L, lineHookEntry);
}

void plr_SetLineHookDisabled(uint32_t disabled)
{
    g_lineHookDisabled = disabled ? 1 : 0;
    // What was consumed while the hook was off (pipe messages, queued events) waits for it.
    if (!disabled)
        vm_RaiseAttention(VM_ATTN_RECHECK);
}

uint32_t plr_GetLineHookDisabled()
{
    return g_lineHookDisabled;
}

int32_t apl_CheckVersion(int32_t major, int32_t minor)
{
    if (!g_settings || g_settings->versionChecks == 0)
        return 1;
    const AppletVersion &have = g_settings->requiredVersion;
    if (have.major > major || (have.major == major && have.minor >= minor))
        return 1;
    // The error keeps the text until the next error argument is set.
    static char text[64];
    std::snprintf(text, sizeof text, "%d.%d", major, minor);
    err_SetStringArg(text);
    return 0;
}

void plr_InstallVMServices(const AppletSettings *settings)
{
    g_settings = settings;
    aux_SetVersionCheck(apl_CheckVersion);
    AuxEventServices services{};
    services.callPluginHooks = callPluginHooks;
    services.checkEventTimeout = evt_CheckEventTimeout;
    services.checkEvents = gfx_CheckEvents;
    services.waitEvents = evt_WaitEvents;
    services.forceEventLoopIteration = forceEventLoopIteration;
    aux_SetEventServices(&services);
    // A quit noticed by the event sources must stop the interpreter: they share its word.
    evt_SetEndRequestedWord(&vm_Words().endRequested);
}
