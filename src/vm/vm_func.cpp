// Prototypes, closures and upvalues.
#include "vm/vm_func.h"

#include "vm/vm_string.h"

// Allocates and frees function objects and ties closures to the variables they capture.
// vm_MakeClosure takes each upvalue from the parent closure or from vm_FindUpvalue, which keeps
// one open upvalue per stack slot in L->openUpvalues. vm_CloseUpvalues must run before those slots
// are reused; it moves their values into the upvalues themselves.
VMProto *vm_NewProto(VMState *L)
{
    auto *p = static_cast<VMProto *>(vm_Realloc(L, nullptr, 0, sizeof(VMProto)));
    vm_LinkObject(L, &p->header, VT_PROTO);
    p->constants = nullptr;
    p->code = nullptr;
    p->protos = nullptr;
    p->lineInfo = nullptr;
    p->locals = nullptr;
    p->upvalueNames = nullptr;
    p->source = nullptr;
    p->upvalueNameCount = 0;
    p->constantCount = 0;
    p->codeCount = 0;
    p->lineInfoCount = 0;
    p->protoCount = 0;
    p->localCount = 0;
    p->lineDefined = 0;
    p->grayLink = nullptr;
    p->upvalueCount = 0;
    p->parameterCount = 0;
    p->isVararg = 0;
    p->maxStackSize = 0;
    return p;
}

// Each size is recomputed from its count, so a count must equal the allocated length. Nested
// prototypes and strings are collectable objects of their own; just the pointer arrays go here.
void vm_FreeProto(VMState *L, VMProto *p)
{
    vm_Free(L, p->code, sizeof(VMInstruction) * size_t(p->codeCount));
    vm_Free(L, p->protos, sizeof(VMProto *) * size_t(p->protoCount));
    vm_Free(L, p->constants, sizeof(VMValue) * size_t(p->constantCount));
    vm_Free(L, p->lineInfo, sizeof(int32_t) * size_t(p->lineInfoCount));
    vm_Free(L, p->locals, sizeof(VMLocalVar) * size_t(p->localCount));
    vm_Free(L, p->upvalueNames, sizeof(VMString *) * size_t(p->upvalueNameCount));
    vm_Free(L, p, sizeof(VMProto));
}

namespace {

VMClosure *vm_NewClosure(VMState *L, size_t size, int n, uint8_t isNative)
{
    auto *c = static_cast<VMClosure *>(vm_Realloc(L, nullptr, 0, size));
    vm_LinkObject(L, &c->header, VT_FUNCTION);
    c->isNative = isNative;
    // The count is kept in a byte and later gives the size to free, so n must lie in 0..255.
    c->upvalueCount = uint8_t(n);
    c->grayLink = nullptr;
    c->function = nullptr;
    c->proto = nullptr;
    vm_SetNil(&c->globals);
    return c;
}

} // namespace

VMClosure *vm_NewScriptClosure(VMState *L, int n, const VMValue *globals)
{
    VMClosure *c = vm_NewClosure(L, vm_ScriptClosureSize(n), n, 0);
    c->globals = *globals;
    // The collector skips null entries, so the closure can be traversed before its upvalues are
    // bound.
    VMUpvalue **up = vm_ScriptUpvalues(c);
    for (int i = 0; i < n; i++)
        up[i] = nullptr;
    return c;
}

VMClosure *vm_NewNativeClosure(VMState *L, int n)
{
    VMClosure *c = vm_NewClosure(L, vm_NativeClosureSize(n), n, 1);
    VMValue *up = vm_NativeUpvalues(c);
    for (int i = 0; i < n; i++)
        vm_SetNil(&up[i]);
    return c;
}

void vm_FreeClosure(VMState *L, VMClosure *c)
{
    size_t size = c->isNative ? vm_NativeClosureSize(c->upvalueCount) : vm_ScriptClosureSize(c->upvalueCount);
    vm_Free(L, c, size);
}

VMUpvalue *vm_FindUpvalue(VMState *L, VMValue *slot)
{
    VMObjectHeader **pp = &L->openUpvalues;
    VMUpvalue *p;
    // The list runs from the highest slot down. With slots 9, 5 and 2 open, a search for 4 stops
    // at 2, and pp is then where the new upvalue belongs.
    while ((p = reinterpret_cast<VMUpvalue *>(*pp)) != nullptr && p->value >= slot) {
        if (p->value == slot)
            return p;
        pp = &p->header.next;
    }
    auto *u = static_cast<VMUpvalue *>(vm_Realloc(L, nullptr, 0, sizeof(VMUpvalue)));
    u->header.kind = VT_UPVALUE;
    // Open upvalues are never swept: they belong to their stack until closed.
    u->header.flags = GC_REACHED;
    u->value = slot;
    vm_SetNil(&u->own);
    u->header.next = *pp;
    *pp = &u->header;
    return u;
}

void vm_CloseUpvalues(VMState *L, VMValue *level)
{
    VMUpvalue *p;
    while ((p = reinterpret_cast<VMUpvalue *>(L->openUpvalues)) != nullptr && p->value >= level) {
        // Copy before redirecting value, or own would be copied onto itself.
        p->own = *p->value;
        p->value = &p->own;
        // Unlink first: vm_LinkObject reuses header.next for the collector's list.
        L->openUpvalues = p->header.next;
        vm_LinkObject(L, &p->header, VT_UPVALUE);
    }
}

VMUpvalue *vm_NewClosedUpvalue(VMState *L)
{
    auto *u = static_cast<VMUpvalue *>(vm_Realloc(L, nullptr, 0, sizeof(VMUpvalue)));
    vm_LinkObject(L, &u->header, VT_UPVALUE);
    vm_SetNil(&u->own);
    // Pointing value at own is what marks an upvalue as closed to the collector.
    u->value = &u->own;
    return u;
}

VMClosure *vm_MakeClosure(VMState *L, VMProto *p, VMClosure *parent, VMValue *base, const VMInstruction *bindings)
{
    // Opcodes of the two binding forms.
    constexpr uint32_t kMove = 0, kGetUpvalue = 4;
    int n = p->upvalueCount;
    VMClosure *c = vm_NewScriptClosure(L, n, &parent->globals);
    c->proto = p;
    VMUpvalue **up = vm_ScriptUpvalues(c);
    VMUpvalue **enclosing = vm_ScriptUpvalues(parent);
    for (int i = 0; i < n; i++) {
        VMInstruction w = bindings[i];
        // B is the nine bits from bit 15: 0x10004 has opcode 4 and B = 2, so it shares
        // enclosing[2].
        uint32_t b = (w >> 15) & 0x1FF;
        // The verifier admits only these two forms.
        if ((w & 0x3F) == kGetUpvalue)
            up[i] = enclosing[b];
        else if ((w & 0x3F) == kMove)
            up[i] = vm_FindUpvalue(L, base + b);
    }
    return c;
}

const char *vm_LocalName(const VMProto *p, int n, int pc)
{
    // Relies on locals sorted by startPc; endPc is exclusive. With ranges 0-10, 2-5 and 6-9, pc 7
    // and n = 2 give the third local, as the second has ended.
    for (int i = 0; i < p->localCount && p->locals[i].startPc <= pc; i++) {
        if (pc < p->locals[i].endPc) {
            n--;
            if (n == 0)
                return p->locals[i].name ? vm_StringData(p->locals[i].name) : "";
        }
    }
    return nullptr;
}
