// The instruction word, and the value rules beyond raw access: indexing through metamethods,
// equality, ordering, arithmetic, concatenation.
#pragma once

#include <math.h>
#include <stdint.h>

#include "vm/vm_meta.h"

// ---- the instruction word ----

enum VMOpcode : uint32_t {
    OP_MOVE, OP_LOADCONST, OP_LOADFLAG, OP_LOADNIL, OP_GETUPVALUE, OP_GETGLOBAL, OP_GETINDEX,
    OP_SETGLOBAL, OP_SETUPVALUE, OP_SETINDEX, OP_NEWTABLE, OP_ADD, OP_SUB, OP_MUL, OP_DIV,
    OP_DIVINT, OP_MOD, OP_SHL, OP_SHR, OP_BOR, OP_BAND, OP_BXOR, OP_POW, OP_NEG, OP_NOT, OP_BNOT,
    OP_CONCAT, OP_JUMP, OP_TESTEQ, OP_TESTLT, OP_TESTLE, OP_TESTVALUE, OP_CALL, OP_TAILCALL,
    OP_RETURN, OP_FORSTEP, OP_ITERSTEP, OP_ITERPREP, OP_STORELIST, OP_STORELISTTOP,
    OP_CLOSEUPVALUES, OP_CLOSURE, OP_METHOD, OP_CALLCODE, OP_TAILCALLCODE,
    VM_OPCODE_COUNT
};

enum {
    VM_RK_CONSTANT = 250,       // RK operands from here on name constants
    VM_SBX_BIAS = 0x1FFFF,
    VM_JUMP_BIAS = 0x7FFFFF,
    VM_JUMP_GOSUB = 2,
    VM_LIST_BLOCK = 32,         // list stores flush 32 values per instruction
};

inline uint32_t vm_OpOf(VMInstruction i) { return i & 0x3Fu; }
inline uint32_t vm_ArgA(VMInstruction i) { return i >> 24; }
inline uint32_t vm_ArgB(VMInstruction i) { return (i >> 15) & 0x1FFu; }
inline uint32_t vm_ArgC(VMInstruction i) { return (i >> 6) & 0x1FFu; }
inline uint32_t vm_ArgBx(VMInstruction i) { return (i >> 6) & 0x3FFFFu; }
inline int32_t vm_ArgSBx(VMInstruction i) { return int32_t(vm_ArgBx(i)) - VM_SBX_BIAS; }
inline int32_t vm_JumpOffset(VMInstruction i) { return int32_t((i >> 6) & 0xFFFFFFu) - VM_JUMP_BIAS; }
inline uint32_t vm_JumpFlags(VMInstruction i) { return i >> 30; }

// ---- copying ----

// Tag and payload apart: a value written a moment ago as two stores is then read back as two
// loads, which the processor forwards; one 16-byte load of it would wait for both stores.
inline void vm_CopyValue(VMValue *to, const VMValue *from)
{
    int32_t tag = from->tag;
    VMPayload payload = from->value;
    to->tag = tag;
    to->value = payload;
}

// ---- truth ----

// nil, false, the number 0 (also -0) and a string whose first byte is zero are false.
inline bool vm_IsFalse(const VMValue *v)
{
    switch (v->tag) {
    case VT_NIL:
        return true;
    case VT_BOOLEAN:
        return v->value.boolean == 0;
    case VT_NUMBER:
        return v->value.number == 0;
    case VT_STRING:
        return vm_StringData(vm_AsString(v))[0] == '\0';
    default:
        return false;
    }
}

// ---- number conversions of the integer and bitwise operators ----

// Toward zero, saturating; NaN gives 0.
inline int32_t vm_TruncInt32(double d)
{
    if (d != d)
        return 0;
    if (d <= -2147483648.0)
        return INT32_MIN;
    if (d >= 2147483647.0)
        return INT32_MAX;
    return int32_t(d);
}

inline int64_t vm_TruncInt64(double d)
{
    if (d != d)
        return 0;
    if (d <= -9223372036854775808.0)
        return INT64_MIN;
    if (d >= 9223372036854775807.0)
        return INT64_MAX;
    return int64_t(d);
}

// The 32-bit word of a bitwise operand: a negative value saturates at -2^31 and is taken as
// its two's complement, 0 to 2^32 - 1 truncates, anything larger keeps its low 32 bits.
inline uint32_t vm_ToBits(double d)
{
    if (d < 0)
        return uint32_t(vm_TruncInt32(d));
    if (d <= 4294967295.0)
        return uint32_t(d);
    return uint32_t(uint64_t(vm_TruncInt64(d)));
}

inline double vm_ShiftLeft(double a, double b)
{
    uint32_t n = uint32_t(vm_TruncInt32(b)) & 63u;
    return n >= 32 ? 0.0 : double(vm_ToBits(a) << n);
}

inline double vm_ShiftRight(double a, double b)
{
    uint32_t n = uint32_t(vm_TruncInt32(b)) & 63u;
    return n >= 32 ? 0.0 : double(vm_ToBits(a) >> n);
}

// Integer quotient and remainder of the 64-bit truncations; the caller has refused a divisor
// that truncates to 0 in 32 bits.
inline double vm_IntQuotient(double a, double b)
{
    int64_t x = vm_TruncInt64(a), y = vm_TruncInt64(b);
    if (x == INT64_MIN && y == -1)
        return 9223372036854775808.0;
    return double(x / y);
}

inline double vm_IntRemainder(double a, double b)
{
    int64_t x = vm_TruncInt64(a), y = vm_TruncInt64(b);
    if (y == -1)
        return 0.0;
    return double(x % y);
}

inline bool vm_DivisorIsZero(double b) { return vm_TruncInt32(b) == 0; }

// ---- metamethods and operators ----

// t[key] through __index. The constant nil slot stands for "no value": the chain ended at a
// table without __index. Any other slot is a result (the slot above the top after a call).
const VMValue *vm_GetTableValue(VMState *L, const VMValue *t, const VMValue *key, int depth);
// The missing-key step of a read from table t (raw lookup gave nil).
const VMValue *vm_IndexMissing(VMState *L, const VMValue *t, const VMValue *key, int depth);
void vm_SetTableValue(VMState *L, const VMValue *t, const VMValue *key, const VMValue *v);

int vm_EqualValues(VMState *L, const VMValue *a, const VMValue *b);
// encoding 1 orders strings with the character-set layer, 0 by bytes.
int vm_LessThanValues(VMState *L, const VMValue *a, const VMValue *b, int encoding);
int vm_LessEqualValues(VMState *L, const VMValue *a, const VMValue *b);
int vm_CompareStrings(const VMString *a, const VMString *b, int encoding);

// result := a op b for the arithmetic events EV_ADD .. EV_POW; result may be a register.
void vm_Arith(VMState *L, VMValue *result, const VMValue *a, const VMValue *b, int event);
// Joins the count registers ending at register last (relative to base) into the first of them.
void vm_ConcatValues(VMState *L, int count, int last);

// Calls f(a, b) for one result, which is left in the slot just above the top.
void vm_CallMetaResult(VMState *L, const VMValue *f, const VMValue *a, const VMValue *b);
// Runs the event's metamethod of a, else of b, into result; 0 when there is no function to run.
int vm_CallBinaryMeta(VMState *L, const VMValue *a, const VMValue *b, VMValue *result, int event);
// Raises code with the error argument naming the variable behind slot, followed by suffix.
[[noreturn]] void vm_RaiseNamedError(VMState *L, const VMValue *slot, int code, const char *suffix);

// Reads a key that is not there: 1159 with the key as the message shows it.
[[noreturn]] void vm_RaiseFieldNotInitialized(VMState *L, const VMValue *key);
