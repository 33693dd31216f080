// GetEnv, SetEnv and UnsetEnv: the player's own environment, which the programs it starts
// inherit.
#include <cstdlib>
#include <cstring>

#include "io/dos_run.h"
#include "vm/aux/aux.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"

// Reads and changes the process environment through the C library; a missing variable reads as an
// empty string with 0 as second result, which tells it from one set to an empty string, where that
// result is 1.
int dos_CmdGetEnv(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const char *name = aux_CheckString(L, 1, nullptr);
    const char *value = std::getenv(name);
    vm_PushCString(L, value ? value : "");
    vm_PushNumber(L, value ? 1 : 0);
    return 2;
}

int dos_CmdSetEnv(VMState *L)
{
    L = aux_CheckArgs(L, 2, 2, 0, 0);
    const char *name = aux_CheckString(L, 1, nullptr);
    const char *value = aux_CheckString(L, 2, nullptr);
    // The 1 makes setenv replace an existing value.
    return setenv(name, value, 1) == 0 ? 0 : ERR_SETENV;
}

int dos_CmdUnsetEnv(VMState *L)
{
    L = aux_CheckArgs(L, 1, 1, 0, 0);
    const char *name = aux_CheckString(L, 1, nullptr);
    return unsetenv(name) == 0 ? 0 : ERR_UNSETENV;
}
