// Per-thread and shared VM state, call records, opening and closing a VM.
#pragma once

#include "vm/vm_object.h"

struct DebugRecord;
typedef void (*VMHook)(VMState *L, DebugRecord *record, int *errorOut);

// Call-record state bits.
enum : uint32_t {
    CI_NATIVE = 1,
    CI_ACTIVE = 2,
    CI_CALLING = 4,
    CI_SAVEDPC = 8,
    CI_YIELD = 16,
    CI_STARTED = 256,   // a coroutine's first record once its function has been started
};

struct CallRecord {
    VMValue *base;
    VMValue *top;
    uint32_t state;
    const VMInstruction *savedPc;
    const VMInstruction **livePc;
    int32_t tailCalls;
};

// Hook mask bits.
enum : uint8_t {
    HOOKMASK_CALL = 1,
    HOOKMASK_RETURN = 2,
    HOOKMASK_LINE = 4,
    HOOKMASK_COUNT = 8,
};

// One per active protected run; lives on the native stack.
struct VMCatchRecord {
    VMCatchRecord *previous;
    int status;
};

// Sizes of a thread's first stack.
enum {
    VM_EXTRA_STACK = 5,           // slots past "stack last" kept for internal pushes
    VM_BASIC_STACK_SIZE = 40,
    VM_BASIC_CALLRECORDS = 8,
    VM_MINSTACK = 20,             // free slots a native function is guaranteed
    VM_MAX_NATIVE_STACK = 2048,   // values a native function may ask room for (vm_CheckStack)
};

struct VMState {
    VMObjectHeader header;        // kind VT_THREAD
    VMValue *top;
    VMValue *base;
    struct VMGlobalState *global;
    CallRecord *ci;
    VMValue *stackLast;           // last slot usable without growing (size - 6)
    VMValue *stack;
    int32_t stackSize;
    CallRecord *endCi;
    CallRecord *baseCi;
    uint16_t callRecordCount;
    uint16_t nestedNativeCalls;
    uint8_t hookMask;
    uint8_t hooksAllowed;
    uint8_t hooksInitialised;
    uint8_t hookOnAttention;      // the line hook runs when attention is raised (vm_SetAttentionHook)
    int32_t baseHookCount;
    int32_t hookCount;
    VMHook hook;
    VMValue globals;
    VMObjectHeader *openUpvalues; // ordered by slot, highest first
    VMObjectHeader *grayLink;
    VMCatchRecord *errorJmp;
    int32_t errorFunction;
};

struct VMStringTable {
    VMObjectHeader **buckets;
    int32_t count;
    int32_t bucketCount;          // a power of two
    // One byte per bucket with a bit set for each string in its chain (vm_StringFilterBit):
    // a string that is not there yet is mostly told so without walking the chain through
    // string headers that lie all over memory. Bits of strings that went stay until the
    // collector sweeps the bucket, so a set bit means "maybe", a clear one "not there".
    uint8_t *filters;
};

struct VMTableNode {
    VMValue key;
    VMValue value;
    VMTableNode *next;
};

enum { VM_EVENT_COUNT = 23 };

// Small blocks of one VM (strings, tables, closures, upvalues, small node vectors) come from
// slabs of its own: a free list per 16-byte size class instead of a malloc and free each,
// which keeps the collector's frees cheap and new objects close together. Only the default
// allocator pools, and a VM decides once, when it opens: every block then goes back to the
// allocator that made it.
enum {
    VM_POOL_GRAIN = 16,
    VM_POOL_MAX = 256,                                  // larger blocks go to the allocator
    VM_POOL_CLASSES = VM_POOL_MAX / VM_POOL_GRAIN,
    VM_POOL_SLAB = 64 * 1024,
};

// A VM whose slabs have passed VM_POOL_HUGE_AFTER bytes takes further slabs of VM_POOL_HUGE_SLAB
// bytes on huge pages where the system offers them, and so do blocks of its own of that size and
// more (large tables, the string table's buckets): a heap of hundreds of megabytes reached at
// random (string interning, table keys, the collector's sweep) otherwise spends more time on page
// walks and page faults than on its work. Small VMs keep small slabs.
constexpr size_t VM_POOL_HUGE_SLAB = size_t(2) << 20;
constexpr size_t VM_POOL_HUGE_AFTER = size_t(4) << 20;

struct VMPool {
    void *freeBlocks[VM_POOL_CLASSES];   // class c: blocks of (c + 1) * 16 bytes
    char *fresh;                          // the untouched rest of the newest slab
    char *freshEnd;
    void *slabs;                          // linked through each slab's first word; its size in the second
    size_t slabBytes;                     // all slabs together
    uint8_t enabled;
};

struct VMGlobalState {
    VMStringTable strings;
    VMObjectHeader *rootList;     // every collectable except strings, userdata, open upvalues
    VMObjectHeader *userdataList;
    VMObjectHeader *pendingFinalisers;
    VMBuffer scratch;             // concatenation
    size_t threshold;
    size_t bytesInUse;
    VMPanicFunction panic;
    VMValue registry;
    VMValue defaultMetatable;
    VMState *mainThread;
    VMTableNode emptyNode;        // node part of every table without a hash part
    VMString *eventNames[VM_EVENT_COUNT];
    VMPool pool;
    // Strings too large for the pool: the only ones that closing the VM has to free one by one.
    size_t unpooledStrings;
    // The table that last took a new string key (cleared when it goes): a string being made
    // is likely its next key, so its node there is fetched while the string is interned.
    struct VMTable *stringKeyedTable;
};

inline VMGlobalState *vm_Global(VMState *L) { return L->global; }

int vm_DefaultPanic(VMState *L, int code);

// Sets up a new VM's pool: on when the default allocator is in place (and pooling is on).
void vm_PoolInit(VMPool *pool);
// Gives every slab back; the VM's blocks are all gone (or abandoned with it).
void vm_PoolRelease(VMPool *pool);
// Whether VMs opened from now on pool their small blocks; vm_PoolDefault gives the
// setting a process starts with (on, except under AddressSanitizer, unless MV_VM_POOL says
// otherwise).
void vm_PoolSetEnabled(int on);
int vm_PoolDefault();

VMState *vm_NewThreadState(VMState *L);
void vm_FreeThread(VMState *L, VMState *thread);
void vm_InitStack(VMState *thread, VMState *L);
VMUserdata *vm_NewUserdataObject(VMState *L, size_t size);

// Frees everything a state owns (also a partly opened one).
void vm_FreeStateMemory(VMState *L);

// Links a new collectable into the root list.
inline void vm_LinkObject(VMState *L, VMObjectHeader *o, uint8_t kind)
{
    VMGlobalState *g = L->global;
    o->next = g->rootList;
    g->rootList = o;
    o->kind = kind;
    o->flags = 0;
}
