// The writer: byte-identical to the assembler for the same function, loads back to equal
// prototypes, and refuses native functions.
#include <bit>
#include <cstring>

#include "vm_load_fixture_test.h"

namespace {

constexpr const char *kListing = R"(
function main source="@main.mvs" line=0 vararg
  .local "a", 0, 4
  .line 1
  loadconst r0, -0.0
  loadconst r1, "text\0with zero"
  closure r2, inner, r0
  .line 2
  call r2, args=1, results=all
  return r2, values=top
  function inner upvalues=1 line=3
    .upvalue "a"
    .const nil, 1e300, "", inf
    getupvalue r0, u0
    closure r1, same
    closure r2, other
    return r0, values=1
    function same source="@main.mvs" line=4
      return
    end
    function other source="@other.mvs" line=5 params=3
      .local none, 0, 1
      return
    end
  end
end
)";

using VMDump = VMFixture;

TEST_F(VMDump, TheOutputIsTheAssemblersForTheSameFunction)
{
    std::vector<uint8_t> native = mvasm::AssembleOrThrow(kListing).bytes;
    // Whatever layout the chunk came in, the writer writes the host's order and 4-byte sizes.
    for (auto order : {mvasm::ByteOrder::Big, mvasm::ByteOrder::Little})
        for (int width : {4, 8}) {
            mvasm::ChunkOptions o;
            o.order = order;
            o.size_width = width;
            ASSERT_EQ(vm_test_LoadBytes(L, mvasm::AssembleOrThrow(kListing, o).bytes), 0);
            int status = -1;
            EXPECT_EQ(vm_test_Dump(L, -1, &status), native) << width;
            EXPECT_EQ(status, 0);
            L->top--;
        }
}

TEST_F(VMDump, DumpedChunksLoadBackToEqualPrototypes)
{
    ASSERT_EQ(vm_test_LoadBytes(L, mvasm::AssembleOrThrow(kListing, vm_test_Layout(mvasm::ByteOrder::Big, 8)).bytes), 0);
    std::vector<uint8_t> once = vm_test_Dump(L, -1);
    ASSERT_EQ(vm_test_LoadBytes(L, once), 0);
    vm_test_ExpectSameProto(vm_test_TopProto(L), vm_AsClosure(L->top - 2)->proto);
    EXPECT_EQ(vm_test_Dump(L, -1), once);
    // Positive indices name the same slots.
    EXPECT_EQ(vm_test_Dump(L, int(L->top - L->base)), once);
}

TEST_F(VMDump, ASourceEqualToTheEnclosingOneIsLeftOutAndTheMainsIsAlwaysWritten)
{
    // rawsource writes a nested source even when it equals the parent's; the writer does not.
    std::string raw = "function main source=\"s\"\n return\n function f rawsource=\"s\"\n  return\n end\nend\n";
    std::string inherit = "function main source=\"s\"\n return\n function f\n  return\n end\nend\n";
    ASSERT_EQ(vm_test_LoadBytes(L, mvasm::AssembleOrThrow(raw).bytes), 0);
    EXPECT_EQ(vm_test_Dump(L, -1), mvasm::AssembleOrThrow(inherit).bytes);
    // The main function's source is written even when an enclosing function would share it: it
    // has none.
    std::vector<uint8_t> plain = mvasm::AssembleOrThrow(inherit).bytes;
    ASSERT_EQ(vm_test_LoadBytes(L, plain), 0);
    std::vector<uint8_t> d = vm_test_Dump(L, -1);
    ASSERT_GT(d.size(), 27u);
    uint32_t size;
    memcpy(&size, &d[21], 4);
    EXPECT_EQ(size, 2u);
    EXPECT_EQ(d[25], 's');
    // A main function without a source writes the absent string.
    ASSERT_EQ(vm_test_LoadBytes(L, mvasm::AssembleOrThrow("return\n").bytes), 0);
    d = vm_test_Dump(L, -1);
    memcpy(&size, &d[21], 4);
    EXPECT_EQ(size, 0u);
}

TEST_F(VMDump, TheHeaderNamesTheHostsOrderAndFourByteSizes)
{
    ASSERT_EQ(vm_test_LoadBytes(L, mvasm::AssembleOrThrow("return\n", vm_test_Layout(mvasm::ByteOrder::Big, 8)).bytes), 0);
    std::vector<uint8_t> d = vm_test_Dump(L, -1);
    ASSERT_GE(d.size(), 21u);
    const uint8_t head[] = {27, 'M', 'V', 'B', uint8_t(std::endian::native == std::endian::big ? 0 : 1), 4, 4, 4, 6, 8, 9, 9, 8};
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 13), std::vector<uint8_t>(head, head + 13));
    double test;
    memcpy(&test, &d[13], 8);
    EXPECT_EQ(test, 31415926.535897933);
}

int NativeFunction(VMState *)
{
    return 0;
}

TEST_F(VMDump, ANativeFunctionIsNoUserFunction)
{
    VMClosure *c = vm_NewNativeClosure(L, 0);
    c->function = NativeFunction;
    VMValue v;
    vm_SetObject(&v, VT_FUNCTION, c);
    vm_PushSlot(L, &v);
    int status = 0;
    std::vector<uint8_t> out = vm_test_Dump(L, -1, &status);
    EXPECT_EQ(status, ERR_NOMVFUNC);
    EXPECT_TRUE(out.empty());
    vm_SetNumber(&v, 1);
    vm_PushSlot(L, &v);
    EXPECT_EQ(vm_DumpFunction(L, -1, vm_test_Collect, &out), ERR_NOMVFUNC);
    EXPECT_EQ(vm_DumpFunction(L, 50, vm_test_Collect, &out), ERR_NOMVFUNC);
    EXPECT_TRUE(out.empty());
}

} // namespace
