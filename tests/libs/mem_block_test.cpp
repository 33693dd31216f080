// The memblock library's commands: the edge cases of typed access, each command's returned codes,
// lists, dumps against od, transfers with real files, blocks over pointers and memory files, and
// the object type.
#include <cstring>
#include <random>
#include <sstream>

#include "libs/mem_fixture.h"
#include "support/test_support.h"
#include "vm/err/err.h"

using namespace memtest;

namespace {

constexpr double kInt = MEM_INTEGER, kShort = MEM_SHORT, kByte = MEM_BYTE, kFloat = MEM_FLOAT,
                 kDouble = MEM_DOUBLE, kString = MEM_STRING;
constexpr double kBig = MEM_BIGENDIAN, kLittle = MEM_LITTLEENDIAN;

std::string bytes(std::initializer_list<int> v)
{
    std::string s;
    for (int b : v)
        s += char(b);
    return s;
}

}  // namespace

TEST_F(MemLib, TypedAccessEdgeCases)
{
    Ok("AllocMem", {N(1), N(4)});
    Ok("Poke", {N(1), N(0), N(258), kInt, kBig});
    EXPECT_EQ(Bytes(1), bytes({0, 0, 1, 2}));
    EXPECT_EQ(Call("Peek", {N(1), N(0), kInt, kBig}).Num(), 258);
    Ok("Poke", {N(1), N(0), N(258), kInt, kLittle});
    EXPECT_EQ(Bytes(1), bytes({2, 1, 0, 0}));
    EXPECT_EQ(Call("Peek", {N(1), N(0), kInt, kLittle}).Num(), 258);
    // Defaults: INTEGER, big-endian.
    Ok("Poke", {N(1), N(0), N(0x01020304)});
    EXPECT_EQ(Bytes(1), bytes({1, 2, 3, 4}));
    EXPECT_EQ(Call("Peek", {N(1), N(0)}).Num(), 0x01020304);

    Ok("FillMem", {N(1), N(255), N(4)});
    EXPECT_EQ(Call("Peek", {N(1), N(0), kInt}).Num(), 4294967295.0);
    Outcome t = Call("MemToTable", {N(1), kShort, List{}});
    ASSERT_EQ(t.Code(), 0);
    ASSERT_EQ(t.results[0].items.size(), 2u);
    EXPECT_EQ(t.results[0].items[0].num, 65535);
    // The "signed" option through a real option table.
    {
        vm_SetTop(L, 0);
        vm_PushCClosure(L, strtest::CallWithCode, 0);
        vm_PushCString(L, "memtotable");
        vm_GetTable(L, VM_GLOBALSINDEX);
        vm_PushNumber(L, 1);
        vm_PushNumber(L, MEM_SHORT);
        vm_NewTable(L);
        vm_PushCString(L, "signed");
        vm_PushNumber(L, 1);
        vm_SetTable(L, -3);
        ASSERT_EQ(vm_PCall(L, 4, -1, 0), 0);
        ASSERT_EQ(strtest::g_lastReturn, 0);
        strtest::Value v = strtest::ReadValue(L, 1);
        ASSERT_EQ(v.items.size(), 2u);
        EXPECT_EQ(v.items[0].num, -1);
        vm_SetTop(L, 0);
    }

    // A 4-byte block: an INTEGER at 1 does not fit, a BYTE at 3 does, at 4 not.
    EXPECT_EQ(Code("Poke", {N(1), N(1), N(1), kInt}), ERR_MEMRANGE);
    EXPECT_EQ(Code("Poke", {N(1), N(3), N(1), kByte}), 0);
    EXPECT_EQ(Code("Poke", {N(1), N(4), N(1), kByte}), ERR_MEMRANGE);

    SetBytes(2, bytes({72, 105, 0}));
    EXPECT_EQ(Call("Peek", {N(2), N(0), kString}).Str(), "Hi");
    EXPECT_EQ(Call("Peek", {N(2), N(0), kString, N(3)}).Str(), std::string("Hi\0", 3));
    EXPECT_EQ(Code("FillMem", {N(1), N(0), N(3), N(0), kShort}), ERR_WRONGUSAGE);
    EXPECT_EQ(Code("CopyMem", {N(1), N(1), N(1)}), ERR_WRONGUSAGE);

    Ok("AllocMem", {N(3), N(8)});
    Ok("FillMem", {N(3), N(0), N(8)});
    EXPECT_EQ(Code("TableToMem", {List{{1.0, 2.0, 3.0}}, N(3), kInt}), ERR_MEMRANGE);
    EXPECT_EQ(Bytes(3), bytes({0, 0, 0, 1, 0, 0, 0, 2}));
}

TEST_F(MemLib, PeekStringStopsAtTheFirstNonTextByte)
{
    SetBytes(1, std::string("a b\t\r\nc\x7f" "d", 9));
    EXPECT_EQ(Call("Peek", {N(1), N(0), kString}).Str(), "a b\t\r\nc");
    SetBytes(1, std::string("x\x80y", 3));
    EXPECT_EQ(Call("Peek", {N(1), N(0), kString}).Str(), "x");
    SetBytes(1, "xyz");  // up to the end of a known size
    EXPECT_EQ(Call("Peek", {N(1), N(1), kString}).Str(), "yz");
    EXPECT_EQ(Code("Peek", {N(1), N(3), kString}), ERR_MEMRANGE);
    EXPECT_EQ(Code("Peek", {N(1), N(0), kString, N(4)}), ERR_MEMRANGE);
    EXPECT_EQ(Code("Peek", {N(1), N(0), kString, N(-1)}), ERR_WRONGUSAGE);
    // Poke of a string writes its zero byte too.
    Ok("AllocMem", {N(2), N(4)});
    EXPECT_EQ(Code("Poke", {N(2), N(0), S("abcd"), kString}), ERR_MEMRANGE);
    EXPECT_EQ(Code("Poke", {N(2), N(1), S("abc"), kString}), ERR_MEMRANGE);
    Ok("Poke", {N(2), N(0), S("abc"), kString});
    EXPECT_EQ(Bytes(2), std::string("abc\0", 4));
}

// Every command's answer to a negative offset, an unknown block and an unknown type.
TEST_F(MemLib, ReturnedCodesOfEachCommand)
{
    Ok("AllocMem", {N(1), N(16)});
    struct Case {
        const char *command;
        std::vector<Arg> args;
        int code;
    };
    const std::vector<Case> cases = {
        {"Peek", {N(1), N(-1)}, ERR_MEMRANGE},
        {"Poke", {N(1), N(-1), N(0)}, ERR_MEMRANGE},
        {"FillMem", {N(1), N(0), N(1), N(-1)}, ERR_MEMRANGE},
        {"CopyMem", {N(1), N(2), N(1), N(-1)}, ERR_MEMRANGE},
        {"CopyMem", {N(1), N(2), N(1), N(0), N(-1)}, ERR_MEMRANGE},
        {"ReadMem", {N(1), N(1), N(1), N(-1)}, ERR_WRONGUSAGE},
        {"WriteMem", {N(1), N(1), N(1), N(-1)}, ERR_WRONGUSAGE},
        {"DumpMem", {N(1), N(1), N(-1)}, ERR_WRONGUSAGE},
        {"MemToTable", {N(1), kByte, List{}}, 0},
        {"GetMemPointer", {N(1), N(-1)}, ERR_WRONGUSAGE},
        {"GetMemPointer", {N(1), N(16)}, ERR_WRONGUSAGE},
        {"GetMemString", {N(1), N(-1)}, ERR_WRONGUSAGE},
        {"GetMemString", {N(1), N(0), N(-1)}, ERR_WRONGUSAGE},
        {"GetMemString", {N(1), N(16)}, ERR_WRONGUSAGE},
        {"GetMemString", {N(1), N(8), N(9)}, ERR_WRONGUSAGE},
        // Nothing to do comes before every check.
        {"FillMem", {N(7), N(0), N(0), N(-1)}, 0},
        {"CopyMem", {N(7), N(7), N(0)}, 0},
        {"ReadMem", {N(7), N(7), N(0), N(-1)}, 0},
        {"WriteMem", {N(7), N(7), N(-5)}, 0},
        // The offset and the block are checked before the value, type and order are read.
        {"Poke", {N(1), N(-1), S("x")}, ERR_MEMRANGE},
        {"Poke", {N(7), N(0), S("x")}, ERR_FINDMEMBLK},
        {"Poke", {N(7), N(0), N(1), S("x"), S("y")}, ERR_FINDMEMBLK},
        {"Peek", {N(1), N(-1), S("x")}, ERR_MEMRANGE},
        {"Peek", {N(7), N(0), kInt, S("y")}, ERR_FINDMEMBLK},
        // Unknown blocks.
        {"Peek", {N(7), N(0)}, ERR_FINDMEMBLK},
        {"FreeMem", {N(7)}, ERR_FINDMEMBLK},
        {"CopyMem", {N(1), N(7), N(1)}, ERR_FINDMEMBLK},
        {"GetAttribute", {N(MEM_OBJECTTYPE), N(7), N(MEM_ATTRSIZE)}, ERR_FINDMEMBLK},
        // Types that are no memory types.
        {"Peek", {N(1), N(0), N(2)}, ERR_WRONGUSAGE},
        {"Poke", {N(1), N(0), N(0), N(2)}, ERR_WRONGUSAGE},
        {"FillMem", {N(1), N(0), N(4), N(0), kFloat}, ERR_WRONGUSAGE},
        {"FillMem", {N(1), N(0), N(4), N(2), kInt}, ERR_WRONGUSAGE},
        {"FillMem", {N(1), N(0), N(2), N(1), kShort}, ERR_WRONGUSAGE},
        {"FillMem", {N(1), N(0), N(17)}, ERR_MEMRANGE},
        {"MemToTable", {N(1), kString}, ERR_WRONGUSAGE},
        {"TableToMem", {List{{1.0}}, N(1), kString}, ERR_WRONGUSAGE},
        {"GetAttribute", {N(MEM_OBJECTTYPE), N(1), N(1)}, ERR_UNKNOWNATTR},
        // Sizes below 1 allocate nothing.
        {"AllocMem", {N(2), N(0)}, ERR_MEM},
        {"AllocMem", {Nil{}, N(-4)}, ERR_MEM},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Code(c.command, c.args), c.code) << c.command << " case " << (&c - cases.data());
    EXPECT_EQ(Code("Peek", {N(7), N(0)}), ERR_FINDMEMBLK);
    char text[128];
    err_GetErrorText(ERR_FINDMEMBLK, text, sizeof text);
    EXPECT_STREQ(text, "Could not find memory block 7!");

    // A freed automatic identifier.
    Outcome a = Call("AllocMem", {Nil{}, N(4)});
    ASSERT_EQ(a.Code(), 0);
    ASSERT_EQ(a.results.size(), 1u);
    ASSERT_EQ(a.results[0].type, VT_LIGHTUSERDATA);
    void *h = a.results[0].ptr;
    Ok("Poke", {Light{h}, N(0), N(7)});
    Ok("FreeMem", {Light{h}});
    EXPECT_EQ(Code("Peek", {Light{h}, N(0)}), ERR_FINDARRAY);
    EXPECT_EQ(Code("FreeMem", {Light{h}}), ERR_FINDARRAY);
}

// The option tables of MemToTable and TableToMem: a negative offset is a usage error before the
// block is looked up, a range past a known size is out of range.
TEST_F(MemLib, ListOptionOffsetsAndItems)
{
    SetBytes(1, bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
    struct Case {
        const char *command;
        std::vector<Arg> args;
        Options options;
        int code;
        size_t items;  // of MemToTable's list when it succeeds
    };
    const std::vector<Case> cases = {
        {"MemToTable", {N(1), kByte}, {{"offset", -1}}, ERR_WRONGUSAGE, 0},
        {"MemToTable", {N(7), kByte}, {{"offset", -1}}, ERR_WRONGUSAGE, 0},
        {"MemToTable", {N(7), kByte}, {}, ERR_FINDMEMBLK, 0},
        {"MemToTable", {N(1), kInt}, {{"offset", 4}, {"items", 3}}, 0, 3},
        {"MemToTable", {N(1), kInt}, {{"offset", 4}, {"items", 4}}, ERR_MEMRANGE, 0},
        {"MemToTable", {N(1), kShort}, {{"offset", 15}, {"items", 1}}, ERR_MEMRANGE, 0},
        // Without "items" the count is the whole block's, whatever the offset.
        {"MemToTable", {N(1), kShort}, {}, 0, 8},
        {"MemToTable", {N(1), kShort}, {{"offset", 2}}, ERR_MEMRANGE, 0},
        {"MemToTable", {N(1), kDouble}, {{"items", 2}}, 0, 2},
        {"TableToMem", {List{{1.0}}, N(1), kByte}, {{"offset", -1}}, ERR_WRONGUSAGE, 0},
        {"TableToMem", {List{{1.0}}, N(7), kByte}, {{"offset", -1}}, ERR_WRONGUSAGE, 0},
        {"TableToMem", {List{{1.0}}, N(1), kByte}, {{"offset", 17}}, ERR_MEMRANGE, 0},
        {"TableToMem", {List{}, N(1), kByte}, {{"offset", 16}}, 0, 0},
        {"TableToMem", {List{{1.0}}, N(1), kByte}, {{"offset", 16}}, ERR_MEMRANGE, 0},
        {"TableToMem", {List{{1.0}}, N(1), kShort}, {{"offset", 15}}, ERR_MEMRANGE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.command) + " case " + std::to_string(&c - cases.data()));
        Outcome o = Call(c.command, c.args, &c.options);
        EXPECT_EQ(o.Code(), c.code);
        if (c.code == 0 && std::string(c.command) == "MemToTable") {
            ASSERT_EQ(o.results.size(), 1u);
            EXPECT_EQ(o.results[0].items.size(), c.items);
        }
    }
    // A failed item leaves the block's bytes as they were.
    EXPECT_EQ(Bytes(1), bytes({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}));
}

TEST_F(MemLib, ANumberIdReplacesItsBlock)
{
    Ok("AllocMem", {N(1), N(4)});
    Ok("AllocMem", {N(1), N(8)});
    Outcome s = Call("GetAttribute", {N(MEM_OBJECTTYPE), N(1), N(MEM_ATTRSIZE)});
    EXPECT_EQ(s.Num(), 8);
    int n = 0;
    for (ObjectNode *p = mem_BlockList; p; p = p->next)
        n++;
    EXPECT_EQ(n, 1);
    // Creating with a number gives no result.
    EXPECT_TRUE(Call("AllocMem", {N(2), N(1)}).results.empty());
}

TEST_F(MemLib, FillsAndCopies)
{
    Ok("AllocMem", {N(1), N(12)});
    Ok("FillMem", {N(1), N(0x1AB), N(12)});
    EXPECT_EQ(Bytes(1), std::string(12, '\xAB'));
    Ok("FillMem", {N(1), N(0x1234), N(4), N(2), kShort});
    Ok("FillMem", {N(1), N(0x11223344), N(4), N(8), kInt});
    uint16_t s = 0x1234;
    uint32_t i = 0x11223344;
    std::string want(12, '\xAB');
    std::memcpy(&want[2], &s, 2);
    std::memcpy(&want[4], &s, 2);
    std::memcpy(&want[8], &i, 4);
    EXPECT_EQ(Bytes(1), want);  // host order

    Ok("AllocMem", {N(2), N(5)});
    Ok("FillMem", {N(2), N(0), N(5)});
    Ok("CopyMem", {N(1), N(2), N(3), N(8), N(2)});
    EXPECT_EQ(Bytes(2), std::string("\0\0", 2) + want.substr(8, 3));
    EXPECT_EQ(Code("CopyMem", {N(1), N(2), N(4), N(8), N(2)}), ERR_MEMRANGE);
    EXPECT_EQ(Code("CopyMem", {N(1), N(2), N(2), N(11)}), ERR_MEMRANGE);
    // Sums beyond 32 bits do not wrap past the check.
    EXPECT_EQ(Code("CopyMem", {N(1), N(2), N(2147483647), N(2147483647)}), ERR_MEMRANGE);
    EXPECT_EQ(Code("FillMem", {N(1), N(0), N(2147483647), N(2147483647)}), ERR_MEMRANGE);
    EXPECT_EQ(Code("Poke", {N(1), N(2147483647), N(0), kDouble}), ERR_MEMRANGE);
    EXPECT_EQ(Code("Peek", {N(1), N(2147483646), kInt}), ERR_MEMRANGE);
    EXPECT_EQ(Code("Peek", {N(1), N(1), kString, N(2147483647)}), ERR_MEMRANGE);
    EXPECT_EQ(Code("MemToTable", {N(1), kDouble, List{}}), 0);
}

TEST_F(MemLib, StringsAndPointers)
{
    SetBytes(1, std::string("ab\0cd", 5));
    EXPECT_EQ(Call("GetMemString", {N(1)}).Str(), std::string("ab\0cd", 5));
    EXPECT_EQ(Call("GetMemString", {N(1), N(2)}).Str(), std::string("\0cd", 3));
    EXPECT_EQ(Call("GetMemString", {N(1), N(1), N(2)}).Str(), std::string("b\0", 2));

    Outcome p = Call("GetMemPointer", {N(1), N(3)});
    ASSERT_EQ(p.Code(), 0);
    ObjectId oid{1, nullptr};
    MemBlock *b;
    ASSERT_EQ(mem_FindBlock(&oid, &b), 0);
    EXPECT_EQ(p.results[0].ptr, b->data + 3);

    // A block of unknown size over block 1's bytes, through the full address.
    Outcome base = Call("GetMemPointer", {N(1)});
    Ok("AllocMemFromPointer", {N(2), Light{base.results[0].ptr}, N(0)});
    EXPECT_EQ(Call("GetMemString", {N(2), N(0), N(5)}).Str(), std::string("ab\0cd", 5));
    Ok("Poke", {N(2), N(4), N(0x7A), kByte});
    EXPECT_EQ(Bytes(1)[4], 'z');
    EXPECT_EQ(Call("Peek", {N(2), N(1), kString}).Str(), "b");
    // Unknown size: nothing to bound, so a whole dump or a whole string cannot be asked.
    EXPECT_EQ(Code("DumpMem", {N(2)}), ERR_WRONGUSAGE);
    EXPECT_EQ(Code("GetMemString", {N(2)}), ERR_WRONGUSAGE);
    EXPECT_EQ(Code("MemToTable", {N(2), kByte}), ERR_WRONGUSAGE);
    EXPECT_EQ(Call("GetAttribute", {N(MEM_OBJECTTYPE), N(2), N(MEM_ATTRSIZE)}).Num(), 0);
    // Freeing the pointer block leaves the bytes alone.
    Ok("FreeMem", {N(2)});
    EXPECT_EQ(Bytes(1), std::string("ab\0cz", 5));
    // A bounded pointer block.
    Ok("AllocMemFromPointer", {Nil{}, Light{base.results[0].ptr}, N(2)});
    EXPECT_EQ(Code("AllocMemFromPointer", {N(3), N(5), N(0)}), ERR_UDEXPECTED);
    EXPECT_EQ(Code("AllocMemFromPointer", {N(3), Light{base.results[0].ptr}, N(-1)}), ERR_WRONGUSAGE);
}

TEST_F(MemLib, PointerBlocksLoseTheBytesOfTheBlockTheyShow)
{
    Ok("AllocMem", {N(1), N(16)});
    Ok("FillMem", {N(1), N(0x41), N(16)});
    void *base = Call("GetMemPointer", {N(1), N(0)}).results[0].ptr;
    void *inner = Call("GetMemPointer", {N(1), N(8)}).results[0].ptr;
    Ok("AllocMemFromPointer", {N(5), Light{base}, N(0)});
    Ok("AllocMemFromPointer", {N(6), Light{inner}, N(4)});
    // A pointer block over a pointer block's bytes: they are still block 1's.
    Ok("AllocMemFromPointer", {N(7), Light{Call("GetMemPointer", {N(6), N(1)}).results[0].ptr}, N(2)});
    Outcome automatic = Call("AllocMemFromPointer", {Nil{}, Light{base}, N(16)});
    ASSERT_EQ(automatic.Code(), 0);
    const Light handle{automatic.results[0].ptr};
    EXPECT_EQ(Call("Peek", {N(5), N(0), kByte}).Num(), 0x41);
    EXPECT_EQ(Call("Peek", {N(7), N(1), kByte}).Num(), 0x41);

    Ok("FreeMem", {N(1)});
    // A new block may get the freed address: the old views must not show its bytes.
    Ok("AllocMem", {N(2), N(16)});
    struct Row {
        const char *command;
        std::vector<Arg> args;
    };
    const Row rows[] = {
        {"Peek", {N(5), N(0)}},
        {"Peek", {N(5), N(0), kString}},
        {"Peek", {N(6), N(0), kByte}},
        {"Peek", {N(7), N(0), kByte}},
        {"Peek", {handle, N(0), kByte}},
        {"Poke", {N(5), N(0), N(1), kByte}},
        {"FillMem", {N(6), N(0), N(4)}},
        {"CopyMem", {N(6), N(2), N(4)}},
        {"CopyMem", {N(2), N(6), N(4)}},
        {"GetMemString", {N(6)}},
        {"GetMemPointer", {N(5)}},
        {"DumpMem", {N(6)}},
        {"MemToTable", {N(6), kByte}},
        {"TableToMem", {List{{1.0}}, N(6), kByte}},
    };
    for (const Row &r : rows)
        EXPECT_EQ(Code(r.command, r.args), ERR_MEMRANGE) << r.command;
    // The block itself is still there: it answers for its size and can be freed or replaced.
    EXPECT_EQ(Call("GetAttribute", {N(MEM_OBJECTTYPE), N(6), N(MEM_ATTRSIZE)}).Num(), 4);
    Ok("FreeMem", {N(5)});
    Ok("FreeMem", {handle});
    Ok("AllocMem", {N(6), N(4)});
    Ok("Peek", {N(6), N(0), kByte});

    // Freeing a pointer block leaves the block whose bytes it showed, and its other views, alone.
    Ok("FillMem", {N(2), N(0x42), N(16)});
    void *two = Call("GetMemPointer", {N(2), N(0)}).results[0].ptr;
    Ok("AllocMemFromPointer", {N(8), Light{two}, N(0)});
    Ok("AllocMemFromPointer", {N(9), Light{two}, N(0)});
    Ok("FreeMem", {N(8)});
    EXPECT_EQ(Call("Peek", {N(9), N(15), kByte}).Num(), 0x42);
    // Replacing the block by number ends its views as freeing does.
    Ok("AllocMem", {N(2), N(16)});
    EXPECT_EQ(Code("Peek", {N(9), N(0), kByte}), ERR_MEMRANGE);

    // A pointer into the very block that AllocMemFromPointer's number replaces.
    Ok("AllocMem", {N(3), N(8)});
    Ok("AllocMemFromPointer", {N(3), Light{Call("GetMemPointer", {N(3), N(2)}).results[0].ptr}, N(0)});
    EXPECT_EQ(Code("Peek", {N(3), N(0), kByte}), ERR_MEMRANGE);

    // Memory that belongs to no block is the caller's to keep alive.
    std::string outside = "xyz";
    Ok("AllocMemFromPointer", {N(4), Light{outside.data()}, N(3)});
    Ok("FreeMem", {N(2)});
    EXPECT_EQ(Call("Peek", {N(4), N(1), kString, N(1)}).Str(), "y");
}

TEST_F(MemLib, BlocksOverMemoryFilesFailOnceTheBufferIsGone)
{
    char name[FILE_CHUNKNAME_SIZE];
    MemoryFile *mf = file_CreateMemoryFile(L, "v.bin", 1, "abcdef", 6, name);
    ASSERT_NE(mf, nullptr);
    Ok("AllocMemFromVirtualFile", {N(1), S(name)});
    EXPECT_EQ(Call("GetMemString", {N(1)}).Str(), "abcdef");
    EXPECT_EQ(Call("GetAttribute", {N(MEM_OBJECTTYPE), N(1), N(MEM_ATTRSIZE)}).Num(), 6);
    Ok("Poke", {N(1), N(0), N('A'), kByte});
    EXPECT_EQ(mf->buffer[0], 'A');
    // Writing past its room moves the file's buffer: the block's view is gone.
    FileHandle *h = file_Open(name, FILEMODE_UPDATE, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(file_Seek(h, 0, SEEK_END), 0);
    ASSERT_EQ(file_Write(h, "ghijkl", 6), 6u);
    file_Close(h);
    EXPECT_EQ(Code("Peek", {N(1), N(0), kByte}), ERR_MEMRANGE);
    EXPECT_EQ(Code("GetMemString", {N(1)}), ERR_MEMRANGE);
    EXPECT_EQ(Code("FillMem", {N(1), N(0), N(1)}), ERR_MEMRANGE);

    // A new view sees the grown file; freeing the file ends it too.
    Ok("AllocMemFromVirtualFile", {N(1), S(name)});
    EXPECT_EQ(Call("GetMemString", {N(1)}).Str(), "Abcdefghijkl");
    file_FreeMemoryFile(L, mf);
    EXPECT_EQ(Code("GetMemString", {N(1)}), ERR_MEMRANGE);
    EXPECT_EQ(Code("AllocMemFromVirtualFile", {N(2), S(name)}), ERR_WRONGUSAGE);
    Ok("FreeMem", {N(1)});

    // An empty memory file gives a block with no bytes, not an unbounded one.
    MemoryFile *empty = file_CreateMemoryFile(L, "e", 1, nullptr, 0, name);
    ASSERT_NE(empty, nullptr);
    Ok("AllocMemFromVirtualFile", {N(3), S(name)});
    EXPECT_EQ(Code("Peek", {N(3), N(0), kByte}), ERR_MEMRANGE);
    EXPECT_EQ(Code("Poke", {N(3), N(0), N(1), kByte}), ERR_MEMRANGE);
    EXPECT_EQ(Code("Peek", {N(3), N(0), kString}), ERR_MEMRANGE);
    file_FreeMemoryFile(L, empty);

    // Names that are no registered memory file.
    EXPECT_EQ(Code("AllocMemFromVirtualFile", {N(4), S("plain.txt")}), ERR_WRONGUSAGE);
    EXPECT_EQ(Code("AllocMemFromVirtualFile", {N(4), S(":::chunk0:4*x?applet")}), ERR_WRONGUSAGE);
}

TEST_F(MemLib, ChunkNamesOfABlockOpenOnlyWhileItLives)
{
    SetBytes(1, "hello");
    ObjectId oid{1, nullptr};
    MemBlock *b;
    ASSERT_EQ(mem_FindBlock(&oid, &b), 0);
    char name[FILE_CHUNKNAME_SIZE];
    ASSERT_EQ(file_MakeChunkName("x", name, sizeof name, b->data, 0, 5, 0, nullptr), 1);
    FileHandle *h = file_Open(name, FILEMODE_READ, nullptr, nullptr);
    ASSERT_NE(h, nullptr);
    char got[5];
    EXPECT_EQ(file_Read(h, got, 5), 5u);
    EXPECT_EQ(std::string(got, 5), "hello");
    file_Close(h);
    Ok("FreeMem", {N(1)});
    EXPECT_EQ(file_Open(name, FILEMODE_READ, nullptr, nullptr), nullptr);
}

TEST_F(MemLib, ObjectTypeAttributesAndData)
{
    const ObjectTypeRecord *r = obj_GetTypeRegistry();
    while (r && r->typeId != MEM_OBJECTTYPE)
        r = r->next;
    ASSERT_NE(r, nullptr);
    EXPECT_STREQ(r->name, "Memory block");
    Ok("AllocMem", {N(5), N(33)});
    EXPECT_EQ(Call("GetAttribute", {N(MEM_OBJECTTYPE), N(5), N(MEM_ATTRSIZE)}).Num(), 33);
    Ok("SetObjectData", {N(MEM_OBJECTTYPE), N(5), S("k"), S("value")});
    EXPECT_EQ(Call("GetObjectData", {N(MEM_OBJECTTYPE), N(5), S("k")}).Str(), "value");
    Outcome a = Call("AllocMem", {Nil{}, N(3)});
    Ok("SetObjectData", {N(MEM_OBJECTTYPE), Light{a.results[0].ptr}, S("k"), N(1)});
    EXPECT_EQ(Call("GetAttribute", {N(MEM_OBJECTTYPE), Light{a.results[0].ptr}, N(MEM_ATTRSIZE)}).Num(), 3);
    EXPECT_EQ(Call("GetObjectType", {Light{a.results[0].ptr}}).Num(), MEM_OBJECTTYPE);
    // TearDown's free-all releases both blocks, their bytes and data (ASan's leak check).
}

TEST_F(MemLib, FloatsBeyondTheSingleRangeBecomeInfinities)
{
    Ok("AllocMem", {N(1), N(4)});
    const struct {
        double in, out;
    } cases[] = {{1e300, INFINITY}, {-1e300, -INFINITY}, {3.4028235e38, 3.4028234663852886e38}, {0.1, double(0.1f)}};
    for (const auto &c : cases) {
        Ok("Poke", {N(1), N(0), N(c.in), kFloat});
        EXPECT_EQ(Call("Peek", {N(1), N(0), kFloat}).Num(), c.out) << c.in;
        Ok("TableToMem", {List{{c.in}}, N(1), kFloat});
        EXPECT_EQ(Call("Peek", {N(1), N(0), kFloat}).Num(), c.out) << c.in;
    }
}
