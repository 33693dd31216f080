// Interned strings: one object per distinct byte sequence, so equality is identity.
#pragma once

#include <string.h>

#include "vm/vm_state.h"

struct VMString {
    VMObjectHeader header;   // kind VT_STRING
    uint8_t reserved;
    uint32_t hash;
    uint32_t length;         // bytes, not counting the terminating zero that follows them
};

inline const char *vm_StringData(const VMString *s) { return reinterpret_cast<const char *>(s + 1); }
inline size_t vm_StringSize(size_t length) { return sizeof(VMString) + length + 1; }

enum { VM_MIN_STRINGTABLE = 32 };

uint32_t vm_StringHash(const char *bytes, size_t length);
VMString *vm_NewString(VMState *L, const char *bytes, size_t length);
inline VMString *vm_NewCString(VMState *L, const char *text) { return vm_NewString(L, text, strlen(text)); }
void vm_StringTableResize(VMState *L, int32_t bucketCount);
void vm_StringTableFree(VMState *L);
inline void vm_FixString(VMString *s) { s->header.flags |= GC_FIXED; }
