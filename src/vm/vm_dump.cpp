// The chunk writer: a loaded script function back to the chunk format, in the host's order.
#include <bit>
#include <string.h>

#include "vm/err/err_codes.h"
#include "vm/vm_stream.h"
#include "vm/vm_string.h"

namespace {

// Turns a loaded script function back into chunk bytes and hands them piece by piece to a
// caller-supplied writer. vm_DumpFunction finds the closure at a stack or pseudo index, writes the
// header, then lets vm_DumpFunctionBody walk the prototype and recurse into nested ones. Output
// passes through vm_DumpBlock in call order with no buffering here, so the order of the calls is
// the layout of the chunk.
struct DumpState {
    VMState *L;
    VMWriter writer;
    void *userData;
};

void vm_DumpBlock(DumpState *D, const void *block, size_t size)
{
    // Empty arrays, such as absent line info, never reach the writer.
    if (size > 0)
        D->writer(D->L, block, size, D->userData);
}

void vm_DumpByte(DumpState *D, uint8_t b)
{
    vm_DumpBlock(D, &b, 1);
}

void vm_DumpInt(DumpState *D, int32_t v)
{
    vm_DumpBlock(D, &v, sizeof v);
}

void vm_DumpNumber(DumpState *D, double d)
{
    vm_DumpBlock(D, &d, sizeof d);
}

// Size fields are always written with 4 bytes.
void vm_DumpString(DumpState *D, const VMString *s)
{
    if (s == nullptr) {
        vm_DumpInt(D, 0);
        return;
    }
    // The size counts the terminating zero: "abc" is written as 4 and then 4 bytes. A present but
    // empty string therefore has size 1, distinct from the 0 of a null one.
    uint32_t size = s->length + 1;
    vm_DumpBlock(D, &size, sizeof size);
    vm_DumpBlock(D, vm_StringData(s), size);
}

void vm_DumpFunctionBody(DumpState *D, const VMProto *p, const VMString *parentSource, bool main)
{
    // Strings are interned, so equal sources are the same object.
    vm_DumpString(D, main || p->source != parentSource ? p->source : nullptr);
    vm_DumpInt(D, p->lineDefined);
    vm_DumpByte(D, p->upvalueCount);
    vm_DumpByte(D, p->parameterCount);
    vm_DumpByte(D, p->isVararg);
    vm_DumpByte(D, p->maxStackSize);
    vm_DumpInt(D, p->lineInfoCount);
    vm_DumpBlock(D, p->lineInfo, sizeof(int32_t) * size_t(p->lineInfoCount));
    vm_DumpInt(D, p->localCount);
    for (int32_t i = 0; i < p->localCount; i++) {
        vm_DumpString(D, p->locals[i].name);
        vm_DumpInt(D, p->locals[i].startPc);
        vm_DumpInt(D, p->locals[i].endPc);
    }
    vm_DumpInt(D, p->upvalueNameCount);
    for (int32_t i = 0; i < p->upvalueNameCount; i++)
        vm_DumpString(D, p->upvalueNames[i]);
    vm_DumpInt(D, p->constantCount);
    for (int32_t i = 0; i < p->constantCount; i++) {
        const VMValue *k = &p->constants[i];
        // Only numbers and strings carry a payload; for other constants the tag byte is the whole
        // entry.
        vm_DumpByte(D, uint8_t(k->tag));
        if (k->tag == VT_NUMBER)
            vm_DumpNumber(D, k->value.number);
        else if (k->tag == VT_STRING)
            vm_DumpString(D, vm_AsString(k));
    }
    vm_DumpInt(D, p->protoCount);
    // Each nested function compares its source with its direct parent's, even when the parent's
    // own was left out as a repeat.
    for (int32_t i = 0; i < p->protoCount; i++)
        vm_DumpFunctionBody(D, p->protos[i], p->source, false);
    vm_DumpInt(D, p->codeCount);
    vm_DumpBlock(D, p->code, sizeof(VMInstruction) * size_t(p->codeCount));
}

// The slot an index names, or NULL.
const VMValue *vm_DumpSlot(VMState *L, int index)
{
    if (index > 0) {
        const VMValue *v = L->base + (index - 1);
        return v < L->top ? v : nullptr;
    }
    // Negative indices above the registry's count back from the top: with three values, -1 is the
    // last, -3 the first, and -4 gives NULL.
    if (index > VM_REGISTRYINDEX) {
        if (index == 0 || -index > L->top - L->base)
            return nullptr;
        return L->top + index;
    }
    if (index == VM_REGISTRYINDEX)
        return &L->global->registry;
    if (index == VM_GLOBALSINDEX)
        return &L->globals;
    // An upvalue of the running native function.
    const VMValue *function = L->base - 1;
    if (function->tag != VT_FUNCTION || !vm_AsClosure(function)->isNative)
        return nullptr;
    VMClosure *c = vm_AsClosure(function);
    // Indices below VM_GLOBALSINDEX count upvalues from 1, so VM_GLOBALSINDEX - 1 gives n = 1,
    // array element 0.
    int n = VM_GLOBALSINDEX - index;
    return n >= 1 && n <= c->upvalueCount ? &vm_NativeUpvalues(c)[n - 1] : nullptr;
}

} // namespace

int vm_DumpFunction(VMState *L, int index, VMWriter writer, void *userData)
{
    const VMValue *v = vm_DumpSlot(L, index);
    // Native closures are refused before the writer receives anything, since only script closures
    // have a prototype to dump.
    if (v == nullptr || v->tag != VT_FUNCTION || vm_AsClosure(v)->isNative)
        return ERR_NOMVFUNC;
    DumpState D{L, writer, userData};
    // The fifth byte is 1 on a little-endian host and 0 on a big-endian one; later integers,
    // numbers and instructions are copied straight from memory in that order.
    const uint8_t header[13] = {
        27, 'M', 'V', 'B', uint8_t(std::endian::native == std::endian::big ? 0 : 1), 4, 4, 4, 6, 8, 9, 9, 8,
    };
    vm_DumpBlock(&D, header, sizeof header);
    vm_DumpNumber(&D, 31415926.535897933);
    vm_DumpFunctionBody(&D, vm_AsClosure(v)->proto, nullptr, true);
    return 0;
}
