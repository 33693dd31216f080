// The VM and Unicode tables of the plug-in interface, and the trampoline every library plug-in's
// command runs through.
//
// The VM reports errors by throwing, and a throw must not unwind through a plug-in's C frames. So
// each command runs behind a jump point, and each VM table slot that can throw catches the error,
// keeps it, and jumps back to the innermost point; the trampoline then rethrows it from the
// player's own frame. Outside a command (a plug-in's library start, its hooks) there is no jump
// point and an error passes as it always has.
#include <csetjmp>
#include <cstddef>
#include <cstring>
#include <exception>

#include "plugins/plug_api_tables.h"
#include "vm/aux/aux.h"
#include "vm/aux/aux_args_conv.h"
#include "vm/chr.h"
#include "vm/err/err_codes.h"
#include "vm/vm.h"
#include "vm/vm_func.h"
#include "vm/vm_object.h"
#include "vm/vm_state.h"

// The plug-in's structure and the player's are used through the same pointer, because the slot's
// type is cast away. A difference in size or field position would make checkObjectId write to the
// wrong place, so it stops the build here.
static_assert(sizeof(MvpObjectId) == sizeof(ObjectId) && offsetof(MvpObjectId, handle) == offsetof(ObjectId, handle));
// The same condition for getIntegerOrNil, which fills the plug-in's structure as an IntegerOrNil.
static_assert(sizeof(MvpIntegerOrNil) == sizeof(IntegerOrNil) && offsetof(MvpIntegerOrNil, isNil) == offsetof(IntegerOrNil, isNil));

namespace {

// One per running plug-in command, living in the frame of callBehindJumpPoint. The outer links
// form a stack when a command calls into the VM and that runs another command.
struct JumpPoint {
    std::jmp_buf buffer;
    JumpPoint *outer;
};

// The innermost point, NULL while no plug-in command runs. Like the pending error below, it is one
// variable for all VM states, so commands must not run on two threads at once.
JumpPoint *g_jumpPoint;
// Holds an error only between the catch in a guarded slot and the rethrow in commandTrampoline.
std::exception_ptr g_pendingError;

// The running function when it is a native closure, else NULL.
VMClosure *runningNative(VMState *L)
{
    // The base call level has no function, and a level without the native flag is not a native
    // closure. Both are ruled out before the slot below base is read as the running function.
    if (L->ci == L->baseCi || !(L->ci->state & CI_NATIVE))
        return nullptr;
    VMValue *f = L->base - 1;
    if (f->tag != VT_FUNCTION || !vm_AsClosure(f)->isNative)
        return nullptr;
    return vm_AsClosure(f);
}

int commandTrampoline(VMState *L);

// True when the closure is a plug-in command: its last upvalue is then the handler, which
// the plug-in never sees.
bool runningPluginCommand(const VMClosure *c)
{
    // Relies on plug_PushPluginCommand, which creates these closures with the handler as the last
    // upvalue. Even a command without upvalues of its own therefore has a count of 1.
    return c && c->function == commandTrampoline && c->upvalueCount > 0;
}

// Nothing with a destructor may live in this frame: the jump back skips it. The noinline keeps
// the caller's exception handling out of the jump's reach.
[[gnu::noinline]] int callBehindJumpPoint(VMState *L, MvpCommandHandler handler, bool *jumped)
{
    JumpPoint point;
    // Set before setjmp and not changed afterwards, so its value is still reliable after the jump
    // back. A local modified between the two would not be.
    point.outer = g_jumpPoint;
    g_jumpPoint = &point;
    // setjmp returns 0 on the direct call, which goes on to the handler, and 1 when a guarded slot
    // jumps here. Both ways out restore the outer point; otherwise a later error would jump into a
    // frame that is gone.
    if (setjmp(point.buffer)) {
        g_jumpPoint = point.outer;
        *jumped = true;
        return 0;
    }
    const int result = handler(L);
    g_jumpPoint = point.outer;
    return result;
}

int commandTrampoline(VMState *L)
{
    VMClosure *c = runningNative(L);
    // With two upvalues from the plug-in the count is 3, and the handler sits at index 2.
    const VMValue &word = vm_NativeUpvalues(c)[c->upvalueCount - 1];
    auto handler = reinterpret_cast<MvpCommandHandler>(word.value.pointer);
    bool jumped = false;
    const int result = callBehindJumpPoint(L, handler, &jumped);
    if (jumped) {
        // The error is moved out of the global before the throw, so none is left pending. The
        // outer jump point is already in force again: if another command got here through a
        // guarded slot such as vm_Call, that slot catches this rethrow and jumps to the outer
        // command's point. The error thus climbs one command at a time.
        std::exception_ptr error = g_pendingError;
        g_pendingError = nullptr;
        std::rethrow_exception(error);
    }
    return result;
}

// A slot that may throw: behind a jump point the error is kept and the jump taken.
template <auto Fn>
struct Guarded;

// The specialisation takes the function's return and argument types apart, so that call has
// exactly the same signature and can stand in the slot for it. Fn is fixed at compile time, which
// leaves a plain function pointer with no data to carry.
template <typename R, typename... A, R (*Fn)(A...)>
struct Guarded<Fn> {
    static R call(A... args)
    {
        // With no point to jump to, the function is called directly and its exception goes on to
        // the caller.
        if (!g_jumpPoint)
            return Fn(args...);
        try {
            return Fn(args...);
        } catch (...) {
            // Keeps the exception object alive after the catch block ends.
            g_pendingError = std::current_exception();
        }
        // The jump is taken after the catch block, so the exception handling is finished by then.
        // The player's frames below Fn were unwound normally; only this frame and the plug-in's
        // are skipped, so argument types must not need destructors.
        std::longjmp(g_jumpPoint->buffer, 1);
    }
};

template <auto Fn>
PluginSlot guarded()
{
    return plug_Slot(&Guarded<Fn>::call);
}

// ---- Adapted slots -------------------------------------------------------------------------------

void raiseError(VMState *L, int code)
{
    vm_RaiseError(L, code);
}

// The upvalues the plug-in gave its commands, without the handler word.
int32_t pushUpvalues(VMState *L)
{
    VMClosure *c = runningNative(L);
    // Outside a native closure nothing is pushed, and the error code takes the place of the count.
    if (!c)
        return ERR_STACK;
    const int n = vm_PushUpvalues(L);
    if (runningPluginCommand(c)) {
        // The handler was pushed last and is on top. Three upvalues become two on the stack and a
        // result of 2.
        vm_Pop(L, 1);
        return n - 1;
    }
    return n;
}

void checkObjectId(VMState *L, int32_t index, ObjectId *out)
{
    aux_CheckObjectId(out, L, index);
}

const char *checkFontName(VMState *L, int32_t index)
{
    return aux_CheckFileName(L, index, 0, nullptr);
}

void getIntegerOrNil(VMState *L, int32_t index, IntegerOrNil *out)
{
    aux_GetIntegerOrNil(out, L, index);
}

int32_t resolveConstant(VMState *L, const char *name, double *value, uint32_t *flags)
{
    const char *string = nullptr;
    double number = 0;
    // A NULL name or a failed lookup returns 0 and leaves both outputs untouched.
    if (!name || aux_ResolveConstant(L, name, nullptr, &string, &number) != 0)
        return 0;
    // A string constant is only reported through the flag, with 0 as its number; the text is not
    // handed out. Either output may be NULL.
    if (value)
        *value = string ? 0 : number;
    if (flags)
        *flags = string ? MVP_CONSTANT_STRING : 0;
    return 1;
}

// A plug-in's command answers with the plug-in's own function, not the trampoline.
CommandHandler toCFunction(VMState *L, int index)
{
    const CommandHandler function = vm_ToCFunction(L, index);
    // Functions that do not run through the trampoline are answered as they are, which also covers
    // a NULL result.
    if (function != commandTrampoline)
        return function;
    VMClosure *c = vm_AsClosure(vm_IndexSlot(L, index));
    return runningPluginCommand(c) ? reinterpret_cast<CommandHandler>(vm_NativeUpvalues(c)[c->upvalueCount - 1].value.pointer)
                                   : function;
}

int isCFunction(VMState *L, int index)
{
    return vm_IsCFunction(L, index) ? 1 : 0;
}

int isUserdata(VMState *L, int index)
{
    return vm_IsUserdata(L, index) ? 1 : 0;
}

void pushBoolean(VMState *L, int value)
{
    // Any nonzero value becomes true, so 2 pushes the same as 1.
    vm_PushBoolean(L, value != 0);
}

// ---- Unicode -------------------------------------------------------------------------------------

int32_t utf8Length(const char *text)
{
    uint32_t invalid = 0;
    const uint32_t count = chr_Utf8Length(text, &invalid);
    // One invalid sequence discards the whole count; -1 cannot be mistaken for the length of an
    // empty text.
    return invalid ? -1 : int32_t(count);
}

int32_t utf8Valid(const char *text)
{
    // The length is taken with strlen, so the text must be non-NULL and end in a NUL.
    return chr_Utf8Validate(text, uint32_t(std::strlen(text)), nullptr) ? 1 : 0;
}

}  // namespace

void plug_PushPluginCommand(VMState *L, MvpCommandHandler handler, int firstUpvalue, int32_t upvalues)
{
    // firstUpvalue has to be an absolute index. Each push moves the top, so with two upvalues a
    // relative -2 would copy the first one and then, at -1, that copy again.
    for (int32_t u = 0; u < upvalues; u++)
        vm_PushValue(L, firstUpvalue + u);
    vm_PushLightUserdata(L, reinterpret_cast<void *>(handler));
    vm_PushCClosure(L, commandTrampoline, upvalues + 1);
}

int32_t plug_RegisterPluginCommands(VMState *L, const char *table, const MvpCommandRow *rows, int32_t upvalues)
{
    bool any = false;
    // A NULL name ends the list. The scan comes first so that a list without handlers creates no
    // table.
    for (const MvpCommandRow *r = rows; r && r->name; r++)
        any = any || r->handler;
    if (!any)
        return 0;
    // At the fullest point the target table, the name, the upvalue copies and the handler are on
    // the stack, upvalues + 3 values; one more is reserved.
    vm_CheckStack(L, upvalues + 4);
    // With a top of 7 and two upvalues this is 6, so slots 6 and 7 are copied. It has to be
    // computed before anything else is pushed.
    const int firstUpvalue = vm_GetTop(L) - upvalues + 1;
    if (table) {
        vm_PushCString(L, table);
        vm_GetTable(L, VM_GLOBALSINDEX);
        // An existing table is kept and extended. A new one is stored in the globals through a
        // second reference, so the table itself stays on top.
        if (vm_Type(L, -1) == VT_NIL) {
            vm_Pop(L, 1);
            vm_NewTable(L);
            vm_PushCString(L, table);
            vm_PushValue(L, -2);
            vm_SetTable(L, VM_GLOBALSINDEX);
        }
    } else {
        vm_PushValue(L, VM_GLOBALSINDEX);
    }
    // An absolute index, since the name and the closure are pushed above the table. Both branches
    // leave the target on top.
    const int target = vm_GetTop(L);
    char name[AUX_NAME_MAX + 1];
    for (const MvpCommandRow *r = rows; r->name; r++) {
        // A row without a handler is passed over; it does not end the list.
        if (!r->handler)
            continue;
        size_t n = std::strlen(r->name);
        // Longer names are cut to AUX_NAME_MAX bytes, which leaves the last byte of the buffer for
        // the NUL.
        if (n > AUX_NAME_MAX)
            n = AUX_NAME_MAX;
        std::memcpy(name, r->name, n);
        name[n] = 0;
        chr_StrToLower(name);
        vm_PushCString(L, name);
        plug_PushPluginCommand(L, r->handler, firstUpvalue, upvalues);
        vm_SetTable(L, target);
    }
    // Removes the target table only; the caller's upvalues remain on the stack.
    vm_Pop(L, 1);
    return 1;
}

// An entry whose function can throw must go through guarded. With plug_Slot its exception would
// unwind the plug-in's C frames.
void plug_FillVmTable(PluginSlot *t)
{
    t[0] = plug_Slot(vm_GetTop);
    t[1] = guarded<vm_SetTop>();
    t[2] = guarded<vm_PushValue>();
    t[3] = guarded<vm_Remove>();
    t[4] = guarded<vm_Insert>();
    t[5] = guarded<vm_Replace>();
    t[6] = plug_Slot(isCFunction);
    t[7] = plug_Slot(vm_IsNumber);
    t[8] = plug_Slot(vm_IsString);
    t[9] = plug_Slot(isUserdata);
    t[10] = plug_Slot(vm_Type);
    t[11] = guarded<vm_Equal>();
    t[12] = plug_Slot(vm_RawEqual);
    t[13] = guarded<vm_LessThan>();
    t[14] = plug_Slot(vm_ToNumber);
    t[15] = guarded<vm_ToString>();
    t[16] = plug_Slot(vm_StringLength);
    t[17] = guarded<toCFunction>();
    t[18] = plug_Slot(vm_ToUserdata);
    t[19] = plug_Slot(vm_ToPointer);
    t[20] = guarded<vm_PushNil>();
    t[21] = guarded<vm_PushNumber>();
    t[22] = guarded<vm_PushStringLen>();
    t[23] = guarded<vm_PushCString>();
    t[24] = guarded<vm_PushLightUserdata>();
    t[25] = guarded<vm_PushCClosure>();
    t[26] = guarded<vm_GetTable>();
    t[27] = guarded<vm_RawGet>();
    t[28] = guarded<vm_RawGetIndex>();
    t[29] = guarded<vm_NewTable>();
    t[30] = guarded<vm_GetGlobals>();
    t[31] = guarded<vm_SetTable>();
    t[32] = guarded<vm_RawSet>();
    t[33] = guarded<vm_RawSetIndex>();
    t[34] = guarded<vm_SetGlobals>();
    t[35] = guarded<vm_PCall>();
    t[36] = guarded<vm_Next>();
    t[37] = guarded<vm_Concat>();
    t[38] = guarded<pushUpvalues>();
    t[39] = guarded<vm_GetUpvalue>();
    t[40] = guarded<vm_SetUpvalue>();
    t[41] = guarded<vm_NewUserdata>();
    t[42] = guarded<vm_SetMetatable>();
    t[43] = guarded<vm_GetMetatable>();
    // Inside a command this slot does not return to the plug-in: the error is caught in the slot
    // itself and the jump ends the handler.
    t[44] = guarded<raiseError>();
    t[45] = guarded<aux_CheckString>();
    t[46] = guarded<aux_OptString>();
    t[47] = guarded<aux_CheckNumber>();
    t[48] = guarded<aux_OptNumber>();
    t[49] = guarded<aux_CheckInteger>();
    t[50] = guarded<aux_OptInteger>();
    t[51] = guarded<aux_CheckTable>();
    t[52] = guarded<aux_CheckFunction>();
    t[53] = guarded<aux_CheckType>();
    t[54] = guarded<aux_Ref>();
    t[55] = guarded<aux_ReleaseRef>();
    t[56] = guarded<checkObjectId>();
    t[57] = guarded<aux_NewMetatable>();
    t[58] = guarded<aux_GetNamedMetatable>();
    t[59] = guarded<aux_ToNamedUserdata>();
    t[60] = guarded<aux_BufferInit>();
    t[61] = guarded<aux_BufferPrepare>();
    t[62] = guarded<aux_BufferAddBytes>();
    t[63] = guarded<aux_BufferAddString>();
    t[64] = guarded<aux_BufferAddValue>();
    t[65] = guarded<aux_BufferPushResult>();
    t[66] = plug_Slot(aux_FindString);
    t[67] = guarded<vm_CheckStack>();
    t[68] = guarded<checkFontName>();
    t[69] = guarded<getIntegerOrNil>();
    t[70] = guarded<pushBoolean>();
    t[71] = plug_Slot(vm_ToBoolean);
    t[72] = guarded<vm_NewTableSized>();
    t[73] = plug_Slot(vm_TypeName);
    t[74] = guarded<vm_Call>();
    t[75] = plug_Slot(vm_GetGCThreshold);
    t[76] = plug_Slot(vm_GetGCCount);
    t[77] = guarded<vm_SetGCThreshold>();
    t[78] = guarded<resolveConstant>();
    t[79] = guarded<aux_CheckUserdata>();
    t[80] = guarded<aux_CallMeta>();
}

// These entries take no VM state and are stored without the guard, so a function added here must
// not throw.
void plug_FillUnicodeTable(PluginSlot *t)
{
    t[0] = plug_Slot(utf8Length);
    t[1] = plug_Slot(chr_Utf8StrCaseCmp);
    t[2] = plug_Slot(chr_Utf8StrNCaseCmp);
    t[3] = plug_Slot(chr_UniToLower);
    t[4] = plug_Slot(chr_UniToUpper);
    t[5] = plug_Slot(chr_UniIsAlnum);
    t[6] = plug_Slot(chr_UniIsAlpha);
    t[7] = plug_Slot(chr_UniIsCntrl);
    t[8] = plug_Slot(chr_UniIsDigit);
    t[9] = plug_Slot(chr_UniIsGraph);
    t[10] = plug_Slot(chr_UniIsLower);
    t[11] = plug_Slot(chr_UniIsPrint);
    t[12] = plug_Slot(chr_UniIsPunct);
    t[13] = plug_Slot(chr_UniIsSpace);
    t[14] = plug_Slot(chr_UniIsXDigit);
    t[15] = plug_Slot(chr_UniIsUpper);
    t[16] = plug_Slot(utf8Valid);
    t[17] = plug_Slot(chr_Utf8CharsToBytes);
    t[18] = plug_Slot(chr_Utf8BytesToChars);
    t[19] = plug_Slot(chr_Utf8Decode);
    t[20] = plug_Slot(chr_Utf8Encode);
}
