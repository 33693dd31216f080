// Calling script commands from native code, the requester of the command layer, the player's
// blocks kept in the registry, and the hand-over of file names to the applet's linked files.
#include <stdarg.h>
#include <string.h>

#include "vm/aux/aux_args_internal.h"
#include "vm/chr.h"
#include "vm/vm_const.h"

namespace {

// Gives native code its way back into the script side: it fetches the player's registry blocks,
// passes file names through an installed resolver, and calls commands by their global name. The
// resolver is one pointer shared by all VM states, and names pass through unchanged until it is
// set. Requesters go to the error library's service table instead of through a script command.
AuxLinkedFileResolver g_resolver = nullptr;

// The registry is shared by every thread of a VM, so any state of it will do; without one the
// state of the innermost protected run stands in.
VMState *stateOrCurrent(VMState *L)
{
    return L ? L : vm_Words().currentState;
}

} // namespace

AppletSettings *aux_GetAppletSettings(VMState *L)
{
    L = stateOrCurrent(L);
    return L ? static_cast<AppletSettings *>(vm_GetRegistryPointer(L, "applet")) : nullptr;
}

PlayerContext *aux_GetPlayerContext(VMState *L)
{
    L = stateOrCurrent(L);
    return L ? static_cast<PlayerContext *>(vm_GetRegistryPointer(L, "clargs")) : nullptr;
}

void aux_SetLinkedFileResolver(AuxLinkedFileResolver resolver)
{
    g_resolver = resolver;
}

const char *aux_ResolveLinkedFile(VMState *L, const char *name, uint32_t fontMode, uint32_t *isFontEntry)
{
    // Cleared before the early return, so the caller reads 0 even when no resolver is installed.
    if (isFontEntry)
        *isFontEntry = 0;
    if (!g_resolver || !name)
        return name;
    const char *r = g_resolver(L, name, fontMode, isFontEntry);
    return r ? r : name;
}

const char *aux_CheckFileName(VMState *L, int32_t index, uint32_t fontMode, uint32_t *isFontEntry)
{
    const char *name = aux_CheckString(L, index, nullptr);
    return aux_ResolveLinkedFile(L, name, fontMode, isFontEntry);
}

int32_t aux_CallCommand(VMState *L, const char *name, int32_t nresults, int32_t nargs, ...)
{
    if (!L)
        return 0;
    // A longer name is looked up by its first 63 bytes; the extra byte holds the terminator.
    char lower[AUX_COMMANDNAME_MAX + 1];
    size_t n = strlen(name);
    if (n > AUX_COMMANDNAME_MAX)
        n = AUX_COMMANDNAME_MAX;
    memcpy(lower, name, n);
    lower[n] = 0;
    chr_StrToLower(lower);
    // Room for the function and its arguments, since the function is pushed first and must lie
    // below them.
    vm_CheckStack(L, nargs + 1);
    vm_PushCString(L, lower);
    vm_GetTable(L, VM_GLOBALSINDEX);

    va_list ap;
    va_start(ap, nargs);
    for (int32_t i = 0; i < nargs; i++) {
        // Each type word decides how the next value is read, so the caller's types must match
        // exactly. CALLARG_NIL takes no value; one passed after it would be read as the next type
        // word.
        switch (va_arg(ap, int)) {
        case CALLARG_INT:
            vm_PushNumber(L, va_arg(ap, int32_t));
            break;
        case CALLARG_UINT:
            // Kept apart from CALLARG_INT so that 0xFFFFFFFF arrives as 4294967295 and not as -1.
            vm_PushNumber(L, va_arg(ap, uint32_t));
            break;
        case CALLARG_STRING: {
            const char *s = va_arg(ap, const char *);
            if (s)
                vm_PushCString(L, s);
            else
                vm_PushNil(L);
            break;
        }
        case CALLARG_POINTER:
            vm_PushLightUserdata(L, va_arg(ap, void *));
            break;
        case CALLARG_OBJECTID: {
            const ObjectId *id = va_arg(ap, const ObjectId *);
            if (id)
                aux_PushObjectId(L, id);
            else
                vm_PushNil(L);
            break;
        }
        case CALLARG_NIL:
        default:
            vm_PushNil(L);
            break;
        }
    }
    va_end(ap);
    return vm_Call(L, nargs, nresults);
}

int32_t aux_ShowRequester(VMState *L, const char *title, const char *text, const char *buttons, int32_t iconKind,
                          int32_t *choice)
{
    // Starts at 0 so that *choice is defined even when the service stores no button; it is written
    // whatever the result code.
    int32_t chosen = 0;
    int32_t r = err_Services().systemRequest(L, nullptr, title, text, buttons, iconKind, 0, &chosen);
    if (choice)
        *choice = chosen;
    return r;
}
