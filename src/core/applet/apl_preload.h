// Preloading: the objects an applet declares are realised before its script runs, in
// declaration order, through the same commands a script would call. Required plug-ins come
// first (the only time plug-ins may install adapters), displays and warnings last.
#pragma once

#include "core/player/plr_startup.h"
#include <cstdint>

#include "core/applet/apl.h"

// apl_PreloadObjects (declared in core/apl.h): the whole preload, in its phases. On success the
// declared-object list is freed and the unpacked applet released unless something still reads
// it. On failure the code is returned with the error location naming the failing declaration
// (its command and line); the objects made before stay and the list is left to apl_FreeSettings.

// The command a declared object is realised with, as error texts show it ("LoadBrush",
// "OpenFile", "@REQUIRE" ...); NULL for the types that have none (displays, warnings, icon sets)
// and for unknown types.
const char *apl_PreloadCommandName(uint32_t type);

// The file argument of a declared object: the ChunkName of its data when the data is linked into
// the applet (written into buffer), else its name ("" when it has none). NULL when the ChunkName
// cannot be made.
const char *apl_DeclaredFileArgument(PlayerContext *ctx, DeclaredObject *obj, char *buffer, int32_t size);

// The generic realisation: the command (lower-cased, looked up among the globals) is called with
// the id and the file argument and, when the record has a loader, an adapter or user tags, or is
// a music or sample with extra1 set, an option table ("loader", "adapter", "usertags",
// "timedprotracker" = 1 for such a music, "hardware" = 0 for such a sample). No results; the
// code the command returned, 0 on success. Raised errors are thrown on to the caller's
// protected run.
int32_t apl_CallDeclaredCommand(VMState *L, const char *command, const char *fileArg, DeclaredObject *obj);

// The adapter-install window (plr_CanInstallAdapter, core/plr_startup.h) is open only while the
// required plug-ins load.
