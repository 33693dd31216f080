// Run-time switches that start-up, the error system and the loaders exchange through tag lists,
// the legacy-control flags, and the progress lines printed while loading.
#pragma once

#include <cstdint>

struct VMState;

enum RunTag : uint32_t {
    RUNTAG_QUIET = 1,        // no progress lines, no "done"/"failed"
    RUNTAG_PRELOADING = 2,   // 1 while declared objects are preloaded
    RUNTAG_ERRORTRAP = 3,    // nesting counter: non-zero increments, zero decrements
    RUNTAG_EXITONERROR = 4,  // ExitOnError of the error library
    RUNTAG_LINEINFO = 5,     // 1 while error messages carry file and line
};

// Pairs of {u32 tag, u32 value} ended by tag 0, in list order; a later pair overrides an earlier
// one and every tag-3 pair counts. Tags above 5 are skipped with their value. The state argument
// is accepted and not used. Returns the number of pairs it went through.
int32_t plr_SetRunTags(VMState *state, ...);
// Pairs of {u32 tag, u32 *out} ended by tag 0: stores tags 1 to 4; tag 5 and unknown tags leave
// their variable untouched.
int32_t plr_GetRunTags(VMState *state, ...);
// The bracket of a trapped call (tag 3 set and cleared) without a tag list: for calls made often,
// such as every resume of a coroutine.
void plr_EnterErrorTrap();
void plr_LeaveErrorTrap();
// The nesting count itself, for the interpreter's own coroutine switch, which holds one per turn.
uint32_t *plr_ErrorTrapWord();
// Current value of one tag (1 to 5, the line-info switch included); 0 for unknown tags.
uint32_t plr_GetRunTag(uint32_t tag);
// Puts every run-time variable back to its start value (quiet 0, preloading 0, error trap 0,
// exit on error 1, line info 0).
void plr_ResetRunTags();

struct LegacyFlags {
    int32_t lineBasedShapes;
    int32_t singleMusic;
};
LegacyFlags *plr_GetLegacyFlags();

// Progress output on standard output; nothing while RUNTAG_QUIET is set.
void plr_PrintDone();
void plr_PrintFailed();
// With fileName, text holds one "%s" filled with the part of the name users see; with dots,
// "..." follows. The line is printed as plain text, so "%" anywhere prints as itself.
void plr_PrintProgress(const char *text, const char *fileName, uint32_t dots);
