// The error library of scripts: the ERR_ constants, the commands Error, Assert, ExitOnError,
// GetLastError, GetErrorName and RaiseOnError, and the script's error handler that the VM calls
// instead of stopping when a command fails.
#pragma once

#include <stdint.h>

#include "vm/aux/aux.h"
#include "vm/vm_const.h"

// ---- services of the player core -----------------------------------------------------------------
//
// The VM depends on no other subsystem; start-up installs these once (err_SetLibServices):
//   setRunTags           plr_SetRunTags               (core/plr_runtags.h)
//   noDebugOutput        &plr_Globals.noDebugOutput   (core/plr_context.h; NODEBUG)
//   registerLibraryName  plr_RegisterLibraryName      (core/plr_libregistry.h)
// The error system reads the run tags back through its own services (err_SetServices:
// getRunTag = plr_GetRunTag). A member left NULL does nothing: then ExitOnError and the trap
// count keep their start values, Assert always checks, and the library's name is not recorded.
struct ErrorLibServices {
    // Pairs of {u32 tag, u32 value} ended by tag 0; a tag-3 pair counts the trap up (non-zero)
    // or down (zero).
    int32_t (*setRunTags)(VMState *state, ...);
    const uint32_t *noDebugOutput;
    int32_t (*registerLibraryName)(CommandRow *commands, const char *name);
};

// NULL members, or a NULL record, take the defaults.
void err_SetLibServices(const ErrorLibServices *services);

// ---- the library ---------------------------------------------------------------------------------

// The command table (ended by a NULL name) and the constants: one row per ERR_ name.
extern CommandRow err_Commands[];
const ConstantRow *err_GetConstants();
// Registers the commands into the table on the stack top (the library table walk pushes the
// globals there) and the library name "error". Returns 0.
int32_t err_InitLibrary(VMState *L);

// The handler of GetLastError: the one native call that does not clear the last error code.
int err_GetLastErrorCommand(VMState *L);

// ---- the script's error handler ------------------------------------------------------------------

// The registry reference of the function RaiseOnError installed; -1 when none.
int32_t err_ErrorHandlerRef();
// Calls the installed handler with (code, text, failing function, line) as a trapped protected
// call with no results; the protected call's result (0, or the code of an error inside the
// handler). Without a handler the code itself. The caller decides when the handler may run.
int32_t err_CallErrorHandler(VMState *L, int32_t code);
// Shutdown: releases the handler's reference.
void err_FreeErrorHandler(VMState *L);
