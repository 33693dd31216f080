// Registering command tables. Command names are always stored in lower case, so scripts can
// call a command in any spelling: the compiler lower-cases the names it emits, and lookups of
// names given as strings lower-case them the same way.
#include <string.h>

#include "vm/aux/aux.h"
#include "vm/chr.h"

int32_t aux_RegisterCommands(VMState *L, const char *libraryName, const CommandRow *rows, int32_t nup)
{
    bool any = false;
    for (const CommandRow *r = rows; r && r->name; r++)
        if (r->handler) {
            any = true;
            break;
        }
    if (!any)
        return 0;

    // The name, nup copies of the upvalues and the closure lie above the upvalues at once.
    vm_CheckStack(L, nup + 3);
    if (libraryName) {
        vm_PushCString(L, libraryName);
        vm_GetTable(L, VM_GLOBALSINDEX);
        if (vm_Type(L, -1) == VT_NIL) {
            vm_Pop(L, 1);
            vm_NewTable(L);
            vm_PushCString(L, libraryName);
            vm_PushValue(L, -2);
            vm_SetTable(L, VM_GLOBALSINDEX);
        }
        vm_Insert(L, -(nup + 1));
    }
    char name[AUX_NAME_MAX + 1];
    for (const CommandRow *r = rows; r->name; r++) {
        if (!r->handler)
            continue;
        size_t n = strlen(r->name);
        if (n > AUX_NAME_MAX)
            n = AUX_NAME_MAX;
        memcpy(name, r->name, n);
        name[n] = 0;
        chr_StrToLower(name);
        vm_PushCString(L, name);
        for (int32_t i = 0; i < nup; i++)
            vm_PushValue(L, -(nup + 1));
        vm_PushCClosure(L, r->handler, nup);
        vm_SetTable(L, -(nup + 3));
    }
    vm_Pop(L, nup);
    return 1;
}
