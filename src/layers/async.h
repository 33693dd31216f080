// Stepwise work under the script's control: asynchronous draws (one frame per AsyncDrawFrame) and
// asynchronous operations (one slice per ContinueAsyncOperation, or all at once inside the calling
// command). The library owns neither kind of work: its owners (transition effects, moves, anim
// playback, file and network jobs, sound saving) plug in through the callbacks of the records
// below; the library keeps the lists, calls the callbacks in a fixed protocol, gathers what chained
// draws change on the screen and frees on request or at shutdown. Main thread only.
#pragma once

#include <cstdint>

#include "core/objects/obj.h"

struct VMState;
struct DisplayRecord;
struct DirtyRectList;
struct mvLayer;
struct CommandRow;
struct ConstantRow;

// What an asynchronous draw does.
enum AsyncDrawKind : int32_t {
    ADF_FX = 0,          // a transition effect started with "async"
    ADF_MOVEOBJECT = 1,  // a move of the moveobject library
    ADF_ANIM = 2,        // anim playback
};

// The codes an event callback answers (0 for a code it does not handle). 0 and 1 come from the
// layers engine, the others from this library.
enum AsyncDrawEvent : int32_t {
    ADEV_LAYERREPLACED = 0,  // arg: the old mvLayer; the new one is its predecessor in the list
    ADEV_LAYERCHANGED = 1,   // arg: the rebuilt mvLayer; ERR_INTERNAL (1066) when the draw cannot go on
    ADEV_NUMFRAMES = 2,      // the total of frames or steps
    ADEV_CURFRAME = 3,       // the current frame or step
    ADEV_SEEKFRAME = 4,      // arg: int32_t * frame; 0 or an error
    ADEV_DRAWFRAME = 5,      // draw the current frame now and show it
    ADEV_GETTARGET = 6,      // arg: void ** for the layer (or other object) it changes, NULL for none
    ADEV_GETBUSY = 7,        // arg: void ** for the object it holds busy; asked of ADF_FX only
    ADEV_INSTEP = 8,         // arg: 1 just before a gathered step, 0 just after it
};

// An owner's callbacks. The userdata is the owner's state; it stays valid until free has run.
// step draws one frame and sets *done after the last one: 0 or an error code.
typedef int32_t (*AsyncDrawStep)(void *userdata, int32_t *done);
// Brings the work to its final state before it is freed (may be NULL).
typedef void (*AsyncDrawFinish)(void *userdata, int32_t done);
// Releases the owner's state; finished is 1 for a normal end, 0 when cancelled or freed early.
typedef void (*AsyncDrawFree)(void *userdata, int32_t finished);
// Answers an AsyncDrawEvent; arg is a pointer, or for ADEV_INSTEP the number 1 or 0.
typedef int32_t (*AsyncDrawEventFunc)(int32_t code, uintptr_t arg, void *userdata);

// One asynchronous draw (type 37). The field order is fixed: the object header, then the chain.
struct AsyncDraw {
    ObjectNode header;       // type 37, id 0, handle = the record, object data, next in the list
    AsyncDraw *chainLink;    // the next draw of the same chain, NULL for a single or last draw
    DisplayRecord *display;  // the current display when the draw was made
    int32_t kind;            // AsyncDrawKind
    int32_t done;
    AsyncDrawStep step;
    AsyncDrawFinish finish;
    AsyncDrawFree free;
    AsyncDrawEventFunc event;  // may be NULL: broadcasts, target queries and attributes pass it over
    void *userdata;
};

struct AsyncOperation;
// One slice of the job: the number of values it pushed (0 to 999), ERR_USERABORT (1003) when the
// job has finished (no values), or an error code (1000 or more). Sets *done when complete.
typedef int32_t (*AsyncOperationStep)(VMState *vm, AsyncOperation *op, int32_t *done);
// Releases the owner's resources, not the record itself.
typedef void (*AsyncOperationFree)(VMState *vm, AsyncOperation *op);

// The head of a stepwise job (type 61). The owner allocates its whole record with os_Alloc and
// places this head at its start (its own fields follow); the library frees the whole record with
// os_Free after the free callback. The field order is fixed.
struct AsyncOperation {
    ObjectNode header;  // type 61, id 0, handle = the record, object data, next in the list
    int32_t sleep;      // nonzero: async_RunOperation sleeps 1 ms between steps
    AsyncOperationStep step;
    AsyncOperationFree free;
};

// ---- draws ----

// A zeroed draw for the current display, appended to the list: 0, or ERR_MEM with nothing added
// (the caller frees its own state). *out (when out is not NULL) receives the draw; the caller
// pushes its handle as its command's result.
int32_t async_AddDraw(int32_t kind, AsyncDrawStep step, AsyncDrawFinish finish, AsyncDrawFree free,
                      AsyncDrawEventFunc event, void *userdata, AsyncDraw **out);
// One step of the draw and its chain, or with finishing set their end (finish with done 1, then
// freed with finished 1). 0 or the error of the step that ended the walk.
int32_t async_DrawNextFrame(VMState *vm, AsyncDraw *first, uint32_t finishing);
// The draw an identifier names: 0, or ERR_FINDARRAY for an automatic id, else ERR_FINDASYNCDRAW
// with the number as the error's number argument.
int32_t async_FindDraw(const ObjectId *id, AsyncDraw **out);
// Unlinks the draw, calls its free callback with finished, frees its object data and record.
// Errors of async_FindDraw.
int32_t async_RemoveDraw(VMState *vm, const ObjectId *id, uint32_t finished);
// Frees every member of the chain (free callback with 0).
void async_FreeDrawChain(VMState *vm, AsyncDraw *first);
// Frees every draw (free callback with 0) and empties the list.
void async_FreeAllDraws(VMState *vm);
// 1 when any draw belongs to the display.
uint32_t async_DisplayHasDraws(DisplayRecord *display);
// The first object an ADF_FX draw answers to ADEV_GETBUSY, in list order; NULL when none.
void *async_IsFxBusy();
// 1 when the ADEV_GETTARGET answer of any draw with an event callback is the object.
uint32_t async_IsDrawTarget(const void *object);
// Passes ADEV_LAYERREPLACED or ADEV_LAYERCHANGED to every draw with an event callback; a draw
// answering ERR_INTERNAL (1066) gets its done flag. Always 0.
int32_t async_BroadcastLayerEvent(int32_t code, mvLayer *layer);
// The first draw of the list (NULL when none) and the list's head, for the object registry.
AsyncDraw *async_FirstDraw();
ObjectNode **async_DrawListHead();

// ---- operations ----

// Appends the operation to the list and pushes its handle as light userdata: 1 (one result),
// which the calling command returns.
int32_t async_AddOperation(VMState *vm, AsyncOperation *op);
// Runs the operation to its end inside the calling command, never listed: between steps pending
// events run and, with the sleep field, 1 ms passes. Afterwards the free callback runs and the
// record is freed. Returns 0 (also for a finished job or a user abort), an error code (1000 or
// more), or the positive count of values a step pushed and left on the stack: the command returns
// that as its result count.
int32_t async_RunOperation(VMState *vm, AsyncOperation *op);
// The operation an identifier names: 0, or ERR_FINDARRAY for an automatic id, else
// ERR_FINDASYNCOBJ with the number.
int32_t async_FindOperation(const ObjectId *id, AsyncOperation **out);
// Unlinks the operation, calls its free callback, frees its object data and record. An operation
// freed from inside its own step (a callback that cancels its job) goes once that step returns.
void async_FreeOperation(VMState *vm, AsyncOperation *op);
// One step of the operation; *freed is set when the step freed its own operation, which is then
// gone and must not be touched again.
int32_t async_StepOperation(VMState *vm, AsyncOperation *op, int32_t *done, int32_t *freed);
// Shutdown: every listed operation, in list order, gets its free callback and goes; the library's
// gathering list goes too.
void async_FreeAllOperations(VMState *vm);
ObjectNode **async_OperationListHead();

// The list a chained step gathers its members' areas in (emptied at the start of each such step).
DirtyRectList *async_GatherList();

// ---- the script library ----

// Attributes of type 37.
enum AsyncDrawAttribute : int32_t {
    ASYNCATTR_TYPE = 9,
    ASYNCATTR_NUMFRAMES = 11,
    ASYNCATTR_CURFRAME = 12,
};

// GetAttribute of an async draw: ATTRTYPE the kind, ATTRNUMFRAMES and ATTRCURFRAME the event
// callback's answers (-1 without an event callback or with a chain link); ERR_UNKNOWNATTR else.
int32_t async_GetDrawAttribute(VMState *vm, int32_t attribute, ObjectId *id);
// The library's start: the five commands and its name, then type 37 with its list and attribute
// callback, then type 61 with its list. 0 or an error code.
int32_t async_Init(VMState *vm);
const ConstantRow *async_GetConstants();
