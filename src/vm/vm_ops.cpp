// Indexing through metamethods, equality, ordering, arithmetic and concatenation: the general
// rules behind the interpreter's fast paths.
#include "vm/vm_ops.h"

#include <charconv>
#include <stdio.h>
#include <string.h>

#include "vm/chr.h"
#include "vm/err/err_codes.h"
#include "vm/vm_debug.h"
#include "vm/vm_do.h"
#include "vm/err/err.h"
#include "vm/vm_do.h"
#include "vm/vm_state.h"
#include "vm/vm_string.h"
#include "vm/vm_table.h"

namespace {

// Bounds how many handlers a chain of __index or __newindex may lead through, so tables that name
// each other as handlers end in an error instead of an endless loop.
enum { VM_MAX_META_STEPS = 100 };

// A metamethod's answer to a comparison: true unless nil or the number 0.
inline bool vm_MetaAnswer(const VMValue *v)
{
    // Only these two values mean "no": boolean false, an empty string and NaN all count as a yes
    // here, unlike the truth rule in vm_IsFalse.
    return !(v->tag == VT_NIL || (v->tag == VT_NUMBER && v->value.number == 0));
}

inline bool vm_InStack(VMState *L, const VMValue *p)
{
    // Compared as integers because p may point into a table or a constant, and ordering pointers
    // to unrelated memory has no defined result. The range is the whole allocation, slots above
    // the top included.
    auto a = reinterpret_cast<uintptr_t>(p);
    return a >= reinterpret_cast<uintptr_t>(L->stack) && a < reinterpret_cast<uintptr_t>(L->stack + L->stackSize);
}

inline VMTable *vm_MetatableOf(const VMValue *v)
{
    // Callers pass only tables and userdata; whatever is not a table is read as a VMUserdata
    // record.
    return v->tag == VT_TABLE ? vm_AsTable(v)->metatable : vm_AsUserdata(v)->metatable;
}

[[noreturn]] void vm_RaiseMixedKinds(VMState *L, const VMValue *a, const VMValue *b)
{
    // Called once the tags are known to differ. Number against string, in either order, has its
    // own error code; other mixtures share the general one.
    if ((a->tag == VT_NUMBER && b->tag == VT_STRING) || (a->tag == VT_STRING && b->tag == VT_NUMBER))
        vm_RaiseError(L, ERR_NUMSTRCMP);
    vm_RaiseError(L, ERR_WRONGOP);
}

// The shared order metamethod of two values called with (a, b); -1 when they have none.
int vm_CallOrderMeta(VMState *L, const VMValue *a, const VMValue *b, int event)
{
    const VMValue *tm1 = vm_MetaByObject(L, a, event);
    if (vm_IsNil(tm1))
        return -1;
    // Both operands must give the same handler. Differing handlers count as none, and the -1
    // leaves the caller free to try another event or to raise.
    const VMValue *tm2 = vm_MetaByObject(L, b, event);
    if (!vm_RawEqualValues(tm1, tm2))
        return -1;
    vm_CallMetaResult(L, tm1, a, b);
    return vm_MetaAnswer(L->top) ? 1 : 0;
}

} // namespace

// ---- metamethod calls ----

void vm_CallMetaResult(VMState *L, const VMValue *f, const VMValue *a, const VMValue *b)
{
    // Copies first: the operands may lie on the stack, which may move when it grows.
    VMValue fv = *f, av = *a, bv = *b;
    // Growing the stack here may move it, so from this point only the local copies are used, and
    // not f, a or b.
    vm_CheckStackRoom(L, 3);
    L->top[0] = fv;
    L->top[1] = av;
    L->top[2] = bv;
    L->top += 3;
    // The function's slot is worked out from the top after the growth, and the call's single
    // result replaces the function and its arguments there.
    vm_DoCall(L, L->top - 3, 1);
    // The result stays readable at L->top, but only until the next push overwrites it, so callers
    // use or copy it at once.
    L->top--;
}

int vm_CallBinaryMeta(VMState *L, const VMValue *a, const VMValue *b, VMValue *result, int event)
{
    // The right operand is asked only when the left one has no handler. A left handler that is not
    // a function is not skipped in favour of the right one: the answer is then 0 and result stays
    // untouched.
    const VMValue *tm = vm_MetaByObject(L, a, event);
    if (vm_IsNil(tm))
        tm = vm_MetaByObject(L, b, event);
    if (tm->tag != VT_FUNCTION)
        return 0;
    // A result slot on the stack is remembered as an offset, since the call may move the stack. A
    // result at stack + 7 is written to slot 7 of whatever stack exists afterwards; a slot
    // elsewhere keeps its address.
    bool onStack = vm_InStack(L, result);
    ptrdiff_t offset = onStack ? result - L->stack : 0;
    vm_CallMetaResult(L, tm, a, b);
    if (onStack)
        result = L->stack + offset;
    *result = *L->top;
    return 1;
}

void vm_RaiseNamedError(VMState *L, const VMValue *slot, int code, const char *suffix)
{
    const char *name = nullptr;
    CallRecord *ci = L->ci;
    if (ci && !(ci->state & CI_NATIVE)) {
        auto p = reinterpret_cast<uintptr_t>(slot);
        if (p >= reinterpret_cast<uintptr_t>(ci->base) && p < reinterpret_cast<uintptr_t>(ci->top))
            vm_GetObjectName(ci, int(slot - ci->base), &name);
    }
    char text[1024];
    // The text is cut at 1023 characters, so a very long name cannot overrun the buffer.
    snprintf(text, sizeof text, "%s%s", name ? name : "??", suffix);
    err_SetStringArg(text);
    vm_RaiseError(L, code);
}

void vm_RaiseFieldNotInitialized(VMState *L, const VMValue *key)
{
    char text[1024];
    switch (key->tag) {
    case VT_STRING:
        // The %s stops at the first zero byte, so a key with embedded zeros is shown only up to
        // there.
        snprintf(text, sizeof text, "\"%s\"", vm_StringData(vm_AsString(key)));
        break;
    // The number is written without regard to the locale, so the decimal point stays a point: 0.5
    // gives 0.5 and 1000000 gives 1e+06. One byte is held back because std::to_chars adds no
    // terminator.
    case VT_NUMBER: {
        // "%g" in the C locale
        std::to_chars_result r =
            std::to_chars(text, text + sizeof text - 1, key->value.number, std::chars_format::general, 6);
        *r.ptr = '\0';
        break;
    }
    default:
        // Keys of other kinds have no text of their own: the message names their kind.
        snprintf(text, sizeof text, "(%s)", vm_TypeName(key->tag));
        break;
    }
    err_SetStringArg(text);
    vm_RaiseError(L, ERR_FIELDINIT);
}

// ---- indexing ----

const VMValue *vm_IndexMissing(VMState *L, const VMValue *t, const VMValue *key, int depth)
{
    const VMValue *tm = vm_FastMeta(L, vm_AsTable(t)->metatable, EV_INDEX);
    // Returning the address of the shared nil, rather than just some nil slot, lets a caller tell
    // "no handler" from a handler function that returned nil.
    if (tm == nullptr)
        return &vm_NilValue;
    if (tm->tag == VT_FUNCTION) {
        // The handler function receives the table that was read, not the metatable that holds the
        // handler.
        vm_CallMetaResult(L, tm, t, key);
        return L->top;
    }
    // Any other handler is itself indexed with the same key. The two functions call each other on
    // this path, and the growing depth is what ends a cycle of tables.
    return vm_GetTableValue(L, tm, key, depth + 1);
}

const VMValue *vm_GetTableValue(VMState *L, const VMValue *t, const VMValue *key, int depth)
{
    for (;;) {
        // Depth 100 is still looked up and depth 101 raises. The "#1" marks a read; the store loop
        // reports "#2".
        if (depth > VM_MAX_META_STEPS) {
            err_SetStringArg("#1");
            vm_RaiseError(L, ERR_INTERNAL1);
        }
        if (t->tag == VT_TABLE) {
            // A present key is answered by the raw lookup alone; metamethods matter only when that
            // gives nil.
            const VMValue *v = vm_TableGet(vm_AsTable(t), key);
            if (!vm_IsNil(v))
                return v;
            return vm_IndexMissing(L, t, key, depth);
        }
        // A value that is not a table has no raw slot to try, so it must have a handler, and
        // lacking one is an error rather than nil.
        const VMValue *tm = vm_MetaByObject(L, t, EV_INDEX);
        if (vm_IsNil(tm))
            vm_RaiseNamedError(L, t, ERR_TABLEDECLA, "{}");
        if (tm->tag == VT_FUNCTION) {
            vm_CallMetaResult(L, tm, t, key);
            return L->top;
        }
        t = tm;
        depth++;
    }
}

void vm_SetTableValue(VMState *L, const VMValue *t, const VMValue *key, const VMValue *v)
{
    // Copied first because v may lie on the stack, which can move when room is made for the
    // handler call below.
    VMValue value = *v;
    for (int steps = 0;;) {
        const VMValue *tm;
        if (t->tag == VT_TABLE) {
            VMTable *h = vm_AsTable(t);
            // The key is created (nil) before __newindex is asked for.
            VMValue *slot = vm_TableSet(L, h, key);
            // The raw store happens when the key already had a value, in which case __newindex is
            // not consulted, or when there is no handler. tm is assigned only if the slot was nil;
            // the path that leaves it unset returns before any use.
            if (!vm_IsNil(slot) || (tm = vm_FastMeta(L, h->metatable, EV_NEWINDEX)) == nullptr) {
                *slot = value;
                return;
            }
        } else {
            tm = vm_MetaByObject(L, t, EV_NEWINDEX);
            if (vm_IsNil(tm))
                vm_RaiseNamedError(L, t, ERR_TABLEDECLA, "{}");
        }
        if (tm->tag == VT_FUNCTION) {
            // Handler, target and key are copied before the stack may move, for they can be stack
            // slots themselves.
            VMValue f = *tm, tv = *t, kv = *key;
            vm_CheckStackRoom(L, 4);
            L->top[0] = f;
            L->top[1] = tv;
            L->top[2] = kv;
            L->top[3] = value;
            L->top += 4;
            // No results are asked for, so unlike vm_CallMetaResult there is nothing to take off
            // the stack afterwards.
            vm_DoCall(L, L->top - 4, 0);
            return;
        }
        t = tm;
        // A handler that is not a function becomes the next target of the same store. A hundred
        // such steps are allowed; the next one raises.
        if (++steps > VM_MAX_META_STEPS) {
            err_SetStringArg("#2");
            vm_RaiseError(L, ERR_INTERNAL1);
        }
    }
}

// ---- comparisons ----

int vm_EqualValues(VMState *L, const VMValue *a, const VMValue *b)
{
    // Nil is settled before the tags are compared, so comparing with nil never raises. It equals
    // nil, the number 0 and a string whose first byte is zero: nil against 0 gives 1, against 5
    // gives 0, and against boolean false gives 0.
    if (a->tag == VT_NIL || b->tag == VT_NIL) {
        const VMValue *o = a->tag == VT_NIL ? b : a;
        switch (o->tag) {
        case VT_NIL:
            return 1;
        case VT_NUMBER:
            return o->value.number == 0;
        case VT_STRING:
            return vm_StringData(vm_AsString(o))[0] == '\0';
        default:
            return 0;
        }
    }
    // Past the nil case, different kinds are an error and not simply unequal: 1 against "1" raises
    // ERR_NUMSTRCMP.
    if (a->tag != b->tag)
        vm_RaiseMixedKinds(L, a, b);
    switch (a->tag) {
    case VT_NUMBER:
        return a->value.number == b->value.number;
    case VT_TABLE:
    case VT_USERDATA: {
        // An object equals itself without its metamethod being run.
        if (a->value.object == b->value.object)
            return 1;
        const VMValue *tm = vm_GetComparisonMeta(L, vm_MetatableOf(a), vm_MetatableOf(b), EV_EQ);
        if (tm == nullptr)
            return 0;
        vm_CallMetaResult(L, tm, a, b);
        return vm_MetaAnswer(L->top);
    }
    default:
        return vm_RawEqualValues(a, b);
    }
}

int vm_CompareStrings(const VMString *a, const VMString *b, int encoding)
{
    // Piece by piece: the C comparisons stop at a zero byte, the strings may go on.
    const char *l = vm_StringData(a);
    size_t ll = a->length;
    const char *r = vm_StringData(b);
    size_t lr = b->length;
    for (;;) {
        // strcmp needs a zero byte after the last character too, so both strings must be
        // terminated beyond their length. "a\0b" against "a\0c" finds "a" equal first, then
        // decides on b against c.
        int c = encoding ? chr_StrCompare(l, r, 1) : strcmp(l, r);
        if (c != 0)
            return c;
        // Equal pieces need not be equally long: the collating order finds strings equal that
        // differ beyond its table. So each string is measured on its own, which also keeps the
        // order antisymmetric.
        const size_t pl = strlen(l), pr = strlen(r);
        // A piece as long as what remains is the last one. "a\0b" against "a" ends here with 1, as
        // the left goes on; swapped, the next test gives -1; two strings ending together give 0.
        if (pr == lr)
            return pl == ll ? 0 : 1;
        if (pl == ll)
            return -1;
        // Both strings go on past a zero byte here, so each remaining length is at least its piece
        // plus one and the subtractions cannot wrap.
        l += pl + 1;
        ll -= pl + 1;
        r += pr + 1;
        lr -= pr + 1;
    }
}

int vm_LessThanValues(VMState *L, const VMValue *a, const VMValue *b, int encoding)
{
    // Against a number nil counts as 0, so nil < 3 is true and nil < -3 false. Against nil or any
    // string it is not less, and other kinds raise.
    if (a->tag == VT_NIL) {
        if (b->tag == VT_NUMBER)
            return 0 < b->value.number;
        if (b->tag == VT_NIL || b->tag == VT_STRING)
            return 0;
        vm_RaiseError(L, ERR_WRONGOP);
    }
    if (b->tag == VT_NIL) {
        if (a->tag == VT_NUMBER)
            return a->value.number < 0;
        if (a->tag == VT_STRING)
            return 0;
        vm_RaiseError(L, ERR_WRONGOP);
    }
    if (a->tag != b->tag)
        vm_RaiseMixedKinds(L, a, b);
    if (a->tag == VT_NUMBER)
        return a->value.number < b->value.number;
    if (a->tag == VT_STRING)
        return vm_CompareStrings(vm_AsString(a), vm_AsString(b), encoding) < 0;
    // Values of one kind other than nil, number or string are ordered only through a handler both
    // share.
    int r = vm_CallOrderMeta(L, a, b, EV_LT);
    if (r < 0)
        vm_RaiseError(L, ERR_WRONGOP);
    return r;
}

int vm_LessEqualValues(VMState *L, const VMValue *a, const VMValue *b)
{
    if (a->tag == VT_NIL || b->tag == VT_NIL) {
        if (a->tag == VT_NIL && b->tag == VT_NIL)
            return 1;
        // The both-nil case has returned, so a number on one side means nil on the other, which
        // again stands for 0.
        if (b->tag == VT_NUMBER)
            return 0 <= b->value.number;
        if (a->tag == VT_NUMBER)
            return a->value.number <= 0;
        // Nil and a string are not less-or-equal in either direction, whatever the string holds.
        if (a->tag == VT_STRING || b->tag == VT_STRING)
            return 0;
        vm_RaiseError(L, ERR_WRONGOP);
    }
    if (a->tag != b->tag)
        vm_RaiseMixedKinds(L, a, b);
    if (a->tag == VT_NUMBER)
        return a->value.number <= b->value.number;
    if (a->tag == VT_STRING)
        return vm_CompareStrings(vm_AsString(a), vm_AsString(b), 0) <= 0;
    int r = vm_CallOrderMeta(L, a, b, EV_LE);
    if (r >= 0)
        return r;
    // Without a usable EV_LE handler, a <= b is answered as not (b < a), with the operands swapped
    // for the call. A handler that says b < a thus gives 0. This presumes that one of any two
    // values orders before the other or they are equal.
    r = vm_CallOrderMeta(L, b, a, EV_LT);
    if (r < 0)
        vm_RaiseError(L, ERR_WRONGOP);
    return !r;
}

// ---- arithmetic ----

void vm_Arith(VMState *L, VMValue *result, const VMValue *a, const VMValue *b, int event)
{
    VMValue ta, tb;
    const VMValue *na = vm_ValueToNumber(a, &ta);
    // The right operand is converted only if the left one was, so a null nb stands for a failure
    // of either. The metamethod then receives the original operands, not converted ones.
    const VMValue *nb = na ? vm_ValueToNumber(b, &tb) : nullptr;
    if (nb == nullptr) {
        if (!vm_CallBinaryMeta(L, a, b, result, event))
            vm_RaiseError(L, ERR_WRONGOP);
        return;
    }
    double x = na->value.number, y = nb->value.number, r;
    switch (event) {
    case EV_ADD:
        r = x + y;
        break;
    case EV_SUB:
        r = x - y;
        break;
    case EV_MUL:
        r = x * y;
        break;
    case EV_DIV:
        // The divisor itself is tested, so -0 is refused as well, while 0.5 is accepted: 7 / 0.5
        // gives 14.
        if (y == 0)
            vm_RaiseError(L, ERR_ZERODIVISION);
        r = x / y;
        break;
    case EV_DIVINT:
        // Here the truncated divisor counts: 0.5 and NaN both become 0 and raise. Without this
        // test the 64-bit division could divide by zero.
        if (vm_DivisorIsZero(y))
            vm_RaiseError(L, ERR_ZERODIVISION);
        // Both sides are truncated before dividing: 7.9 by 2.5 is 7 / 2, which gives 3.
        r = vm_IntQuotient(x, y);
        break;
    case EV_MOD:
        if (vm_DivisorIsZero(y))
            vm_RaiseError(L, ERR_ZERODIVISION);
        // The remainder takes the sign of the left operand: -7 by 3 gives -1.
        r = vm_IntRemainder(x, y);
        break;
    case EV_LSH:
        // The count is taken modulo 64, and 32 to 63 shift everything out: 1 shifted by 33 gives
        // 0, by 64 gives 1 again, and by -1, which becomes 63, gives 0.
        r = vm_ShiftLeft(x, y);
        break;
    case EV_RSH:
        r = vm_ShiftRight(x, y);
        break;
    case EV_OR:
        // The 32-bit word is read back as unsigned, so -1 or 0 gives 4294967295. The same holds
        // for the next two cases.
        r = double(vm_ToBits(x) | vm_ToBits(y));
        break;
    case EV_AND:
        r = double(vm_ToBits(x) & vm_ToBits(y));
        break;
    case EV_XOR:
        r = double(vm_ToBits(x) ^ vm_ToBits(y));
        break;
    case EV_POW:
        r = pow(x, y);
        break;
    default:
        vm_RaiseError(L, ERR_WRONGOP);
    }
    vm_SetNumber(result, r);
}

// ---- concatenation ----

namespace {

// Longest joined text the short path takes; it is also the size of its stack buffer, so the length
// test must come before the copying.
enum { VM_SHORT_CONCAT = 64 };

// Two operands, strings or numbers, joined into a short string: the general rule below with
// the numbers' texts made once, every hash computed once, and the string table's buckets
// and chains asked for together before the interns walk them one after the other. Gives
// false, having changed nothing, when the pair is not of that kind.
bool vm_ConcatShortPair(VMState *L, VMValue *a, VMValue *b)
{
    // Both operands must already be known to be strings or numbers: whatever is not a number is
    // read as a string below.
    char textA[32], textB[32];
    const char *bytesA, *bytesB;
    size_t lenA, lenB;
    uint32_t hashA = 0, hashB = 0;
    bool numA = a->tag == VT_NUMBER, numB = b->tag == VT_NUMBER;
    if (numA) {
        lenA = size_t(vm_NumberToText(a->value.number, textA));
        bytesA = textA;
        hashA = vm_StringHash(textA, lenA);
        vm_StringPrefetchBucket(L, hashA);
    } else {
        bytesA = vm_StringData(vm_AsString(a));
        lenA = vm_AsString(a)->length;
    }
    if (numB) {
        lenB = size_t(vm_NumberToText(b->value.number, textB));
        bytesB = textB;
        hashB = vm_StringHash(textB, lenB);
        vm_StringPrefetchBucket(L, hashB);
    } else {
        bytesB = vm_StringData(vm_AsString(b));
        lenB = vm_AsString(b)->length;
    }
    size_t total = lenA + lenB;
    // Nothing but cache hints has happened up to here, so giving up is free. An empty right
    // operand is left to the general loop, as is a total such as 40 + 30 = 70.
    if (lenB == 0 || total > VM_SHORT_CONCAT)
        return false;
    char joined[VM_SHORT_CONCAT];
    memcpy(joined, bytesA, lenA);
    memcpy(joined + lenA, bytesB, lenB);
    uint32_t hash = vm_StringHash(joined, total);
    vm_StringPrefetchBucket(L, hash);
    vm_TablePrefetchStringNode(L, hash);
    // Chains are asked for only after all the buckets, since finding a chain's head means reading
    // its bucket first.
    if (numA)
        vm_StringPrefetchChain(L, hashA);
    if (numB)
        vm_StringPrefetchChain(L, hashB);
    vm_StringPrefetchChain(L, hash);
    vm_TablePrefetchStringNodeKey(L, hash);
    // Numbers become their strings in place, the left operand first, as in the general rule.
    if (numA)
        vm_SetObject(a, VT_STRING, vm_NewHashedString(L, textA, lenA, hashA));
    // The joined bytes were copied above, so replacing the operands cannot disturb the result. The
    // right register keeps its new string, just as the general loop would leave it.
    if (numB)
        vm_SetObject(b, VT_STRING, vm_NewHashedString(L, textB, lenB, hashB));
    // The scratch buffer grows as it would have for the join: its size counts as memory in use.
    vm_BufferReserve(L, &L->global->scratch, total);
    vm_SetObject(a, VT_STRING, vm_NewHashedString(L, joined, total, hash));
    return true;
}

inline bool vm_IsTextOperand(const VMValue *v)
{
    return v->tag == VT_STRING || v->tag == VT_NUMBER;
}

} // namespace

void vm_ConcatValues(VMState *L, int count, int last)
{
    VMGlobalState *g = L->global;
    if (count == 2) {
        VMValue *a = L->base + last - 1;
        if (vm_IsTextOperand(a) && vm_IsTextOperand(a + 1) && vm_ConcatShortPair(L, a, a + 1))
            return;
    }
    do {
        // Worked out afresh on each pass, because a metamethod may have moved the stack and last
        // moves left as operands are joined.
        VMValue *top = L->base + last + 1;
        int n = 2;
        // Conversion happens in the registers, left operand first. If either side cannot become a
        // string, this rightmost pair goes to the metamethod and its result takes the left
        // register.
        if (!vm_ValueToString(L, top - 2) || !vm_ValueToString(L, top - 1)) {
            if (!vm_CallBinaryMeta(L, top - 2, top - 1, top - 2, EV_CONCAT))
                vm_RaiseError(L, ERR_CONCAT);
        } else if (vm_AsString(top - 1)->length > 0) {
            // Summed in 64 bits, so the lengths of many long strings cannot wrap before the limit
            // is tested.
            uint64_t total = uint64_t(vm_AsString(top - 1)->length) + vm_AsString(top - 2)->length;
            // Takes in further operands to the left until one will not convert, so a run of
            // strings is copied once and not pair by pair. The next pass meets that operand with
            // the joined string on its right.
            while (n < count && vm_ValueToString(L, top - n - 1)) {
                total += vm_AsString(top - n - 1)->length;
                n++;
            }
            // 2^32 - 3 bytes is the longest join that still counts as one.
            if (total > 0xFFFFFFFFull - 2)
                vm_RaiseError(L, ERR_INTERNAL);
            char *buffer = vm_BufferReserve(L, &g->scratch, size_t(total));
            size_t at = 0;
            // Counting j down from n walks the registers from left to right. The operands stay in
            // them until the join is stored.
            for (int j = n; j > 0; j--) {
                const VMString *s = vm_AsString(top - j);
                memcpy(buffer + at, vm_StringData(s), s->length);
                at += s->length;
            }
            vm_SetObject(top - n, VT_STRING, vm_NewString(L, buffer, at));
        }
        // The n operands became one: "a", "b", "c" ending at register 5 leave count 1 and last 3.
        // With an empty right operand nothing was joined, n is still 2, and the left string stands
        // as the result.
        count -= n - 1;
        last -= n - 1;
    } while (count > 1);
}
