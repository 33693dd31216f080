// The interpreter loop. One function, one jump table; script-to-script calls and returns stay
// in the loop, only native code calling back into scripts starts another one.
#include <math.h>
#include <string.h>

#include <type_traits>

#include "vm/err/err_codes.h"
#include "vm/vm_debug.h"
#include "vm/vm_do.h"
#include "vm/vm_func.h"
#include "vm/vm_gc.h"
#include "vm/vm_ops.h"
#include "vm/err/err.h"
#include "vm/err/err_lib.h"
#include "vm/vm_state.h"
#include "vm/vm_string.h"
#include "vm/vm_switch.h"
#include "vm/vm_table.h"

namespace {

inline int vm_LineAt(const VMProto *p, ptrdiff_t index)
{
    if (p->lineInfo == nullptr || index < 0 || index >= p->lineInfoCount)
        return 0;
    return p->lineInfo[index];
}

// Line and count hooks of one instruction; pc is already past it. True when a hook yielded.
[[gnu::noinline]] bool vm_TraceInstruction(VMState *L, const VMInstruction *pc)
{
    uint8_t mask = L->hookMask;
    // The countdown runs on while only lines are traced: it wraps instead of overflowing.
    L->hookCount = int32_t(uint32_t(L->hookCount) - 1u);
    if (L->hookCount == 0 && (mask & HOOKMASK_COUNT)) {
        // A count hook takes the instruction: no line tracing for it.
        L->hookCount = L->baseHookCount;
        vm_CallHook(L, HOOK_COUNT, -1);
    } else if (mask & HOOKMASK_LINE) {
        CallRecord *ci = L->ci;
        const VMProto *p = vm_AsClosure(ci->base - 1)->proto;
        ptrdiff_t index = pc - p->code - 1;
        int line = vm_LineAt(p, index);
        if (!L->hooksInitialised) {
            // Tracing starts now: every frame's saved pc becomes current first.
            vm_InitHooks(L);
            return false;
        }
        if (index == 0)
            ci->savedPc = pc;
        if (pc <= ci->savedPc || vm_LineAt(p, ci->savedPc - p->code - 1) != line) {
            vm_CallHook(L, HOOK_LINE, line);
            ci = L->ci;
        }
        ci->savedPc = pc;
    } else {
        return false;
    }
    return (L->ci->state & CI_YIELD) != 0;
}

// The attention-mode line hook, before the instruction at pc runs: it sees the line of that
// instruction as a traced line hook would. True when the hook yielded.
[[gnu::noinline]] bool vm_AttentionHook(VMState *L, const VMInstruction *pc)
{
    const VMProto *p = vm_AsClosure(L->ci->base - 1)->proto;
    vm_CallHook(L, HOOK_LINE, vm_LineAt(p, pc - p->code));
    return (L->ci->state & CI_YIELD) != 0;
}

inline const VMValue *vm_TableLookup(VMTable *t, const VMValue *key)
{
    if (key->tag == VT_STRING) [[likely]]
        return vm_TableGetString(t, vm_AsString(key));
    if (key->tag == VT_NUMBER) {
        int32_t n;
        if (vm_NumberToInt(key->value.number, &n))
            return vm_TableGetNumber(t, n);
    }
    return vm_TableGet(t, key);
}

const VMValue *vm_GlobalNamed(VMState *L, const char *name)
{
    if (L->globals.tag != VT_TABLE)
        return &vm_NilValue;
    return vm_TableGetString(vm_AsTable(&L->globals), vm_NewCString(L, name));
}

// Register fields already scaled to byte offsets of 16-byte slots: a shift and a mask each.
constexpr uintptr_t VM_RK_OFFSET = uintptr_t(VM_RK_CONSTANT) * sizeof(VMValue);
inline uintptr_t vm_OffsetA(VMInstruction i) { return uintptr_t(i >> 20) & (0xFFu << 4); }
inline uintptr_t vm_OffsetB(VMInstruction i) { return uintptr_t(i >> 11) & (0x1FFu << 4); }
inline uintptr_t vm_OffsetC(VMInstruction i) { return uintptr_t(i >> 2) & (0x1FFu << 4); }
static_assert(sizeof(VMValue) == 16, "operand offsets scale by 16");

template <typename T> inline T *vm_SlotAt(T *from, uintptr_t bytes)
{
    using Byte = std::conditional_t<std::is_const_v<T>, const char, char>;
    return reinterpret_cast<T *>(reinterpret_cast<Byte *>(from) + bytes);
}

// R(x) or K(x - 250). A branch rather than a select: each handler's operands keep one kind
// at a given site, so it is predicted, and the operand's address does not wait for a compare.
inline const VMValue *vm_RegOrConst(const VMValue *base, const VMValue *k, uintptr_t offset)
{
    if (offset >= VM_RK_OFFSET)
        return vm_SlotAt(k, offset - VM_RK_OFFSET);
    return vm_SlotAt(base, offset);
}

} // namespace

// Each handler keeps its own copy of the dispatch, so every jump to a handler is predicted
// on its own: no common tail.
#if defined(__clang__)
#define VM_EXECUTE_ATTRIBUTES
#else
#define VM_EXECUTE_ATTRIBUTES [[gnu::optimize("no-crossjumping", "no-gcse")]]
#endif
VMValue *vm_Execute(VMState *L)
{
    return vm_ExecuteIn(L, nullptr);
}

VM_EXECUTE_ATTRIBUTES VMValue *vm_ExecuteIn(VMState *L, VMSwitchRun *run)
{
    VMProcessWords &w = vm_Words();
    // pc stays in a register; the record reads the loop's position through "published", which
    // every instruction updates (a store only, so nothing waits on it).
    const VMInstruction *pc;
    const VMInstruction *published;
    VMClosure *cl;
    VMProto *proto;
    const VMValue *k;
    VMValue *base;
    VMInstruction i;

    static void *const dispatch[64] = {
        &&op_move, &&op_loadconst, &&op_loadflag, &&op_loadnil, &&op_getupvalue, &&op_getglobal,
        &&op_getindex, &&op_setglobal, &&op_setupvalue, &&op_setindex, &&op_newtable, &&op_add,
        &&op_sub, &&op_mul, &&op_div, &&op_divint, &&op_mod, &&op_shl, &&op_shr, &&op_bor, &&op_band,
        &&op_bxor, &&op_pow, &&op_neg, &&op_not, &&op_bnot, &&op_concat, &&op_jump, &&op_testeq,
        &&op_testlt, &&op_testle, &&op_testvalue, &&op_call, &&op_tailcall, &&op_return, &&op_forstep,
        &&op_iterstep, &&op_iterprep, &&op_storelist, &&op_storelisttop, &&op_closeupvalues,
        &&op_closure, &&op_method, &&op_callcode, &&op_tailcallcode,
        // 45 to 63 do nothing
        &&op_none, &&op_none, &&op_none, &&op_none, &&op_none, &&op_none, &&op_none, &&op_none,
        &&op_none, &&op_none, &&op_none, &&op_none, &&op_none, &&op_none, &&op_none, &&op_none,
        &&op_none, &&op_none, &&op_none,
    };
    static void *const traced[64] = {
#define TRACED8 &&op_traced, &&op_traced, &&op_traced, &&op_traced, &&op_traced, &&op_traced, &&op_traced, &&op_traced
        TRACED8, TRACED8, TRACED8, TRACED8, TRACED8, TRACED8, TRACED8, TRACED8,
#undef TRACED8
    };
    void *const *table;
    const int *watch;

#define RA() vm_SlotAt(base, vm_OffsetA(i))
#define RB() vm_SlotAt(base, vm_OffsetB(i))
#define RKB() vm_RegOrConst(base, k, vm_OffsetB(i))
#define RKC() vm_RegOrConst(base, k, vm_OffsetC(i))
#define JUMP_BY_NEXT() (pc += vm_JumpOffset(*pc) + 1)
    // The end word, then the jump through the table of the moment: while line or count hooks
    // are on, every entry leads through the tracing step first. The mask only changes while
    // other code runs, so the table is chosen again after every call out of the loop
    // (RELOAD), which also picks up a moved stack.
    // The word tested before each instruction is the end word, or the attention word while a
    // line hook in attention mode can be served here: then a line with nothing due costs this
    // one test, and the hook runs only when someone raised attention.
#define DISPATCH()                                                                        \
    do {                                                                                  \
        if (__atomic_load_n(watch, __ATOMIC_RELAXED)) [[unlikely]]                        \
            goto attention;                                                               \
        i = *pc++;                                                                        \
        published = pc;                                                                   \
        goto *table[vm_OpOf(i)];                                                          \
    } while (0)
#define SELECT_TABLE()                                                                    \
    do {                                                                                  \
        table = dispatch;                                                                 \
        watch = &w.endRequested;                                                          \
        if (L->hookMask & (HOOKMASK_LINE | HOOKMASK_COUNT)) [[unlikely]] {                \
            if (L->hookOnAttention && L->hooksAllowed &&                                  \
                !(__atomic_load_n(&w.attention, __ATOMIC_RELAXED) & VM_ATTN_TRACE))       \
                watch = &w.attention;                                                     \
            else                                                                          \
                table = traced;                                                           \
        }                                                                                 \
    } while (0)
#define RELOAD()                                                                          \
    do {                                                                                  \
        base = L->base;                                                                   \
        SELECT_TABLE();                                                                   \
    } while (0)
    // After the operations that create objects; the end may be requested by a finaliser.
#define COLLECT_STEP()                                                                    \
    do {                                                                                  \
        if (L->global->bytesInUse >= L->global->threshold) {                              \
            vm_CollectGarbage(L);                                                         \
            if (__atomic_load_n(&w.endRequested, __ATOMIC_RELAXED))                      \
                return nullptr;                                                           \
            RELOAD();                                                                     \
        }                                                                                 \
    } while (0)
#define ARITH(event, expr)                                                                \
    do {                                                                                  \
        const VMValue *rb = RKB(), *rc = RKC();                                           \
        if (rb->tag == VT_NUMBER && rc->tag == VT_NUMBER) [[likely]] {                    \
            double x = rb->value.number, y = rc->value.number;                            \
            vm_SetNumber(RA(), (expr));                                                   \
        } else {                                                                          \
            vm_Arith(L, RA(), rb, rc, event);                                             \
            RELOAD();                                                                     \
        }                                                                                 \
        DISPATCH();                                                                       \
    } while (0)
    // Division by zero goes the general way, which raises it.
#define ARITH_CHECKED(event, ok, expr)                                                    \
    do {                                                                                  \
        const VMValue *rb = RKB(), *rc = RKC();                                           \
        if (rb->tag == VT_NUMBER && rc->tag == VT_NUMBER && (ok)) [[likely]] {            \
            double x = rb->value.number, y = rc->value.number;                            \
            vm_SetNumber(RA(), (expr));                                                   \
        } else {                                                                          \
            vm_Arith(L, RA(), rb, rc, event);                                             \
            RELOAD();                                                                     \
        }                                                                                 \
        DISPATCH();                                                                       \
    } while (0)

    bool codeVariant;
    bool tail;
    // A call's outcome, from vm_PreCall or from a command called in the loop.
    VMCallStatus callStatus;
    VMValue *callFirst;
    int callWanted;
    int callError;
    // What a command called in the loop returned.
    int cmdResult;

    // A switching run enters the loop of a thread that waits in its resume command, with the
    // command's result: the switch that the command asked for, or the error of the coroutine.
    if (run != nullptr) {
        if (VMState *co = run->pendingSwitch) {
            run->pendingSwitch = nullptr;
            cmdResult = vm_SwitchIn(L, co, vm_ResumeDepthOf(co), run);
            L = co;
            goto resume_caller;
        }
        if (run->pending) {
            run->pending = false;
            cmdResult = run->pendingResult;
            goto resume_caller;
        }
    }

callentry:
    if (L->hookMask & HOOKMASK_CALL)
        vm_CallHook(L, HOOK_CALL, -1);
retentry: {
    CallRecord *ci = L->ci;
    ci->livePc = &published;
    ci->state = CI_ACTIVE;
    pc = ci->savedPc;
    published = pc;
    RELOAD();
    cl = vm_AsClosure(base - 1);
    proto = cl->proto;
    k = proto->constants;
}
    DISPATCH();

attention:
    if (__atomic_load_n(&w.endRequested, __ATOMIC_SEQ_CST))
        return nullptr;
    if (watch == &w.attention) {
        // Everything due is consumed at once; whatever is raised while the hook runs is
        // served before the next instruction.
        int left = __atomic_and_fetch(&w.attention, VM_ATTN_TRACE, __ATOMIC_SEQ_CST);
        // Tracing starts afresh whenever every-line calls are switched on again.
        L->hooksInitialised = 0;
        if (left == 0) {
            published = pc + 1;
            bool yielded = vm_AttentionHook(L, pc);
            published = pc;
            if (yielded) {
                L->ci->savedPc = pc;
                L->ci->state = CI_YIELD | CI_SAVEDPC;
                goto yielded;
            }
        }
        RELOAD();
    }
    DISPATCH();

op_traced:
    if (vm_TraceInstruction(L, pc)) {
        L->ci->savedPc = pc - 1;
        L->ci->state = CI_YIELD | CI_SAVEDPC;
        goto yielded;
    }
    RELOAD();
    goto *dispatch[vm_OpOf(i)];

op_move:
    vm_CopyValue(RA(), RB());
    DISPATCH();
op_loadconst:
    vm_CopyValue(RA(), k + vm_ArgBx(i));
    DISPATCH();
op_loadflag:
    vm_SetNumber(RA(), double(vm_ArgB(i)));
    if (vm_ArgC(i) != 0)
        pc++;
    DISPATCH();
op_loadnil:
    for (VMValue *r = RA(), *end = RB(); r <= end; r++)
        vm_SetNil(r);
    DISPATCH();
op_getupvalue:
    vm_CopyValue(RA(), vm_ScriptUpvalues(cl)[vm_ArgB(i)]->value);
    DISPATCH();
op_setupvalue:
    vm_CopyValue(vm_ScriptUpvalues(cl)[vm_ArgB(i)]->value, RA());
    DISPATCH();

op_getglobal: {
    const VMValue *key = k + vm_ArgBx(i);
    const VMValue *v;
    if (cl->globals.tag == VT_TABLE) [[likely]] {
        // The loader lets only string constants name globals.
        v = vm_TableGetString(vm_AsTable(&cl->globals), vm_AsString(key));
        if (!vm_IsNil(v)) [[likely]] {
            vm_CopyValue(RA(), v);
            DISPATCH();
        }
        v = vm_IndexMissing(L, &cl->globals, key, 0);
    } else {
        v = vm_GetTableValue(L, &cl->globals, key, 0);
    }
    RELOAD();
    vm_CopyValue(RA(), v);
    DISPATCH();
}
op_setglobal: {
    const VMValue *key = k + vm_ArgBx(i);
    if (cl->globals.tag == VT_TABLE) [[likely]] {
        auto *slot = const_cast<VMValue *>(vm_TableGetString(vm_AsTable(&cl->globals), vm_AsString(key)));
        if (!vm_IsNil(slot)) [[likely]] {
            vm_CopyValue(slot, RA());
            DISPATCH();
        }
    }
    vm_SetTableValue(L, &cl->globals, key, RA());
    RELOAD();
    DISPATCH();
}

op_getindex: {
    VMValue *rb = RB();
    const VMValue *rc = RKC();
    const VMValue *v;
    if (rb->tag == VT_TABLE) [[likely]] {
        v = vm_TableLookup(vm_AsTable(rb), rc);
        if (!vm_IsNil(v)) [[likely]] {
            vm_CopyValue(RA(), v);
            DISPATCH();
        }
        v = vm_IndexMissing(L, rb, rc, 0);
    } else {
        v = vm_GetTableValue(L, rb, rc, 0);
    }
    // Only a chain that ends at a table without __index gives no value; a metamethod's nil
    // is a value.
    if (v == &vm_NilValue)
        vm_RaiseFieldNotInitialized(L, rc);
    RELOAD();
    vm_CopyValue(RA(), v);
    DISPATCH();
}
op_setindex: {
    VMValue *ra = RA();
    const VMValue *key = RKB();
    const VMValue *value = RKC();
    if (ra->tag == VT_TABLE) [[likely]] {
        VMTable *t = vm_AsTable(ra);
        auto *slot = const_cast<VMValue *>(vm_TableLookup(t, key));
        if (!vm_IsNil(slot)) [[likely]] {
            vm_CopyValue(slot, value);
            DISPATCH();
        }
        // A table known to have no __newindex takes the value as it is: an existing empty
        // slot directly, a new key without a second lookup. A table that is its own
        // metatable goes the general way, which asks for __newindex after clearing its flags.
        VMTable *mt = t->metatable;
        if (mt == nullptr || (mt != t && (mt->absentEvents & (1u << EV_NEWINDEX)))) [[likely]] {
            if (slot != &vm_NilValue) {
                t->absentEvents = 0;
                vm_CopyValue(slot, value);
                DISPATCH();
            }
            if (key->tag == VT_STRING || (key->tag == VT_NUMBER && key->value.number == key->value.number)) {
                VMValue v = *value;
                t->absentEvents = 0;
                *vm_TableNewKey(L, t, key) = v;
                DISPATCH();
            }
        }
    }
    vm_SetTableValue(L, ra, key, value);
    RELOAD();
    DISPATCH();
}

op_newtable: {
    uint32_t b = vm_ArgB(i);
    uint32_t shift = b >> 3;
    // Sizes past the table limit are refused by the table itself; keep the shift defined.
    int32_t size = shift > VM_TABLE_MAXBITS ? INT32_MAX : int32_t((b & 7u) << shift);
    VMTable *t = vm_TableNew(L, size, int32_t(vm_ArgC(i)));
    vm_SetObject(RA(), VT_TABLE, t);
    COLLECT_STEP();
    DISPATCH();
}

op_add:
    ARITH(EV_ADD, x + y);
op_sub:
    ARITH(EV_SUB, x - y);
op_mul:
    ARITH(EV_MUL, x * y);
op_div:
    ARITH_CHECKED(EV_DIV, rc->value.number != 0, x / y);
op_divint:
    ARITH_CHECKED(EV_DIVINT, !vm_DivisorIsZero(rc->value.number), vm_IntQuotient(x, y));
op_mod:
    ARITH_CHECKED(EV_MOD, !vm_DivisorIsZero(rc->value.number), vm_IntRemainder(x, y));
op_shl:
    ARITH(EV_LSH, vm_ShiftLeft(x, y));
op_shr:
    ARITH(EV_RSH, vm_ShiftRight(x, y));
op_bor:
    ARITH(EV_OR, double(vm_ToBits(x) | vm_ToBits(y)));
op_band:
    ARITH(EV_AND, double(vm_ToBits(x) & vm_ToBits(y)));
op_bxor:
    ARITH(EV_XOR, double(vm_ToBits(x) ^ vm_ToBits(y)));
op_pow:
    ARITH(EV_POW, pow(x, y));

op_neg: {
    VMValue *rb = RB();
    VMValue scratch;
    const VMValue *n = vm_ValueToNumber(rb, &scratch);
    if (n) {
        vm_SetNumber(RA(), -n->value.number);
    } else {
        VMValue nil;
        vm_SetNil(&nil);
        if (!vm_CallBinaryMeta(L, rb, &nil, RA(), EV_UNM))
            vm_RaiseError(L, ERR_WRONGOP);
        RELOAD();
    }
    DISPATCH();
}
op_not:
    vm_SetNumber(RA(), vm_IsFalse(RB()) ? 1.0 : 0.0);
    DISPATCH();
op_bnot: {
    VMValue *rb = RB();
    VMValue scratch;
    const VMValue *n = vm_ValueToNumber(rb, &scratch);
    if (n) {
        vm_SetNumber(RA(), double(~vm_ToBits(n->value.number)));
    } else {
        VMValue nil;
        vm_SetNil(&nil);
        if (!vm_CallBinaryMeta(L, rb, &nil, RA(), EV_NOT))
            vm_RaiseError(L, ERR_WRONGOP);
        RELOAD();
    }
    DISPATCH();
}

op_concat: {
    int b = int(vm_ArgB(i)), c = int(vm_ArgC(i));
    vm_ConcatValues(L, c - b + 1, c);
    RELOAD();
    vm_CopyValue(RA(), base + b);
    COLLECT_STEP();
    DISPATCH();
}

op_jump:
    if (vm_JumpFlags(i) == VM_JUMP_GOSUB) {
        GosubStack &g = w.gosub;
        if (g.count > VM_GOSUB_MAX - 1)
            vm_RaiseError(L, ERR_INTERNAL);
        g.addresses[g.count] = pc;
        g.owners[g.count] = proto;
        g.count++;
    }
    pc += vm_JumpOffset(i);
    DISPATCH();

op_testeq: {
    const VMValue *rb = RKB(), *rc = RKC();
    int r;
    if (rb->tag == VT_NUMBER && rc->tag == VT_NUMBER) [[likely]] {
        r = rb->value.number == rc->value.number;
    } else {
        r = vm_EqualValues(L, rb, rc);
        RELOAD();
    }
    if (uint32_t(r) != vm_ArgA(i))
        pc++;
    else
        JUMP_BY_NEXT();
    DISPATCH();
}
op_testlt: {
    const VMValue *rb = RKB(), *rc = RKC();
    int r;
    if (rb->tag == VT_NUMBER && rc->tag == VT_NUMBER) [[likely]] {
        r = rb->value.number < rc->value.number;
    } else {
        r = vm_LessThanValues(L, rb, rc, 1);
        RELOAD();
    }
    if (uint32_t(r) != vm_ArgA(i))
        pc++;
    else
        JUMP_BY_NEXT();
    DISPATCH();
}
op_testle: {
    const VMValue *rb = RKB(), *rc = RKC();
    int r;
    if (rb->tag == VT_NUMBER && rc->tag == VT_NUMBER) [[likely]] {
        r = rb->value.number <= rc->value.number;
    } else {
        r = vm_LessEqualValues(L, rb, rc);
        RELOAD();
    }
    if (uint32_t(r) != vm_ArgA(i))
        pc++;
    else
        JUMP_BY_NEXT();
    DISPATCH();
}
op_testvalue: {
    VMValue *rb = RB();
    if (uint32_t(vm_IsFalse(rb)) == vm_ArgC(i)) {
        pc++;
    } else {
        vm_CopyValue(RA(), rb);
        JUMP_BY_NEXT();
    }
    DISPATCH();
}

    // Arguments up to the top, and the index of the instruction after the call. An open
    // call before that gave no results leaves the top at or below the function's own slot:
    // the call then has no arguments, and the new frame must not clear its function.
#define CALL_PROLOGUE()                                                                   \
    do {                                                                                  \
        if (uint32_t b = vm_ArgB(i); b != 0)                                              \
            L->top = RA() + b;                                                            \
        else if (L->top <= RA()) [[unlikely]]                                             \
            L->top = RA() + 1;                                                            \
        w.currentInstruction = int(pc - proto->code);                                     \
    } while (0)
op_call:
    codeVariant = false;
    goto call_script;
op_callcode:
    codeVariant = true;
call_script: {
    CALL_PROLOGUE();
    VMValue *ra = RA();
    tail = false;
    if (ra->tag == VT_FUNCTION && !vm_AsClosure(ra)->isNative) [[likely]] {
        // A script callee with room for its frame and its record starts here without leaving
        // the loop; anything else goes through vm_PreCall.
        VMClosure *callee = vm_AsClosure(ra);
        VMProto *p = callee->proto;
        CallRecord *caller = L->ci;
        VMValue *top = L->top;
        if (!p->isVararg && caller + 1 != L->endCi && L->stackLast - top > ptrdiff_t(p->maxStackSize)) [[likely]] {
            caller->savedPc = pc;
            caller->state = CI_SAVEDPC | CI_CALLING;
            CallRecord *ci = caller + 1;
            L->ci = ci;
            base = ra + 1;
            VMValue *frameTop = base + p->maxStackSize;
            ci->base = base;
            ci->top = frameTop;
            ci->tailCalls = 0;
            // A nil slot is all zero bytes: one 16-byte store each.
            static_assert(VT_NIL == 0, "nil slots are zero-filled");
            for (VMValue *q = top; q < frameTop; q++)
                memset(static_cast<void *>(q), 0, sizeof *q);
            L->top = frameTop;
            L->base = base;
            if (L->hookMask & HOOKMASK_CALL) [[unlikely]] {
                ci->savedPc = p->code;
                ci->state = CI_SAVEDPC;
                goto callentry;
            }
            ci->livePc = &published;
            ci->state = CI_ACTIVE;
            pc = p->code;
            published = pc;
            cl = callee;
            proto = p;
            k = p->constants;
            DISPATCH();
        }
    }
    // A command, with room for its record and its frame and no call hook or call trace to
    // serve: called here, as vm_PreCall would call it, and its results taken at once.
    if (ra->tag == VT_FUNCTION && vm_AsClosure(ra)->isNative && !codeVariant && !(L->hookMask & (HOOKMASK_CALL | HOOKMASK_RETURN)) &&
        !w.callTraceOn && L->ci + 1 != L->endCi && L->stackLast - L->top > VM_MINSTACK) {
        CommandHandler handler = vm_AsClosure(ra)->function;
        CallRecord *ci = ++L->ci;
        L->base = ci->base = ra + 1;
        ci->top = L->top + VM_MINSTACK;
        ci->savedPc = nullptr;
        ci->livePc = nullptr;
        ci->tailCalls = 0;
        ci->state = CI_NATIVE;
        // GetLastError reads the code that the previous command left.
        if (handler != err_GetLastErrorCommand)
            w.lastErrorCode = 0;
        if ((handler == vm_coroutineCommands.resume || handler == vm_coroutineCommands.yield) && handler != nullptr) [[unlikely]] {
            // The coroutine commands, where the loop can switch threads itself.
            if (handler == vm_coroutineCommands.resume) {
                int depth;
                if (VMState *co = vm_SwitchTarget(L, run, &depth)) {
                    (L->ci - 1)->savedPc = pc;
                    (L->ci - 1)->state = CI_SAVEDPC;
                    // The first such resume starts the switching run, which holds the catcher
                    // for the coroutines' errors; the loop goes on there.
                    if (run == nullptr)
                        return vm_ExecuteSwitching(L, co);
                    cmdResult = vm_SwitchIn(L, co, depth, run);
                    L = co;
                    goto resume_caller;
                }
            } else if (run != nullptr && L != run->entries[0].thread && L->nestedNativeCalls == 0) {
                // A yield of all its arguments, which lie where a yield leaves them.
                ci->state |= CI_YIELD;
                (L->ci - 1)->savedPc = pc;
                (L->ci - 1)->state = CI_SAVEDPC;
                goto switch_out;
            }
        }
        cmdResult = handler(L);
        goto command_result;
    }
    goto call_general;
}
command_result:
    // i is the call; the command's record is on top of the script frame that called it.
    callWanted = int(vm_ArgC(i)) - 1;
    if (cmdResult >= 0 && cmdResult <= 999) [[likely]] {
        // A function cannot hand back more values than its frame holds.
        vm_ApiCheck(L, cmdResult <= L->top - L->base);
        vm_PostCall(L, callWanted, L->top - cmdResult);
        if (callWanted != -1)
            L->top = L->ci->top;
        RELOAD();
        DISPATCH();
    }
    if (cmdResult == CMDRESULT_YIELD) {
        (L->ci - 1)->savedPc = pc;
        (L->ci - 1)->state = CI_SAVEDPC;
        goto yielded;
    }
    callError = 0;
    callStatus = vm_CommandResult(L, cmdResult, &callError, 0, &callFirst);
    tail = false;
    goto call_status;

yielded:
    // A coroutine of a switching run hands its values to its resumer, which goes on here.
    if (run == nullptr || L == run->entries[0].thread)
        return nullptr;
switch_out:
    cmdResult = vm_SwitchOut(run);
    L = run->entries[run->count - 1].thread;
resume_caller: {
    CallRecord *caller = L->ci - 1;
    caller->livePc = &published;
    caller->state = CI_ACTIVE;
    pc = caller->savedPc;
    published = pc;
    i = pc[-1];
    base = caller->base;
    cl = vm_AsClosure(base - 1);
    proto = cl->proto;
    k = proto->constants;
    w.currentInstruction = int(pc - proto->code);
    tail = false;
    // command_result reloads the dispatch for the thread that runs now.
    goto command_result;
}
op_tailcall:
    codeVariant = false;
    goto call_tail;
op_tailcallcode:
    codeVariant = true;
call_tail:
    CALL_PROLOGUE();
    tail = true;
call_general:
    callWanted = int(vm_ArgC(i)) - 1;
    callError = 0;
    callStatus = vm_PreCall(L, RA(), &callError, codeVariant, &callFirst);
call_status: {
    int wanted = callWanted;
    int errorOut = callError;
    VMValue *first = callFirst;
    switch (callStatus) {
    case VMCALL_SCRIPT: {
        CallRecord *callee = L->ci;
        CallRecord *caller = callee - 1;
        if (!tail) {
            caller->savedPc = pc;
            caller->state = CI_SAVEDPC | CI_CALLING;
            goto callentry;
        }
        // The callee takes the caller's frame: deep tail recursion runs in constant stack.
        if (L->openUpvalues)
            vm_CloseUpvalues(L, caller->base);
        VMValue *func = caller->base - 1;
        VMValue *from = callee->base - 1;
        ptrdiff_t n = 0;
        for (; from + n < L->top; n++)
            vm_CopyValue(func + n, from + n);
        caller->top = L->top = func + n;
        caller->savedPc = callee->savedPc;
        caller->tailCalls++;
        caller->state = CI_SAVEDPC;
        L->ci--;
        L->base = caller->base;
        goto callentry;
    }
    case VMCALL_JUMP:
    case VMCALL_JUMPREPEAT: {
        GosubStack &g = w.gosub;
        if (g.count > VM_GOSUB_MAX - 1)
            vm_RaiseError(L, ERR_INTERNAL);
        // Both the way back and the label stay inside the running function.
        ptrdiff_t back = (pc - proto->code) - (callStatus == VMCALL_JUMP ? 0 : 2);
        ptrdiff_t target = (pc - proto->code) + w.labelJumpOffset;
        if (back < 0 || back >= proto->codeCount || target < 0 || target >= proto->codeCount)
            vm_RaiseError(L, ERR_INTERNAL);
        g.addresses[g.count] = proto->code + back;
        g.owners[g.count] = proto;
        g.count++;
        pc = proto->code + target;
        published = pc;
        vm_PostCall(L, wanted, L->top);
        if (wanted != -1)
            L->top = L->ci->top;
        RELOAD();
        DISPATCH();
    }
    case VMCALL_YIELD:
        (L->ci - 1)->savedPc = pc;
        (L->ci - 1)->state = CI_SAVEDPC;
        goto yielded;
    case VMCALL_RESULTS:
        break;
    }
    if (errorOut != 0 && errorOut != ERR_YIELD) {
        err_Raise(L, errorOut);
        first = L->top;
    }
    vm_PostCall(L, wanted, first);
    if (wanted != -1)
        L->top = L->ci->top;
    if (errorOut == ERR_YIELD)
        vm_Throw(L, ERR_YIELD);
    RELOAD();
    DISPATCH();
}

op_return: {
    if (vm_ArgC(i) == 1) {
        GosubStack &g = w.gosub;
        if (g.count <= 0)
            vm_RaiseError(L, ERR_RETWOGOSUB);
        g.count--;
        const VMInstruction *back = g.addresses[g.count];
        // A return address of another function would run its code in this frame.
        if (g.owners[g.count] != proto || back < proto->code || back >= proto->code + proto->codeCount)
            vm_RaiseError(L, ERR_RETWOGOSUB);
        pc = back;
        DISPATCH();
    }
    VMValue *ra = RA();
    uint32_t b = vm_ArgB(i);
    VMValue *top = b != 0 ? ra + b - 1 : L->top;
    if (L->openUpvalues)
        vm_CloseUpvalues(L, base);
    CallRecord *ci = L->ci;
    CallRecord *caller = ci - 1;
    if (!(caller->state & CI_CALLING) || (L->hookMask & HOOKMASK_RETURN)) [[unlikely]] {
        L->top = top;
        // The record stays readable for the loop's caller and for the return hook.
        ci->state = CI_SAVEDPC;
        ci->savedPc = pc;
        if (!(caller->state & CI_CALLING)) {
            if (run != nullptr && L != run->entries[0].thread) {
                // A coroutine of a switching run finished: its results are its last values.
                vm_PostCall(L, -1, ra);
                goto switch_out;
            }
            return ra;
        }
        const VMInstruction *back = caller->savedPc;
        int wanted = int(vm_ArgC(back[-1])) - 1;
        vm_PostCall(L, wanted, ra);
        if (wanted != -1)
            L->top = L->ci->top;
        goto retentry;
    }
    const VMInstruction *back = caller->savedPc;
    int wanted = int(vm_ArgC(back[-1])) - 1;
    {
        // vm_PostCall without its hook, in the loop; the caller resumes from the registers
        // at hand rather than from the records just written.
        VMValue *result = base - 1;
        L->ci = caller;
        base = caller->base;
        L->base = base;
        if (wanted == 1) [[likely]] {
            if (ra < top)
                vm_CopyValue(result, ra);
            else
                vm_SetNil(result);
            L->top = caller->top;
        } else if (wanted < 0) {
            while (ra < top)
                vm_CopyValue(result++, ra++);
            L->top = result;
        } else {
            int n = 0;
            for (; n < wanted && ra < top; n++)
                vm_CopyValue(result++, ra++);
            for (; n < wanted; n++)
                vm_SetNil(result++);
            L->top = caller->top;
        }
        caller->livePc = &published;
        caller->state = CI_ACTIVE;
        pc = back;
        published = pc;
        cl = vm_AsClosure(base - 1);
        proto = cl->proto;
        k = proto->constants;
        DISPATCH();
    }
}

op_forstep: {
    VMValue *ra = RA();
    if (!(ra[0].tag == VT_NUMBER && ra[1].tag == VT_NUMBER && ra[2].tag == VT_NUMBER)) [[unlikely]] {
        if (ra->tag != VT_NUMBER)
            vm_RaiseError(L, ERR_VALUEEXPECTED);
        for (int j = 1; j <= 2; j++) {
            VMValue scratch;
            const VMValue *n = vm_ValueToNumber(&ra[j], &scratch);
            if (n == nullptr)
                vm_RaiseError(L, ERR_VALUEEXPECTED);
            vm_SetNumber(&ra[j], n->value.number);
        }
    }
    double step = ra[2].value.number;
    double index = ra[0].value.number + step;
    double limit = ra[1].value.number;
    if (step > 0 ? index <= limit : index >= limit) {
        pc += vm_ArgSBx(i);
        ra->value.number = index;
    }
    DISPATCH();
}

op_iterstep: {
    VMValue *ra = RA();
    int results = int(vm_ArgC(i)) + 1;
    VMValue *cb = ra + results + 2;
    vm_CopyValue(cb, ra);
    vm_CopyValue(cb + 1, ra + 1);
    vm_CopyValue(cb + 2, ra + 2);
    L->top = cb + 3;
    int errorOut = vm_DoCall(L, cb, results);
    if (errorOut != 0)
        err_Raise(L, errorOut);
    L->top = L->ci->top;
    RELOAD();
    ra = RA() + 2;
    cb = ra + results;
    do {
        results--;
        vm_CopyValue(ra + results, cb + results);
    } while (results > 0);
    if (vm_IsNil(ra))
        pc++;
    else
        JUMP_BY_NEXT();
    DISPATCH();
}

op_iterprep: {
    VMValue *ra = RA();
    if (ra->tag == VT_TABLE) {
        ra[1] = ra[0];
        // Without a global "next" a bare table still iterates through the table library's
        // NextItem.
        const VMValue *next = vm_GlobalNamed(L, "next");
        if (vm_IsNil(next))
            next = vm_GlobalNamed(L, "nextitem");
        base[vm_ArgA(i)] = *next;
    }
    pc += vm_ArgSBx(i);
    DISPATCH();
}

op_storelist:
op_storelisttop: {
    VMValue *ra = RA();
    // The verifier cannot see a register's kind: a store into anything but a table is
    // refused here rather than ending the run silently.
    if (ra->tag != VT_TABLE)
        vm_RaiseError(L, ERR_BADBYTECODE);
    VMTable *t = vm_AsTable(ra);
    uint32_t bx = vm_ArgBx(i);
    ptrdiff_t n;
    if (vm_OpOf(i) == OP_STORELIST) {
        n = ptrdiff_t(bx & (VM_LIST_BLOCK - 1)) + 1;
    } else {
        n = L->top - ra - 1;
        L->top = L->ci->top;
    }
    int32_t first = int32_t(bx & ~uint32_t(VM_LIST_BLOCK - 1));
    for (; n > 0; n--)
        vm_CopyValue(vm_TableSetNumber(L, t, first + int32_t(n) - 1), ra + n);
    DISPATCH();
}

op_closeupvalues:
    vm_CloseUpvalues(L, RA());
    DISPATCH();

op_closure: {
    VMProto *p = proto->protos[vm_ArgBx(i)];
    VMClosure *c = vm_MakeClosure(L, p, cl, base, pc);
    pc += p->upvalueCount;
    vm_SetObject(RA(), VT_FUNCTION, c);
    COLLECT_STEP();
    DISPATCH();
}

op_method: {
    // Copies: R(A + 1) may be the key's or the object's register.
    VMValue key, self;
    vm_CopyValue(&key, RKC());
    if (key.tag != VT_STRING)
        vm_RaiseError(L, ERR_BADBYTECODE);
    vm_CopyValue(&self, RB());
    VMValue *ra = RA();
    vm_CopyValue(ra + 1, &self);
    const VMValue *v;
    if (self.tag == VT_TABLE) [[likely]] {
        VMTable *t = vm_AsTable(&self);
        v = vm_TableGetString(t, vm_AsString(&key));
        if (!vm_IsNil(v)) [[likely]] {
            vm_CopyValue(ra, v);
            DISPATCH();
        }
        // Methods usually live one __index table away.
        VMTable *mt = t->metatable;
        const VMValue *tm = mt && !(mt->absentEvents & (1u << EV_INDEX))
                                ? vm_TableGetString(mt, L->global->eventNames[EV_INDEX])
                                : &vm_NilValue;
        if (tm->tag == VT_TABLE) {
            v = vm_TableGetString(vm_AsTable(tm), vm_AsString(&key));
            if (!vm_IsNil(v)) [[likely]] {
                vm_CopyValue(ra, v);
                DISPATCH();
            }
        }
        v = vm_IndexMissing(L, &self, &key, 0);
    } else {
        // R(B) still holds the object (R(A) is written only below), so an error can name it.
        v = vm_GetTableValue(L, RB(), &key, 0);
    }
    RELOAD();
    vm_CopyValue(RA(), v);
    DISPATCH();
}

op_none:
    DISPATCH();

#undef RA
#undef RB
#undef RKB
#undef RKC
#undef JUMP_BY_NEXT
#undef DISPATCH
#undef CALL_PROLOGUE
#undef SELECT_TABLE
#undef RELOAD
#undef COLLECT_STEP
#undef ARITH
#undef ARITH_CHECKED
}
