// libFuzzer target over the chunk loader. Every chunk that loads must verify, dump, load back
// and dump again to the same bytes; the last-writer search must stay inside the code.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "vm/vm_stream.h"

namespace {

struct Input {
    const uint8_t *data;
    size_t size;
    // Upper bound on the bytes handed out per call: a 40-byte input gets 1 + 40 % 17 = 7, so it
    // arrives as five blocks of 7 and one of 5.
    size_t block;
};

const char *ReadBlocks(VMState *, void *ud, size_t *size)
{
    auto *in = static_cast<Input *>(ud);
    size_t n = in->size < in->block ? in->size : in->block;
    *size = n;
    // A null block with size 0 tells the loader that the input has ended.
    if (n == 0)
        return nullptr;
    const char *p = reinterpret_cast<const char *>(in->data);
    in->data += n;
    in->size -= n;
    return p;
}

int Collect(VMState *, const void *block, size_t size, void *ud)
{
    auto *out = static_cast<std::vector<uint8_t> *>(ud);
    out->insert(out->end(), static_cast<const uint8_t *>(block), static_cast<const uint8_t *>(block) + size);
    return 1;
}

void Check(bool ok)
{
    if (!ok)
        abort();
}

// Checks a function and, by recursion, every function nested in it.
void WalkProtos(const VMProto *p)
{
    Check(vm_CheckCode(p) == 1);
    // Both lists include the value one past the last valid index; a codeCount of 5 gives pcs 0, 2
    // and 5.
    const int pcs[] = {0, p->codeCount / 2, p->codeCount};
    const int regs[] = {0, 1, p->maxStackSize - 1, p->maxStackSize};
    for (int pc : pcs)
        for (int reg : regs) {
            int w = vm_FindLastWriter(p, pc, reg);
            // The writer must lie before pc, or be -1 for none, so at pc 0 only -1 passes.
            Check(w >= -1 && w < pc);
        }
    for (int i = 0; i < p->protoCount; i++)
        WalkProtos(p->protos[i]);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    VMState *L = vm_OpenState();
    if (L == nullptr)
        return 0;
    // Blocks of varying size run the stream across its block boundaries.
    Input in{data, size, 1 + size % 17};
    // Compared as a raw pointer below: a failed load must leave the top here, a successful one
    // exactly one value higher.
    VMValue *top = L->top;
    int status = vm_Load(L, ReadBlocks, &in, "fuzz");
    if (status != 0) {
        Check(L->top == top);
    } else {
        Check(L->top == top + 1);
        const VMValue *f = L->top - 1;
        Check(f->tag == VT_FUNCTION && !vm_AsClosure(f)->isNative);
        WalkProtos(vm_AsClosure(f)->proto);
        std::vector<uint8_t> once, twice;
        Check(vm_DumpFunction(L, -1, Collect, &once) == 0);
        Input again{once.data(), once.size(), once.size()};
        // Pushes the reloaded function above the first, so index -1 in the next dump means the new
        // one.
        Check(vm_Load(L, ReadBlocks, &again, "again") == 0);
        Check(vm_DumpFunction(L, -1, Collect, &twice) == 0);
        Check(once == twice);
    }
    vm_CloseState(L);
    return 0;
}
