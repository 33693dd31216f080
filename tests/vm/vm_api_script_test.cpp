// The interface over script functions: loading from a reader, dumping through a writer,
// upvalue names, globals of script closures.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "mvasm/mvasm.h"
#include "vm/vm_func.h"
#include "vm_api_helpers_test.h"

namespace {

using vm_test::Raised;
using vm_test::Text;
using ScriptAPITest = APIFixture;

// A byte buffer with a read position. The position isn't rewound after a load, so each load needs
// a Source of its own.
struct Source {
    std::vector<uint8_t> bytes;
    size_t at = 0;
    int calls = 0;
};

// Hands out at most three bytes per call, which makes the loader put larger values together from
// several blocks. Seven bytes arrive as 3, 3, 1 and then 0, where size 0 marks the end of the
// input.
const char *ReadThree(VMState *, void *data, size_t *size)
{
    auto *s = static_cast<Source *>(data);
    s->calls++;
    size_t n = std::min<size_t>(3, s->bytes.size() - s->at);
    *size = n;
    // Points straight into the vector without copying, so the Source must outlive the load and its
    // bytes must not change meanwhile.
    const char *p = reinterpret_cast<const char *>(s->bytes.data()) + s->at;
    s->at += n;
    return p;
}

// Appends each block, so the pieces join up in the order they are written. The bytes are copied
// and the block isn't needed afterwards.
int Collect(VMState *, const void *block, size_t size, void *userData)
{
    auto *out = static_cast<std::vector<uint8_t> *>(userData);
    const auto *b = static_cast<const uint8_t *>(block);
    out->insert(out->end(), b, b + size);
    return 0;
}

// The listing counts upvalues from zero, so u1 is "beta"; the interface counts from one and
// reaches the same upvalue with index 2.
const char kUpvalues[] = R"LST(
function main upvalues=2 source="=named"
  .upvalue "alpha"
  .upvalue "beta"
  getupvalue r0, u1
  return r0, values=1
end
)LST";

// Declares two upvalues without naming them, which separates the number of upvalues from the
// number of names.
const char kNoNames[] = R"LST(
function main upvalues=2
  getupvalue r0, u0
  return r0, values=1
end
)LST";

// A round trip: assembled bytes are loaded and dumped, then that dump is loaded and dumped again.
// Equal bytes at both stages show that neither direction loses anything in this chunk.
TEST_F(ScriptAPITest, LoadFromAReaderAndDumpThroughAWriter)
{
    Source src{mvasm::AssembleOrThrow(kUpvalues).bytes};
    std::vector<uint8_t> dumped, again;
    ASSERT_EQ(Raised(L,
                     [&](VMState *S) {
                         ASSERT_EQ(vm_Load(S, ReadThree, &src, "chunk"), 0);
                         // At three bytes a call, more than ten calls confirm that the chunk
                         // really came in pieces.
                         EXPECT_GT(src.calls, 10);
                         EXPECT_EQ(vm_GetTop(S), 1);
                         EXPECT_EQ(vm_Type(S, 1), VT_FUNCTION);
                         EXPECT_EQ(vm_IsCFunction(S, 1), 0);
                         EXPECT_EQ(vm_DumpFunction(S, 1, Collect, &dumped), 0);
                         Source back{dumped};
                         // A null chunk name is accepted, and the second dump still matches the
                         // first.
                         ASSERT_EQ(vm_Load(S, ReadThree, &back, nullptr), 0);
                         EXPECT_EQ(vm_DumpFunction(S, -1, Collect, &again), 0);
                         // native functions have no code to write
                         vm_PushCClosure(S, vm_test::Trampoline, 0);
                         std::vector<uint8_t> none;
                         // The error comes back as the return value and isn't raised, so the body
                         // runs on, and the writer receives no bytes.
                         EXPECT_EQ(vm_DumpFunction(S, -1, Collect, &none), ERR_NOMVFUNC);
                         EXPECT_TRUE(none.empty());
                     }),
              0);
    EXPECT_EQ(dumped, src.bytes);  // the writer and the assembler agree byte for byte
    EXPECT_EQ(again, dumped);
}

TEST_F(ScriptAPITest, AFailedLoadPushesNothing)
{
    ASSERT_EQ(Raised(L,
                     [&](VMState *S) {
                         Source text{{'p', 'r', 'i', 'n', 't'}};
                         EXPECT_EQ(vm_Load(S, ReadThree, &text, "text"), ERR_BADSIGNATURE);
                         Source empty;
                         // The very first read returns size 0, so the input ends before there is a
                         // signature to compare. That explains the code differing from the one for
                         // wrong text.
                         EXPECT_EQ(vm_Load(S, ReadThree, &empty, "empty"), ERR_UNEXPECTEDEOF);
                         EXPECT_EQ(vm_GetTop(S), 0);
                     }),
              0);
}

TEST_F(ScriptAPITest, ScriptUpvaluesCountTheirNames)
{
    ASSERT_EQ(Raised(L,
                     [&](VMState *S) {
                         Source named{mvasm::AssembleOrThrow(kUpvalues).bytes};
                         ASSERT_EQ(vm_Load(S, ReadThree, &named, "named"), 0);
                         vm_PushCString(S, "b");
                         // On success the value is popped, which brings the top back to 1, and the
                         // upvalue's name is returned.
                         EXPECT_STREQ(vm_SetUpvalue(S, 1, 2), "beta");
                         EXPECT_EQ(vm_GetTop(S), 1);
                         EXPECT_STREQ(vm_GetUpvalue(S, 1, 1), "alpha");
                         EXPECT_EQ(vm_Type(S, -1), VT_NIL);
                         EXPECT_STREQ(vm_GetUpvalue(S, 1, 2), "beta");
                         EXPECT_EQ(Text(S, -1), "b");
                         // Past the last name the result is null and nothing is pushed, so the top
                         // stays at 3: the function and the two values read before.
                         EXPECT_EQ(vm_GetUpvalue(S, 1, 3), nullptr);
                         EXPECT_EQ(vm_GetTop(S), 3);
                         vm_SetTop(S, 0);

                         // two upvalues but no names: none of them can be reached
                         Source unnamed{mvasm::AssembleOrThrow(kNoNames).bytes};
                         ASSERT_EQ(vm_Load(S, ReadThree, &unnamed, "unnamed"), 0);
                         // Looks at the closure directly to show that both upvalues exist, so the
                         // null results below come from the missing names.
                         ASSERT_EQ(vm_AsClosure(S->top - 1)->upvalueCount, 2);
                         EXPECT_EQ(vm_GetUpvalue(S, 1, 1), nullptr);
                         vm_PushNumber(S, 1);
                         // On failure the value stays on the stack, so the top is 2 here, and a
                         // caller has to pop it itself.
                         EXPECT_EQ(vm_SetUpvalue(S, 1, 1), nullptr);
                         EXPECT_EQ(vm_GetTop(S), 2);
                     }),
              0);
}

// A freshly loaded closure shares the thread's globals table until vm_SetGlobals gives it another.
TEST_F(ScriptAPITest, ScriptClosuresHaveGlobalsOfTheirOwn)
{
    ASSERT_EQ(Raised(L,
                     [&](VMState *S) {
                         Source src{mvasm::AssembleOrThrow(kNoNames).bytes};
                         ASSERT_EQ(vm_Load(S, ReadThree, &src, "g"), 0);
                         vm_GetGlobals(S, 1);
                         EXPECT_EQ(vm_ToPointer(S, -1), vm_ToPointer(S, VM_GLOBALSINDEX));
                         vm_Pop(S, 1);
                         vm_NewTable(S);
                         // Kept for comparing identity, since vm_SetGlobals pops the table and it
                         // can't be looked up by index afterwards.
                         const void *own = vm_ToPointer(S, -1);
                         EXPECT_EQ(vm_SetGlobals(S, 1), 1);
                         EXPECT_EQ(vm_GetTop(S), 1);
                         vm_GetGlobals(S, 1);
                         EXPECT_EQ(vm_ToPointer(S, -1), own);
                         // the thread keeps its globals
                         EXPECT_NE(vm_ToPointer(S, VM_GLOBALSINDEX), own);
                     }),
              0);
}

} // namespace
