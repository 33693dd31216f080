// Helpers of the loader tests: loading byte vectors in blocks, dumping, comparing prototypes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mvasm/mvasm.h"
#include "vm_fixture_test.h"
#include "vm/err/err_codes.h"
#include "vm/vm_stream.h"
#include "vm/vm_string.h"

// Hands out a byte vector in blocks of a fixed size (0: all at once).
struct BlockReader {
    // Borrowed, not copied: the vector must outlive the load and stay unchanged during it.
    const std::vector<uint8_t> *bytes;
    size_t block = 0;
    size_t pos = 0;
    int calls = 0;
    // Counts calls that came with a state; the loader is expected to pass null, so a test can
    // check that this stays 0.
    int nonNullStates = 0;

    // The reader's contract is to return a block and its size, and at the end null with size 0.
    // The pointers lead straight into the vector.
    static const char *Read(VMState *L, void *data, size_t *size)
    {
        auto *r = static_cast<BlockReader *>(data);
        r->calls++;
        if (L != nullptr)
            r->nonNullStates++;
        size_t left = r->bytes->size() - r->pos;
        if (left == 0) {
            *size = 0;
            return nullptr;
        }
        // The last block may be shorter: 10 bytes in blocks of 7 come as 7, then 3, then the end.
        // Because n is at most what is left, pos cannot pass the size.
        size_t n = r->block == 0 || r->block > left ? left : r->block;
        const char *p = reinterpret_cast<const char *>(r->bytes->data()) + r->pos;
        r->pos += n;
        *size = n;
        return p;
    }
};

inline mvasm::ChunkOptions vm_test_Layout(mvasm::ByteOrder order, int width)
{
    mvasm::ChunkOptions o;
    o.order = order;
    o.size_width = width;
    return o;
}

// Returns the load's status. On success the new closure is on top of the stack, and the caller has
// to pop it. The reader lives just as long as this call.
inline int vm_test_LoadBytes(VMState *L, const std::vector<uint8_t> &bytes, size_t block = 0,
                             const char *name = "test")
{
    BlockReader r{&bytes, block};
    return vm_Load(L, BlockReader::Read, &r, name);
}

// Appends, so it does not matter how the writer splits its output into blocks. The tests see a
// dump finish with status 0 when this returns 1.
inline int vm_test_Collect(VMState *, const void *block, size_t size, void *ud)
{
    auto *out = static_cast<std::vector<uint8_t> *>(ud);
    auto *b = static_cast<const uint8_t *>(block);
    out->insert(out->end(), b, b + size);
    return 1;
}

// The status is handed out only if asked for; a caller that leaves it out has to notice a failure
// from the bytes.
inline std::vector<uint8_t> vm_test_Dump(VMState *L, int index, int *status = nullptr)
{
    std::vector<uint8_t> out;
    int s = vm_DumpFunction(L, index, vm_test_Collect, &out);
    if (status)
        *status = s;
    return out;
}

// The prototype of the script closure on top of the stack.
inline VMProto *vm_test_TopProto(VMState *L)
{
    // The stack must not be empty. The tag is tested before the value is read as a closure, and
    // anything but a script closure gives null.
    const VMValue *v = L->top - 1;
    if (v->tag != VT_FUNCTION || vm_AsClosure(v)->isNative)
        return nullptr;
    return vm_AsClosure(v)->proto;
}

// Keeps a missing string apart from an empty one, and goes by the stored length so that zero bytes
// inside the text are compared too.
inline std::string vm_test_Str(const VMString *s)
{
    return s ? std::string(vm_StringData(s), s->length) : std::string("<absent>");
}

// Walks both trees in step. The path grows with the depth, so a failure in the first function
// nested in the second one shows as "main/1/0".
inline void vm_test_ExpectSameProto(const VMProto *a, const VMProto *b, const std::string &where = "main")
{
    SCOPED_TRACE(where);
    EXPECT_EQ(vm_test_Str(a->source), vm_test_Str(b->source));
    EXPECT_EQ(a->lineDefined, b->lineDefined);
    EXPECT_EQ(a->upvalueCount, b->upvalueCount);
    EXPECT_EQ(a->parameterCount, b->parameterCount);
    EXPECT_EQ(a->isVararg, b->isVararg);
    EXPECT_EQ(a->maxStackSize, b->maxStackSize);
    // Counts are asserted, not just expected: the loops below index both arrays by the count of a,
    // and a mismatch has to leave before they read past the end of b.
    ASSERT_EQ(a->codeCount, b->codeCount);
    for (int i = 0; i < a->codeCount; i++)
        EXPECT_EQ(a->code[i], b->code[i]) << "code " << i;
    ASSERT_EQ(a->lineInfoCount, b->lineInfoCount);
    for (int i = 0; i < a->lineInfoCount; i++)
        EXPECT_EQ(a->lineInfo[i], b->lineInfo[i]) << "line " << i;
    ASSERT_EQ(a->localCount, b->localCount);
    for (int i = 0; i < a->localCount; i++) {
        EXPECT_EQ(vm_test_Str(a->locals[i].name), vm_test_Str(b->locals[i].name));
        EXPECT_EQ(a->locals[i].startPc, b->locals[i].startPc);
        EXPECT_EQ(a->locals[i].endPc, b->locals[i].endPc);
    }
    ASSERT_EQ(a->upvalueNameCount, b->upvalueNameCount);
    for (int i = 0; i < a->upvalueNameCount; i++)
        EXPECT_EQ(vm_test_Str(a->upvalueNames[i]), vm_test_Str(b->upvalueNames[i]));
    ASSERT_EQ(a->constantCount, b->constantCount);
    for (int i = 0; i < a->constantCount; i++) {
        const VMValue &x = a->constants[i], &y = b->constants[i];
        ASSERT_EQ(x.tag, y.tag) << "constant " << i;
        if (x.tag == VT_NUMBER) {
            // Compares the bits, so -0.0 differs from 0.0 and a NaN equals itself, which == would
            // get wrong on both counts.
            EXPECT_EQ(memcmp(&x.value.number, &y.value.number, 8), 0) << "constant " << i;
        } else if (x.tag == VT_STRING) {
            EXPECT_EQ(vm_test_Str(vm_AsString(&x)), vm_test_Str(vm_AsString(&y)));
        }
    }
    ASSERT_EQ(a->protoCount, b->protoCount);
    for (int i = 0; i < a->protoCount; i++)
        vm_test_ExpectSameProto(a->protos[i], b->protos[i], where + "/" + std::to_string(i));
}

// The loaded prototype against what the assembler says it wrote.
inline void vm_test_ExpectAssembled(const VMProto *p, const mvasm::Function &f)
{
    // Names the function in failure messages by the path the assembler gave it.
    SCOPED_TRACE(f.path);
    EXPECT_EQ(p->upvalueCount, f.upvalues);
    EXPECT_EQ(p->parameterCount, f.params);
    EXPECT_EQ(p->isVararg, f.vararg);
    EXPECT_EQ(p->maxStackSize, f.max_stack);
    ASSERT_EQ(size_t(p->codeCount), f.code.size());
    for (size_t i = 0; i < f.code.size(); i++)
        EXPECT_EQ(p->code[i], f.code[i]) << "code " << i;
    ASSERT_EQ(size_t(p->constantCount), f.constants.size());
    for (size_t i = 0; i < f.constants.size(); i++) {
        const VMValue &k = p->constants[i];
        // The kind decides which field may be read, so the tag is asserted before the number or
        // string is touched.
        switch (f.constants[i].kind) {
        case mvasm::ConstKind::Nil:
            EXPECT_EQ(k.tag, VT_NIL);
            break;
        case mvasm::ConstKind::Number:
            ASSERT_EQ(k.tag, VT_NUMBER);
            EXPECT_EQ(k.value.number, f.constants[i].number);
            break;
        case mvasm::ConstKind::String:
            ASSERT_EQ(k.tag, VT_STRING);
            EXPECT_EQ(vm_test_Str(vm_AsString(&k)), f.constants[i].text);
            break;
        }
    }
}

// Every prototype of a chunk in the assembler's order (depth first, main first).
inline void vm_test_Flatten(VMProto *p, std::vector<VMProto *> &out)
{
    // The parent goes in before its children, which makes index i here the same function as index
    // i in the assembler's list.
    out.push_back(p);
    for (int i = 0; i < p->protoCount; i++)
        vm_test_Flatten(p->protos[i], out);
}
