// The VM's public interface: what command handlers, the player core and plug-ins use.
// Signatures stay C-compatible (plain pointers, ints, doubles) because plug-ins receive
// these operations through tables of function pointers.
#pragma once

#include <stddef.h>
#include <stdint.h>

struct VMState;
typedef struct VMState VMState;

// Value tags. Internal numbers: the script's own type constants are different.
enum {
    VT_NONE = -1,
    VT_NIL = 0,
    VT_BOOLEAN = 1,
    VT_LIGHTUSERDATA = 2,
    VT_NUMBER = 3,
    VT_STRING = 4,
    VT_TABLE = 5,
    VT_FUNCTION = 6,
    VT_USERDATA = 7,
    VT_THREAD = 8,
    // Kinds that exist only inside the VM.
    VT_PROTO = 9,
    VT_UPVALUE = 10,
};
typedef int32_t ValueType;

// Pseudo-indices.
enum {
    VM_REGISTRYINDEX = -10000,
    VM_GLOBALSINDEX = -10001,
};
#define VM_UPVALUEINDEX(k) (VM_GLOBALSINDEX - (k))

// A native function. It returns a result count (0..999), an error code (1000 or more),
// or one of the negative command results below.
typedef int (*CommandHandler)(VMState *L);

enum {
    CMDRESULT_JUMP = -1,
    CMDRESULT_JUMPREPEAT = -2,
    CMDRESULT_YIELD = -3,
};

// Called with the code when an error is thrown outside every protected run; the process
// then ends with status 1.
typedef int (*VMPanicFunction)(VMState *L, int code);

// The allocator behind every VM block. newSize 0 frees; a NULL result means failure.
// Replaceable so that tools can count or refuse allocations; NULL restores the default.
typedef void *(*VMAllocHook)(void *userData, void *block, size_t oldSize, size_t newSize);
void vm_SetAllocHook(VMAllocHook hook, void *userData);

typedef uint32_t VMInstruction;

// Hook events.
enum {
    HOOK_CALL = 0,
    HOOK_RETURN = 1,
    HOOK_LINE = 2,
    HOOK_COUNT = 3,
    HOOK_TAILRETURN = 4
};

enum { VM_SHORTSOURCE_SIZE = 60 };

// What vm_GetStack selects and vm_GetInfo fills; also what a hook receives.
struct DebugRecord {
    int32_t event;
    const char *name;         // NULL when unknown
    const char *namewhat;     // "global", "local", "field", "method" or ""
    const char *what;         // "C", "main", "Marivelle" or "tail"
    const char *source;
    int32_t currentLine;      // -1 when there is none
    int32_t upvalueCount;
    int32_t lineDefined;      // -1 for native functions
    char shortSource[VM_SHORTSOURCE_SIZE];
    int32_t recordIndex;      // the call record described; 0 stands for a lost tail call
};
typedef struct DebugRecord DebugRecord;

enum { VM_GOSUB_MAX = 4096 };

struct GosubStack {
    int32_t count;
    const VMInstruction *addresses[VM_GOSUB_MAX];
    // The prototype each return address belongs to: a return only goes back into the
    // function that pushed it.
    const void *owners[VM_GOSUB_MAX];
};

// Words shared by every VM of the process. The player core, the event system and the
// error system read and write them, so they live in one record instead of loose globals.
struct VMProcessWords {
    VMState *currentState = nullptr;  // the state of the innermost protected run
    int endRequested = 0;             // the run must end; the interpreter stops before its next instruction
    int errorThrown = 0;              // set by the first throw, never cleared
    int lastErrorCode = 0;
    int callTraceOn = 0;
    int callTraceSuppressed = 0;
    int currentInstruction = 0;       // index of the instruction after the running call
    int labelJumpOffset = 0;          // distance of a label jump, in instructions
    GosubStack gosub{};
    int protectedCallNesting = 0;
    int errorHandlerRunning = 0;
    int errorHandlerBlocked = 0;
    int currentLine = -1;             // line of the last raised error, -1 when unknown
};

extern VMProcessWords vm_processWords;
inline VMProcessWords &vm_Words() { return vm_processWords; }

VMState *vm_OpenState(void);
void vm_CloseState(VMState *L);

const char *vm_TypeName(int tag);

// Text conversions shared with the libraries.
int vm_StringToNumber(const char *text, double *result);
// Writes the "%.14g" text of n (C locale) into out, which must hold at least 32 bytes;
// returns its length.
int vm_NumberToText(double n, char *out);
void vm_ChunkId(char *out, const char *source, int size);
int vm_Log2(uint32_t x);

// Loading and writing compiled chunks. A reader returns the next block of the chunk and its
// size (NULL or 0 ends the input); it is called with a NULL state. A writer's result is ignored.
typedef const char *(*VMReader)(VMState *L, void *data, size_t *size);
typedef int (*VMWriter)(VMState *L, const void *block, size_t size, void *userData);

// Pushes the chunk's main function and returns 0, or returns the load's error code and pushes
// nothing. A NULL chunk name stands for "?".
int vm_Load(VMState *L, VMReader reader, void *data, const char *chunkName);
// Writes the script function at the index as a chunk in the host's byte order.
int vm_DumpFunction(VMState *L, int index, VMWriter writer, void *userData);
