// Values and the common head of collectable objects.
#pragma once

#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vm/vm.h"

struct VMObjectHeader;
struct VMString;
struct VMTable;
struct VMClosure;
struct VMUserdata;
struct VMProto;
struct VMUpvalue;

// A 16-byte slot: the tag, then an 8-byte payload.
union VMPayload {
    VMObjectHeader *object;
    void *pointer;
    double number;
    int32_t boolean;
};

struct VMValue {
    int32_t tag;
    VMPayload value;
};
static_assert(sizeof(VMValue) == 16, "values are 16-byte slots");

// Collector flags.
enum : uint8_t {
    GC_REACHED = 1,
    GC_FINALISE = 2,    // userdata: __gc has not run yet
    GC_WEAKKEYS = 2,    // table, during a collection
    GC_WEAKVALUES = 4,  // table, during a collection
    GC_FIXED = 16,      // never collected
};

struct VMObjectHeader {
    VMObjectHeader *next;
    uint8_t kind;
    uint8_t flags;
};

// Full userdata; the payload follows the record, 8-byte aligned.
struct VMUserdata {
    VMObjectHeader header;
    VMTable *metatable;
    uint32_t length;
};
static_assert(sizeof(VMUserdata) % 8 == 0, "userdata payload must stay 8-byte aligned");

inline void *vm_UserdataPayload(VMUserdata *u) { return u + 1; }

// The shared constant nil; lookups return its address for an absent key.
extern const VMValue vm_NilValue;

// ---- slot helpers (hot paths: keep them inline) ----
inline bool vm_IsCollectable(const VMValue *v) { return v->tag >= VT_STRING; }
inline bool vm_IsNil(const VMValue *v) { return v->tag == VT_NIL; }
inline void vm_SetNil(VMValue *v) { v->tag = VT_NIL; v->value.pointer = nullptr; }
inline void vm_SetNumber(VMValue *v, double n) { v->tag = VT_NUMBER; v->value.number = n; }
inline void vm_SetBoolean(VMValue *v, int b) { v->tag = VT_BOOLEAN; v->value.pointer = nullptr; v->value.boolean = b != 0; }
inline void vm_SetLightUserdata(VMValue *v, void *p) { v->tag = VT_LIGHTUSERDATA; v->value.pointer = p; }
inline void vm_SetObject(VMValue *v, int tag, void *o)
{
    v->tag = tag;
    v->value.object = static_cast<VMObjectHeader *>(o);
}
inline VMString *vm_AsString(const VMValue *v) { return reinterpret_cast<VMString *>(v->value.object); }
inline VMTable *vm_AsTable(const VMValue *v) { return reinterpret_cast<VMTable *>(v->value.object); }
inline VMClosure *vm_AsClosure(const VMValue *v) { return reinterpret_cast<VMClosure *>(v->value.object); }
inline VMUserdata *vm_AsUserdata(const VMValue *v) { return reinterpret_cast<VMUserdata *>(v->value.object); }
inline VMState *vm_AsThread(const VMValue *v) { return reinterpret_cast<VMState *>(v->value.object); }

// Double to 32-bit integer, only when it is one exactly. The processor's truncation gives
// INT32_MIN for NaN and for anything out of range, which converts back to itself only when
// that was the value; elsewhere the range is checked first because an out-of-range cast is
// undefined.
inline bool vm_NumberToInt(double d, int32_t *out)
{
#if defined(__SSE2__)
    int32_t i = _mm_cvttsd_si32(_mm_set_sd(d));
    if (static_cast<double>(i) == d) {
        *out = i;
        return true;
    }
    return false;
#else
    if (d >= -2147483648.0 && d < 2147483648.0) {
        int32_t i = static_cast<int32_t>(d);
        if (static_cast<double>(i) == d) {
            *out = i;
            return true;
        }
    }
    return false;
#endif
}

// Asks for the cache line at p, ahead of its use; never faults. The optimiser may drop a
// plain __builtin_prefetch whose address it had to load (it counts as having no effect), and
// the prefetches that matter are exactly those, so on x86 it is an instruction of its own.
inline void vm_Prefetch(const void *p)
{
#if defined(__x86_64__) || defined(__i386__)
    __asm__ volatile("prefetcht0 %0" : : "m"(*static_cast<const char *>(p)));
#else
    __builtin_prefetch(p);
#endif
}

// The only allocator. Sizes above 2^32 - 4 raise 1000; a failed allocation throws 1000
// when L is given and returns NULL otherwise. The byte count moves only when L is given.
void *vm_Realloc(VMState *L, void *block, size_t oldSize, size_t newSize);
// The same, but a failure gives NULL with the block untouched instead of raising.
void *vm_TryRealloc(VMState *L, void *block, size_t oldSize, size_t newSize);
inline void vm_Free(VMState *L, void *block, size_t size) { vm_Realloc(L, block, size, 0); }

// A growable byte buffer (the concatenation scratch, the loader's string buffer).
struct VMBuffer {
    char *data;
    size_t size;
};
char *vm_BufferReserve(VMState *L, VMBuffer *buffer, size_t n);
void vm_BufferResize(VMState *L, VMBuffer *buffer, size_t n);
void vm_BufferFree(VMState *L, VMBuffer *buffer);

int vm_RawEqualValues(const VMValue *a, const VMValue *b);
const VMValue *vm_ValueToNumber(const VMValue *value, VMValue *scratch);
int vm_ValueToString(VMState *L, VMValue *value);

// Builds a string on the stack from a format with %d %f %s %c %%; returns its characters.
const char *vm_PushFormatted(VMState *L, const char *format, va_list args);
