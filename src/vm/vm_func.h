// Function prototypes, closures and upvalues.
#pragma once

#include "vm/vm_state.h"

struct VMLocalVar {
    VMString *name;
    int32_t startPc;
    int32_t endPc;
};

struct VMProto {
    VMObjectHeader header;       // kind VT_PROTO
    VMValue *constants;
    VMInstruction *code;
    VMProto **protos;
    int32_t *lineInfo;
    VMLocalVar *locals;
    VMString **upvalueNames;
    VMString *source;
    int32_t upvalueNameCount;
    int32_t constantCount;
    int32_t codeCount;
    int32_t lineInfoCount;
    int32_t protoCount;
    int32_t localCount;
    int32_t lineDefined;
    VMObjectHeader *grayLink;
    uint8_t upvalueCount;
    uint8_t parameterCount;
    uint8_t isVararg;
    uint8_t maxStackSize;
};

struct VMUpvalue {
    VMObjectHeader header;       // kind VT_UPVALUE
    VMValue *value;              // a stack slot while open, &own once closed
    VMValue own;
};

// The upvalues follow the record: upvalueCount VMValues for a native closure,
// upvalueCount VMUpvalue pointers for a script closure.
struct VMClosure {
    VMObjectHeader header;       // kind VT_FUNCTION
    uint8_t isNative;
    uint8_t upvalueCount;
    VMObjectHeader *grayLink;
    CommandHandler function;     // native
    VMProto *proto;              // script
    VMValue globals;             // script
};
static_assert(sizeof(VMClosure) % 8 == 0, "closure upvalues must stay aligned");

inline VMValue *vm_NativeUpvalues(VMClosure *c) { return reinterpret_cast<VMValue *>(c + 1); }
inline VMUpvalue **vm_ScriptUpvalues(VMClosure *c) { return reinterpret_cast<VMUpvalue **>(c + 1); }
inline size_t vm_NativeClosureSize(int n) { return sizeof(VMClosure) + sizeof(VMValue) * size_t(n); }
inline size_t vm_ScriptClosureSize(int n) { return sizeof(VMClosure) + sizeof(VMUpvalue *) * size_t(n); }

VMProto *vm_NewProto(VMState *L);
VMClosure *vm_NewScriptClosure(VMState *L, int n, const VMValue *globals);
VMClosure *vm_NewNativeClosure(VMState *L, int n);
VMUpvalue *vm_FindUpvalue(VMState *L, VMValue *slot);
void vm_CloseUpvalues(VMState *L, VMValue *level);
// An upvalue that is closed from the start, holding nil.
VMUpvalue *vm_NewClosedUpvalue(VMState *L);
// The closure OP_CLOSURE makes: prototype p with the running closure's globals, its upvalues
// bound by the p->upvalueCount words at bindings (OP_GETUPVALUE B shares the running closure's
// upvalue B, OP_MOVE B the open upvalue of base + B). The caller stores the result and skips the
// binding words.
VMClosure *vm_MakeClosure(VMState *L, VMProto *p, VMClosure *parent, VMValue *base, const VMInstruction *bindings);
// Name of the n-th (from 1) local active at instruction pc; "" for a local stored without its
// name, NULL when there is no such local.
const char *vm_LocalName(const VMProto *p, int n, int pc);
void vm_FreeClosure(VMState *L, VMClosure *c);
void vm_FreeProto(VMState *L, VMProto *p);
