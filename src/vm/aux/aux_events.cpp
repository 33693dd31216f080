// The event step shared by the line hook and the waiting commands. The work itself belongs to
// the plug-in host, the event system and the display layer, which stand above the VM: they
// install their entries here at start-up, and until they do the step does nothing.
#include "vm/aux/aux.h"
#include "vm/err/err_codes.h"

namespace {

// A plug-in hook of this kind is offered every executed line and every busy wait that asks for
// the line-hook work.
constexpr uint32_t kLineHookKind = 1;

AuxEventServices g_services = {};

// Event sources on other threads (a quit request, a signal) set the word too.
int endRequested()
{
    return __atomic_load_n(&vm_Words().endRequested, __ATOMIC_ACQUIRE);
}

} // namespace

void aux_SetEventServices(const AuxEventServices *services)
{
    g_services = services ? *services : AuxEventServices{};
}

AuxEventServices *aux_EventServices(void)
{
    return &g_services;
}

int32_t aux_HandleEvents(VMState *L, uint32_t flags, void *arg, uint32_t *result)
{
    *result = 0;
    // The common path of the line hook: no plug-in hook, no sweep due, nothing pending. It
    // must not allocate and should not enter the kernel.
    if (flags & AUX_EVENTS_LINEHOOK) {
        if (g_services.callPluginHooks) {
            uint32_t answer = g_services.callPluginHooks(L, kLineHookKind, reinterpret_cast<uintptr_t>(arg), 0);
            if (answer != 0) {
                *result = answer;
                return 1;
            }
        }
        if (g_services.checkEventTimeout)
            g_services.checkEventTimeout(L);
    }
    int32_t stop = 0;
    if (g_services.checkEvents) {
        // The pump takes the flags as they are; the argument is a word for it, not a pointer.
        stop = g_services.checkEvents(L, flags, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)), result);
        if (*result == ERR_USERABORT) {
            // A display adapter's quit: the run ends without an error of its own.
            vm_SetEndRequested(1);
            *result = 0;
            return 1;
        }
        if (*result != 0)
            return 1;
    }
    // The pump may end a wait without a code; an end requested from elsewhere stops it too.
    return stop != 0 || endRequested() ? 1 : 0;
}

int32_t aux_WaitEvents(VMState *L, uint32_t flags)
{
    return g_services.waitEvents ? g_services.waitEvents(L, flags) : 0;
}

int32_t aux_ForceEventLoopIteration(void)
{
    return g_services.forceEventLoopIteration ? g_services.forceEventLoopIteration() : 0;
}
