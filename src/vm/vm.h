/* The VM's public interface: what command handlers, the player core and plug-ins use.
 * Everything between the linkage braces is plain C with exact types (VMState pointers, int
 * indices, double numbers, strings with size_t lengths), because plug-ins written in C
 * receive these operations through tables of function pointers. The header compiles as C;
 * the C++-only part at the end is for the VM's own code. */
#ifndef MV_VM_VM_H
#define MV_VM_VM_H

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
#define VM_NORETURN [[noreturn]]
extern "C" {
#else
#define VM_NORETURN _Noreturn
#endif

struct VMState;
typedef struct VMState VMState;
struct VMString;
typedef struct VMString VMString;
struct VMValue;

/* Value tags. Internal numbers: the script's own type constants are different. */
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
    /* Kinds that exist only inside the VM. */
    VT_PROTO = 9,
    VT_UPVALUE = 10
};
typedef int32_t ValueType;

/* Pseudo-indices: the registry, the running thread's globals, upvalue k of the running
 * native closure. */
enum {
    VM_REGISTRYINDEX = -10000,
    VM_GLOBALSINDEX = -10001
};
#define VM_UPVALUEINDEX(k) (VM_GLOBALSINDEX - (k))

/* A native function. It returns a result count (0..999), an error code (1000 or more),
 * or one of the negative command results below. */
typedef int (*CommandHandler)(VMState *L);

/* What a CommandHandler returns: 0..999 results, 1683 none and no error, an error code, or
 * one of the values below. */
typedef int CommandResult;

enum {
    CMDRESULT_JUMP = -1,
    CMDRESULT_JUMPREPEAT = -2,
    CMDRESULT_YIELD = -3
};

/* Called with the code when an error is thrown outside every protected run; the process
 * then ends with status 1. */
typedef int (*VMPanicFunction)(VMState *L, int code);

/* The allocator behind every VM block. newSize 0 frees; a NULL result means failure.
 * Replaceable so that tools can count or refuse allocations; NULL restores the default. */
typedef void *(*VMAllocHook)(void *userData, void *block, size_t oldSize, size_t newSize);
void vm_SetAllocHook(VMAllocHook hook, void *userData);

typedef uint32_t VMInstruction;

/* ---- debug information ---- */

/* Hook events. */
enum {
    HOOK_CALL = 0,
    HOOK_RETURN = 1,
    HOOK_LINE = 2,
    HOOK_COUNT = 3,
    HOOK_TAILRETURN = 4
};

enum { VM_SHORTSOURCE_SIZE = 60 };

/* What vm_GetStack selects and vm_GetInfo fills; also what a hook receives. */
struct DebugRecord {
    int32_t event;
    const char *name;         /* NULL when unknown */
    const char *namewhat;     /* "global", "local", "field", "method" or "" */
    const char *what;         /* "C", "main", "Marivelle" or "tail" */
    const char *source;
    int32_t currentLine;      /* -1 when there is none */
    int32_t upvalueCount;
    int32_t lineDefined;      /* -1 for native functions */
    char shortSource[VM_SHORTSOURCE_SIZE];
    int32_t recordIndex;      /* the call record described; 0 stands for a lost tail call */
};
typedef struct DebugRecord DebugRecord;

/* The hook stores 0 or an error code in *errorOut. */
typedef void (*VMHook)(VMState *L, DebugRecord *record, int *errorOut);

/* Reader of a chunk: called with a NULL state; NULL or a size of 0 ends the input. */
typedef const char *(*VMReader)(VMState *L, void *data, size_t *size);
/* Writer of a dumped function; its result is ignored. */
typedef int (*VMWriter)(VMState *L, const void *block, size_t size, void *userData);

/* ---- states ---- */
VMState *vm_OpenState(void);
void vm_CloseState(VMState *L);

/* ---- the stack ---- */
int vm_GetTop(VMState *L);
/* index >= 0: exactly index values; index < 0: counted from the top, so -1 keeps the stack
 * and -2 pops one value. */
void vm_SetTop(VMState *L, int index);
/* Pops n values. */
void vm_Pop(VMState *L, int n);
void vm_PushValue(VMState *L, int index);
void vm_Remove(VMState *L, int index);
void vm_Insert(VMState *L, int index);
void vm_Replace(VMState *L, int index);
int vm_CheckStack(VMState *L, int n);
void vm_MoveValues(VMState *from, VMState *to, int n);

/* ---- type tests and conversions (an index above the top holds no value) ---- */
int vm_Type(VMState *L, int index);
const char *vm_TypeName(int tag);
int vm_IsNumber(VMState *L, int index);
int vm_IsString(VMState *L, int index);
int vm_IsCFunction(VMState *L, int index);
int vm_IsUserdata(VMState *L, int index);
double vm_ToNumber(VMState *L, int index);
int vm_ToBoolean(VMState *L, int index);
const char *vm_ToString(VMState *L, int index);
size_t vm_StringLength(VMState *L, int index);
CommandHandler vm_ToCFunction(VMState *L, int index);
void *vm_ToUserdata(VMState *L, int index);
VMState *vm_ToThread(VMState *L, int index);
const void *vm_ToPointer(VMState *L, int index);
int vm_Equal(VMState *L, int index1, int index2);
int vm_RawEqual(VMState *L, int index1, int index2);
/* encoding 1 orders strings by the character-set layer, 0 by bytes. */
int vm_LessThan(VMState *L, int index1, int index2, int encoding);

/* ---- pushing ---- */
void vm_PushNil(VMState *L);
void vm_PushNumber(VMState *L, double n);
void vm_PushBoolean(VMState *L, int b);
void vm_PushLightUserdata(VMState *L, void *p);
VMString *vm_PushStringLen(VMState *L, const char *bytes, size_t length);
void vm_PushCString(VMState *L, const char *text);
VMString *vm_PushStringNoStep(VMState *L, const char *text);
const char *vm_PushVFString(VMState *L, const char *format, va_list args);
const char *vm_PushFString(VMState *L, const char *format, ...);
/* A string made in place, for data whose size shows only as it arrives (a receive, a block
 * read): the bytes go straight into the block the string will live in, with no staging copy.
 * Zero-initialise it; Reserve gives room for `more` bytes at `length` (NULL when memory runs
 * out, the builder unchanged); the caller advances `length` by what it wrote. Push makes it a
 * script string (an equal string already there is reused) and leaves the builder empty; Free
 * drops it unpushed. */
typedef struct VMStringBuilder {
    void *block;
    size_t length;
    size_t capacity;
} VMStringBuilder;
char *vm_StringBuilderReserve(VMState *L, VMStringBuilder *b, size_t more);
VMString *vm_PushStringBuilder(VMState *L, VMStringBuilder *b);
void vm_StringBuilderFree(VMState *L, VMStringBuilder *b);
/* Pops n values into the upvalues of a new native closure; the deepest one is upvalue 1. */
void vm_PushCClosure(VMState *L, CommandHandler function, int n);
int vm_PushUpvalues(VMState *L);
void *vm_NewUserdata(VMState *L, size_t size);
VMState *vm_NewThread(VMState *L);

/* ---- tables ---- */
void vm_NewTable(VMState *L);
void vm_NewTableNoStep(VMState *L);
void vm_NewTableSized(VMState *L, int arraySize, int nodeLog2);
void vm_GetTable(VMState *L, int index);
void vm_RawGet(VMState *L, int index);
void vm_RawGetIndex(VMState *L, int index, int n);
void vm_SetTable(VMState *L, int index);
void vm_RawSet(VMState *L, int index);
void vm_RawSetIndex(VMState *L, int index, int n);
int vm_Next(VMState *L, int index);
void vm_Concat(VMState *L, int n);
int vm_GetMetatable(VMState *L, int index);
int vm_SetMetatable(VMState *L, int index);
void vm_GetGlobals(VMState *L, int index);
int vm_SetGlobals(VMState *L, int index);
const char *vm_GetUpvalue(VMState *L, int index, int n);
const char *vm_SetUpvalue(VMState *L, int index, int n);

/* ---- calls, loading, coroutines, hooks ---- */
int vm_Call(VMState *L, int nargs, int nresults);
int vm_PCall(VMState *L, int nargs, int nresults, int errorFunction);
int vm_CPCall(VMState *L, CommandHandler function, void *pointer);
/* Pushes the chunk's main function and returns 0, or returns the load's error code and
 * pushes nothing. A NULL chunk name stands for "?". */
int vm_Load(VMState *L, VMReader reader, void *data, const char *chunkName);
/* Writes the script function at the index as a chunk in the host's byte order. */
int vm_DumpFunction(VMState *L, int index, VMWriter writer, void *userData);
int vm_Resume(VMState *thread, int nargs);
int vm_Yield(VMState *L, int n);
int vm_SetHook(VMState *L, VMHook hook, int mask, int count);
VM_NORETURN void vm_RaiseError(VMState *L, int code);

/* ---- debug information ---- */
int vm_GetStack(VMState *L, int level, DebugRecord *record);
int vm_GetInfo(VMState *L, const char *options, DebugRecord *record);
const char *vm_GetLocal(VMState *L, const DebugRecord *record, int n);
const char *vm_SetLocal(VMState *L, const DebugRecord *record, int n);

/* ---- collector ---- */
int vm_GetGCThreshold(VMState *L);
int vm_GetGCCount(VMState *L);
void vm_SetGCThreshold(VMState *L, int kilobytes);

/* ---- text conversions shared with the libraries ---- */
int vm_StringToNumber(const char *text, double *result);
/* Writes the "%.14g" text of n (C locale) into out, which must hold at least 32 bytes;
 * returns its length. */
int vm_NumberToText(double n, char *out);
void vm_ChunkId(char *out, const char *source, int size);
int vm_Log2(uint32_t x);

#ifdef __cplusplus
} /* extern "C" */

/* ---- for the VM's own code ---- */

#include "vm/err/err_codes.h"

/* Pushes a copy of a slot, growing the stack by one when needed; not checked against the
 * record's top. */
void vm_PushObject(VMState *L, const VMValue *slot);

// Index resolution. vm_IndexSlot needs a value at the index (a failed check raises 1135);
// vm_AcceptableIndexSlot also takes indices above the top, up to the stack's last usable
// slot, and answers NULL for them; vm_PseudoIndexSlot resolves -10000 and below, NULL for
// an upvalue the running function does not have.
VMValue *vm_IndexSlot(VMState *L, int index);
VMValue *vm_AcceptableIndexSlot(VMState *L, int index);
VMValue *vm_PseudoIndexSlot(VMState *L, int index);

// Debug information on call records (defined in vm/vm_state.h); vm/vm_debug.h has the
// rest of it.
struct CallRecord;
int vm_CurrentPc(CallRecord *ci);
void vm_InitHooks(VMState *L);
const char *vm_GetObjectName(CallRecord *ci, int reg, const char **name);

// A failed consistency check of the interface raises 1135 "Stack overflow!". The checks
// stay on for the whole run, also after the first thrown error: a bad index late in a run
// is as dangerous as an early one.
inline void vm_ApiCheck(VMState *L, bool ok)
{
    if (!ok) [[unlikely]]
        vm_RaiseError(L, ERR_STACK);
}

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
    // Work is due for the line hook of a state that has one in attention mode (VM_ATTN_*).
    // Whoever makes work (the wake-up pipe's writers, the timer signal, end requests, plug-in
    // hook registration) raises a bit; the interpreter tests the word before every
    // instruction, so a line with nothing due costs no hook call.
    int attention = 0;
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

// Bits of the attention word. The VM gives meaning to two of them: an end request (the run
// stops before its next instruction) and VM_ATTN_TRACE, which stays set while plug-ins watch
// every line, so that an attention-mode hook is called on every line like any line hook. The
// others only say that something is due; the hook consumes them all at once.
enum : int {
    VM_ATTN_END = 1,
    VM_ATTN_WAKE = 2,      // a wake-up message was written
    VM_ATTN_INPUT = 4,     // an input event was queued
    VM_ATTN_TICK = 8,      // the event system's tick: a poll or a sweep may be due
    VM_ATTN_RECHECK = 16,  // the line hook was switched back on
    VM_ATTN_TRACE = 0x100,
};
// Safe on any thread and in a signal handler.
inline void vm_RaiseAttention(int bits)
{
    __atomic_fetch_or(&vm_processWords.attention, bits, __ATOMIC_SEQ_CST);
}
// Sets or clears the end-requested word and raises attention for it. Any thread.
void vm_SetEndRequested(int on);
// Turns every-line tracing on or off for attention-mode hooks (plug-in line hooks).
void vm_SetAttentionTrace(int on);
// Installs hook as the line hook of L in attention mode: it is called before an instruction
// when the attention word has a bit set (and then on every line while VM_ATTN_TRACE is set);
// to scripts and plug-ins it is the line hook (mask 4, count 0) all the same. vm_SetHook
// replaces it with an ordinary hook.
int vm_SetAttentionHook(VMState *L, VMHook hook);
#endif

#endif
