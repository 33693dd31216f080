/* The auxiliary library: what every command handler is written on. Registering command
 * tables, the command prologue, argument and option-table checks that raise the program's own
 * error codes, string buffers, references into tables, named metatables, and the event step
 * that the line hook and the waiting commands share.
 *
 * The header compiles as C: plug-ins receive most of these functions through the VM table of
 * the plug-in programming interface, so their argument order and results are fixed. See
 * src/vm/README.md for how a handler uses them. */
#ifndef MV_VM_AUX_H
#define MV_VM_AUX_H

#include <stddef.h>
#include <stdint.h>

#include "vm/vm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* ---- command tables ---- */

/* A table of rows ends with a row whose name is NULL; a row whose handler is NULL is skipped. */
struct CommandRow {
    const char *name;
    CommandHandler handler;
};
typedef struct CommandRow CommandRow;

/* Names are stored lower-cased, cut to this many bytes. */
enum { AUX_NAME_MAX = 127 };

/* Registers every row with a handler, under its lower-cased name, as a native closure with the
 * nup values below the top as upvalues. libraryName NULL: into the table just below the
 * upvalues (built-in libraries get the globals table there). Otherwise into
 * globals[libraryName], created when absent and left on the stack below the upvalues. The
 * upvalues are popped. Returns 1, or 0 without touching the stack when no row has a handler. */
int32_t aux_RegisterCommands(VMState *L, const char *libraryName, const CommandRow *rows, int32_t nup);

/* ---- the command prologue ---- */

/* Checks the argument count and the applet version; raises 1193, 1014 or 1566 and does not
 * return on failure. min 0 and max 0 allow no argument at all; a max of 0 with min above 0,
 * or a negative max, sets no upper bound. major 0 skips the version check. Returns L. */
VMState *aux_CheckArgs(VMState *L, int32_t min, int32_t max, int32_t major, int32_t minor);

/* The applet-version test the prologue asks: 1 when an applet compiled for major.minor may use
 * the command; 0 after setting the error's string argument. The player core installs it once
 * the applet container exists; without one every version is accepted (no applet parsed).
 * NULL restores that. */
typedef int32_t (*AuxVersionCheck)(int32_t major, int32_t minor);
void aux_SetVersionCheck(AuxVersionCheck check);

/* ---- argument checks: each raises on failure, after storing the argument's index (or the
 * field's name) as the error argument. An absent argument lies beyond the top; an explicit nil
 * is present and fails the number and string checks. ---- */

double aux_CheckNumber(VMState *L, int32_t index);
double aux_OptNumber(VMState *L, int32_t index, double def);
int32_t aux_CheckInteger(VMState *L, int32_t index);
int32_t aux_OptInteger(VMState *L, int32_t index, int32_t def);
/* A number is converted to its text in place. len (may be NULL) receives the byte length. */
const char *aux_CheckString(VMState *L, int32_t index, uint32_t *len);
const char *aux_OptString(VMState *L, int32_t index, const char *def, uint32_t *len);
ValueType aux_CheckTable(VMState *L, int32_t index);
ValueType aux_CheckFunction(VMState *L, int32_t index);
ValueType aux_CheckThread(VMState *L, int32_t index);
/* Light or full userdata: the pointer, or the payload. */
void *aux_CheckUserdata(VMState *L, int32_t index);
/* Exactly type t, else the error that names t's kind. */
ValueType aux_CheckType(VMState *L, int32_t index, ValueType t);

/* The value at index came from an option table's field; errors name the field. */
double aux_CheckNumberField(VMState *L, int32_t index, const char *fieldName);
int32_t aux_CheckIntegerField(VMState *L, int32_t index, const char *fieldName);
const char *aux_CheckStringField(VMState *L, int32_t index, uint32_t *len, const char *fieldName);

/* ---- what a script callback returned: these report instead of raising ---- */

/* *err := 0, or 1190 when the value is neither a number nor converts to one. */
double aux_CallbackNumber(VMState *L, int32_t index, uint32_t *err);
/* *err := 0, or 1259 (and NULL) when the value is no string and converts to none. */
const char *aux_CallbackString(VMState *L, int32_t index, uint32_t *len, uint32_t *err);

/* ---- string buffers ---- */

enum { AUX_BUFFERSIZE = 1024 };

/* Lives in one command's local storage. Its pieces live on the VM stack above whatever the
 * command pushed before, so the command must not touch the stack between the first use and
 * aux_BufferPushResult. */
struct StringBuffer {
    char *p;         /* next free byte of the inline area */
    int32_t level;   /* pieces already on the stack */
    VMState *L;
    char buffer[AUX_BUFFERSIZE];
};
typedef struct StringBuffer StringBuffer;

void aux_BufferInit(VMState *L, StringBuffer *B);
void aux_BufferAddBytes(StringBuffer *B, const char *bytes, size_t n);
void aux_BufferAddString(StringBuffer *B, const char *text);
/* Appends the string or number on the stack top and pops it. */
void aux_BufferAddValue(StringBuffer *B);
/* Returns the inline area, emptied; the caller writes up to AUX_BUFFERSIZE bytes there and
 * then moves B->p on by the count it wrote (aux_BufferAddSize). */
char *aux_BufferPrepare(StringBuffer *B);
static inline void aux_BufferAddSize(StringBuffer *B, size_t n) { B->p += n; }
/* Leaves the whole text as one string on the stack. */
void aux_BufferPushResult(StringBuffer *B);
/* Merges the top pieces so that few stay on the stack. */
void aux_BufferAdjustStack(StringBuffer *B);

/* ---- references and stored sizes ---- */

enum {
    AUX_REFNIL = -1,        /* the reference of nil: nothing is stored */
    AUX_FREELIST_REF = 1,   /* slot holding the head of a reference table's free list */
    AUX_SIZES_REF = 2,      /* registry slot of the sizes table */
    AUX_FIRST_REF = 3
};

/* Pops the top value into table t; its reference, or -1 for nil (popped, nothing stored). */
int32_t aux_Ref(VMState *L, int32_t t);
/* Gives the slot back to the free list; references below the first one are ignored. */
void aux_ReleaseRef(VMState *L, int32_t t, int32_t ref);
/* The stored size of t, else the count of consecutive non-nil t[1], t[2], ... */
int32_t aux_GetN(VMState *L, int32_t t);
void aux_SetStoredSize(VMState *L, int32_t t, int32_t n);
/* -1 when none is stored. */
int32_t aux_GetStoredSize(VMState *L, int32_t t);
/* Pushes the sizes table (registry[2], weak keys), creating it on first use. */
void aux_GetSizesTable(VMState *L);
/* The value on top as a size (its integer part, -1 for nil or a non-number), then pops n. */
int32_t aux_SizeResult(VMState *L, int32_t n);

/* ---- named metatables and metamethods ---- */

/* 1 after creating registry[name] = table and registry[table] = name; 0 when registry[name]
 * exists already. Either way the value of registry[name] is left on the stack. */
int32_t aux_NewMetatable(VMState *L, const char *name);
void aux_GetNamedMetatable(VMState *L, const char *name);
/* The userdata at index when its metatable is registered under exactly name, else NULL. */
void *aux_ToNamedUserdata(VMState *L, int32_t index, const char *name);
/* 1 with the metatable's field pushed, 0 (nothing pushed) when there is none. */
int32_t aux_GetMetaField(VMState *L, int32_t index, const char *eventName);
/* 1 with the metamethod's one result pushed, 0 when there is none. */
int32_t aux_CallMeta(VMState *L, int32_t index, const char *eventName);
/* Index of the first string equal to text (case-sensitive), -1 when none. */
int32_t aux_FindString(const char *text, const char *const *list);

/* ---- the event step of the line hook and of waiting commands ---- */

/* Flags of aux_HandleEvents: bit 0 asks for the line-hook work (plug-in hooks, the expiry
 * sweep); the other bits go to the event pump unchanged (waiting commands pass 2 or 8). */
enum { AUX_EVENTS_LINEHOOK = 1 };

/* The services behind the event step. The VM stands below the subsystems that provide them,
 * so each installs its entry at start-up; a NULL entry does nothing. */
struct AuxEventServices {
    /* The plug-in host: offers a hook event; the first non-zero answer, 0 when none. */
    uint32_t (*callPluginHooks)(VMState *L, uint32_t kind, uintptr_t arg1, uintptr_t arg2);
    /* The event system: drops expired input events, at most every 10 seconds. */
    void (*checkEventTimeout)(VMState *L);
    /* The event system: lets the display layer handle pending events; 1 when the caller must
     * stop, with an error code or 0 in *result. */
    int32_t (*checkEvents)(VMState *L, uint32_t flags, uint32_t arg, uint32_t *result);
    /* The event system: blocks until events arrive; 0 or an error code. */
    int32_t (*waitEvents)(VMState *L, uint32_t flags);
    /* The display layer: 1 when a display adapter ran one iteration of its loop, else 0. */
    int32_t (*forceEventLoopIteration)(void);
};
typedef struct AuxEventServices AuxEventServices;

/* Copies the table; NULL empties it. */
void aux_SetEventServices(const AuxEventServices *services);
/* The table in use (never NULL), for subsystems that fill in one entry. */
AuxEventServices *aux_EventServices(void);

/* 1 when the caller must stop (the run ends or an event handler failed, the code in *result),
 * else 0. arg is handed to the plug-in hooks (the line hook passes its debug record) and, as a
 * word, to the event pump; waiting commands pass NULL. */
int32_t aux_HandleEvents(VMState *L, uint32_t flags, void *arg, uint32_t *result);
int32_t aux_WaitEvents(VMState *L, uint32_t flags);
int32_t aux_ForceEventLoopIteration(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif
