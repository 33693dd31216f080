// The engine of the system library: coroutines, the compatibility switches, the default loader,
// adapter and encoding settings, and the facts of the player and the host that scripts ask for.
#pragma once

#include <cstdint>

struct VMState;

// ---- coroutines ----

// The coroutine states of GetCoroutineStatus (CR_ constants).
enum SysCoroutineStatus : int32_t {
    SYS_CR_RUNNING = 0,
    SYS_CR_SUSPENDED = 1,
    SYS_CR_DEAD = 2,
};

// Makes a coroutine of the function at index, with the player's line hook, and pushes it.
void sys_CreateCoroutine(VMState *L, int32_t index);
// Moves the nargs values on L's top to co and resumes it. 0 with the values it yielded or returned
// moved onto L (their count in *nresults), or the resume's error: ERR_DEADRESUME,
// ERR_NONSUSPENDEDRESUME, ERR_STACK, or the error raised inside.
int32_t sys_ResumeCoroutine(VMState *L, VMState *co, int32_t nargs, int32_t *nresults);
// Hands the resume and yield commands to the interpreter, which carries them out itself where it
// can (vm_SetCoroutineCommands) with the same bracket and limits as sys_ResumeCoroutine.
void sys_InstallCoroutineCommands(int (*resume)(VMState *), int (*yield)(VMState *));
// Running when co is L itself; dead when it has no call under way and nothing on its stack;
// suspended otherwise, also before it first ran.
int32_t sys_CoroutineStatus(VMState *L, VMState *co);

// ---- compatibility switches ----

enum SysLegacyOption : int32_t {
    SYS_LEGACY_UNKNOWN = -1,
    SYS_LEGACY_LINEBASEDSHAPES = 0,
    SYS_LEGACY_SINGLEMUSIC = 1,
    SYS_LEGACY_LEGACYREQUESTERS = 2,
    SYS_LEGACY_MALIBUKLUDGE = 3,
};

// The option named, without regard to case.
int32_t sys_FindLegacyOption(const char *name);
// Sets the switch; "legacyrequesters" changes nothing.
void sys_SetLegacyOption(int32_t option, int32_t value);
// The "malibukludge" switch: DisplayBGPicPart takes an x or y of -1 as the part's own source
// position while it is non-zero. The graphics core's object renderer reads it.
int32_t sys_GetMalibuKludge();

// ---- defaults ----

constexpr int32_t SYS_LOADER_KINDS = 6;   // LOADER_IMAGE 0 ... LOADER_FONT 5
constexpr int32_t SYS_ADAPTER_KINDS = 3;  // ADAPTER_FILE 0, ADAPTER_NETWORK 1, ADAPTER_SERIALIZE 2
constexpr uint32_t SYS_LIST_SIZE = 256;   // a list and its terminator

// The list is cut to 255 bytes. ERR_WRONGUSAGE for a kind out of range.
int32_t sys_SetDefaultLoader(int32_t kind, const char *list);
int32_t sys_SetDefaultAdapter(int32_t kind, const char *list);
// Copies the list into a buffer of SYS_LIST_SIZE bytes; ERR_WRONGUSAGE for a kind out of range.
int32_t sys_GetDefaultLoader(int32_t kind, char *buffer);
int32_t sys_GetDefaultAdapter(int32_t kind, char *buffer);
// The text encoding must be 0 or 1 and is set first; the string encoding -1 stays as it is, else
// it must be 0 or 1 too. ERR_BADENCODING otherwise.
int32_t sys_SetDefaultEncoding(int32_t text, int32_t string);
void sys_GetDefaultEncoding(int32_t *text, int32_t *string);

// ---- information ----

// The base library's type numbers: nil 0, number 2, string 3, table 4, function 5, userdata 8,
// light userdata 9, coroutine 10; -1 for any other value.
int32_t sys_ScriptType(VMState *L, int32_t index);
// The player's version table with the host's facts and the plug-in table: 0 with the table
// pushed, or the plug-in table's error with nothing pushed.
int32_t sys_PushVersionTable(VMState *L);
// The special folders the platform knows, one string field each.
void sys_PushSystemInfo(VMState *L);
// Free memory in bytes for CHIPMEMORY 0 and FASTMEMORY 1 alike; ERR_WRONGUSAGE for other types.
int32_t sys_GetMemoryInfo(int32_t type, double *bytes);
// pointer + n, or pointer - n when backward is set, wrapping like the machine's address arithmetic.
void *sys_OffsetPointer(void *pointer, int64_t n, uint32_t backward);
// A script number as a pointer offset: truncated toward zero, saturated at the 64-bit range, 0
// for NaN.
int64_t sys_OffsetFromNumber(double n);

// ---- the library's start and end ----

// Opens the notification library and sets "singlemusic"; 0 or an error code.
int32_t sys_StartEngine();
// The system library's free-all routine: closes the notification library.
void sys_Shutdown(VMState *L);
