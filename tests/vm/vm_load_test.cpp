// Loading chunks: both byte orders and size-field widths, sources, the pushed closure, and the
// format errors of damaged chunks.
#include <cmath>

#include "vm/vm_table.h"
#include "vm_load_fixture_test.h"

namespace {

// Feeds chunks assembled from short listings to the loader and checks what comes out. Intact
// chunks are loaded in four layouts, two byte orders by two widths of the size fields, and the
// prototypes are compared with what the assembler reports. Damaged chunks are made by patching or
// cutting the bytes at offsets worked out from the listing, and must give a certain error code;
// several tests also check that the stack is left as it was. The remaining tests limit the memory
// a load may take or make its allocations fail.
constexpr const char *kRichListing = R"(
function main source="@rich.mvs" line=0 vararg
  .local "a", 0, 6
  .local "b", 2, 9
  .line 1
  loadconst r0, 1.5
  loadconst r1, "text"
  .line 2
  getglobal r2, "print"
  loadnil r3, r3
  closure r4, inner, r0, r1
  call r2, args=2, results=1
  .line 3
  closure r5, other
  return r0, values=1
  function inner upvalues=2 line=4
    .upvalue "a"
    .upvalue "b"
    getupvalue r0, u0
    closure r1, deeper, u1
    return r0, values=1
    function deeper upvalues=1 source="@other.mvs" line=5
      .upvalue "b"
      getupvalue r0, u0
      return r0, values=1
    end
  end
  function other params=2 line=7 source=none
    .const nil, 3, "s", ""
    add r0, r0, r1
    return r0, values=1
  end
end
)";

// The width is the number of bytes in the size field that stands in front of a string.
struct Layout {
    mvasm::ByteOrder order;
    int width;
};
const Layout kLayouts[] = {
    {mvasm::ByteOrder::Big, 4}, {mvasm::ByteOrder::Big, 8}, {mvasm::ByteOrder::Little, 4}, {mvasm::ByteOrder::Little, 8}};

std::string LayoutName(const Layout &l)
{
    return std::string(l.order == mvasm::ByteOrder::Big ? "big" : "little") + "/" + std::to_string(l.width);
}

// A listing that does not assemble throws, so a mistake in a test shows up there and not as a load
// error.
mvasm::Chunk Assemble(const std::string &listing, const Layout &l)
{
    mvasm::ChunkOptions o;
    o.order = l.order;
    o.size_width = l.width;
    return mvasm::AssembleOrThrow(listing, o);
}

using VMLoad = VMFixture;

TEST_F(VMLoad, BothByteOrdersAndSizeWidthsGiveTheAssembledPrototypes)
{
    // The first load's prototype is the reference for the later ones, which ties the layouts and
    // block sizes to each other as well as to the assembler.
    VMProto *first = nullptr;
    for (const Layout &l : kLayouts) {
        SCOPED_TRACE(LayoutName(l));
        mvasm::Chunk c = Assemble(kRichListing, l);
        // Kept as an offset, since a load may move the stack and leave a saved pointer dangling.
        ptrdiff_t top = L->top - L->stack;
        // Whole, and in blocks of 1 and 7 bytes: the stream must not care.
        for (size_t block : {size_t(0), size_t(1), size_t(7)}) {
            ASSERT_EQ(vm_test_LoadBytes(L, c.bytes, block), 0);
            ASSERT_EQ(L->top - L->stack, top + 1);
            VMProto *p = vm_test_TopProto(L);
            ASSERT_NE(p, nullptr);
            std::vector<VMProto *> all;
            vm_test_Flatten(p, all);
            ASSERT_EQ(all.size(), c.functions.size());
            for (size_t i = 0; i < all.size(); i++)
                vm_test_ExpectAssembled(all[i], c.functions[i]);
            if (first == nullptr) {
                first = p;
                // Once popped, the closure would be garbage that a later load may collect, while
                // first is still needed after the loops.
                Keep(L->top[-1]);
            } else
                vm_test_ExpectSameProto(p, first);
            L->top--;
        }
    }
    ASSERT_NE(first, nullptr);
    // Debug fields the assembler does not report.
    EXPECT_EQ(vm_test_Str(first->source), "@rich.mvs");
    ASSERT_EQ(first->localCount, 2);
    EXPECT_EQ(vm_test_Str(first->locals[1].name), "b");
    EXPECT_EQ(first->locals[1].startPc, 2);
    EXPECT_EQ(first->locals[1].endPc, 9);
    // There is one line entry per instruction, so the pc indexes both arrays.
    ASSERT_EQ(first->lineInfoCount, first->codeCount);
    EXPECT_EQ(first->lineInfo[0], 1);
    EXPECT_EQ(first->lineInfo[2], 2);
    EXPECT_EQ(first->lineInfo[first->codeCount - 1], 3);
    VMProto *inner = first->protos[0];
    EXPECT_EQ(inner->lineDefined, 4);
    ASSERT_EQ(inner->upvalueNameCount, 2);
    EXPECT_EQ(vm_test_Str(inner->upvalueNames[1]), "b");
    VMProto *other = first->protos[1];
    ASSERT_EQ(other->constantCount, 4);
    EXPECT_EQ(other->constants[0].tag, VT_NIL);
    // An empty string constant comes back as a string of length 0, not as an absent one.
    EXPECT_EQ(vm_test_Str(vm_AsString(&other->constants[3])), "");
}

TEST_F(VMLoad, AbsentSourcesInheritTheEnclosingOneButTheMainStaysAbsent)
{
    mvasm::Chunk c = Assemble(kRichListing, kLayouts[0]);
    ASSERT_EQ(vm_test_LoadBytes(L, c.bytes), 0);
    VMProto *p = vm_test_TopProto(L);
    EXPECT_EQ(vm_test_Str(p->protos[0]->source), "@rich.mvs");            // inherited
    EXPECT_EQ(vm_test_Str(p->protos[0]->protos[0]->source), "@other.mvs");  // its own
    EXPECT_EQ(vm_test_Str(p->protos[1]->source), "@rich.mvs");            // written absent
    EXPECT_EQ(p->protos[0]->source, p->source);                            // the same string

    // Neither function names a source here, so there is nothing to inherit and both stay null.
    ASSERT_EQ(vm_test_LoadBytes(L, mvasm::AssembleOrThrow("function main\n function f\n return\n end\n return\nend\n").bytes), 0);
    p = vm_test_TopProto(L);
    EXPECT_EQ(p->source, nullptr);
    EXPECT_EQ(p->protos[0]->source, nullptr);
}

TEST_F(VMLoad, TheMainFunctionIsAScriptClosureWithTheThreadsGlobals)
{
    ptrdiff_t top = L->top - L->stack;
    // The chunk name may be null.
    ASSERT_EQ(vm_test_LoadBytes(L, mvasm::AssembleOrThrow("return\n").bytes, 0, nullptr), 0);
    ASSERT_EQ(L->top - L->stack, top + 1);
    const VMValue *f = L->top - 1;
    ASSERT_EQ(f->tag, VT_FUNCTION);
    VMClosure *c = vm_AsClosure(f);
    EXPECT_EQ(c->isNative, 0);
    EXPECT_EQ(c->upvalueCount, 0);
    EXPECT_EQ(c->globals.tag, VT_TABLE);
    // Compares the objects, not their contents: the closure must share the thread's table and not
    // get one of its own.
    EXPECT_EQ(c->globals.value.object, L->globals.value.object);
    EXPECT_EQ(c->proto->header.kind, VT_PROTO);
}

TEST_F(VMLoad, AMainFunctionThatDeclaresUpvaluesGetsClosedOnesHoldingNil)
{
    // Code of such a function reads its upvalues; they must exist.
    ASSERT_EQ(vm_test_LoadBytes(L, mvasm::AssembleOrThrow("function main upvalues=2\n getupvalue r0, u1\n return r0, values=1\nend\n").bytes), 0);
    VMClosure *c = vm_AsClosure(L->top - 1);
    ASSERT_EQ(c->upvalueCount, 2);
    for (int i = 0; i < 2; i++) {
        VMUpvalue *u = vm_ScriptUpvalues(c)[i];
        ASSERT_NE(u, nullptr);
        // Closed means that value points at the upvalue's own slot instead of a place on the
        // stack.
        EXPECT_EQ(u->value, &u->own);
        EXPECT_EQ(u->own.tag, VT_NIL);
        EXPECT_EQ(u->header.kind, VT_UPVALUE);
    }
}

TEST_F(VMLoad, UpvalueNamesMustBeNoneOrOnePerUpvalue)
{
    // One name for two upvalues is refused; the next two loads show that no names and two names
    // both pass.
    EXPECT_EQ(vm_test_LoadBytes(L, mvasm::AssembleOrThrow("function main upvalues=2\n .upvalue \"a\"\n return\nend\n").bytes),
              ERR_BADUPVALUES);
    EXPECT_EQ(vm_test_LoadBytes(L, mvasm::AssembleOrThrow("function main upvalues=2\n return\nend\n").bytes), 0);
    EXPECT_EQ(vm_test_LoadBytes(L, mvasm::AssembleOrThrow("function main upvalues=2\n .upvalue \"a\"\n .upvalue \"b\"\n return\nend\n").bytes), 0);
    EXPECT_EQ(vm_test_LoadBytes(L, mvasm::AssembleOrThrow("function main\n .upvalue \"a\"\n return\nend\n").bytes), 0);
}

// ---- damaged chunks ----

// A main function with every kind of int in it. Offsets below follow its layout.
constexpr const char *kIntsListing = R"(
function main line=3 upvalues=1 source="abcdef"
  .upvalue "u"
  .local "x", 0, 1
  .line 1
  loadconst r0, 5
  return r0, values=1
end
)";

// Byte offsets from the start of the chunk, each to the first byte of a four-byte int.
struct IntPositions {
    size_t lineDefined, lineInfoCount, localCount, localStart, localEnd, upvalueNameCount, constantCount,
        protoCount, codeCount;
};

// Adds up the field sizes of kIntsListing from the assembler's offset of the four single-byte
// counts. Changing the names, constants or number of instructions in that listing means changing
// these sums.
IntPositions IntsAt(const mvasm::Chunk &c, int w)
{
    const mvasm::Function &f = c.functions[0];
    size_t k = f.counts_offset;
    IntPositions p{};
    p.lineDefined = k - 4;
    p.lineInfoCount = k + 4;
    // Four single bytes, the line count, and two line entries of 4 bytes: 4 + 4 + 8 = 16.
    p.localCount = k + 16;
    // Past the local count come the name's size field and its two bytes, 'x' and the closing zero.
    // With w = 4 that is k + 26, with w = 8 it is k + 30.
    p.localStart = k + 20 + w + 2;
    p.localEnd = p.localStart + 4;
    p.upvalueNameCount = p.localEnd + 4;
    p.constantCount = p.upvalueNameCount + 4 + w + 2;
    // The one constant takes a type byte and an 8-byte number, 9 in all, after the 4 bytes of the
    // count.
    p.protoCount = p.constantCount + 4 + 9;
    p.codeCount = p.protoCount + 4;
    // Checks the whole sum against an offset the assembler reports itself: k + 65 for w = 4, k +
    // 73 for w = 8.
    EXPECT_EQ(p.codeCount + 4, f.code_offset);
    return p;
}

// Takes the bytes by value, so the caller's chunk stays intact for the next patch. An offset
// outside the chunk throws.
int LoadPatched(VMState *L, std::vector<uint8_t> bytes, size_t at, uint8_t value)
{
    bytes.at(at) = value;
    return vm_test_LoadBytes(L, bytes);
}

TEST_F(VMLoad, ANegativeIntWhereCountsLinesDefinedAndPcsStandGives1200)
{
    for (const Layout &l : kLayouts) {
        SCOPED_TRACE(LayoutName(l));
        mvasm::Chunk c = Assemble(kIntsListing, l);
        // The unpatched chunk has to load, or the refusals below would prove nothing about the
        // patched byte.
        ASSERT_EQ(vm_test_LoadBytes(L, c.bytes), 0);
        IntPositions p = IntsAt(c, l.width);
        for (size_t at : {p.lineDefined, p.lineInfoCount, p.localCount, p.localStart, p.localEnd, p.upvalueNameCount,
                          p.constantCount, p.protoCount, p.codeCount}) {
            SCOPED_TRACE(at);
            // The sign bit lives in the most significant byte.
            size_t msb = l.order == mvasm::ByteOrder::Big ? at : at + 3;
            ptrdiff_t top = L->top - L->stack;
            // Both values set the sign bit, whatever the lower bytes hold.
            EXPECT_EQ(LoadPatched(L, c.bytes, msb, 0x80), ERR_BADINTEGER);
            EXPECT_EQ(LoadPatched(L, c.bytes, msb, 0xFF), ERR_BADINTEGER);
            EXPECT_EQ(L->top - L->stack, top);
        }
    }
}

TEST_F(VMLoad, LineNumbersThemselvesMayBeAnyValue)
{
    // Negative entries in the line table load, unlike a negative lineDefined or count.
    EXPECT_EQ(vm_test_LoadBytes(L, mvasm::AssembleOrThrow(".lineinfo -1, -7\nloadflag r0, 1\nreturn\n").bytes), 0);
}

TEST_F(VMLoad, EachHeaderSizeByteIsChecked)
{
    std::vector<uint8_t> good = mvasm::AssembleOrThrow("return\n").bytes;
    const uint8_t expected[] = {4, 4, 4, 6, 8, 9, 9, 8};
    for (size_t at = 5; at <= 12; at++) {
        SCOPED_TRACE(at);
        EXPECT_EQ(good[at], expected[at - 5]);
        // No delta turns the 4 at offset 6 into 8, which is the other width accepted there. The
        // cast wraps, so the sum stays a byte.
        for (int delta : {-1, 1, 100})
            EXPECT_EQ(LoadPatched(L, good, at, uint8_t(good[at] + delta)), ERR_VMMISMATCH);
    }
    for (uint8_t width : {0, 2, 5, 16})
        EXPECT_EQ(LoadPatched(L, good, 6, width), ERR_VMMISMATCH);
}

TEST_F(VMLoad, TheSignatureIsComparedByteByByte)
{
    std::vector<uint8_t> good = mvasm::AssembleOrThrow("return\n").bytes;
    // 'A' occurs nowhere in the signature, so the patch changes the byte at each of the four
    // offsets.
    for (size_t at = 0; at < 4; at++)
        EXPECT_EQ(LoadPatched(L, good, at, 'A'), ERR_BADSIGNATURE) << at;
    // The first difference decides, even before the end of input.
    EXPECT_EQ(vm_test_LoadBytes(L, {'f'}), ERR_BADSIGNATURE);
    // The input is also too short, but the third byte already differs, so this is not reported as
    // a cut chunk.
    EXPECT_EQ(vm_test_LoadBytes(L, {27, 'M', 'X'}), ERR_BADSIGNATURE);
    std::string text = "function main()\n  print(1)\nend\n";
    EXPECT_EQ(vm_test_LoadBytes(L, std::vector<uint8_t>(text.begin(), text.end())), ERR_BADSIGNATURE);
}

TEST_F(VMLoad, TheTestNumberIsComparedThroughItsTruncatedValue)
{
    // The fraction is dropped before the comparison: 31415926.999 passes as 31415926, while
    // 31415925.9 becomes 31415925 and fails. NaN, infinity and 1e300 have no int value and must be
    // refused too.
    struct Case {
        double number;
        int code;
    } cases[] = {
        {31415925.9, ERR_UNKNUMFMT}, {31415926.0, 0}, {31415926.999, 0}, {31415927.0, ERR_UNKNUMFMT},
        {-31415926.5, ERR_UNKNUMFMT}, {NAN, ERR_UNKNUMFMT}, {INFINITY, ERR_UNKNUMFMT}, {1e300, ERR_UNKNUMFMT},
    };
    for (const Layout &l : kLayouts)
        for (const Case &c : cases) {
            mvasm::ChunkOptions o;
            o.order = l.order;
            o.size_width = l.width;
            o.test_number = c.number;
            EXPECT_EQ(vm_test_LoadBytes(L, mvasm::AssembleOrThrow("return\n", o).bytes), c.code)
                << LayoutName(l) << " " << c.number;
        }
}

TEST_F(VMLoad, InputCutShortGives1198)
{
    EXPECT_EQ(vm_test_LoadBytes(L, {}), ERR_UNEXPECTEDEOF);
    for (const Layout &l : kLayouts) {
        SCOPED_TRACE(LayoutName(l));
        mvasm::Chunk c = Assemble(kIntsListing, l);
        const mvasm::Function &f = c.functions[0];
        // The header takes 4 signature bytes, the order byte, 8 size bytes and an 8-byte number,
        // 21 in all; the source's size field starts there.
        std::vector<size_t> cuts = {
            1, 4, 5, 12, 13, 20,                      // header
            21, 21 + size_t(l.width),                 // source size field, source bytes
            21 + size_t(l.width) + 3,                 // inside the source
            f.counts_offset + 2,                      // the four bytes
            f.counts_offset + 10,                     // inside the line info
            f.code_offset + 3,                        // inside the code array
            c.bytes.size() - 1,
        };
        for (size_t cut : cuts) {
            std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.begin() + long(cut));
            ptrdiff_t top = L->top - L->stack;
            EXPECT_EQ(vm_test_LoadBytes(L, bytes), ERR_UNEXPECTEDEOF) << cut;
            // Again one byte at a time, so that the end also falls between two blocks and not just
            // inside one.
            EXPECT_EQ(vm_test_LoadBytes(L, bytes, 1), ERR_UNEXPECTEDEOF) << cut;
            EXPECT_EQ(L->top - L->stack, top);
        }
    }
}

TEST_F(VMLoad, AStringSizeFarBeyondTheInputFailsAtTheEndOfInputNotInMemory)
{
    for (const Layout &l : kLayouts) {
        mvasm::Chunk c = Assemble(kIntsListing, l);
        std::vector<uint8_t> bytes = c.bytes;
        // The source's size field: 0x7FFFFFF0 in the low 32 bits.
        size_t low = l.order == mvasm::ByteOrder::Big ? 21 + size_t(l.width) - 4 : 21;
        const uint8_t v[4] = {0x7F, 0xFF, 0xFF, 0xF0};
        for (int i = 0; i < 4; i++)
            bytes[low + size_t(i)] = l.order == mvasm::ByteOrder::Big ? v[i] : v[3 - i];
        EXPECT_EQ(vm_test_LoadBytes(L, bytes), ERR_UNEXPECTEDEOF) << LayoutName(l);
        // The field claims nearly 2 GiB. Staying below 1 MiB shows that memory follows the bytes
        // that arrive, not the size announced.
        EXPECT_LT(alloc.live, size_t(1) << 20);
    }
}

TEST_F(VMLoad, ADamagedCountFailsAtTheEndOfInputNotInMemory)
{
    for (const Layout &l : kLayouts) {
        mvasm::Chunk c = Assemble(kIntsListing, l);
        IntPositions p = IntsAt(c, l.width);
        // Both counts are followed by arrays of four-byte entries, so reserving the announced
        // number at once would ask for almost 8 GiB.
        for (size_t at : {p.lineInfoCount, p.codeCount}) {
            std::vector<uint8_t> bytes = c.bytes;
            const uint8_t v[4] = {0x7F, 0xFF, 0xFF, 0xF0};
            for (size_t i = 0; i < 4; i++)
                bytes[at + i] = l.order == mvasm::ByteOrder::Big ? v[i] : v[3 - i];
            // Measured anew for each load, because garbage from the earlier ones may still be
            // live.
            size_t before = alloc.live;
            EXPECT_EQ(vm_test_LoadBytes(L, bytes), ERR_UNEXPECTEDEOF) << LayoutName(l) << " " << at;
            // The abandoned prototype keeps its arrays until it is collected (a load's step
            // may as well have freed earlier garbage).
            EXPECT_LT(alloc.live, before + (size_t(64) << 10));
        }
    }
}

TEST_F(VMLoad, OnlyTheLow32BitsOfAnEightByteSizeFieldCount)
{
    for (auto order : {mvasm::ByteOrder::Big, mvasm::ByteOrder::Little}) {
        mvasm::Chunk c = Assemble(kIntsListing, {order, 8});
        std::vector<uint8_t> bytes = c.bytes;
        // Set the high half of the source's size field.
        size_t high = order == mvasm::ByteOrder::Big ? 21 : 25;
        for (size_t i = 0; i < 4; i++)
            bytes[high + i] = 0xA5;
        ASSERT_EQ(vm_test_LoadBytes(L, bytes), 0);
        // The source still reads as its six characters, so the filled high half had no effect.
        EXPECT_EQ(vm_test_Str(vm_test_TopProto(L)->source), "abcdef");
        L->top--;
    }
}

TEST_F(VMLoad, ConstantTypesOtherThanNilNumberAndStringGive1202)
{
    for (const Layout &l : kLayouts) {
        mvasm::Chunk c = Assemble(kIntsListing, l);
        // The type byte of the first constant follows directly on the four-byte count.
        size_t type = IntsAt(c, l.width).constantCount + 4;
        ASSERT_EQ(c.bytes[type], 3);
        for (uint8_t t : {1, 2, 5, 6, 9, 255})
            EXPECT_EQ(LoadPatched(L, c.bytes, type, t), ERR_BADCONSTANT) << int(t);
    }
    // A string constant must have its string.
    mvasm::Chunk c = mvasm::AssembleOrThrow(".const \"x\"\nreturn\n");
    // Counted back from the code: 8 bytes for the prototype and code counts, 4 for the string's
    // size field, 2 for "x" and its zero, 1 for the type itself.
    size_t type = c.functions[0].code_offset - 8 - 4 - 2 - 1;
    ASSERT_EQ(c.bytes[type], 4);
    std::vector<uint8_t> bytes = c.bytes;
    // Cuts out the size field and the two bytes of text, 6 in all, and puts a size of 0 in their
    // place, which is how an absent string is written.
    bytes.erase(bytes.begin() + long(type) + 1, bytes.begin() + long(type) + 7);
    bytes.insert(bytes.begin() + long(type) + 1, {0, 0, 0, 0});
    EXPECT_EQ(vm_test_LoadBytes(L, bytes), ERR_BADCONSTANT);
}

TEST_F(VMLoad, TrailingBytesAfterTheMainFunctionAreIgnored)
{
    mvasm::ChunkOptions o;
    o.trailing = {1, 2, 3};
    EXPECT_EQ(vm_test_LoadBytes(L, mvasm::AssembleOrThrow("return\n", o).bytes), 0);
}

TEST_F(VMLoad, AbsentLocalAndUpvalueNamesLoad)
{
    ASSERT_EQ(vm_test_LoadBytes(L, mvasm::AssembleOrThrow(
                                       "function main upvalues=1\n .upvalue none\n .local none, 0, 1\n return\nend\n")
                                       .bytes),
              0);
    VMProto *p = vm_test_TopProto(L);
    EXPECT_EQ(p->upvalueNames[0], nullptr);
    EXPECT_EQ(p->locals[0].name, nullptr);
    // An absent name is handed out as an empty string, so callers need not test for null.
    EXPECT_STREQ(vm_LocalName(p, 1, 0), "");
}

TEST_F(VMLoad, EveryFailedAllocationGives1000WithNothingPushedAndNothingLeaked)
{
    std::vector<uint8_t> bytes = mvasm::AssembleOrThrow(kRichListing).bytes;
    ptrdiff_t top = L->top - L->stack;
    int status = -1;
    // Each round lets one more allocation through before the failure, until the load needs fewer
    // than that and succeeds. The upper limit ends the loop if it never does.
    for (long k = 0; status != 0 && k < 10000; k++) {
        // The failure point is counted from here, so the counter starts over for each load.
        alloc.allocations = 0;
        alloc.failAt = k;
        status = vm_test_LoadBytes(L, bytes, 5);
        // Switched off at once, so that nothing outside the load runs into the failure.
        alloc.failAt = -1;
        if (status != 0) {
            ASSERT_EQ(status, ERR_MEM) << k;
            ASSERT_EQ(L->top - L->stack, top);
        }
    }
    // Tells a load that finally succeeded from a loop that merely reached its limit.
    EXPECT_EQ(status, 0);
}

TEST_F(VMLoad, TheReaderIsCalledWithANullState)
{
    std::vector<uint8_t> bytes = mvasm::AssembleOrThrow("return\n").bytes;
    // Blocks of 3 bytes force several calls, so the check covers more than the first one.
    BlockReader r{&bytes, 3};
    ASSERT_EQ(vm_Load(L, BlockReader::Read, &r, "x"), 0);
    EXPECT_GT(r.calls, 1);
    EXPECT_EQ(r.nonNullStates, 0);
}

TEST_F(VMLoad, TheLoadsOwnBufferIsFreedInEveryCase)
{
    // Strings longer than any other block of the load fill the buffer; after the load no block
    // of that size may remain, whether the load failed or not.
    std::string big(5000, 'q');
    mvasm::Chunk c = mvasm::AssembleOrThrow("function main source=\"" + big + "\"\n return\nend\n");
    // The whole chunk, a cut inside the long source, and a cut one byte before the end, when the
    // source has been read already.
    for (size_t cut : {c.bytes.size(), size_t(2000), c.bytes.size() - 1}) {
        std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.begin() + long(cut));
        vm_test_LoadBytes(L, bytes, 100);
        // The upper bound is the 5000 characters and their closing zero. The string object itself
        // has a header on top of that, so it falls outside the range and may stay.
        for (auto &[block, size] : alloc.blocks)
            EXPECT_FALSE(size >= 2048 && size <= 5001)
                << "a block of " << size << " bytes is still live after a load cut at " << cut;
    }
}

} // namespace

namespace {

// The fuzzer's seeds must be chunks that load, or the fuzzer starts from refusals only.
TEST_F(VMLoad, TheFuzzSeedsLoadInEveryLayout)
{
    std::string dir = std::string(MV_SOURCE_DIR) + "/tools/fuzz/seeds/";
    int seen = 0;
    for (const char *name : {"closures.mvs", "control.mvs", "tiny.mvs"}) {
        // Opened in binary mode so that the text reaches the assembler unchanged on every
        // platform.
        FILE *f = fopen((dir + name).c_str(), "rb");
        ASSERT_NE(f, nullptr) << name;
        std::string text;
        char buf[4096];
        size_t n;
        while ((n = fread(buf, 1, sizeof buf, f)) > 0)
            text.append(buf, n);
        fclose(f);
        for (const Layout &l : kLayouts) {
            // The odd block size splits the four- and eight-byte fields across blocks.
            EXPECT_EQ(vm_test_LoadBytes(L, Assemble(text, l).bytes, 3), 0) << name << " " << LayoutName(l);
            seen++;
        }
    }
    // Three seeds in four layouts; the count shows that no combination was skipped.
    EXPECT_EQ(seen, 12);
}

} // namespace
